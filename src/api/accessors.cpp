// The property accessors of the exported class, generated from the property
// catalogue: each is a thin frame (api/accessor_frames.h) around the driver
// object's accessor of the same name. Which properties are secret is the
// catalogue's Secrecy column, fixed at compile time.

#include "api/accessor_frames.h"
#include "tavrix/classic_interface.h"

namespace tavrix {

using api_frames::getterFrame;
using api_frames::setterFrame;

#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default)                                \
    TAVRIX_HAS_GETTER_##Access(TAVRIX_HOST_TYPE_##Kind classic_interface::Get_##Name() const {       \
        return getterFrame<TAVRIX_IS_SECRET_##Secrecy, TAVRIX_HOST_TYPE_##Kind>(                     \
            *pImpl, "Get_" #Name, [this] { return pImpl->Get_##Name(); });                           \
    }) TAVRIX_HAS_SETTER_##Access(void classic_interface::Set_##Name(TAVRIX_ARG_TYPE_##Kind value) { \
        setterFrame<TAVRIX_IS_SECRET_##Secrecy>(*pImpl, "Set_" #Name, value,                         \
                                                [this, &value] { pImpl->Set_##Name(value); });       \
    })
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY

// Second name of AutoEoD: the same storage and side effects, logged under its
// own member names.
bool classic_interface::Get_AutoOFDExchange() const {
    return getterFrame<false, bool>(*pImpl, "Get_AutoOFDExchange", [this] { return pImpl->Get_AutoEoD(); });
}

void classic_interface::Set_AutoOFDExchange(bool value) {
    setterFrame<false>(*pImpl, "Set_AutoOFDExchange", value, [this, value] { pImpl->Set_AutoEoD(value); });
}

// The library version as numbers; no property stands behind them.
#define TAVRIX_CONSTANT_GETTERS(X) X(DriverMajorVersion) X(DriverMinorVersion) X(DriverRelease) X(DriverBuild)
#define TAVRIX_CONSTANT_GETTER(Name)                                                     \
    unsigned int classic_interface::Get_##Name() const {                                 \
        return getterFrame<false, unsigned int>(*pImpl, "Get_" #Name,                    \
                                                [this] { return pImpl->Get_##Name(); }); \
    }
TAVRIX_CONSTANT_GETTERS(TAVRIX_CONSTANT_GETTER)
#undef TAVRIX_CONSTANT_GETTER
#undef TAVRIX_CONSTANT_GETTERS

}  // namespace tavrix
