// The property accessors of the exported class, generated from the property
// catalogue: each is a thin frame around the driver object's accessor of the
// same name. The frame opens a trace-level call-log scope (entry line with the
// argument, exit line with the result), forwards, and for a secret-bearing
// property writes "***" in place of the value; which properties are secret is
// the catalogue's Secrecy column, fixed at compile time.
//
// A getter reads a stored value and cannot fail beyond memory exhaustion. A
// setter lets no exception out: a failure (a host callback that throws, the
// connect work of Set_Connected) ends up in ResultCode and
// ResultCodeDescription, after the scope has logged "{}() fail".

#include <string>

#include <fmt/format.h>

#include "core/impl.h"
#include "tavrix/classic_interface.h"

namespace tavrix {

namespace {

const std::string kMaskedValue = "***";

template <bool Secret, class T, class Read>
inline T getterFrame(const std::shared_ptr<spdlog::logger>& logger, const char* name, Read&& read) {
    CallLogScope scope(logger, name, false, spdlog::level::trace);
    T value = read();
    if (logger->should_log(spdlog::level::trace)) {
        if constexpr (Secret)
            scope.setResult("`***`");
        else
            scope.setResult(fmt::format("`{}`", value));
    }
    return value;
}

template <bool Secret, class T, class Write>
inline void setterFrame(classic_interface::Impl& impl, const char* name, const T& value,
                        Write&& write) noexcept {
    try {
        if constexpr (Secret) {
            CallLogScope scope(impl.logger, name, false, spdlog::level::trace, kMaskedValue);
            write();
        } else {
            CallLogScope scope(impl.logger, name, false, spdlog::level::trace, value);
            write();
        }
    } catch (...) {
        impl.handleCurrentException(name);
    }
}

}  // namespace

#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default)                                \
    TAVRIX_HAS_GETTER_##Access(TAVRIX_HOST_TYPE_##Kind classic_interface::Get_##Name() const {       \
        return getterFrame<TAVRIX_IS_SECRET_##Secrecy, TAVRIX_HOST_TYPE_##Kind>(                     \
            pImpl->logger, "Get_" #Name, [this] { return pImpl->Get_##Name(); });                    \
    }) TAVRIX_HAS_SETTER_##Access(void classic_interface::Set_##Name(TAVRIX_ARG_TYPE_##Kind value) { \
        setterFrame<TAVRIX_IS_SECRET_##Secrecy>(*pImpl, "Set_" #Name, value,                         \
                                                [this, &value] { pImpl->Set_##Name(value); });       \
    })
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY

// Second name of AutoEoD: the same storage and side effects, logged under its
// own member names.
bool classic_interface::Get_AutoOFDExchange() const {
    return getterFrame<false, bool>(pImpl->logger, "Get_AutoOFDExchange",
                                    [this] { return pImpl->Get_AutoEoD(); });
}

void classic_interface::Set_AutoOFDExchange(bool value) {
    setterFrame<false>(*pImpl, "Set_AutoOFDExchange", value, [this, value] { pImpl->Set_AutoEoD(value); });
}

// The library version as numbers; no property stands behind them.
#define TAVRIX_CONSTANT_GETTERS(X) X(DriverMajorVersion) X(DriverMinorVersion) X(DriverRelease) X(DriverBuild)
#define TAVRIX_CONSTANT_GETTER(Name)                                                     \
    unsigned int classic_interface::Get_##Name() const {                                 \
        return getterFrame<false, unsigned int>(pImpl->logger, "Get_" #Name,             \
                                                [this] { return pImpl->Get_##Name(); }); \
    }
TAVRIX_CONSTANT_GETTERS(TAVRIX_CONSTANT_GETTER)
#undef TAVRIX_CONSTANT_GETTER
#undef TAVRIX_CONSTANT_GETTERS

}  // namespace tavrix
