// The item-code requisite of the current item (tag 1162), built from the
// marking properties in the layout that MarkingType selects and written into
// the item like any TLV block.

#include <array>
#include <string>
#include <vector>

#include "core/impl.h"
#include "device/tlv/tlv.h"
#include "foundations/codepage.h"
#include "operations/tag_values.h"

namespace tavrix {

namespace {

constexpr std::uint16_t kItemCodeTag = 1162;
constexpr std::uint16_t kKindProduct = 0x444D;
constexpr std::uint16_t kKindFur = 0x5246;
constexpr std::uint64_t kMaxSixBytes = 0xFFFFFFFFFFFFULL;
constexpr std::size_t kShoeSerialWidth = 13;   // MarkingType 3: blank-padded
constexpr std::size_t kFixedSerialWidth = 24;  // MarkingType 5: zero-padded or cut
constexpr std::size_t kFurSerialWidth = 20;    // blank-padded
constexpr std::size_t kUnknownCodeWidth = 30;  // MarkingType 0: zero-padded or cut

bool isProductLayout(std::int32_t type) {
    return type == kKindProduct || type == 3 || type == 5 || type == 0x1520;
}

bool isNumericLayout(std::int32_t type) {
    return type == 0x4508 || type == 0x450D || type == 0x490E;
}

// A decimal number as the standard library reads it (leading blanks and a
// sign taken, digits up to the first other character); text without a
// number fails as that conversion fails. Above six bytes: -9 naming `name`.
std::uint64_t sixByteNumber(const std::string& text, std::string_view name) {
    const std::uint64_t number = std::stoull(text);
    if (number > kMaxSixBytes)
        throwInvalidProperty(name);
    return number;
}

tlv::Bytes itemCode(std::uint16_t kind, std::uint64_t number, const std::string& payload) {
    return buildItemCode(kind, number, reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
}

void padTo(std::string& text, std::size_t width, char fill) {
    if (text.size() < width)
        text.append(width - text.size(), fill);
}

// The serial number in CP866 (a character CP866 lacks becomes a blank).
std::string serialNumber(const classic_interface::Impl& ci) {
    return utf8ToCp866(ci.SerialNumber.effectiveValue());
}

tlv::Bytes buildRequisite(const classic_interface::Impl& ci) {
    const std::int32_t type = ci.MarkingType.effectiveValue();
    if (isProductLayout(type)) {
        std::string serial = serialNumber(ci);
        const std::string& gtin = ci.GTIN.effectiveValue();
        if (gtin.empty())
            throwInvalidProperty(ci.GTIN.name());
        if (serial.empty())
            throwInvalidProperty(ci.SerialNumber.name());
        const std::uint64_t number = sixByteNumber(gtin, ci.GTIN.name());
        if (type == 3)
            padTo(serial, kShoeSerialWidth, ' ');
        else if (type == 5)
            serial.resize(kFixedSerialWidth, '\0');
        return itemCode(kKindProduct, number, serial);
    }
    if (type == 2) {
        std::string serial = serialNumber(ci);
        if (serial.empty())
            throwInvalidProperty(ci.SerialNumber.name());
        padTo(serial, kFurSerialWidth, ' ');
        return itemCode(kKindFur, 0, serial);
    }
    const std::string& code = ci.BarCode.effectiveValue();
    if (type == 0) {
        std::string fitted = code;
        fitted.resize(kUnknownCodeWidth, '\0');
        return itemCode(0, 0, fitted);
    }
    if (isNumericLayout(type)) {
        const std::uint64_t value = sixByteNumber(code, ci.BarCode.name());
        std::string bytes(6, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(value >> (8 * (bytes.size() - 1 - i)));
        return itemCode(static_cast<std::uint16_t>(type), 0, bytes);
    }
    // The kind and the code must fit the requisite's 16-bit length.
    if (code.size() + 2 > tlv::kMaxValueLength)
        throwInvalidProperty(ci.BarCode.name());
    return itemCode(static_cast<std::uint16_t>(type & 0xFFFF), 0, code);
}

}  // namespace

void classic_interface::Impl::FNSendItemCodeData() {
    tlv::Bytes code = buildRequisite(*this);
    storeTLVData(*this, tlv::encode(tlv::ByteArrayTLV(kItemCodeTag, std::move(code))));
    // A structured tag under construction is dropped unsent.
    stlvNodes.clear();
    stlvRoot.reset();
    FNSendTLVOperation();
}

}  // namespace tavrix
