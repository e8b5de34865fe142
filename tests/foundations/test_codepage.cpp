// Code pages against glibc iconv as the reference, and the hex and text helpers.

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundations/codepage.h"

namespace tavrix {
namespace {

// One conversion with glibc iconv; nullopt when the text has a character the
// target lacks (or bytes the source does not define).
std::optional<std::string> iconvConvert(const char* from, const char* to, const std::string& text) {
    // iconv_open takes the target first and the source second, the reverse of this helper's
    // parameters.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // A missing converter is reported as a test failure of its own, since nullopt alone would
        // look like a character the target lacks.
        ADD_FAILURE() << "iconv_open " << from << " -> " << to << " failed";
        return std::nullopt;
    }
    // One byte of a single-byte code page becomes at most three bytes of UTF-8, so four per input
    // byte is ample, and the extra 8 leave room even for empty input.
    std::string out(text.size() * 4 + 8, '\0');
    // iconv wants a non-const pointer for its input although it does not change the text.
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || inLeft != 0)
        return std::nullopt;
    // iconv lowers outLeft by what it writes, so the difference is the length of the result.
    out.resize(out.size() - outLeft);
    return out;
}

// Encodes one code point by its range. For U+20AC the three-byte branch gives 0xE0 | 2, 0x80 |
// 0x02 and 0x80 | 0x2C, that is E2 82 AC. Surrogates are not rejected, so the loops below skip
// them.
std::string utf8Of(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The count-and-character constructor keeps byte 0 as a string of length one.
std::string byteString(int b) {
    return std::string(1, static_cast<char>(b));
}

// Takes ints so that values above 0x7F can be listed without narrowing errors, and avoids hex
// escapes that run into the next letter.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// CP866 bytes that the library's CP866 <-> Windows-1251 correspondence leaves
// out (box drawing, square root, currency sign, black square, no-break space):
// they read as a blank and nothing converts to them.
bool cp866Unmapped(int b) {
    // The bytes are 0xB0 to 0xDF (48 of them) and four more near the end. 0xF9 is not among them,
    // because it has a pairing of its own.
    return (b >= 0xB0 && b <= 0xDF) || b == 0xFB || b == 0xFD || b == 0xFE || b == 0xFF;
}

// CP866's 0xF9 is the bullet operator U+2219; the library pairs it with the
// Windows-1251 bullet U+2022 instead.
constexpr char32_t kBullet = 0x2022;

TEST(Cp1251, EveryByteDecodesAsIconv) {
    for (int b = 0; b < 256; ++b) {
        // Byte 0x98 is undefined in Windows-1251, so the expectation is U+FFFD with the flag
        // false. The text "<iconv>" cannot be the decoding of one byte, so a failed reference
        // shows up as a mismatch.
        const std::string expected =
            b == 0x98 ? utf8Of(0xFFFD) : iconvConvert("CP1251", "UTF-8", byteString(b)).value_or("<iconv>");
        bool done = false;
        EXPECT_EQ(cp1251ToUtf8(byteString(b), &done), expected) << "byte " << b;
        EXPECT_EQ(done, b != 0x98) << "byte " << b;
    }
}

TEST(Cp1251, EveryByteEncodesAsIconv) {
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98)
            continue;
        const auto utf8 = iconvConvert("CP1251", "UTF-8", byteString(b));
        ASSERT_TRUE(utf8) << "byte " << b;
        bool ok = false;
        // The reference supplies the UTF-8 text, so an error in the library's decoder cannot hide
        // one in its encoder.
        EXPECT_EQ(utf8ToCp1251(*utf8, &ok), byteString(b)) << "byte " << b;
        EXPECT_TRUE(ok) << "byte " << b;
    }
}

TEST(Cp1251, EveryBmpCharacterEncodesAsIconvOrReplacement) {
    int mismatches = 0;
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        // Surrogates have no valid UTF-8 form; the malformed-input cases below cover them.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const std::string utf8 = utf8Of(cp);
        const auto reference = iconvConvert("UTF-8", "CP1251", utf8);
        bool ok = false;
        const std::string actual = utf8ToCp1251(utf8, &ok);
        // Text and flag are both compared: a character the code page lacks must give "?" and also
        // clear the flag.
        if (actual != reference.value_or("?") || ok != reference.has_value()) {
            // The first nine mismatches are printed and the rest just counted, so a broken table
            // does not flood the log.
            if (++mismatches < 10)
                ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Converts 254 bytes in one call, which the single-byte tests above do not do; byte 0 and the
// undefined 0x98 are left out.
TEST(Cp1251, WholeTextRoundTrips) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        if (b != 0x98)
            all += static_cast<char>(b);
    EXPECT_EQ(cp1251ToUtf8(all), iconvConvert("CP1251", "UTF-8", all).value());
    EXPECT_EQ(utf8ToCp1251(cp1251ToUtf8(all)), all);
}

TEST(Cp866, EveryByteDecodesAsIconv) {
    for (int b = 0; b < 256; ++b) {
        std::string expected;
        if (b >= 0x80 && cp866Unmapped(b))
            expected = " ";
        else if (b == 0xF9)
            expected = utf8Of(kBullet);
        else
            expected = iconvConvert("CP866", "UTF-8", byteString(b)).value_or("<iconv>");
        EXPECT_EQ(cp866ToUtf8(byteString(b)), expected) << "byte " << b;
    }
}

TEST(Cp866, EveryBmpCharacterEncodesAsIconvOrBlank) {
    int mismatches = 0;
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const std::string utf8 = utf8Of(cp);
        std::string expected = " ";
        // The bullet is handled before the reference is asked, because iconv has no CP866 byte for
        // U+2022.
        if (cp == kBullet) {
            expected = "\xF9";
        } else if (const auto reference = iconvConvert("UTF-8", "CP866", utf8)) {
            // The cast to unsigned char matters: with a signed char, bytes from 0x80 up would be
            // negative and pass as ASCII.
            const int c = static_cast<unsigned char>((*reference)[0]);
            // Excluding 0xF9 makes U+2219 expect a blank, since iconv maps it to that byte but the
            // library gives the byte to U+2022.
            if (c < 0x80 || (!cp866Unmapped(c) && c != 0xF9))
                expected = *reference;
        }
        if (utf8ToCp866(utf8) != expected) {
            if (++mismatches < 10)
                ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Cp866, ByteMappingsKeepLengthAndInvert) {
    std::string all866;
    for (int b = 0; b < 256; ++b)
        all866 += static_cast<char>(b);
    const std::string as1251 = cp866ToCp1251(all866);
    ASSERT_EQ(as1251.size(), 256u);
    // Just the length is checked in this direction, because many Windows-1251 bytes turn into
    // blanks and cannot be inverted.
    EXPECT_EQ(cp1251ToCp866(all866).size(), 256u);
    for (int b = 0; b < 256; ++b) {
        const bool mapped = b < 0x80 || !cp866Unmapped(b);
        if (mapped) {
            // Every mapped byte must survive the trip to Windows-1251 and back, so no two of them
            // may share a target.
            EXPECT_EQ(cp1251ToCp866(as1251.substr(b, 1)), byteString(b)) << "byte " << b;
        } else {
            EXPECT_EQ(as1251[b], ' ') << "byte " << b;
        }
    }
    // Windows-1251 characters outside the correspondence become blanks.
    EXPECT_EQ(cp1251ToCp866(bytes({0x88, 0x96, 0xC0, 0xFF, 0x41})), bytes({0x20, 0x20, 0x80, 0xEF, 0x41}));
}

// One encoding case. A fill of 0 selects the default "?", and ok is false as soon as anything was
// replaced, even though the rest of the text is still converted.
struct EncodeCase {
    const char* name;
    std::string input;
    char fill;
    std::string expected;
    bool ok;
};

class Utf8ToCp1251Cases : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Utf8ToCp1251Cases, Converts) {
    const auto& c = GetParam();
    // Starts as the opposite of the expected value, so a conversion that leaves the flag unwritten
    // fails.
    bool ok = !c.ok;
    // Compared as hex so that a failure prints readable bytes.
    EXPECT_EQ(stringToHex(utf8ToCp1251(c.input, &ok, c.fill), {0, true}), stringToHex(c.expected, {0, true}));
    EXPECT_EQ(ok, c.ok);
    // The flag pointer may be null, and the text must come out the same.
    EXPECT_EQ(utf8ToCp1251(c.input, nullptr, c.fill), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8ToCp1251Cases,
    ::testing::Values(EncodeCase{"Russian", "Привет", 0, bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}), true},
                      EncodeCase{"Euro", "€", 0, bytes({0x88}), true}, EncodeCase{"Empty", "", 0, "", true},
                      EncodeCase{"AsciiWithNul", std::string("a\0b", 3), 0, std::string("a\0b", 3), true},
                      EncodeCase{"LackingCharacterDefault", "a☃b", 0, "a?b", false},
                      EncodeCase{"LackingCharacterFill", "a☃b", '*', "a*b", false},
                      EncodeCase{"RoubleSignKeepsRest", "Цена 10 ₽ итого", 0,
                                 bytes({0xD6, 0xE5, 0xED, 0xE0, ' ', '1', '0', ' ', '?', ' ', 0xE8, 0xF2,
                                        0xEE, 0xE3, 0xEE}),
                                 false},
                      EncodeCase{"Emoji", "a😀b", 0, "a?b", false},
                      EncodeCase{"EmojiFill", "a😀b", '*', "a*b", false},
                      EncodeCase{"TwoEmoji", "😀😀", 0, "??", false},
                      EncodeCase{"StrayContinuation",
                                 "a\x80"
                                 "b",
                                 0, "a?b", false},
                      EncodeCase{"TruncatedAtEnd", "a\xD0", 0, "a?", false},
                      EncodeCase{"TruncatedThreeByte", "\xE2\x82x", 0, "?x", false},
                      EncodeCase{"TruncatedFourByte", "\xF0\x9F\x98x", 0, "?x", false},
                      EncodeCase{"LeadFollowedByLead", "\xD0\xD0\x90", 0, bytes({'?', 0xC0}), false},
                      EncodeCase{"Overlong", "\xC0\xAF", 0, "??", false},
                      EncodeCase{"OverlongThreeByte", "\xE0\x80\x80", 0, "???", false},
                      EncodeCase{"Surrogate", "\xED\xA0\x80", 0, "???", false},
                      EncodeCase{"BeyondUnicode", "\xF4\x90\x80\x80", 0, "????", false},
                      EncodeCase{"InvalidByte", "\xFFz", 0, "?z", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cp1251, UndefinedByteBecomesReplacementAndConversionGoesOn) {
    bool done = true;
    // The flag starts true here, so the conversion itself must clear it; the letter after the bad
    // byte still arrives.
    EXPECT_EQ(cp1251ToUtf8(bytes({0xC0, 0x98, 0x41}), &done), "А\uFFFDA");
    EXPECT_FALSE(done);
    EXPECT_EQ(cp1251ToUtf8(""), "");
    EXPECT_EQ(cp1251ToUtf8(bytes({0xCF, 0xF0, 0xE8})), "При");
}

TEST(Cp866, MendedAndSpecialCases) {
    EXPECT_EQ(utf8ToCp866("Ёж"), bytes({0xF0, 0xA6}));
    EXPECT_EQ(utf8ToCp866("a☃"), "a ");
    EXPECT_EQ(utf8ToCp866("a😀b"), "a b");
    // The literal is split because "b" is a hex digit and would be taken into the \x80 escape. The
    // stray byte and the cut-off lead byte each give one blank.
    EXPECT_EQ(utf8ToCp866("a\x80"
                          "b\xD0"),
              "a b ");
    EXPECT_EQ(utf8ToCp866("—"), " ");  // in Windows-1251, not in the correspondence
    EXPECT_EQ(cp866ToUtf8("\xC4"), " ");
    EXPECT_EQ(cp866ToUtf8(utf8ToCp866("Съешь же ещё этих мягких булок № 5")),
              "Съешь же ещё этих мягких булок № 5");
}

struct HexCase {
    std::string text;
    std::vector<std::uint8_t> bytes;
};

TEST(Hex, HexToBytes) {
    // Characters that are not hex digits are skipped and digits are taken in pairs, so an odd last
    // digit is dropped: "ABC" gives AB and "0" gives nothing.
    const HexCase cases[] = {
        {"0A 1b-FF", {0x0A, 0x1B, 0xFF}},
        {"ABC", {0xAB}},
        {"xyz", {}},
        {"", {}},
        {"00", {0x00}},
        {"0", {}},
        {"de:ad:BE:ef", {0xDE, 0xAD, 0xBE, 0xEF}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexToBytes(c.text), c.bytes) << c.text;
}

TEST(Hex, BytesToHex) {
    // The options are lowercase and spaced, in that order. Spaces stand between bytes only, so a
    // single byte has none.
    EXPECT_EQ(bytesToHex({0x0A, 0xFF}, {0, true}), "0A FF");
    EXPECT_EQ(bytesToHex({0x0A, 0xFF}, {1, false}), "0aff");
    EXPECT_EQ(bytesToHex({0x0A, 0xFF}), "0AFF");
    EXPECT_EQ(bytesToHex({0x5C}, {0, true}), "5C");
    EXPECT_EQ(bytesToHex(std::vector<std::uint8_t>{}, {0, true}), "");
    // The explicit length 2 is needed because the text begins with a NUL.
    EXPECT_EQ(stringToHex(std::string("\x00\x7F", 2), {.lowercase = 1, .spaced = true}), "00 7f");
    std::vector<std::uint8_t> all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<std::uint8_t>(b));
    // All 256 values must survive both the spaced uppercase and the plain lowercase form.
    EXPECT_EQ(hexToBytes(bytesToHex(all, {0, true})), all);
    EXPECT_EQ(hexToBytes(bytesToHex(all, {1, false})), all);
}

TEST(Text, Trim) {
    // Byte 0xA0 is kept at both ends: trimming covers the ASCII white space and not the no-break
    // space of Windows-1251.
    const std::pair<std::string, std::string> cases[] = {
        {" \t\r\n\v\f", ""}, {"  a b \t", "a b"}, {"\xA0x\xA0", "\xA0x\xA0"}, {"", ""}, {"x", "x"},
    };
    for (auto [in, expected] : cases) {
        std::string s = in;
        // trim works in place and returns its own argument, hence the comparison of addresses.
        EXPECT_EQ(&trim(s), &s);
        EXPECT_EQ(s, expected);
    }
}

TEST(Text, FormatTime) {
    EXPECT_EQ(formatTime(9, 5, 0), "09:05:00");
    EXPECT_EQ(formatTime(23, 59, 59), "23:59:59");
    // Two digits are a minimum width: larger values are neither cut nor checked against the range
    // of a clock.
    EXPECT_EQ(formatTime(100, 5, 255), "100:05:255");
}

}  // namespace
}  // namespace tavrix
