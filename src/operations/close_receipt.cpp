// Opening a classic receipt of a given type, closing it with its payments,
// cancelling it and resetting the receipt summary.

#include <array>

#include "commands/classic/field_codec.h"
#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "foundations/result_codes.h"
#include "operations/auto_session.h"
#include "operations/input_checks.h"

namespace tavrix {

namespace {

// The receipt discount in hundredths of a percent, as the two signed bytes of
// the close commands.
constexpr double kMaxDiscount = 9999.0;

struct CloseInputs {
    std::string text;
    std::uint8_t tax1, tax2, tax3, tax4;
    std::uint16_t discount;
};

// Text and taxes (Tax4 first), then the discount computed before: the order in
// which both close commands name a value out of range after their sums.
CloseInputs readCloseInputs(classic_interface::Impl& ci, double discountHundredths) {
    CloseInputs in{};
    in.text = ci.StringForPrinting.effectiveValue();
    in.tax4 = ci.Tax4.asUint8();
    in.tax3 = ci.Tax3.asUint8();
    in.tax2 = ci.Tax2.asUint8();
    in.tax1 = ci.Tax1.asUint8();
    const std::int32_t discount =
        ops::checkedHundredths(discountHundredths, -kMaxDiscount, kMaxDiscount, "discountOnCheck");
    in.discount = static_cast<std::uint16_t>(static_cast<std::int16_t>(discount));
    return in;
}

void storeClose(classic_interface::Impl& ci, const MoneyChangeResponse& answer) {
    ci.checkResponse(answer);
    ci.OperatorNumber.set(static_cast<std::int32_t>(answer.operatorNumber));
    ci.Change.set(static_cast<std::int64_t>(answer.change));
    ci.markedItemPending = false;
}

}  // namespace

void classic_interface::Impl::OpenCheck() {
    ops::autoOpenSession(*this);
    auto& native = device->native();
    const std::uint8_t type = CheckType.asUint8();
    const auto answer = native->openCheck(type);
    // A device without the explicit opening opens the receipt with its first line.
    if (answer.error == kResultCommandNotSupported)
        return;
    checkOperatorResponse(answer);
}

void classic_interface::Impl::CloseCheck() {
    const double discount = ops::hundredfold(DiscountOnCheck.effectiveValue());
    auto& native = device->native();
    const CloseInputs in = readCloseInputs(*this, discount);
    const std::uint64_t sum4 = ops::moneyInput(Summ4);
    const std::uint64_t sum3 = ops::moneyInput(Summ3);
    const std::uint64_t sum2 = ops::moneyInput(Summ2);
    const std::uint64_t sum1 = ops::moneyInput(Summ1);
    storeClose(*this, native->closeCheck(sum1, sum2, sum3, sum4, in.discount, in.tax1, in.tax2, in.tax3,
                                         in.tax4, in.text));
}

void classic_interface::Impl::CloseCheckEx() {
    const std::array<const Property<std::int64_t>*, 16> sums{
        &Summ1, &Summ2,  &Summ3,  &Summ4,  &Summ5,  &Summ6,  &Summ7,  &Summ8,
        &Summ9, &Summ10, &Summ11, &Summ12, &Summ13, &Summ14, &Summ15, &Summ16};
    std::array<std::uint8_t, 80> field{};
    for (std::size_t i = 0; i < sums.size(); ++i) {
        const classic::Bytes5 bytes = classic::toBytes5(ops::moneyInput(*sums[i]));
        std::copy(bytes.begin(), bytes.end(), field.begin() + static_cast<std::ptrdiff_t>(5 * i));
    }
    const double discount = ops::hundredfold(DiscountOnCheck.effectiveValue());
    auto& native = device->native();
    const CloseInputs in = readCloseInputs(*this, discount);
    storeClose(*this,
               native->closeCheckExtended(field, in.discount, in.tax1, in.tax2, in.tax3, in.tax4, in.text));
}

void classic_interface::Impl::CancelCheck() {
    const auto answer = device->native()->cancelCheck();
    checkOperatorResponse(answer);
    markedItemPending = false;
}

void classic_interface::Impl::ResetSummary() {
    ops::autoOpenSession(*this);
    checkResponse(device->native()->resetSummary());
}

}  // namespace tavrix
