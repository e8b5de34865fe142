/*
 * Turns typed values into the tag-length-value bytes of the fiscal storage and into text for
 * people. Constructors check or parse their input, so an object that exists holds a usable value;
 * encode() then asks it for its bytes and puts tag and length in front. A structured value calls
 * encode() for its children, which makes nesting a plain recursion. Display text takes a similar
 * path: toDisplayString() looks up the tag's row and uses its formatter or falls back to
 * toString(), and a structured value joins the display texts of its children. Normalisers work on
 * CP866 bytes before the text object is built.
 */
#include "device/tlv/tlv.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "device/tlv/tag_info.h"
#include "foundations/codepage.h"
#include "foundations/log.h"
#include "wire/exceptions.h"

namespace tavrix::tlv {

// The header declares these three as extern templates, so their code is emitted here; without
// these lines users of the header may fail to link.
template class UintTLV<std::uint8_t>;
template class UintTLV<std::uint16_t>;
template class UintTLV<std::uint32_t>;

namespace {

// A diagnostic logger of one function: debug when component debugging is
// switched on, silent otherwise.
tvx_tools::Logger functionLogger(std::string_view name) {
    return tvx_tools::followComponentDebug(tvx_tools::getLogger(name));
}

// Guards the later casts to 16 bits: 65535 passes, 65536 throws instead of wrapping to 0.
void checkValueLength(std::size_t size) {
    if (size > kMaxValueLength) {
        throw OutOfRangeException(
            fmt::format("tlv value of {} bytes is longer than {} bytes", size, kMaxValueLength));
    }
}

// Lowest byte first: 1234 (0x04D2) with width 2 gives D2 04. Bytes above the width are dropped, so
// the caller picks a width that holds the number, at most 8 because a shift by 64 is undefined.
void appendLittleEndian(Bytes& out, std::uint64_t number, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
    }
}

// Stands for mantissa / 10^point: 12.34 is mantissa 1234, point 2.
struct FvlnParts {
    std::uint64_t mantissa;
    std::uint8_t point;
};

[[noreturn]] void badFraction(std::string_view text) {
    throw OutOfRangeException(fmt::format("invalid fractional number `{}`", text));
}

// Digits with at most one point; trailing zeros of the fraction dropped.
FvlnParts parseFraction(std::string_view text) {
    // npos also means "no point seen yet", so a second point falls through to the error branch.
    std::size_t point = std::string_view::npos;
    bool digit = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && point == std::string_view::npos) {
            point = i;
        } else {
            badFraction(text);
        }
    }
    // Refuses the empty text and a lone ".", which pass the character loop.
    if (!digit) {
        badFraction(text);
    }
    // Without a point, min() turns npos into the text size and the whole text is the integer part.
    std::string_view whole = text.substr(0, std::min(point, text.size()));
    std::string_view fraction;
    if (point != std::string_view::npos) {
        fraction = text.substr(point + 1);
        // Only zeros of the fraction go: "3.00" becomes mantissa 3, point 0, while "100" keeps
        // mantissa 100.
        while (!fraction.empty() && fraction.back() == '0') {
            fraction.remove_suffix(1);
        }
    }
    // The count of decimals is stored in one byte, so at most 255 may remain after the zeros are
    // dropped.
    if (fraction.size() > std::numeric_limits<std::uint8_t>::max()) {
        badFraction(text);
    }
    std::uint64_t mantissa = 0;
    auto take = [&](std::string_view digits) {
        for (const char c : digits) {
            const auto d = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying, since unsigned overflow would wrap silently.
            // 18446744073709551615 is still accepted; with a last digit of 6 the limit drops by
            // one and the text is refused.
            if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                badFraction(text);
            }
            mantissa = mantissa * 10 + d;
        }
    };
    // Both parts run into one mantissa: "0.05" takes "0", then "05", and gives 5 with point 2.
    take(whole);
    take(fraction);
    return {mantissa, static_cast<std::uint8_t>(fraction.size())};
}

// Exact fixed-notation text of a number given in decimal digits, never more
// than a double's expansion can hold.
constexpr unsigned kMaxDoubleDecimals = 1100;

}  // namespace

AbstractTLV::~AbstractTLV() = default;

// A formatter that wants the plain text must call toString(); calling this method on the same
// object would recurse without end.
std::string AbstractTLV::toDisplayString() const {
    const TagInfo& row = tagInfo(tag_);
    return row.formatter != nullptr ? row.formatter(*this) : toString();
}

// ---------------------------------------------------------------------------

std::string UnixTimeTLV::toString() const {
    // gmtime_r fills a local structure, so threads share no buffer, and the time zone of the
    // machine plays no part. 0 gives "01.01.1970 00:00:00".
    const auto seconds = static_cast<std::time_t>(integer());
    std::tm calendar{};
    gmtime_r(&seconds, &calendar);
    char text[64];
    const std::size_t size = std::strftime(text, sizeof text, "%d.%m.%Y %T", &calendar);
    return std::string(text, size);
}

// ---------------------------------------------------------------------------

std::uint16_t vlnLength(std::uint64_t number) noexcept {
    // Starts at 8 bytes and drops zero bytes from the top: for 256 it stops at 2, as the second
    // byte is 1. The n > 1 test keeps one byte for 0.
    std::uint16_t n = 8;
    while (n > 1 && ((number >> (8 * (n - 1))) & 0xFF) == 0) {
        --n;
    }
    return n;
}

std::uint16_t VlnTlv::length() const {
    return vlnLength(number_);
}

// Uses the same vlnLength() as length(), so the announced and the written size agree.
Bytes VlnTlv::value() const {
    Bytes out;
    appendLittleEndian(out, number_, vlnLength(number_));
    return out;
}

std::string VlnTlv::toString() const {
    return std::to_string(number_);
}

// ---------------------------------------------------------------------------

FvlnTLV::FvlnTLV(std::uint16_t tag, std::string_view text) : VlnTlv(tag, 0) {
    const FvlnParts parts = parseFraction(text);
    number_ = parts.mantissa;
    point_ = parts.point;
}

FvlnTLV::FvlnTLV(std::uint16_t tag, double number, unsigned precision) : VlnTlv(tag, 0) {
    if (!std::isfinite(number) || number < 0) {
        throw OutOfRangeException(fmt::format("invalid fractional number {}", number));
    }
    // Negative zero passes the test above, but would print as "-0.00" and be refused by
    // parseFraction() for its sign.
    if (number == 0) {
        number = 0;  // no "-0"
    }
    // Going through text rounds to the wanted decimals and shares the parser's rules: 12.34 with
    // precision 3 prints "12.340" and ends as mantissa 1234, point 2. A double has at most 1074
    // decimals, so the cap cuts only zeros.
    const FvlnParts parts =
        parseFraction(fmt::format("{:.{}f}", number, std::min(precision, kMaxDoubleDecimals)));
    number_ = parts.mantissa;
    point_ = parts.point;
}

// Trailing zeros stay here, unlike in the text constructor: 300 with point 2 remains so and prints
// "3.00".
FvlnTLV::FvlnTLV(std::uint16_t tag, std::uint64_t mantissa, std::uint8_t point)
    : VlnTlv(tag, mantissa), point_(point) {}

std::uint16_t FvlnTLV::length() const {
    return static_cast<std::uint16_t>(vlnLength(number_) + 1);
}

Bytes FvlnTLV::value() const {
    Bytes out;
    // The point byte leads, then the mantissa: 12.34 encodes as 02 D2 04.
    out.push_back(static_cast<std::uint8_t>(point_));
    appendLittleEndian(out, number_, vlnLength(number_));
    return out;
}

std::string FvlnTLV::toString() const {
    std::string digits = std::to_string(number_);
    const auto point = static_cast<std::size_t>(point_);
    if (point == 0) {
        return digits;
    }
    // Pads so that one digit is left before the point: 5 with point 2 becomes "005", then "0.05".
    if (digits.size() <= point) {
        digits.insert(0, point + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - point, 1, '.');
    return digits;
}

double FvlnTLV::toDouble() const {
    return static_cast<double>(number_) / std::pow(10.0, static_cast<double>(point_));
}

// ---------------------------------------------------------------------------

StringTLV::StringTLV(std::uint16_t tag, std::string_view utf8)
    : AbstractTLV(tag), bytes_(utf8ToCp866(std::string(utf8))) {
    // Checked after the conversion, because the limit counts CP866 bytes; a Cyrillic letter takes
    // two bytes in UTF-8 but one here.
    checkValueLength(bytes_.size());
}

StringTLV::StringTLV(std::uint16_t tag, Cp866Tag, std::string bytes)
    : AbstractTLV(tag), bytes_(std::move(bytes)) {
    checkValueLength(bytes_.size());
}

StringTLV::StringTLV(std::uint16_t tag, const std::uint8_t* data, std::size_t size) : AbstractTLV(tag) {
    checkValueLength(size);
    // An empty range may come with a null pointer, which is then not touched.
    if (size != 0) {
        bytes_.assign(reinterpret_cast<const char*>(data), size);
    }
}

std::string StringTLV::toString() const {
    return cp866ToUtf8(bytes_);
}

StringTLV StringTLV::make_taginfo_tlv(std::uint16_t tag, std::string_view utf8) {
    static const tvx_tools::Logger logger = functionLogger("tavrix::tlv::StringTLV::make_taginfo_tlv");
    // Converted before normalising, since the normalisers pad by byte count and one CP866 byte is
    // one character.
    std::string bytes = utf8ToCp866(std::string(utf8));
    try {
        const TagInfo& row = tagInfo(tag);
        if (row.normaliser != nullptr) {
            row.normaliser(bytes);
        }
    } catch (const LogicException&) {
        logger->warn("tag {} not found in taginfo", tag);
    }
    return StringTLV(tag, cp866, std::move(bytes));
}

// ---------------------------------------------------------------------------

ByteArrayTLV::ByteArrayTLV(std::uint16_t tag, Bytes bytes) : AbstractTLV(tag), bytes_(std::move(bytes)) {
    checkValueLength(bytes_.size());
}

std::string ByteArrayTLV::toString() const {
    return bytesToHex(bytes_, HexFormat{0, true});
}

// ---------------------------------------------------------------------------

std::size_t Stlv::byteLength() const {
    // Summed in size_t so that the total cannot wrap before length() checks it. It is counted
    // afresh from the children, as addedLength_ does not follow a child that changes after add().
    std::size_t sum = 0;
    for (const auto& child : children_) {
        sum += std::size_t{child->length()} + 4;
    }
    return sum;
}

std::uint16_t Stlv::length() const {
    const std::size_t size = byteLength();
    checkValueLength(size);
    return static_cast<std::uint16_t>(size);
}

Bytes Stlv::value() const {
    Bytes out;
    // length() also throws here for an oversized value, before any child is encoded.
    out.reserve(length());
    for (const auto& child : children_) {
        const Bytes bytes = encode(*child);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

std::string Stlv::toString() const {
    std::string text;
    for (const auto& child : children_) {
        text += ' ';
        text += child->toDisplayString();
        text += '\n';
    }
    // Removes the last newline; pop_back() on an empty string, as with no children, would be
    // undefined.
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

void Stlv::add(TlvPtr child) {
    if (!child) {
        throw OutOfRangeException("no tlv object to add");
    }
    // Each child costs its value plus 4 header bytes, so a 32-bit number adds 8. The running total
    // changes only after push_back() succeeds, which keeps list and total in step if something
    // throws.
    const std::size_t total = addedLength_ + child->length() + 4;
    checkValueLength(total);
    children_.push_back(std::move(child));
    addedLength_ = total;
}

// ---------------------------------------------------------------------------

Bytes encode(const AbstractTLV& object) {
    // The length field comes from the bytes actually produced, not from length(). Tag 0x0410 with
    // the 16-bit value 5 gives 10 04 02 00 05 00.
    const Bytes value = object.value();
    checkValueLength(value.size());
    Bytes out;
    out.reserve(value.size() + 4);
    appendLittleEndian(out, object.tag(), 2);
    appendLittleEndian(out, value.size(), 2);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// ---------------------------------------------------------------------------

namespace {

// Pads on the right and never cuts: at width 12 a text of 10 bytes gains two blanks, one of 13
// stays whole.
void fillUp(std::string& text, std::size_t width, const tvx_tools::Logger& logger, std::string_view what) {
    if (text.size() <= width) {
        text.append(width - text.size(), ' ');
    } else {
        logger->warn("{} length can't be >{}", what, width);
    }
}

}  // namespace

void fillupINNto12(std::string& text) {
    static const tvx_tools::Logger logger = functionLogger("tavrix::tlv::fillupINNto12");
    fillUp(text, 12, logger, "INN");
}

void fillupINNto3(std::string& text) {
    static const tvx_tools::Logger logger = functionLogger("tavrix::tlv::fillupINNto3");
    fillUp(text, 3, logger, "INN");
}

void fillupSNto20(std::string& text) {
    static const tvx_tools::Logger logger = functionLogger("tavrix::tlv::fillupSNto20");
    fillUp(text, 20, logger, "SN");
}

void fillupCountryCodeto3(std::string& text) {
    static const tvx_tools::Logger logger = functionLogger("tavrix::tlv::fillupCountryCodeto3");
    fillUp(text, 3, logger, "Country code");
}

}  // namespace tavrix::tlv

namespace tavrix {

// Unlike the TLV numbers this is high byte first: kind 0x444D with number 1 gives 44 4D 00 00 00
// 00 00 01. With number 0 the six bytes are left out, so the payload starts at offset 2.
tlv::Bytes buildItemCode(std::uint16_t kind, std::uint64_t number, const std::uint8_t* payload,
                         std::size_t size) {
    tlv::Bytes out;
    out.reserve(2 + 6 + size);
    out.push_back(static_cast<std::uint8_t>(kind >> 8));
    out.push_back(static_cast<std::uint8_t>(kind));
    if (number != 0) {
        // Bits above the low 48 are not written.
        for (int i = 5; i >= 0; --i) {
            out.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
        }
    }
    if (size != 0) {
        out.insert(out.end(), payload, payload + size);
    }
    return out;
}

}  // namespace tavrix
