// The bodies of the device status operations.

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "device/device_tables.h"
#include "device/zelvan_fiscal_printer.h"
#include "operations/status_store.h"

namespace tavrix {

// Four of these operations take the same path: one request to the device, a check of the answer,
// then a store function that copies the fields into properties. The check stands before the store,
// so properties are filled from an answer already checked. ReadSerialNumber instead reads one
// table cell.
void classic_interface::Impl::GetShortECRStatus() {
    const auto answer = device->native()->readShortStatus();
    checkResponse(answer);
    storeShortStatus(*this, answer);
}

void classic_interface::Impl::GetECRStatus() {
    const auto answer = device->native()->readLongStatus();
    checkResponse(answer);
    storeLongStatus(*this, answer);
}

void classic_interface::Impl::GetDeviceMetrics() {
    const auto answer = device->native()->getDeviceModel();
    checkResponse(answer);
    storeDeviceMetrics(*this, answer);
}

void classic_interface::Impl::ReadSerialNumber() {
    // Row 1, field 1 of the fiscal-storage table, read as the system administrator.
    const std::uint8_t table = device->deviceProperties().FsTableNmb();
    // The cell's text is kept as read, while storeLongStatus fills the same property from a number
    // and so never shows leading zeros.
    SerialNumber.set(device->tables().readFieldText(table, 1, 1, kRoleSysAdmin));
}

void classic_interface::Impl::ReadLoaderVersion() {
    const auto answer = device->native()->readBootloaderVersion();
    checkResponse(answer);
    storeLoaderVersion(*this, answer.bootloaderVersion);
}

}  // namespace tavrix
