// The property setters that act on the device object: connecting and
// disconnecting, the automatic exchange with the fiscal data operator, the
// three device passwords and the reconnect switch.
//
// Connected and AutoEoD compare with their effective value, which in the
// use-default mode reads the default (false) while the stored value may be
// true. Setting false therefore also acts when the link is up or the sender
// was started, so that a host can always take the device down.

#include "core/impl.h"
#include "device/zelvan_fiscal_printer.h"

namespace tavrix {

void classic_interface::Impl::Set_Connected(bool value) {
    // Connecting and disconnecting replace the device object, which the
    // member whose callback is running may be using.
    if (refusedInCallback("Set_Connected"))
        return;
    if (!value) {
        if (Connected.effectiveValue() || Connected.value() || device->linkConnected())
            Disconnect();
        return;
    }
    if (Connected.effectiveValue())
        return;
    Connect();
}

void classic_interface::Impl::Set_AutoEoD(bool value) {
    // Nothing to do when the value reads as set already; false still acts on
    // a stored true (the sender of the current device object may run).
    if (value == AutoEoD.effectiveValue() && (value || !AutoEoD.value()))
        return;
    AutoEoD.setByUser(value);
    if (AutoEoD.effectiveValue())
        device->startFDOSender(static_cast<std::uint64_t>(OFDPollPeriod.effectiveValue()));
    else
        device->stopFDOSender();
}

// The device object gets the value passed, also when the property held it.
void classic_interface::Impl::Set_Password(unsigned int value) {
    Password.setByUser(static_cast<std::int32_t>(value));
    device->setOperatorPassword(static_cast<int>(value));
}

void classic_interface::Impl::Set_SysAdminPassword(unsigned int value) {
    SysAdminPassword.setByUser(static_cast<std::int32_t>(value));
    device->setSysAdminPassword(static_cast<int>(value));
}

void classic_interface::Impl::Set_SCPassword(unsigned int value) {
    SCPassword.setByUser(static_cast<std::int32_t>(value));
    device->setSCPassword(static_cast<int>(value));
}

void classic_interface::Impl::Set_ReconnectPort(bool value) {
    ReconnectPort.setByUser(value);
    device->setReconnectPort(value);
}

}  // namespace tavrix
