// Unloading the fiscal storage's marking-code notifications: begin, read the
// blocks one by one, confirm. The sequence lives in the storage.

#include <string>

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"

namespace tavrix {

void classic_interface::Impl::FNBeginReadNotifications() {
    const auto answer = device->native()->beginMarkingCodeNotificationLoading();
    checkResponse(answer);
    NotificationCount.set(answer.notificationCount);
    NotificationNumber.set(answer.notificationNumber);
    NotificationSize.set(answer.notificationSize);
}

// Each call overwrites the outputs of the block before it, so the caller must take DataOffset,
// DataBlockSize and the data before reading again.
void classic_interface::Impl::FNReadNotificationBlock() {
    const auto answer = device->native()->readNotificationBlock();
    checkResponse(answer);
    NotificationNumber.set(answer.notificationNumber);
    NotificationSize.set(answer.notificationSize);
    DataOffset.set(answer.dataOffset);
    DataBlockSize.set(answer.blockSize);
    // The string is built from iterators and not from a C string, so zero bytes inside the block
    // are kept.
    setDataBlock(std::string(answer.data.begin(), answer.data.end()));
}

void classic_interface::Impl::FNConfirmNotificationRead() {
    auto& native = device->native();
    // Nothing here sets CheckSum, so the host must supply it; the number is the one the last begin
    // or read left, unless the host changed it.
    const auto checkSum = static_cast<std::uint16_t>(CheckSum.effectiveValue());
    const auto number = static_cast<std::uint32_t>(NotificationNumber.effectiveValue());
    checkResponse(native->confirmNotificationRead(number, checkSum));
}

}  // namespace tavrix
