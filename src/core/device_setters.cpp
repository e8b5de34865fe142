// The setters that act on the device object, and the frame's refresh of
// Connected.

#include "core/impl.h"

namespace tavrix {

void classic_interface::Impl::Set_Connected(bool value) {
    if (value == Connected.effectiveValue())
        return;
    // Connecting needs the device object, which is not part of the build yet.
    notSupported();
}

void classic_interface::Impl::Set_AutoEoD(bool value) {
    if (value == AutoEoD.effectiveValue())
        return;
    AutoEoD.setByUser(value);
}

void classic_interface::Impl::Set_Password(unsigned int value) {
    Password.setByUser(static_cast<std::int32_t>(value));
}

void classic_interface::Impl::Set_SysAdminPassword(unsigned int value) {
    SysAdminPassword.setByUser(static_cast<std::int32_t>(value));
}

void classic_interface::Impl::Set_SCPassword(unsigned int value) {
    SCPassword.setByUser(static_cast<std::int32_t>(value));
}

void classic_interface::Impl::Set_ReconnectPort(bool value) {
    ReconnectPort.setByUser(value);
}

void classic_interface::Impl::refreshConnected() {
    Connected.set(false);
}

void classic_interface::Impl::checkResponse(std::int32_t error) {
    if (error == 0) {
        ResultCode.set(0);
        return;
    }
    throw BadCommandResultException(error);
}

}  // namespace tavrix
