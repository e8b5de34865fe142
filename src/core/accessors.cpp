// The getters of every property and the plain setters, generated from the
// property catalogue. The setters that do more are in setters.cpp.

#include "core/impl.h"

namespace tavrix {

namespace {

template <class T, class V>
inline void storeByUser(Property<T>& property, const V& value) {
    if constexpr (std::is_same_v<T, V>)
        property.setByUser(value);
    else
        property.setByUser(property_kinds::convert<T>(value));
}

}  // namespace

#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default)                                    \
    TAVRIX_HAS_GETTER_##Access(TAVRIX_HOST_TYPE_##Kind classic_interface::Impl::Get_##Name() const {     \
        return property_kinds::convert<TAVRIX_HOST_TYPE_##Kind>(Name.effectiveValue());                  \
    }) TAVRIX_IF_PLAIN_##Setter(void classic_interface::Impl::Set_##Name(TAVRIX_ARG_TYPE_##Kind value) { \
        storeByUser(Name, value);                                                                        \
    })
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY

}  // namespace tavrix
