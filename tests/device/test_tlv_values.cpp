// Fiscal-storage TLV values: encoding, text, fractions, length limits, the
// text-requisite factory, the normalisers and the item code.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "device/test_tlv_support.h"
#include "device/tlv/parse.h"
#include "device/tlv/tag_info.h"
#include "device/tlv/tlv.h"
#include "wire/exceptions.h"

using namespace tavrix;
using namespace tavrix::tlv;
using tlv_test::hex;

namespace {

// Builds TLV values of each class and compares their bytes, texts and refusals with literals
// written out by hand. Encoded values also go back through parse(), with tagInfo choosing the
// class from the tag, so a case needs a tag whose row type fits its class. Refusals go through the
// helper here, which runs a callable and demands an OutOfRangeException with code -9 whose message
// contains the given part. The one process-wide state touched is the TZ variable, which its test
// puts back.
template <typename F>
void expectOutOfRange(F&& f, const std::string& part = {}) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const OutOfRangeException& e) {
        EXPECT_EQ(e.code(), -9);
        // With the default empty part, find() returns 0 and this check passes for any message.
        EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
}

// One value with its expected forms. The bytes are hex text including the four header bytes, and
// the object is built only when the case runs.
struct EncodeCase {
    const char* name;
    std::function<TlvPtr()> make;
    const char* bytes;  // complete TLV
    const char* text;   // toString
};

}  // namespace

// Every type: the bytes it encodes to, its text, and back through the parser
// to the same bytes and text.
TEST(TlvValues, EncodeAndRoundTripEveryType) {
    // The header is the tag and then the length, both low byte first: 1054 is 0x041E, so it starts
    // 1E 04, and one value byte gives 01 00. A VLN drops its high zero bytes but keeps at least
    // one byte, so 0x100 takes two. An FVLN puts the point position before such a number: 300 with
    // point 2 is 02 2C 01 and shows as "3.00", because parts are kept as given while text input
    // loses trailing zeros.
    const std::vector<EncodeCase> cases = {
        {"uint8", [] { return std::make_unique<Uint8TLV>(1054, 1); }, "1E 04 01 00 01", "1"},
        {"uint16", [] { return std::make_unique<Uint16TLV>(1213, 0x1234); }, "BD 04 02 00 34 12", "4660"},
        {"uint32", [] { return std::make_unique<Uint32TLV>(1040, 5); }, "10 04 04 00 05 00 00 00", "5"},
        {"bitmask 4", [] { return std::make_unique<Uint32TLV>(1205, 0x80000005); }, "B5 04 04 00 05 00 00 80",
         "2147483653"},
        {"unix time", [] { return std::make_unique<UnixTimeTLV>(1012, 1709647629); },
         "F4 03 04 00 0D 27 E7 65", "05.03.2024 14:07:09"},
        {"vln 0", [] { return std::make_unique<VlnTlv>(1020, 0); }, "FC 03 01 00 00", "0"},
        {"vln 0x100", [] { return std::make_unique<VlnTlv>(1020, 0x100); }, "FC 03 02 00 00 01", "256"},
        {"vln max", [] { return std::make_unique<VlnTlv>(1020, std::numeric_limits<std::uint64_t>::max()); },
         "FC 03 08 00 FF FF FF FF FF FF FF FF", "18446744073709551615"},
        {"fvln parts", [] { return std::make_unique<FvlnTLV>(1023, std::uint64_t{300}, 2); },
         "FF 03 03 00 02 2C 01", "3.00"},
        {"fvln 5.000", [] { return std::make_unique<FvlnTLV>(1023, "5.000"); }, "FF 03 02 00 00 05", "5"},
        {"fvln 0.5", [] { return std::make_unique<FvlnTLV>(1023, "0.5"); }, "FF 03 02 00 01 05", "0.5"},
        {"fvln small", [] { return std::make_unique<FvlnTLV>(1023, std::uint64_t{5}, 3); },
         "FF 03 02 00 03 05", "0.005"},
        {"string", [] { return std::make_unique<StringTLV>(1030, "Хлеб"); }, "06 04 04 00 95 AB A5 A1",
         "Хлеб"},
        {"empty string", [] { return std::make_unique<StringTLV>(1030, ""); }, "06 04 00 00", ""},
        {"bytes", [] { return std::make_unique<ByteArrayTLV>(1162, hex("01 AB FF")); },
         "8A 04 03 00 01 AB FF", "01 AB FF"},
        {"empty stlv", [] { return std::make_unique<Stlv>(1059); }, "23 04 00 00", ""},
        {"stlv",
         [] {
             // The children take 4 + 1 and 4 + 3 bytes, which makes the parent length 12, or 0C
             // 00. In the text each child has its own line after one blank.
             auto s = std::make_unique<Stlv>(1059);
             s->add(std::make_unique<Uint8TLV>(1214, 4));
             s->add(std::make_unique<StringTLV>(1030, "Чай"));
             return s;
         },
         "23 04 0C 00 BE 04 01 00 04 06 04 03 00 97 A0 A9", " 4\n Чай"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TlvPtr object = c.make();
        const Bytes encoded = encode(*object);
        EXPECT_EQ(encoded, hex(c.bytes));
        // length() counts the value alone, without the four header bytes.
        EXPECT_EQ(object->length(), encoded.size() - 4);
        EXPECT_EQ(object->value(), Bytes(encoded.begin() + 4, encoded.end()));
        EXPECT_EQ(object->level(), 0);
        EXPECT_EQ(object->toString(), c.text);

        // Parses with starting level 1, so the result differs from the built object in level. Its
        // bytes and text must still be the same.
        const TlvList back = parse(encoded.data(), encoded.size(), 1, tagInfo);
        // An assertion that stops the test, because back[0] is used right after it.
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0]->tag(), object->tag());
        EXPECT_EQ(back[0]->level(), 1);
        EXPECT_EQ(encode(*back[0]), encoded);
        EXPECT_EQ(back[0]->toString(), object->toString());
        // Dereferencing makes typeid compare the dynamic classes, so a parser that picked another
        // class with the same bytes and text would fail.
        EXPECT_EQ(typeid(*back[0]), typeid(*object));
    }
}

TEST(TlvValues, UnixTimeIsShownInUtcWhateverTheLocalZone) {
    const char* old = std::getenv("TZ");
    // Copies the text before setenv(), which may invalidate the pointer from getenv(). Later the
    // old pointer is only compared with null, to tell an unset variable from an empty one.
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", "Asia/Vladivostok", 1);
    // Makes the C library read the changed TZ; without it local time functions might keep using
    // the former zone.
    tzset();
    EXPECT_EQ(UnixTimeTLV(1012, 0).toString(), "01.01.1970 00:00:00");
    // The seconds are unsigned: read as a signed 32-bit number, this value would be -1 and fall in
    // 1969.
    EXPECT_EQ(UnixTimeTLV(1012, 0xFFFFFFFF).toString(), "07.02.2106 06:28:15");
    if (old != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    // Applies the restored zone too, so tests that run later in this process do not see the
    // changed one.
    tzset();
}

TEST(TlvValues, FractionFromText) {
    struct Case {
        const char* text;
        std::uint64_t mantissa;
        std::int32_t point;
        const char* shown;
    };
    // The mantissa is the digits without the point, and the point is the count of decimals after
    // trailing zeros are dropped: "12.340" becomes 1234 and 2. Zeros before the point stay, so
    // "100" is 100 and 0. One side of the point may be empty, as in "5." and ".25".
    const Case cases[] = {
        {"12.340", 1234, 2, "12.34"},
        {"100", 100, 0, "100"},
        {"100.0", 100, 0, "100"},
        {"5.", 5, 0, "5"},
        {".25", 25, 2, "0.25"},
        {"007.50", 75, 1, "7.5"},
        {"0", 0, 0, "0"},
        {"0.000", 0, 0, "0"},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), 0, "18446744073709551615"},
        {"184467440737095516.15", std::numeric_limits<std::uint64_t>::max(), 2, "184467440737095516.15"},
        {"0.000001", 1, 6, "0.000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const FvlnTLV v(1023, c.text);
        EXPECT_EQ(v.mantissa(), c.mantissa);
        EXPECT_EQ(v.point(), c.point);
        EXPECT_EQ(v.toString(), c.shown);
    }
    EXPECT_DOUBLE_EQ(FvlnTLV(1023, "12.340").toDouble(), 12.34);
}

TEST(TlvValues, FractionTextRefusesAnythingButDigitsAndOnePoint) {
    // The last two texts have the same digits, one more than the 64-bit maximum. The point does
    // not help, since the mantissa holds all digits.
    for (const char* text : {"1.2.3", "1.x", "", ".", "-1", "+1", "1e5", "1E5", " 1", "1 ", "1,5", "0x10",
                             "inf", "nan", "18446744073709551616", "1844674407370955161.6"}) {
        SCOPED_TRACE(text);
        expectOutOfRange([&] { FvlnTLV(1023, text); }, "invalid fractional number");
    }
    // A point position beyond one byte.
    expectOutOfRange([] { FvlnTLV(1023, "0." + std::string(255, '0') + "1"); });
    // 254 zeros and the final 1 make 255 decimals, the most that the one-byte point position can
    // hold. The refused text above has 256.
    EXPECT_EQ(FvlnTLV(1023, "0." + std::string(254, '0') + "1").point(), 255);
}

TEST(TlvValues, FractionFromNumber) {
    // The third argument is the most decimals to keep, not a fixed count: 1.5 with 3 is stored as
    // 15 and 1, not as 1500 and 3.
    const FvlnTLV quantity(1023, 1.5, 3);
    EXPECT_EQ(quantity.mantissa(), 15u);
    EXPECT_EQ(quantity.point(), 1);
    EXPECT_EQ(FvlnTLV(1023, 2.0, 6).toString(), "2");
    EXPECT_EQ(FvlnTLV(1023, 0.1234567, 3).toString(), "0.123");
    EXPECT_EQ(FvlnTLV(1023, 0.0, 2).mantissa(), 0u);
    EXPECT_EQ(FvlnTLV(1023, -0.0, 2).toString(), "0");
    EXPECT_EQ(FvlnTLV(1023, 0.5, 100000).toString(), "0.5");  // no huge text
    expectOutOfRange([] { FvlnTLV(1023, -1.0, 2); });
    // Refused although it would be zero at two decimals, so the sign has to be checked before
    // rounding. Negative zero above is accepted as 0.
    expectOutOfRange([] { FvlnTLV(1023, -0.001, 2); });
    expectOutOfRange([] { FvlnTLV(1023, std::nan(""), 2); });
    expectOutOfRange([] { FvlnTLV(1023, std::numeric_limits<double>::infinity(), 2); });
    expectOutOfRange([] { FvlnTLV(1023, 1e30, 0); });  // mantissa beyond 64 bits
}

TEST(TlvValues, ValuesTooLongForTheLengthFieldAreRefused) {
    // The length field has 16 bits, so 0xFFFF value bytes are the limit and one more is refused,
    // whichever constructor is used.
    EXPECT_EQ(StringTLV(1030, cp866, std::string(0xFFFF, 'a')).length(), 0xFFFF);
    expectOutOfRange([] { StringTLV(1030, cp866, std::string(0x10000, 'a')); });
    expectOutOfRange([] { StringTLV(1030, std::string(0x10000, 'a')); });
    const std::vector<std::uint8_t> big(0x10000, 1);
    expectOutOfRange([&] { StringTLV(1030, big.data(), big.size()); });
    expectOutOfRange([&] { ByteArrayTLV(1162, big); });

    const Bytes full = encode(ByteArrayTLV(1162, Bytes(0xFFFF, 7)));
    EXPECT_EQ(full[2], 0xFF);
    EXPECT_EQ(full[3], 0xFF);
    EXPECT_EQ(full.size(), 0xFFFFu + 4);

    // An STLV refuses a child that would outgrow it and stays as it was.
    Stlv stlv(1059);
    // Sized to leave room for exactly one more small child: 4 header bytes plus 65526 value bytes
    // make 65530, and the Uint8 child adds 4 + 1 to reach 65535.
    stlv.add(std::make_unique<ByteArrayTLV>(1162, Bytes(0xFFFF - 4 - 5, 0)));
    stlv.add(std::make_unique<Uint8TLV>(1214, 1));
    EXPECT_EQ(stlv.length(), 0xFFFF);
    expectOutOfRange([&] { stlv.add(std::make_unique<Uint8TLV>(1214, 1)); });
    // The refused child must not stay in the list, or the following encode would be too long.
    EXPECT_EQ(stlv.children().size(), 2u);
    EXPECT_EQ(encode(stlv).size(), 0xFFFFu + 4);
    expectOutOfRange([&] { stlv.add(nullptr); });

    // A child grown after it was added: the parent refuses to report or
    // encode a wrapped length.
    Stlv outer(1059);
    auto inner = std::make_unique<Stlv>(1223);
    // Stays valid after the move because the outer STLV then owns the same object.
    Stlv* innerRaw = inner.get();
    outer.add(std::move(inner));
    // Fits the inner STLV exactly, at 65535 bytes. With the inner header the outer needs 65539,
    // which would wrap to 3 in 16 bits, so the outer has to check again when it is asked for its
    // length or encoded.
    innerRaw->add(std::make_unique<ByteArrayTLV>(1162, Bytes(0xFFFF - 4, 0)));
    expectOutOfRange([&] { (void)outer.length(); });
    expectOutOfRange([&] { (void)encode(outer); });
}

TEST(TlvValues, DisplayTextUsesTheRowFormatter) {
    EXPECT_EQ(Uint8TLV(1054, 1).toDisplayString(), "Приход");
    // The money text depends on the process language, so it is compared with the formatter's own
    // result. The next line makes sure that this result is not just the plain number.
    EXPECT_EQ(VlnTlv(1020, 12345).toDisplayString(), formatMoney(VlnTlv(1020, 12345)));
    EXPECT_NE(formatMoney(VlnTlv(1020, 12345)), "12345");
    EXPECT_EQ(VlnTlv(1229, 12345).toDisplayString(), "12345");  // no formatter
    // Display text needs the row of the tag, so a tag without one throws. The factory tested below
    // keeps a text under the same tag 1019.
    try {
        (void)Uint8TLV(1019, 1).toDisplayString();
        ADD_FAILURE() << "no exception";
    } catch (const LogicException& e) {
        EXPECT_EQ(e.code(), 11);
        EXPECT_NE(std::string(e.what()).find("1019"), std::string::npos);
    }
}

TEST(TlvValues, TextRequisiteFactoryNormalises) {
    struct Case {
        std::uint16_t tag;
        const char* text;
        const char* stored;
    };
    // The row's normaliser pads with blanks on the right: ten digits under 1018 get two blanks to
    // reach 12, and an empty text under 1226 becomes 12 blanks.
    const Case cases[] = {
        {1018, "7701234567", "7701234567  "},
        {1018, "77012345678901", "77012345678901"},  // over-long: kept, logged
        {1226, "", "            "},
        {1036, "SN-1", "SN-1                "},
        {1230, "643", "643"},
        {1230, "5", "5  "},
        {1244, "RU", "RU "},
        {1019, "x", "x"},                              // unknown tag: kept
        {1021, "Иванов", "\x88\xA2\xA0\xAD\xAE\xA2"},  // no normaliser, CP866
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const StringTLV v = StringTLV::make_taginfo_tlv(c.tag, c.text);
        EXPECT_EQ(v.tag(), c.tag);
        // bytes() gives the stored CP866 form, one byte per Cyrillic letter, so the expected text
        // for 1021 is written as escapes and not as UTF-8.
        EXPECT_EQ(v.bytes(), c.stored);
    }
}

TEST(TlvValues, Normalisers) {
    struct Case {
        void (*normalise)(std::string&);
        std::size_t width;
    };
    // Each function is run below, at and above its width. Short text is filled in place, and text
    // that is already long enough stays unchanged, never cut.
    for (const Case& c : {Case{fillupINNto12, 12}, Case{fillupINNto3, 3}, Case{fillupSNto20, 20},
                          Case{fillupCountryCodeto3, 3}}) {
        std::string empty;
        c.normalise(empty);
        EXPECT_EQ(empty, std::string(c.width, ' '));
        std::string exact(c.width, '1');
        c.normalise(exact);
        EXPECT_EQ(exact, std::string(c.width, '1'));
        std::string longer(c.width + 1, '2');
        c.normalise(longer);
        EXPECT_EQ(longer, std::string(c.width + 1, '2'));
    }
}

TEST(TlvValues, ItemCode) {
    const std::uint8_t payload[] = {0x41, 0x42};
    // The first number gives two bytes and the second six, both high byte first, followed by the
    // payload: 0x010203 becomes 00 00 00 01 02 03.
    EXPECT_EQ(buildItemCode(0x444D, 0x010203, payload, 2), hex("44 4D 00 00 00 01 02 03 41 42"));
    // A zero second number is left out altogether, not written as six zero bytes.
    EXPECT_EQ(buildItemCode(0x444D, 0, payload, 2), hex("44 4D 41 42"));
    // Only the low six bytes of the second number are used, so AA BB is dropped. A null payload is
    // accepted with length 0.
    EXPECT_EQ(buildItemCode(0x0005, 0xAABBCCDDEEFF1122, nullptr, 0), hex("00 05 CC DD EE FF 11 22"));
}
