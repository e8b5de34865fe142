// Base64, the scalar kind checks and the enumeration names of the JSON-RPC
// value conversions.

#include "jsonrpc/conversions.h"

#include <array>
#include <cstring>

#include <boost/json/string.hpp>

#include "jsonrpc/errors.h"

namespace json_rpc {

// ---- Base64 ----------------------------------------------------------------------

namespace {

// The position of a character is its six-bit value. The array also holds the terminating NUL, so
// the table builder stops at 64 and does not run to the array's size.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of every byte; "=" decodes as zero; 0xFF: not in the set.
constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table)
        entry = 0xFF;
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    // Padding has to pass the 0xFF check in base64_to_bytes. It goes through the decoding loop as
    // zero bits, and the bytes it produced are removed afterwards.
    table['='] = 0;
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = makeDecodeTable();

}  // namespace

// This class is no system_error, so call_json_rpc catches it as a plain std::exception: the text
// reaches the caller under internal_error (-32603), not under invalid_params.
const char* base64_error::what() const noexcept {
    return "attempt to decode a value not in base64 char set";
}

// Whole groups of three bytes become four characters each, then a remainder of one or two bytes is
// padded to a last group. Empty input gives an empty string.
boost::json::value bytes_to_base64(const std::vector<std::uint8_t>& bytes) {
    const std::size_t n = bytes.size();
    boost::json::value result(boost::json::string_kind);
    boost::json::string& text = result.get_string();
    // Four characters for each started group of three: n = 4 gives 6 / 3 * 4 = 8. The size must be
    // final before data() is taken, because the loops write through the raw pointer without a
    // bounds check.
    text.resize((n + 2) / 3 * 4);
    char* out = text.data();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // The bytes 4D 61 6E form 0x4D616E, which splits into 19, 22, 5, 46 and so reads "TWFu".
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                                    std::uint32_t{bytes[i + 2]};
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = kAlphabet[group & 63];
    }
    // The missing bytes count as zero bits: 4D alone gives 19, 16 and "TQ==", while 4D 61 gives
    // 19, 22, 4 and "TWE=".
    if (const std::size_t rest = n - i; rest != 0) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2)
            group |= std::uint32_t{bytes[i + 1]} << 8;
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
    return result;
}

// Decodes everything, padding included, as one stream of bits and then takes back the bytes that
// trailing padding added.
std::vector<std::uint8_t> base64_to_bytes(const boost::json::value& value) {
    const boost::json::string* text = value.if_string();
    if (text == nullptr)
        throw_not_string();
    const std::size_t n = text->size();
    // The last character of a 4n+1 text cannot complete a byte.
    if (n % 4 == 1)
        throw base64_error();
    const auto* in = reinterpret_cast<const unsigned char*>(text->data());
    std::vector<std::uint8_t> bytes;
    // Equals the number of bytes the loop pushes, so the vector does not grow: 4 characters give 3
    // bytes, 3 give 2, and 2 give 1.
    bytes.reserve(n * 6 / 8);
    // Only the lowest "held" bits are still unread. Older bits stay above them until they are
    // shifted out, and the cast to uint8_t below cuts them off.
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t sextet = kDecode[in[i]];
        if (sextet == 0xFF)
            throw base64_error();
        bits = (bits << 6) | sextet;
        held += 6;
        // At most one byte is ready per character, since held is at most 6 before the addition.
        // Bits left over at the end are dropped: "TQ" yields 4D and ignores its last four bits.
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> held));
        }
    }
    // "TQ==" was decoded to 4D 00 00 and loses two bytes here. The check for an empty vector
    // matters for "====", which has four signs but only three bytes.
    for (std::size_t i = n; i > 0 && in[i - 1] == '=' && !bytes.empty(); --i)
        bytes.pop_back();
    return bytes;
}

// ---- Scalars ---------------------------------------------------------------------

std::int64_t int64_from_json(const boost::json::value& value) {
    // Boost.JSON stores a parsed integer above the int64 maximum as uint64 and 5.0 as double; both
    // are refused here.
    if (const std::int64_t* number = value.if_int64())
        return *number;
    throw_not_int64();
}

double double_from_json(const boost::json::value& value) {
    // An integer literal such as 5 is parsed as int64 and refused, so a caller has to write 5.0.
    if (const double* number = value.if_double())
        return *number;
    throw_not_double();
}

namespace {

// A text ends at its first NUL, as it does where it passes through a
// NUL-terminated character pointer.
std::size_t textLength(const char* text, std::size_t size) noexcept {
    // The search is bounded by size, so the text needs no terminator of its own.
    const void* nul = std::memchr(text, '\0', size);
    return nul == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(nul) - text);
}

}  // namespace

std::string string_from_json(const boost::json::value& value) {
    if (const boost::json::string* text = value.if_string())
        return std::string(text->data(), textLength(text->data(), text->size()));
    throw_not_string();
}

namespace {

// The length of the well-formed UTF-8 character at text[i], or 0.
std::size_t utf8Length(const unsigned char* text, std::size_t i, std::size_t n) {
    const unsigned char lead = text[i];
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes; they fall
    // through to the final branch, as does everything from F5 up.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong form
        else if (lead == 0xED)
            high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The length test comes first so that text[i + 1] is read only when it exists. Only this
    // second byte has a narrowed range; later ones may be anything from 80 to BF.
    if (n - i < length || text[i + 1] < low || text[i + 1] > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (text[i + k] < 0x80 || text[i + k] > 0xBF)
            return 0;
    }
    return length;
}

}  // namespace

// Well-formed text is copied in one piece. Otherwise the good prefix is copied and the rest
// rebuilt character by character.
boost::json::value string_to_json(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = textLength(text.data(), text.size());
    std::size_t i = 0;
    std::size_t length = 0;
    while (i < n && (length = utf8Length(bytes, i, n)) != 0)
        i += length;
    if (i == n)
        return boost::json::value(boost::json::string_view(text.data(), n));
    boost::json::value result(boost::json::string_kind);
    boost::json::string& out = result.get_string();
    // A replacement turns one byte into three, so this is exact for a single bad byte; with more
    // of them the string grows.
    out.reserve(n + 2);
    out.append(boost::json::string_view(text.data(), i));
    while (i < n) {
        length = utf8Length(bytes, i, n);
        if (length == 0) {
            out.append("\xEF\xBF\xBD");
            // Advancing by one byte lets the following bytes be judged afresh: E2 82 41 becomes
            // two U+FFFD and then "A".
            ++i;
        } else {
            out.append(boost::json::string_view(text.data() + i, length));
            i += length;
        }
    }
    return result;
}

// ---- Enumerations ----------------------------------------------------------------

namespace {

// The value is cast straight to the enumeration, so it has to match the enumerator's number.
struct enum_name {
    std::string_view name;
    int value;
};

// Left undefined on purpose of the lookup: an enumeration without a specialisation fails to
// compile.
template <class Enum>
struct enum_names;

template <>
struct enum_names<classic_interface::TCodePage> {
    static constexpr enum_name rows[] = {
        {"CODE_PAGE_DEFAULT", 0},       {"CODE_PAGE_RUSSIAN", 1},        {"CODE_PAGE_ARMENIAN_UNICODE", 2},
        {"CODE_PAGE_ARMENIAN_ANSI", 3}, {"CODE_PAGE_KAZAKH_UNICODE", 4}, {"CODE_PAGE_TURKMEN_UNICODE", 5},
    };
};

template <>
struct enum_names<classic_interface::TBinaryConversion> {
    static constexpr enum_name rows[] = {{"BINARY_CONVERSION_NONE", 0}, {"BINARY_CONVERSION_HEX", 1}};
};

template <>
struct enum_names<classic_interface::TFinishDocumentMode> {
    static constexpr enum_name rows[] = {{"fdmTrailerDisabled", 0}, {"fdmTrailerEnabled", 1}};
};

template <>
struct enum_names<classic_interface::TBarcodeAlignment> {
    static constexpr enum_name rows[] = {{"baCenter", 0}, {"baLeft", 1}, {"baRight", 2}};
};

template <>
struct enum_names<classic_interface::TConnectionType> {
    static constexpr enum_name rows[] = {{"Local", 0},   {"ServerTcp", 1}, {"ServerDCOM", 2}, {"ESCAPE", 3},
                                         {"NotUsed", 4}, {"Emulator", 5},  {"Tcp", 6}};
};

}  // namespace

template <class Enum>
boost::json::value enum_to_json(Enum value) {
    const int number = static_cast<int>(value);
    for (const enum_name& row : enum_names<Enum>::rows) {
        if (row.value == number)
            return boost::json::value(boost::json::string_view(row.name.data(), row.name.size()));
    }
    return boost::json::value(static_cast<std::int64_t>(number));
}

template <class Enum>
Enum enum_from_json(const boost::json::value& value) {
    // No check against the table: 4294967297 becomes 1, and a number without a name is accepted.
    if (const std::int64_t* number = value.if_int64())
        return static_cast<Enum>(static_cast<std::int32_t>(static_cast<std::uint32_t>(*number)));
    const boost::json::string* text = value.if_string();
    if (text == nullptr)
        throw_not_string();
    for (const enum_name& row : enum_names<Enum>::rows) {
        // Equal sizes are established before memcmp, which keeps it inside both texts. The match
        // is case-sensitive: "baleft" is refused.
        if (row.name.size() == text->size() && std::memcmp(row.name.data(), text->data(), text->size()) == 0)
            return static_cast<Enum>(row.value);
    }
    throw_error(error::invalid_params);
}

// The header only declares the two templates, so other sources link against these instantiations.
// A new enumeration needs both its rows and a line here.
#define TAVRIX_JSON_ENUM(Enum)                                                                  \
    template boost::json::value enum_to_json<classic_interface::Enum>(classic_interface::Enum); \
    template classic_interface::Enum enum_from_json<classic_interface::Enum>(const boost::json::value&);
TAVRIX_JSON_ENUM(TBarcodeAlignment)
TAVRIX_JSON_ENUM(TBinaryConversion)
TAVRIX_JSON_ENUM(TCodePage)
TAVRIX_JSON_ENUM(TConnectionType)
TAVRIX_JSON_ENUM(TFinishDocumentMode)
#undef TAVRIX_JSON_ENUM

}  // namespace json_rpc
