// Correction receipts: the fiscal-storage way in two steps (begin, then build
// with one sum or with twelve) and the receipt way (a receipt of the
// correction kind). Each opens a closed day first when the host asks for it.

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "operations/auto_session.h"
#include "operations/fs_common.h"

namespace tavrix {

namespace {

constexpr std::uint8_t kCorrectionReceiptBit = 0x80;

std::uint64_t tenDigits(const Property<std::int64_t>& property) {
    return checkTenDigits(static_cast<std::uint64_t>(property.effectiveValue()), property.name());
}

void storeCorrection(classic_interface::Impl& ci, const FsCorrectionReceiptFields& answer) {
    // These answers carry no operator number, so OperatorNumber is left as it was.
    ci.checkResponse(answer);
    ci.ReceiptNumber.set(answer.receiptNumber);
    ci.DocumentNumber.set(static_cast<std::int32_t>(answer.documentNumber));
    ops::storeFiscalSign(ci, answer.fiscalSign);
}

}  // namespace

void classic_interface::Impl::FNBeginCorrectionReceipt() {
    ops::autoOpenSession(*this);
    checkResponse(device->native()->fnBeginCorrectionReceipt());
}

void classic_interface::Impl::FNBuildCorrectionReceipt() {
    ops::autoOpenSession(*this);
    auto& native = device->native();
    const std::uint8_t type = CheckType.asUint8();
    const std::uint64_t sum = tenDigits(Summ1);
    storeCorrection(*this, native->generateFsCorrectionReceipt(fs::toBytes5(sum), type));
}

void classic_interface::Impl::FNBuildCorrectionReceipt2() {
    const std::int32_t sign = CalculationSign.effectiveValue();
    if (sign != 1 && sign != 3)
        throw OutOfRangeException("Invalid CalculationSign value");
    ops::autoOpenSession(*this);
    auto& native = device->native();
    const std::uint8_t taxType = TaxType.asUint8();
    const Property<std::int64_t>* const sums[] = {&Summ1, &Summ2, &Summ3, &Summ4,  &Summ5,  &Summ6,
                                                  &Summ7, &Summ8, &Summ9, &Summ10, &Summ11, &Summ12};
    GenerateFsCorrectionReceipt2Command::Sums bytes{};
    for (std::size_t i = bytes.size(); i-- > 0;)
        bytes[i] = fs::toBytes5(tenDigits(*sums[i]));
    const auto correctionType = static_cast<std::uint32_t>(CorrectionType.effectiveValue());
    if (correctionType > 1)
        throwInvalidProperty(CorrectionType.name());
    storeCorrection(*this,
                    native->generateFsCorrectionReceipt2(static_cast<std::uint8_t>(correctionType),
                                                         static_cast<std::uint8_t>(sign), bytes, taxType));
}

void classic_interface::Impl::FNOpenCheckCorrection() {
    ops::autoOpenSession(*this);
    const std::uint8_t type = CheckType.asUint8() | kCorrectionReceiptBit;
    checkOperatorResponse(device->native()->openCheck(type));
}

}  // namespace tavrix
