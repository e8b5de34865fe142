/*
 * Converts text between UTF-8, Windows-1251 and CP866 through lookup tables built at compile time,
 * and holds the hex, trimming and time helpers. The tables derive from one another: the character
 * list of Windows-1251 and its byte map to CP866 come first, the reverse map is an inversion of
 * that, and the decode and encode tables are built from these. CP866 therefore goes through
 * Windows-1251, and a sign that Windows-1251 lacks has no way across. The public functions pick a
 * table and hand it to one of three shared loops: decodeToUtf8, encodeFromUtf8 or mapBytes. They
 * keep no state between calls.
 */
#include "foundations/codepage.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace tavrix {
namespace {

// Characters of the Windows-1251 bytes 0x80..0xFF (0 for the undefined 0x98).
constexpr std::array<char16_t, 128> kCp1251High = {
    // 0x80
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F,
    // 0x90
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122, 0x0459, 0x203A, 0x045A,
    0x045C, 0x045B, 0x045F,
    // 0xA0
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC,
    0x00AD, 0x00AE, 0x0407,
    // 0xB0
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458,
    0x0405, 0x0455, 0x0457,
    // 0xC0..0xFF: А..я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443,
    0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

constexpr char16_t kReplacementCharacter = 0xFFFD;

// CP866 byte of each Windows-1251 byte 0x80..0xFF (blank where CP866 has no
// counterpart in this correspondence).
constexpr std::array<std::uint8_t, 128> makeCp1251To866() {
    std::array<std::uint8_t, 128> t{};
    for (auto& v : t)
        v = 0x20;
    // The capitals and the first sixteen small letters land on 0x80..0xAF (0xC6 becomes 0x86).
    // CP866 keeps the other sixteen small letters apart, at 0xE0..0xEF, hence the second loop with
    // its own offset.
    for (int b = 0xC0; b <= 0xEF; ++b)
        t[b - 0x80] = static_cast<std::uint8_t>(b - 0x40);
    for (int b = 0xF0; b <= 0xFF; ++b)
        t[b - 0x80] = static_cast<std::uint8_t>(b - 0x10);
    // Windows-1251 byte first, CP866 byte second. Like the letters above, the targets are distinct
    // and at least 0x80; makeCp866To1251 relies on both when it inverts the table.
    constexpr std::uint8_t pairs[][2] = {{0xA8, 0xF0}, {0xB8, 0xF1}, {0xAA, 0xF2}, {0xBA, 0xF3},
                                         {0xAF, 0xF4}, {0xBF, 0xF5}, {0xA1, 0xF6}, {0xA2, 0xF7},
                                         {0xB0, 0xF8}, {0x95, 0xF9}, {0xB7, 0xFA}, {0xB9, 0xFC}};
    for (const auto& p : pairs)
        t[p[0] - 0x80] = p[1];
    return t;
}
constexpr auto kCp1251To866 = makeCp1251To866();

// Inverts kCp1251To866, so a new pair there shows up here too. CP866 bytes that no Windows-1251
// byte maps to keep the blank.
constexpr std::array<std::uint8_t, 128> makeCp866To1251() {
    std::array<std::uint8_t, 128> t{};
    for (auto& v : t)
        v = 0x20;
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::uint8_t c = kCp1251To866[b - 0x80];
        // A blank marks a missing counterpart. Without this test, c - 0x80 would be a negative
        // index.
        if (c != 0x20)
            t[c - 0x80] = static_cast<std::uint8_t>(b);
    }
    return t;
}
constexpr auto kCp866To1251 = makeCp866To1251();

// The UTF-8 form of one byte's character: up to three bytes and the length in
// the fourth, so that one four-byte copy writes a whole character.
struct Utf8Char {
    std::uint8_t bytes[4];
};

// Takes characters up to U+FFFF, which covers the char16_t table and U+FFFD; there is no four-byte
// form, as the fourth byte holds the length. U+0416 gives D0 96 with length 2.
constexpr Utf8Char encodeUtf8(char32_t cp) {
    if (cp < 0x80)
        return {{static_cast<std::uint8_t>(cp), 0, 0, 1}};
    if (cp < 0x800)
        return {{static_cast<std::uint8_t>(0xC0 | (cp >> 6)), static_cast<std::uint8_t>(0x80 | (cp & 0x3F)),
                 0, 2}};
    return {{static_cast<std::uint8_t>(0xE0 | (cp >> 12)),
             static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)),
             static_cast<std::uint8_t>(0x80 | (cp & 0x3F)), 3}};
}

constexpr char32_t cp1251Char(int byte) {
    if (byte < 0x80)
        return static_cast<char32_t>(byte);
    const char16_t c = kCp1251High[byte - 0x80];
    return c == 0 ? kReplacementCharacter : c;
}

using DecodeTable = std::array<Utf8Char, 256>;

constexpr DecodeTable makeCp1251Decode() {
    DecodeTable t{};
    for (int b = 0; b < 256; ++b)
        t[b] = encodeUtf8(cp1251Char(b));
    return t;
}

constexpr DecodeTable makeCp866Decode() {
    DecodeTable t{};
    // The CP866 byte becomes a Windows-1251 byte and then a character: 0x86 gives 0xC6, which
    // gives U+0416. High bytes without a counterpart decode to a blank, not to U+FFFD.
    for (int b = 0; b < 256; ++b)
        t[b] = encodeUtf8(cp1251Char(b < 0x80 ? b : kCp866To1251[b - 0x80]));
    return t;
}

constexpr DecodeTable kCp1251Decode = makeCp1251Decode();
constexpr DecodeTable kCp866Decode = makeCp866Decode();

// Target bytes of the characters U+0080..U+07FF (two-byte UTF-8) and
// U+2000..U+21FF (the three-byte characters Windows-1251 has); 0 = none.
constexpr char32_t kThreeByteBase = 0x2000;
constexpr std::size_t kThreeByteCount = 0x200;

struct EncodeTable {
    std::array<std::uint8_t, 0x800> two{};
    std::array<std::uint8_t, kThreeByteCount> three{};
    // The target byte of each well-formed two-byte sequence, indexed by its
    // two bytes (0 = none or not well-formed): one lookup per Cyrillic letter.
    std::array<std::uint8_t, 0x10000> pair{};
};

// Inverts the character table: U+0416 comes from byte 0xC6, so two[0x416] is 0xC6, or 0x86 for
// CP866.
constexpr EncodeTable makeEncode(bool cp866) {
    EncodeTable t{};
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char16_t cp = kCp1251High[b - 0x80];
        // The undefined byte has no character to be found by.
        if (cp == 0)
            continue;
        std::uint8_t target = static_cast<std::uint8_t>(b);
        // This blank is not 0, so encodeFromUtf8 takes it for a real target and does not count it
        // as a replacement.
        if (cp866)
            target = kCp1251To866[b - 0x80];  // blank where CP866 lacks it
        if (cp < 0x800)
            t.two[cp] = target;
        else if (cp >= kThreeByteBase && cp < kThreeByteBase + kThreeByteCount)
            t.three[cp - kThreeByteBase] = target;
    }
    // Leads 0xC0 and 0xC1 would be overlong forms and stay 0. The sequence D0 96 is index 0xD096
    // and takes its value from two[0x416].
    for (int lead = 0xC2; lead <= 0xDF; ++lead)
        for (int next = 0x80; next <= 0xBF; ++next)
            t.pair[(lead << 8) | next] = t.two[((lead & 0x1F) << 6) | (next & 0x3F)];
    return t;
}

constexpr EncodeTable kCp1251Encode = makeEncode(false);
constexpr EncodeTable kCp866Encode = makeEncode(true);

std::string decodeToUtf8(std::string_view text, const DecodeTable& table) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t total = 0;
    // The first pass sums the UTF-8 lengths, so the output is sized once and the copy loop needs
    // no bounds checks.
    for (std::size_t i = 0; i < n; ++i)
        total += table[in[i]].bytes[3];
    std::string out;
    if (total == 0)
        return out;
    // A one-byte last character is written at total - 1, and its copy reaches three bytes past the
    // end of the text.
    out.resize(total + 3);  // room for the last four-byte copy
    char* dst = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        const Utf8Char& c = table[in[i]];
        // Copies the length byte and unused bytes as well; the next character overwrites them, and
        // the final resize cuts off the last ones.
        std::memcpy(dst, c.bytes, 4);
        dst += c.bytes[3];
    }
    out.resize(total);
    return out;
}

inline bool isContinuation(std::uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Decodes UTF-8 and maps each character through `table`; every character
// without a target and every malformed sequence (its maximal invalid prefix, as
// Unicode recommends) becomes one `fill`. Returns whether nothing was replaced.
bool encodeFromUtf8(std::string_view text, const EncodeTable& table, char fill, std::string& out) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    // Each step consumes at least as many bytes as it writes, so o never passes i and the writes
    // need no checks, the eight-byte copies included.
    out.resize(n);  // never longer than the input
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    const auto fillByte = static_cast<std::uint8_t>(fill);
    std::size_t i = 0;
    std::size_t o = 0;
    bool exact = true;
    auto put = [&](std::uint8_t c) {
        if (c != 0) {
            dst[o++] = c;
        } else {
            dst[o++] = fillByte;
            exact = false;
        }
    };
    while (i < n) {
        const std::uint8_t b = in[i];
        if (b < 0x80) {
            // ASCII bypasses put(), because a NUL in the text would look like a missing target
            // there and turn into the fill byte.
            dst[o++] = b;
            ++i;
            // Runs of ASCII, eight bytes at a time.
            while (i + 8 <= n) {
                std::uint64_t word;
                std::memcpy(&word, in + i, 8);
                // A set top bit in any of the eight bytes means non-ASCII; the outer loop then
                // goes on byte by byte.
                if (word & 0x8080808080808080ULL)
                    break;
                std::memcpy(dst + o, in + i, 8);
                i += 8;
                o += 8;
            }
        } else if (i + 1 < n && table.pair[(b << 8) | in[i + 1]] != 0) {
            dst[o++] = table.pair[(b << 8) | in[i + 1]];
            i += 2;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // Well-formed pairs that have a target were taken above. What is left is a pair
            // without one, which costs two bytes, or a lead without its continuation, which costs
            // one so that the next byte is read afresh.
            if (i + 1 < n && isContinuation(in[i + 1])) {
                put(table.two[((b & 0x1F) << 6) | (in[i + 1] & 0x3F)]);
                i += 2;
            } else {
                put(0);
                i += 1;
            }
        } else if (b >= 0xE0 && b <= 0xEF) {
            const std::uint8_t lo = b == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
            const std::uint8_t hi = b == 0xED ? 0x9F : 0xBF;  // no surrogates
            if (i + 1 < n && in[i + 1] >= lo && in[i + 1] <= hi) {
                if (i + 2 < n && isContinuation(in[i + 2])) {
                    const char32_t cp = (char32_t{b & 0x0Fu} << 12) | (char32_t{in[i + 1] & 0x3Fu} << 6) |
                                        char32_t{in[i + 2] & 0x3Fu};
                    // Unsigned subtraction: characters below U+2000 wrap to huge values, so one
                    // comparison checks both ends. E2 84 96 is U+2116, k is 0x116, and the result
                    // is 0xB9, or 0xFC for CP866.
                    const char32_t k = cp - kThreeByteBase;
                    put(k < kThreeByteCount ? table.three[k] : 0);
                    i += 3;
                } else {
                    // Lead and second byte fit but the third does not: the two together make one
                    // fill, and the third byte is read again as a new start.
                    put(0);
                    i += 2;
                }
            } else {
                put(0);
                i += 1;
            }
        } else if (b >= 0xF0 && b <= 0xF4) {
            // No code page here has characters beyond U+FFFF: one fill per
            // character or per malformed prefix.
            const std::uint8_t lo = b == 0xF0 ? 0x90 : 0x80;
            const std::uint8_t hi = b == 0xF4 ? 0x8F : 0xBF;
            // Grows with each byte that fits: F0 9F 98 followed by "A" gives 3, so one fill is
            // written and the "A" is kept.
            std::size_t len = 1;
            if (i + 1 < n && in[i + 1] >= lo && in[i + 1] <= hi) {
                len = 2;
                if (i + 2 < n && isContinuation(in[i + 2])) {
                    len = 3;
                    if (i + 3 < n && isContinuation(in[i + 3]))
                        len = 4;
                }
            }
            put(0);
            i += len;
        } else {
            put(0);  // stray continuation byte, 0xC0, 0xC1, 0xF5..0xFF
            i += 1;
        }
    }
    out.resize(o);
    return exact;
}

std::string mapBytes(std::string_view text, const std::array<std::uint8_t, 128>& high) {
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        out[i] = static_cast<char>(b < 0x80 ? b : high[b - 0x80]);
    }
    return out;
}

// Characters that are not digits hold 0, the same as "0"; the caller has to tell them apart.
constexpr std::array<std::uint8_t, 256> makeHexDigits() {
    std::array<std::uint8_t, 256> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    return t;
}
constexpr auto kHexDigits = makeHexDigits();

}  // namespace

std::string cp1251ToUtf8(std::string_view text, bool* done) {
    // 0x98 is the one byte without a character, so a search for it settles the answer apart from
    // the decoding. An empty text counts as done.
    if (done)
        *done = text.find('\x98') == std::string_view::npos;
    return decodeToUtf8(text, kCp1251Decode);
}

std::string utf8ToCp1251(std::string_view text, bool* ok, char fill) {
    std::string out;
    // A "?" already in the text does not clear `ok`; only replacements do.
    const bool exact = encodeFromUtf8(text, kCp1251Encode, fill == 0 ? kCp1251Replacement : fill, out);
    if (ok)
        *ok = exact;
    return out;
}

std::string cp866ToCp1251(std::string_view text) {
    return mapBytes(text, kCp866To1251);
}

std::string cp1251ToCp866(std::string_view text) {
    return mapBytes(text, kCp1251To866);
}

std::string cp866ToUtf8(std::string_view text) {
    return decodeToUtf8(text, kCp866Decode);
}

std::string utf8ToCp866(std::string_view text) {
    std::string out;
    // The result is ignored, since it would not report the blanks that come from the table itself.
    encodeFromUtf8(text, kCp866Encode, ' ', out);
    return out;
}

std::vector<std::uint8_t> hexToBytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    // The pending digit survives skipped characters, so digits pair up across separators: "1 23"
    // gives the single byte 0x12 and drops the 3.
    bool pending = false;
    std::uint8_t value = 0;
    for (const char ch : text) {
        const std::uint8_t d = kHexDigits[static_cast<std::uint8_t>(ch)];
        if (d == 0 && ch != '0')
            continue;
        if (pending) {
            out.push_back(static_cast<std::uint8_t>(value | d));
            pending = false;
        } else {
            value = static_cast<std::uint8_t>(d << 4);
            pending = true;
        }
    }
    return out;
}

std::string bytesToHex(const std::uint8_t* data, std::size_t size, HexFormat format) {
    std::string out;
    // With size 0 the spaced length 3 * size - 1 would wrap around to a huge value.
    if (size == 0)
        return out;
    // Two bytes take 5 characters when spaced ("0A FF") and 4 otherwise; the loop below fills
    // exactly this length.
    out.resize(format.spaced ? 3 * size - 1 : 2 * size);
    char* p = out.data();
    for (std::size_t i = 0; i < size; ++i) {
        if (format.spaced && i != 0)
            *p++ = ' ';
        *p++ = hexDigit(data[i] >> 4, format.lowercase != 0);
        *p++ = hexDigit(data[i], format.lowercase != 0);
    }
    return out;
}

std::string bytesToHex(const std::vector<std::uint8_t>& bytes, HexFormat format) {
    return bytesToHex(bytes.data(), bytes.size(), format);
}

std::string stringToHex(std::string_view bytes, HexFormat format) {
    return bytesToHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), format);
}

// The result is a view into `text`, valid as long as its characters are. A text of blanks alone
// gives an empty view at its start.
std::string_view trimmedRight(std::string_view text, std::string_view blanks) {
    const auto end = text.find_last_not_of(blanks);
    return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

std::string_view trimmed(std::string_view text, std::string_view blanks) {
    text = trimmedRight(text, blanks);
    const auto begin = text.find_first_not_of(blanks);
    return text.substr(begin == std::string_view::npos ? text.size() : begin);
}

std::string& trim(std::string& text) {
    const std::string_view kept = trimmed(text);
    // `kept` points into `text`, so the pointer difference is the number of leading blanks. It has
    // to be taken before the erasures change the string.
    const auto begin = static_cast<std::size_t>(kept.data() - text.data());
    // The tail goes first, while `begin` still counts from the old start: "  ab " is cut at 4,
    // then loses its first 2 characters.
    text.erase(begin + kept.size());
    text.erase(0, begin);
    return text;
}

std::string& trimRight(std::string& text) {
    text.erase(trimmedRight(text).size());
    return text;
}

// The fields are not range-checked: 7, 5 and 200 give "07:05:200".
std::string formatTime(std::uint8_t hour, std::uint8_t minute, std::uint8_t second) {
    return fmt::format("{:02d}:{:02d}:{:02d}", unsigned{hour}, unsigned{minute}, unsigned{second});
}

}  // namespace tavrix
