// The device model as numbered parameters of its capability record, and the
// device's own texts of its errors.

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "core/texts.h"
#include "foundations/messages.h"

namespace tavrix {

namespace {

// Numbers 0 to 63 are flag bits and 64 to 83 are the twenty fields picked by the switch in
// modelParamValue, so this count has to change together with that switch.
constexpr std::int32_t kModelParamCount = 84;
constexpr std::int32_t kFlagParamCount = 64;

// Parameters 0 to 83; a negative number is refused like one past the end.
std::int32_t modelParamNumber(const Property<std::int32_t>& property) {
    const std::int32_t n = property.effectiveValue();
    // Both ends are checked here because modelParamValue checks neither: a negative number would
    // become a negative shift count there, and 84 would fall into its default branch.
    if (n < 0 || n >= kModelParamCount)
        throwInvalidProperty(property.name());
    return n;
}

// Reads the byte as two's complement, so 0xFF comes out as -1 and 200 as -56, while 0 to 127 stay
// unchanged.
std::int32_t signedByte(std::uint8_t value) {
    return static_cast<std::int32_t>(static_cast<std::int8_t>(value));
}

// Expects n already limited to 0 to 83 by modelParamNumber. Below 64 the result is one bit of the
// flags word, 0 or 1: with flags 0x20, n = 5 gives 1 and n = 4 gives 0.
std::int32_t modelParamValue(const DeviceProperties& p, std::int32_t n) {
    if (n < kFlagParamCount)
        return static_cast<std::int32_t>((p.flags() >> n) & 1U);
    switch (n) {
        case 64:
            return signedByte(p.font1Width());
        case 65:
            return signedByte(p.font2Width());
        case 66:
            return signedByte(p.firstDrawLine());
        case 67:
            return signedByte(p.innDigitCount());
        case 68:
            return signedByte(p.rnmDigitCount());
        case 69:
            return signedByte(p.longRnmDigitCount());
        case 70:
            return signedByte(p.longSerialDigitCount());
        case 71:
            return static_cast<std::int32_t>(p.defaultTaxPassword());
        case 72:
            return static_cast<std::int32_t>(p.defaultAdminPassword());
        case 73:
            return p.bluetoothTableNumber();
        case 74:
            return p.taxFieldNumber();
        case 75:
            return p.maxCmdLength();
        case 76:
            return p.maxDrawLineWidth();
        case 77:
            return p.maxDrawLineWidth512();
        case 78:
            return p.maxDrawLineCount512();
        case 79:
            return p.FsTableNmb();
        case 80:
            return p.OfdTableNmb();
        case 81:
            return p.embeddedTableNmb();
        case 82:
            return p.FFDVersionTableNumber();
        // Reached only by 83. If the count were raised without a new case, the added numbers would
        // silently return this field.
        default:
            return p.FFDVersionFieldNumber();
    }
}

// The device's text stops at its first zero byte.
std::string errorText(const std::string& text) {
    // Without a zero byte find gives npos and substr keeps the whole text; a leading zero byte
    // gives an empty one. The cut comes before the conversion, so bytes after the terminator never
    // reach it.
    return core_texts::fromDevice(std::string_view(text).substr(0, text.find('\0')));
}

}  // namespace

void classic_interface::Impl::ReadModelParamValue() {
    const std::int32_t n = modelParamNumber(ModelParamNumber);
    ModelParamValue.set(modelParamValue(device->deviceProperties(), n));
}

// Shares the range check with ReadModelParamValue, so both accept the same numbers; the text
// depends on the number and message language, not on the connected model's record.
void classic_interface::Impl::ReadModelParamDescription() {
    const std::int32_t n = modelParamNumber(ModelParamNumber);
    ModelParamDescription.set(describeModelParam(n, getMessageLanguage()));
}

void classic_interface::Impl::ReadErrorDescription() {
    auto& native = device->native();
    const std::uint8_t code = ErrorCode.asUint8();
    const auto answer = native->getErrorDescription(code);
    checkResponse(answer);
    ErrorDescription.set(errorText(answer.text));
}

// Takes no ErrorCode, unlike ReadErrorDescription, but stores into the same ErrorDescription, so
// each call replaces the other's text.
void classic_interface::Impl::ReadLastErrorDescription() {
    const auto answer = device->native()->readLastErrorDescription();
    checkResponse(answer);
    ErrorDescription.set(errorText(answer.text));
}

}  // namespace tavrix
