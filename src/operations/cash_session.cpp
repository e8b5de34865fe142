// Cash into and out of the drawer.

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "operations/input_checks.h"

namespace tavrix {

namespace {

// Puts cash in or takes it out by the amount in Summ1, which is converted before the command is
// sent. The answer is checked before it is stored, so a device error leaves OperatorNumber and
// OpenDocumentNumber as they were.
void storeCashAnswer(classic_interface::Impl& ci, const BaseOperatorDocumentNumberResponse& answer) {
    ci.checkResponse(answer);
    ci.OperatorNumber.set(static_cast<std::int32_t>(answer.operatorNumber));
    ci.OpenDocumentNumber.set(static_cast<std::int32_t>(answer.documentNumber));
}

}  // namespace

void classic_interface::Impl::CashIncome() {
    auto& native = device->native();
    const std::uint64_t sum = ops::moneyInput(Summ1);
    storeCashAnswer(*this, native->cashIn(sum));
}

void classic_interface::Impl::CashOutcome() {
    auto& native = device->native();
    const std::uint64_t sum = ops::moneyInput(Summ1);
    storeCashAnswer(*this, native->cashOut(sum));
}

}  // namespace tavrix
