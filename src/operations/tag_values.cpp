// Fiscal-storage requisites from the tag properties: one tag built from
// TagNumber, TagType and its value property, written into the document being
// formed (0xFF0C) or into the current item (0xFF4D).

#include "operations/tag_values.h"

#include <cmath>
#include <string>

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "device/tlv/tag_info.h"
#include "foundations/codepage.h"

namespace tavrix {

namespace {

// Builds one TLV object from the tag properties and sends its encoded bytes to the fiscal storage.
// The type number, one of the values below, decides in makeTagTLV which property supplies the
// value and which class holds it. Both send operations encode that object, and a null one becomes
// an empty block. The item variant also updates markedItemPending once the answer has been
// checked. Hosts pass these numbers through the TagType property, so changing one changes what
// existing calls mean.
enum TagType : std::int32_t {
    TT_Byte = 0,
    TT_Uint16 = 1,
    TT_Uint32 = 2,
    TT_VLN = 3,
    TT_FVLN = 4,
    TT_BitMask = 5,
    TT_UnixTime = 6,
    TT_String = 7,
    TT_STLV = 8,
    TT_ByteArray = 9,
};

constexpr std::uint16_t kItemCodeTag = 1162;
constexpr std::int32_t kBinaryConversionHex = 1;

// Returns the value unchanged so that the check can sit inside a narrowing cast. The maximum
// itself is allowed: with 0xFF, 255 passes and 256 is refused under the given property name.
std::uint64_t checkUpTo(std::uint64_t value, std::uint64_t maximum, std::string_view name) {
    if (value > maximum)
        throwInvalidProperty(name);
    return value;
}

tlv::Bytes encodeOrEmpty(const tlv::AbstractTLV* object) {
    return object != nullptr ? tlv::encode(*object) : tlv::Bytes{};
}

}  // namespace

bool isMarkedItemCode(const std::uint8_t* data, std::size_t size) noexcept {
    // Two bytes of tag, two of length and two of kind: with fewer than six, data[5] would lie
    // outside the block. An empty block also ends here, before its pointer is used.
    if (size < 6)
        return false;
    // The tag is stored low byte first, unlike the kind below: 1162 is 0x048A and arrives as 8A
    // 04.
    const unsigned tag = data[0] | (static_cast<unsigned>(data[1]) << 8);
    if (tag != kItemCodeTag)
        return false;
    const unsigned kind = (static_cast<unsigned>(data[4]) << 8) | data[5];
    return kind == 0x444D || kind == 0x5246 || kind == 0xC514 || kind == 0xC51E;
}

std::unique_ptr<tlv::AbstractTLV> classic_interface::Impl::makeTagTLV() {
    const std::uint16_t tag = TagNumber.asUint16();
    const std::int32_t type = checkUpTo9(TagType.effectiveValue(), TagType.name());
    // A negative number wraps to a huge unsigned one, -1 to 18446744073709551615, so for the byte,
    // 16-bit and 32-bit types the single upper bound in checkUpTo refuses it too.
    const auto integer = static_cast<std::uint64_t>(TagValueInt.effectiveValue());
    switch (type) {
        case TT_Byte:
            return std::make_unique<tlv::Uint8TLV>(
                tag, static_cast<std::uint8_t>(checkUpTo(integer, 0xFF, TagValueInt.name())));
        case TT_Uint16:
            return std::make_unique<tlv::Uint16TLV>(
                tag, static_cast<std::uint16_t>(checkUpTo(integer, 0xFFFF, TagValueInt.name())));
        case TT_Uint32:
            return std::make_unique<tlv::Uint32TLV>(
                tag, static_cast<std::uint32_t>(checkUpTo(integer, 0xFFFFFFFF, TagValueInt.name())));
        case TT_VLN:
            return std::make_unique<tlv::VlnTlv>(tag, integer);
        case TT_FVLN: {
            // The range check must precede the conversion: it keeps negatives out of the unsigned
            // cast and the scaled result at or below 999999999999.
            const double value =
                checkRange(TagValueFVLN.effectiveValue(), 0.0, 999999.999999, TagValueFVLN.name());
            // Millionths, halves away from zero.
            const auto mantissa = static_cast<std::uint64_t>(std::llround(value * 1000000.0));
            // The 6 is the number of decimal places matching the factor above: 1.5 travels as
            // mantissa 1500000 with 6.
            return std::make_unique<tlv::FvlnTLV>(tag, mantissa, std::uint8_t{6});
        }
        case TT_BitMask: {
            // The mask comes from the floating-point property, and a double holds every 32-bit
            // whole number exactly, 4294967295 included. The width picks the encoding, and the
            // range is checked before each cast because converting an out-of-range double is
            // undefined.
            const std::int32_t width = TagValueLength.effectiveValue();
            const double value = TagValueFVLN.effectiveValue();
            if (width == 1)
                return std::make_unique<tlv::Uint8TLV>(
                    tag, static_cast<std::uint8_t>(checkRange(value, 0.0, 255.0, TagValueFVLN.name())));
            if (width == 4)
                return std::make_unique<tlv::Uint32TLV>(
                    tag,
                    static_cast<std::uint32_t>(checkRange(value, 0.0, 4294967295.0, TagValueFVLN.name())));
            throwInvalidProperty("TagValueLength for ttBitMask must be 1 or 4");
        }
        case TT_UnixTime:
            return std::make_unique<tlv::UnixTimeTLV>(
                tag, static_cast<std::uint32_t>(TagValueDateTime.effectiveValue()));
        case TT_String:
            try {
                return std::make_unique<tlv::StringTLV>(
                    tlv::StringTLV::make_taginfo_tlv(tag, TagValueStr.effectiveValue()));
            } catch (const OutOfRangeException&) {
                // Longer than a 16-bit length carries: never sent cut.
                throwInvalidProperty(TagValueStr.name());
            }
        case TT_STLV:
            logger->warn("unknown tag type...");
            // Callers must expect null: the send operations and GetTagAsTLV turn it into an empty
            // block, while FNAddTag refuses this type before calling here.
            return nullptr;
        default: {  // TT_ByteArray
            const std::string& text = TagValueBin.effectiveValue();
            // In hexadecimal mode the text "3132" gives two bytes, 0x31 and 0x32; otherwise its
            // four characters are taken as four bytes. The length limit is therefore tested on the
            // converted bytes.
            tlv::Bytes bytes = BinaryConversion.effectiveValue() == kBinaryConversionHex
                                   ? hexToBytes(text)
                                   : tlv::Bytes(text.begin(), text.end());
            if (bytes.size() > tlv::kMaxValueLength)
                throwInvalidProperty(TagValueBin.name());
            return std::make_unique<tlv::ByteArrayTLV>(tag, std::move(bytes));
        }
    }
}

void classic_interface::Impl::FNSendTag() {
    const auto object = makeTagTLV();
    checkResponse(device->native()->fsDocTLVWrite(encodeOrEmpty(object.get())));
}

void classic_interface::Impl::FNSendTagOperation() {
    const auto object = makeTagTLV();
    const tlv::Bytes bytes = encodeOrEmpty(object.get());
    checkResponse(device->native()->fsOperationTLVWrite(bytes));
    // Sending any other tag leaves the flag as it was, whereas FNSendTLVOperation overwrites it
    // for every block.
    if (TagNumber.effectiveValue() == kItemCodeTag)
        markedItemPending = isMarkedItemCode(bytes);
}

}  // namespace tavrix
