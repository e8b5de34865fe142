// Seven numbered switches: some of the driver object, some of the link and
// some of the device, set and read through one pair of methods.

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "device/device_tables.h"
#include "foundations/result_codes.h"
#include "link/protocol_v1.h"
#include "wire/exceptions.h"

namespace tavrix {

namespace {

// The values are what the host puts into DeviceFunctionNumber, so they must not be renumbered. The
// enum is unscoped so that its names serve directly as case labels for an int32 switch.
enum DeviceFunction : std::int32_t {
    kSkipAllPrinting = 0,
    kAutoReadDetailedErrorDescription = 1,
    kDataPresentation = 2,
    kPlainTransfer = 3,
    kBlockingMode = 4,
    kSkipRequisitePrint = 5,
    kUseDefaultPropertyIfNotSetByUser = 6,
};

// The settings cell of "print nothing": table 17, row 1, field 7; on model
// family 1 table 3, row 1, field 18.
struct Cell {
    std::uint8_t table;
    std::uint8_t field;
};

// Setting and reading both take the cell from here, so they address the same one. The row is 1 on
// either model and is therefore not part of Cell.
Cell skipPrintingCell(classic_interface::Impl& ci) {
    if (ci.device->deviceProperties().modelFamily() == 1)
        return Cell{3, 18};
    return Cell{17, 7};
}

}  // namespace

void classic_interface::Impl::SetDeviceFunction() {
    const std::int32_t function = DeviceFunctionNumber.effectiveValue();
    const std::int32_t value = ValueOfFunctionInteger.effectiveValue();
    switch (function) {
        case kSkipAllPrinting: {
            const Cell cell = skipPrintingCell(*this);
            // On is written as 2, and GetDeviceFunction reports any nonzero cell as 1: a host that
            // sets 5 has 2 stored in the table and reads back 1.
            device->tables().writeFieldNumber(cell.table, 1, cell.field, value != 0 ? 2 : 0, kRoleSysAdmin);
            return;
        }
        case kAutoReadDetailedErrorDescription:
            // Support is asked for only when switching on while connected. Switching off always
            // passes, and without a connection the flag is stored unasked; the order of the
            // conditions keeps the device properties from being queried then.
            if (value != 0 && Connected.effectiveValue() &&
                !device->deviceProperties().supportsErrorDescription())
                throw BadCommandResultException(kResultCommandNotSupported);
            autoReadDetailedErrorDescription = value != 0;
            return;
        case kDataPresentation:
            // Stored without a range check. FNGetDocumentAsString gives JSON for 1 and plain text
            // for every other value.
            dataPresentation = value;
            return;
        case kPlainTransfer:
            device->switchPlainTransfer(value != 0);
            return;
        case kBlockingMode:
            if (value != 0)
                checkResponse(device->native()->startBlockingMode());
            else
                checkResponse(device->native()->stopBlockingMode());
            return;
        case kSkipRequisitePrint:
            // Read by sendDocumentTagAndPrint: the e-mail requisite is still written into the
            // document, only its printed line is left out.
            skipRequisitePrint = value != 0;
            return;
        case kUseDefaultPropertyIfNotSetByUser:
            useDefaultPropertyIfNotSetByUser = value != 0;
            return;
        default:
            throwNotSupported();
    }
}

// The result goes into ValueOfFunctionInteger, the same property SetDeviceFunction takes its value
// from, so a value read here can be passed straight back for a number both methods accept.
void classic_interface::Impl::GetDeviceFunction() {
    const std::int32_t function = DeviceFunctionNumber.effectiveValue();
    std::int32_t value = 0;
    switch (function) {
        case kSkipAllPrinting: {
            const Cell cell = skipPrintingCell(*this);
            value = device->tables().readFieldNumber(cell.table, 1, cell.field, kRoleSysAdmin) != 0 ? 1 : 0;
            break;
        }
        case kAutoReadDetailedErrorDescription:
            value = autoReadDetailedErrorDescription ? 1 : 0;
            break;
        case kDataPresentation:
            value = dataPresentation;
            break;
        case kPlainTransfer: {
            auto& protocol = device->native()->protocol();
            // Only ProtocolV1 has a plain transfer state; with another protocol the cast gives
            // null and the value stays 0. The lock lives to the end of this block, so the state is
            // read while it is held.
            if (auto* v1 = dynamic_cast<ProtocolV1*>(&protocol)) {
                const auto lock = v1->lock();
                value = v1->isPlainTransfer() ? 1 : 0;
            }
            break;
        }
        case kSkipRequisitePrint:
            value = skipRequisitePrint ? 1 : 0;
            break;
        case kUseDefaultPropertyIfNotSetByUser:
            value = useDefaultPropertyIfNotSetByUser ? 1 : 0;
            break;
        default:
            // The blocking mode (4) cannot be read back.
            throwNotSupported();
    }
    ValueOfFunctionInteger.set(value);
}

}  // namespace tavrix
