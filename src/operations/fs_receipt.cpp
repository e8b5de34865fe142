// The fiscal-storage receipt: one item line (0xFF46) with its extra item
// requisites (measure unit, fractional quantity) and the close with sixteen
// payment kinds, rounding and six tax sums (0xFF45).
//
// Every input of an item is read and checked before the first command goes
// out, the extra requisites included, so that a refused item leaves nothing
// in the storage's current item.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "commands/fs/fs_field_codec.h"
#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "operations/auto_session.h"
#include "operations/fs_common.h"
#include "operations/input_checks.h"

namespace tavrix {

namespace {

constexpr std::uint16_t kMeasureUnitTag = 2108;
constexpr std::uint16_t kNumeratorTag = 1293;
constexpr std::uint16_t kDenominatorTag = 1294;
constexpr std::int32_t kTagTypeByte = 0;  // TT_Byte
constexpr std::int32_t kTagTypeVln = 3;   // TT_VLN
constexpr std::uint64_t kOneUnit = 1000000;
constexpr std::uint64_t kUnsetSum = 0xFFFFFFFFFFULL;
constexpr std::int32_t kHighestTaxRate = 6;
// "[М] ": a Cyrillic capital Em between square brackets, then a blank.
constexpr std::string_view kMarkingPrefix = "[\xD0\x9C] ";

// One extra item requisite, as the tag properties will describe it.
struct ExtraTag {
    std::uint16_t number;
    std::int32_t type;
    std::int64_t value;
};

// The extra requisites of the item: its measure unit unless it is counted in
// pieces, and the two parts of a fractional quantity (taken as stored).
std::vector<ExtraTag> extraItemTags(const classic_interface::Impl& ci) {
    std::vector<ExtraTag> tags;
    if (const std::int32_t unit = ci.MeasureUnit.effectiveValue(); unit != 0)
        tags.push_back({kMeasureUnitTag, kTagTypeByte, unit});
    if (ci.DivisionalQuantity.effectiveValue()) {
        tags.push_back({kNumeratorTag, kTagTypeVln, ci.Numerator.value()});
        tags.push_back({kDenominatorTag, kTagTypeVln, ci.Denominator.value()});
    }
    return tags;
}

// Refuses what the tag writer would refuse, under the same name: a one-byte
// value outside 0..255.
void checkExtraItemTags(const classic_interface::Impl& ci, const std::vector<ExtraTag>& tags) {
    for (const auto& tag : tags) {
        if (tag.type == kTagTypeByte && (tag.value < 0 || tag.value > 255))
            throwInvalidProperty(ci.TagValueInt.name());
    }
}

// Writes the extra requisites into the current item through the tag
// properties, which keep the last one afterwards.
void sendExtraItemTags(classic_interface::Impl& ci, const std::vector<ExtraTag>& tags) {
    for (const auto& tag : tags) {
        ci.TagNumber.set(tag.number);
        ci.TagType.set(tag.type);
        ci.TagValueInt.set(tag.value);
        ci.FNSendTagOperation();
    }
}

std::string addMarkingPrefix(const std::string& name) {
    if (name.compare(0, kMarkingPrefix.size(), kMarkingPrefix) == 0)
        return name;
    return std::string(kMarkingPrefix) + name;
}

// A sum that the host may leave out: all 0xFF when not enabled.
std::uint64_t optionalMoney(const Property<bool>& enabled, const Property<std::int64_t>& sum) {
    return enabled.effectiveValue() ? ops::moneyInput(sum) : kUnsetSum;
}

}  // namespace

void classic_interface::Impl::FNOperation() {
    const std::int32_t rate = Tax1.effectiveValue();
    if (static_cast<std::uint32_t>(rate) > kHighestTaxRate)
        throwInvalidProperty(Tax1.name());
    // Tax1 holds the bit of its rate for the call and reads as the host set it afterwards.
    PropertyRestorer<std::int32_t> restoreTax1(Tax1);
    Tax1.set(rate == 0 ? 0 : 1 << (rate - 1));

    // With this capability the item's requisites precede its line.
    const bool tagsFirst = device->deviceProperties().vortillProtocolSupported();
    const bool prefix = EnableVortillMarkCompatibility.effectiveValue() && markedItemPending && tagsFirst;
    const std::uint64_t quantity =
        DivisionalQuantity.effectiveValue() ? kOneUnit : ops::quantityMillionths(Quantity);
    const std::vector<ExtraTag> tags = extraItemTags(*this);
    if (tagsFirst)
        checkExtraItemTags(*this, tags);

    const std::string& text = StringForPrinting.effectiveValue();
    const std::string name = prefix ? addMarkingPrefix(text) : text;
    const std::uint8_t paymentItemSign = PaymentItemSign.asUint8();
    const std::uint8_t paymentTypeSign = PaymentTypeSign.asUint8();
    const std::uint8_t department = Department.asUint8();
    const std::uint8_t taxBit = Tax1.asUint8();
    const std::uint64_t taxValue = optionalMoney(TaxValueEnabled, TaxValue);
    const std::uint64_t sum = optionalMoney(Summ1Enabled, Summ1);
    const std::uint64_t price = ops::moneyInput(Price);
    const std::int32_t type = CheckType.effectiveValue();
    if (type < 1 || type > 4)
        throwInvalidProperty(CheckType.name());
    if (!tagsFirst)
        checkExtraItemTags(*this, tags);

    ops::autoOpenSession(*this);
    if (tagsFirst)
        sendExtraItemTags(*this, tags);
    checkResponse(device->native()->operateV2(static_cast<std::uint8_t>(type), fs::toBytes6(quantity),
                                              fs::toBytes5(price), fs::toBytes5(sum), fs::toBytes5(taxValue),
                                              taxBit, department, paymentTypeSign, paymentItemSign, name));
    markedItemPending = false;
    if (!tagsFirst)
        sendExtraItemTags(*this, tags);
}

void classic_interface::Impl::FNCloseCheckEx() {
    auto& native = device->native();
    const std::string& text = StringForPrinting.effectiveValue();
    const std::uint8_t taxSystem = TaxType.asUint8();
    // From the highest number down, so that the highest bad one is named.
    const std::array<const Property<std::int64_t>*, 6> taxes{&TaxValue1, &TaxValue2, &TaxValue3,
                                                             &TaxValue4, &TaxValue5, &TaxValue6};
    CloseFsCheckExCommand::TaxSums taxSums{};
    for (std::size_t i = taxes.size(); i-- > 0;)
        taxSums[i] = fs::toBytes5(ops::moneyInput(*taxes[i]));
    const std::uint8_t rounding = RoundingSumm.asUint8();
    const std::array<const Property<std::int64_t>*, 16> sums{
        &Summ1, &Summ2,  &Summ3,  &Summ4,  &Summ5,  &Summ6,  &Summ7,  &Summ8,
        &Summ9, &Summ10, &Summ11, &Summ12, &Summ13, &Summ14, &Summ15, &Summ16};
    CloseFsCheckExCommand::Payments payments{};
    for (std::size_t i = sums.size(); i-- > 0;)
        payments[i] = fs::toBytes5(ops::moneyInput(*sums[i]));

    const auto answer = native->closeFsCheckEx(payments, rounding, taxSums, taxSystem, text);
    checkResponse(answer);
    Change.set(static_cast<std::int64_t>(answer.change));
    DocumentNumber.set(static_cast<std::int32_t>(answer.documentNumber));
    ops::storeFiscalSign(*this, answer.fiscalSign);
    markedItemPending = false;
}

}  // namespace tavrix
