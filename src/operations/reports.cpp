// The session reports: X and Z reports, the department, tax, cashier and
// operation-register reports, the Z report through the device's buffer, and
// interrupting a running report or data stream. One command each.

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"

namespace tavrix {

void classic_interface::Impl::PrintReportWithoutCleaning() {
    checkOperatorResponse(device->native()->printReportWithoutCleaning());
}

void classic_interface::Impl::PrintReportWithCleaning() {
    checkOperatorResponse(device->native()->printReportWithCleaning());
}

void classic_interface::Impl::PrintDepartmentReport() {
    checkOperatorResponse(device->native()->printDepartmentReport());
}

void classic_interface::Impl::PrintTaxReport() {
    checkOperatorResponse(device->native()->printTaxReport());
}

void classic_interface::Impl::PrintCashierReport() {
    checkOperatorResponse(device->native()->printCashierReport());
}

void classic_interface::Impl::PrintOperationReg() {
    checkOperatorResponse(device->native()->printOperationReg());
}

void classic_interface::Impl::PrintZReportInBuffer() {
    checkOperatorResponse(device->native()->printZReportInBuffer());
}

void classic_interface::Impl::PrintZReportFromBuffer() {
    checkOperatorResponse(device->native()->printZReportFromBuffer());
}

void classic_interface::Impl::InterruptDataStream() {
    checkResponse(device->native()->interruptDataStream());
}

void classic_interface::Impl::InterruptFullReport() {
    checkResponse(device->native()->interruptFullReport());
}

}  // namespace tavrix
