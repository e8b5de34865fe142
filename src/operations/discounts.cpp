// Discounts and charges on an open classic receipt, their storno, and the subtotal.

#include "commands/classic/field_codec.h"
#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "operations/input_checks.h"

namespace tavrix {

namespace {

// The common inputs of the four adjustments, read from the text back to the sum.
struct Adjustment {
    // Everything is copied into this struct before a command is built, so the unspecified order in
    // which C++ evaluates call arguments has no bearing on the order of the property reads.
    std::string text;
    std::uint8_t tax1, tax2, tax3, tax4;
    std::uint64_t sum;
};

// Shared by all four adjustments below, so they take the same properties; only the command sent
// and the form of the sum differ.
Adjustment readAdjustment(classic_interface::Impl& ci) {
    Adjustment a{};
    a.text = ci.StringForPrinting.effectiveValue();
    a.tax4 = ci.Tax4.asUint8();
    a.tax3 = ci.Tax3.asUint8();
    a.tax2 = ci.Tax2.asUint8();
    a.tax1 = ci.Tax1.asUint8();
    a.sum = ops::moneyInput(ci.Summ1);
    return a;
}

}  // namespace

void classic_interface::Impl::Discount() {
    auto& native = device->native();
    const Adjustment a = readAdjustment(*this);
    checkOperatorResponse(native->discount(a.sum, a.tax1, a.tax2, a.tax3, a.tax4, a.text));
}

void classic_interface::Impl::Charge() {
    auto& native = device->native();
    const Adjustment a = readAdjustment(*this);
    checkOperatorResponse(native->extraCharge(a.sum, a.tax1, a.tax2, a.tax3, a.tax4, a.text));
}

// The storno commands take the sum already converted by classic::toBytes5, while discount and
// extraCharge are given the number itself.
void classic_interface::Impl::StornoDiscount() {
    auto& native = device->native();
    const Adjustment a = readAdjustment(*this);
    checkOperatorResponse(
        native->discountStorno(classic::toBytes5(a.sum), a.tax1, a.tax2, a.tax3, a.tax4, a.text));
}

void classic_interface::Impl::StornoCharge() {
    auto& native = device->native();
    const Adjustment a = readAdjustment(*this);
    checkOperatorResponse(
        native->extraChargeStorno(classic::toBytes5(a.sum), a.tax1, a.tax2, a.tax3, a.tax4, a.text));
}

// The subtotal lands in Summ1, the property readAdjustment takes the sum from. A host that calls
// Discount next must set Summ1 again, or the whole subtotal is sent as the discount.
void classic_interface::Impl::CheckSubTotal() {
    const auto answer = device->native()->subTotal();
    checkResponse(answer);
    OperatorNumber.set(static_cast<std::int32_t>(answer.operatorNumber));
    Summ1.set(static_cast<std::int64_t>(answer.subtotal));
}

}  // namespace tavrix
