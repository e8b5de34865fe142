// Fiscal-storage TLV parsing and its text and JSON renderings, on single
// values, on malformed data and on a whole receipt.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "device/test_tlv_support.h"
#include "device/tlv/parse.h"
#include "device/tlv/tag_info.h"
#include "device/tlv/tlv.h"
#include "foundations/log.h"
#include "foundations/messages.h"
#include "support/python_check.h"
#include "wire/exceptions.h"

#include <spdlog/sinks/ringbuffer_sink.h>

using namespace tavrix;
using namespace tavrix::tlv;
using tlv_test::hex;

namespace {

// The bytes are gone when this returns, so the tests depend on parsed objects holding their own
// values.
TlvList parseHex(const std::string& text, std::int32_t level = 1) {
    const Bytes bytes = hex(text);
    return parse(bytes.data(), bytes.size(), level, tagInfo);
}

// Money as the process language writes it.
std::string money(std::string text) {
    // Replaces the point before the two decimals: in "89.90" index 5 - 3 = 2. The text must
    // therefore end in a separator and two digits; one shorter than three characters would be
    // indexed outside its bounds.
    if (getMessageLanguage() == ML_Russian) {
        text[text.size() - 3] = ',';
    }
    return text;
}

// Elements are pushed one by one because an initializer list would have to copy the unique
// pointers. A null second argument gives a one-element list, which matters for JSON, where one
// element is written differently from two.
TlvList listOf(TlvPtr a, TlvPtr b = nullptr) {
    TlvList list;
    list.push_back(std::move(a));
    if (b) {
        list.push_back(std::move(b));
    }
    return list;
}

}  // namespace

TEST(TlvParse, SingleValues) {
    // A null pointer with length 0 is valid input and gives no objects.
    EXPECT_TRUE(parse(nullptr, 0, 1, tagInfo).empty());

    // Tag, length and value are least significant byte first: 10 04 is tag 1040 (0x0410), then
    // length 4, then the value 5. The start level 7 goes unchanged to the top-level object.
    const TlvList one = parseHex("10 04 04 00 05 00 00 00", 7);
    ASSERT_EQ(one.size(), 1u);
    const auto* number = dynamic_cast<const Uint32TLV*>(one[0].get());
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->integer(), 5u);
    EXPECT_EQ(number->level(), 7);

    // A 4-byte bit mask is 32 bits wide; a 1-byte one 8 bits.
    EXPECT_NE(dynamic_cast<const Uint32TLV*>(parseHex("B5 04 04 00 05 00 00 00")[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<const Uint8TLV*>(parseHex("1F 04 01 00 02")[0].get()), nullptr);

    // Integers shorter than their type, an empty one reads as 0.
    struct Short {
        const char* bytes;
        const char* text;
    };
    // Missing high bytes count as zero: 01 02 reads as 0x0201 = 513, and an empty time becomes the
    // start of the Unix epoch. For tag 1020 toString gives the bare integer; the division into
    // hundredths belongs to the text and JSON renderings.
    for (const Short& c : {Short{"1E 04 00 00", "0"}, Short{"FC 03 00 00", "0"}, Short{"10 04 00 00", "0"},
                           Short{"10 04 02 00 01 02", "513"}, Short{"BD 04 01 00 07", "7"},
                           Short{"F4 03 00 00", "01.01.1970 00:00:00"}, Short{"FC 03 03 00 01 00 00", "1"}}) {
        SCOPED_TRACE(c.bytes);
        const TlvList list = parseHex(c.bytes);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]->toString(), c.text);
    }
}

// Fractions keep the mantissa and point of the data: exact text and bytes.
TEST(TlvParse, FractionsStayExact) {
    struct Case {
        const char* bytes;
        std::string text;
        const char* encoded;
    };
    // The first value byte is the number of decimals, the rest the mantissa, low byte first: 03 DC
    // 05 is 1500 with three decimals, and its trailing zeros stay. The 8-byte mantissas have more
    // digits than a double can keep, so they catch a detour through floating point.
    const Case cases[] = {
        {"FF 03 03 00 03 DC 05", "1.500", "FF 03 03 00 03 DC 05"},
        {"FF 03 02 00 00 05", "5", "FF 03 02 00 00 05"},
        {"FF 03 01 00 03", "0.000", "FF 03 02 00 03 00"},
        {"FF 03 09 00 02 FF FF FF FF FF FF FF FF", "184467440737095516.15",
         "FF 03 09 00 02 FF FF FF FF FF FF FF FF"},
        {"FF 03 09 00 13 FF FF FF FF FF FF FF FF", "1.8446744073709551615",
         "FF 03 09 00 13 FF FF FF FF FF FF FF FF"},
        {"FF 03 02 00 FF 01", "0." + std::string(254, '0') + "1", "FF 03 02 00 FF 01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const TlvList list = parseHex(c.bytes);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]->toString(), c.text);
        // A fraction without mantissa bytes is the one case here that re-encodes differently: it
        // gains a zero byte, and its length grows from 1 to 2. The other cases come back byte for
        // byte.
        EXPECT_EQ(encode(*list[0]), hex(c.encoded));
    }
}

// What the data itself decides: a one-byte integer takes its first byte
// however long its value, and one to three bytes after the last whole TLV
// (of the data or of a structured value) are stray bytes, ignored.
TEST(TlvParse, OddOneByteValuesAndStrayBytesDoNotFailTheDocument) {
    struct Case {
        const char* bytes;
        std::vector<std::string> texts;  // toString of each top-level object
    };
    // A TLV header takes four bytes, two of tag and two of length, so one to three remaining bytes
    // cannot begin another TLV. In the two-object case with tag 1054, the announced length 4 still
    // decides where the next tag starts, although just the first value byte, 3, is used.
    const Case cases[] = {
        {"", {}},
        {"01 02 03", {}},
        {"01", {}},
        // Tag 1054 (one byte) with two and with four value bytes.
        {"1E 04 02 00 01 00", {"1"}},
        {"1E 04 04 00 03 FF FF FF 10 04 01 00 07", {"3", "7"}},
        // A whole document, then three stray bytes.
        {"10 04 04 00 05 00 00 00 01 02 03", {"5"}},
        {"10 04 04 00 05 00 00 00 1E 04 01 00 02 AA", {"5", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Bytes bytes = hex(c.bytes);
        // For the empty case this hands over a real pointer with length 0, unlike the null pointer
        // in SingleValues.
        const auto copy = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
        std::copy(bytes.begin(), bytes.end(), copy.get());
        const TlvList list = parse(copy.get(), bytes.size(), 1, tagInfo);
        std::vector<std::string> texts;
        for (const auto& object : list)
            texts.push_back(object->toString());
        EXPECT_EQ(texts, c.texts);
    }
    // Stray bytes inside a structured value: the value keeps its whole children.
    const TlvList items = parseHex("23 04 08 00 1E 04 01 00 04 01 02 03");
    ASSERT_EQ(items.size(), 1u);
    const auto* stlv = dynamic_cast<const Stlv*>(items[0].get());
    ASSERT_NE(stlv, nullptr);
    // The value has 8 bytes: a child of 4 + 1 bytes and three stray ones, which end with the
    // parent and are not read as a top-level TLV.
    ASSERT_EQ(stlv->children().size(), 1u);
    EXPECT_EQ(stlv->children()[0]->toString(), "4");
    // Three bytes hold no whole child, yet the structured value itself is kept, with an empty
    // child list.
    EXPECT_TRUE(dynamic_cast<const Stlv&>(*parseHex("23 04 03 00 01 02 03")[0]).children().empty());
}

// The stray bytes are told on the parser's logger when the diagnostic
// loggers are on.
TEST(TlvParse, StrayBytesLeaveADebugLine) {
    const auto& logger = parseLogger();
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    // The logger is shared by the process, so the sink is attached for this one parse and taken
    // off again directly after it. spdlog does not lock the sink list, so no other thread may log
    // through it meanwhile.
    logger->sinks().push_back(sink);
    (void)parseHex("10 04 04 00 05 00 00 00 01 02 03");
    logger->sinks().pop_back();
    std::vector<std::string> lines;
    // Raw records carry the message without the pattern's time and level, which keeps the
    // comparison independent of the log format.
    for (const auto& record : sink->last_raw())
        lines.emplace_back(record.payload.begin(), record.payload.end());
    // The flags of the running process decide which outcome is right: with component debugging
    // off, the parser has to stay silent.
    if ((tvx_tools::cachedLogFlags() & tvx_tools::LF_ComponentDebug) == 0) {
        EXPECT_TRUE(lines.empty());
        return;
    }
    // The one whole TLV takes 4 header and 4 value bytes, so the stray bytes begin at offset 8.
    EXPECT_EQ(lines,
              std::vector<std::string>{"tlv: 3 stray bytes after the last whole TLV at offset 8 ignored"});
}

TEST(TlvParse, MalformedDataFailsWithoutReadingPastIt) {
    struct Case {
        std::string bytes;
        const char* message;
    };
    // One bad TLV fails the whole parse, even after a good one. In the child case the parent
    // leaves 2 value bytes and the child asks for 5; the data behind the parent would supply them,
    // so a check against the end of the data alone would let it through. Too long a value is
    // refused for these wider types, while a one-byte integer tolerates it; bit masks accept
    // exactly 1 or 4 bytes.
    const std::vector<Case> cases = {
        {"10 04 05 00 05 00 00 00", "tlv data less then expected"},
        {"10 04 FF FF", "tlv data less then expected"},
        {"10 04 04 00 05 00 00 00 1E 04 02 00 01", "tlv data less then expected"},
        // A child running past its parent, although the data goes on.
        {"23 04 06 00 06 04 05 00 41 42 41 41 41 41", "tlv data less then expected"},
        {"FF 03 00 00", "has no point byte"},
        {"FC 03 09 00 00 00 00 00 00 00 00 00 01", "more than its 8-byte type"},
        {"FF 03 0A 00 02 01 01 01 01 01 01 01 01 01", "more than its 8-byte type"},
        {"BD 04 03 00 01 02 03", "more than its 2-byte type"},
        {"10 04 05 00 01 02 03 04 05", "more than its 4-byte type"},
        {"F4 03 05 00 01 02 03 04 05", "more than its 4-byte type"},
        {"1F 04 02 00 01 00", "TLV bitset may only be 1 or 4 bytes length"},
        {"1F 04 00 00", "TLV bitset may only be 1 or 4 bytes length"},
        {"B5 04 01 00 05", "TLV bitset may only be 1 or 4 bytes length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Exactly the bytes of the case, so that a read past them is seen by
        // the address sanitizer.
        const Bytes bytes = hex(c.bytes);
        const auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), copy.get());
        try {
            (void)parse(copy.get(), bytes.size(), 1, tagInfo);
            // Reached when parse returns normally. An exception of another type is not caught here
            // and fails the test as well.
            ADD_FAILURE() << "no exception";
        } catch (const OutOfRangeException& e) {
            EXPECT_EQ(e.code(), -9);
            // Searches for a part of the message, so the parser may add details such as the tag
            // around it.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(TlvParse, UnknownTagAndLookup) {
    // FB 03 is tag 1019, which tagInfo does not know. Its value is empty, so the lookup alone
    // causes the failure, and the valid TLV before it is not returned.
    try {
        (void)parseHex("10 04 04 00 05 00 00 00 FB 03 00 00");
        ADD_FAILURE() << "no exception";
    } catch (const LogicException& e) {
        EXPECT_EQ(e.code(), 11);
        EXPECT_NE(std::string(e.what()).find("1019"), std::string::npos);
    }
    // There is no data here and so no tag to look up: an empty lookup function is refused before
    // parsing starts.
    EXPECT_THROW(parse(nullptr, 0, 1, TagLookup{}), std::bad_function_call);

    // Another lookup decides the types.
    static const TagInfo raw{1, 0, TVT_Bytes, "raw", "RAW", false, nullptr, false, nullptr};
    // The same bytes are an integer under tagInfo; with raw as the answer for any tag they become
    // a byte array. The lookup returns a reference, so raw is static and outlives both the lambda
    // and the parsed objects.
    const Bytes bytes = hex("10 04 04 00 05 00 00 00");
    const TlvList list =
        parse(bytes.data(), bytes.size(), 1, [](std::uint16_t) -> const TagInfo& { return raw; });
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(dynamic_cast<const ByteArrayTLV*>(list[0].get()), nullptr);
    EXPECT_EQ(list[0]->toString(), "05 00 00 00");
}

TEST(TlvParse, NestingIsBounded) {
    // Writes headers of tag 1059, each one's value being all the headers after it. Depth 3 gives
    // lengths 8, 4 and 0, so the innermost is empty. The length field has 16 bits, which limits
    // this helper to a depth of 16384.
    const auto nested = [](int depth) {
        Bytes bytes;
        for (int i = 0; i < depth; ++i) {
            const std::size_t length = 4 * static_cast<std::size_t>(depth - 1 - i);
            bytes.insert(bytes.end(), {0x23, 0x04, static_cast<std::uint8_t>(length),
                                       static_cast<std::uint8_t>(length >> 8)});
        }
        return bytes;
    };
    // The limit itself is still allowed and survives a round trip; one level more is refused with
    // an exception instead of recursing further.
    const Bytes ok = nested(kMaxNesting);
    const TlvList list = parse(ok.data(), ok.size(), 0, tagInfo);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(encode(*list[0]), ok);
    const Bytes deep = nested(kMaxNesting + 1);
    EXPECT_THROW(parse(deep.data(), deep.size(), 0, tagInfo), OutOfRangeException);
}

// A structured value whose children re-encode longer than they came
// (empty integers widened) parses; only encoding it again is refused.
TEST(TlvParse, ParsedValueKeepsItsChildrenEvenIfTheyWouldNotReencode) {
    // FC FF announces 65532 value bytes, the largest multiple of 4 the length field can express,
    // so the empty children fill it with no stray bytes.
    Bytes bytes = {0x23, 0x04, 0xFC, 0xFF};
    for (int i = 0; i < 0xFFFC / 4; ++i) {
        bytes.insert(bytes.end(), {0x10, 0x04, 0x00, 0x00});
    }
    const TlvList list = parse(bytes.data(), bytes.size(), 1, tagInfo);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(dynamic_cast<const Stlv&>(*list[0]).children().size(), 0xFFFCu / 4);
    // The 16383 children came as 4 bytes each and would be written as 8, since a 4-byte integer is
    // encoded in full. That makes 131064 bytes, far beyond the 65535 of a 16-bit length.
    EXPECT_THROW((void)encode(*list[0]), OutOfRangeException);
}

TEST(TlvParse, AnyStartLevel) {
    // The start level is a label for rendering and does not count against the nesting limit, so
    // even the largest value parses.
    for (const std::int32_t level :
         {std::numeric_limits<std::int32_t>::min(), -1, 0, std::numeric_limits<std::int32_t>::max()}) {
        const TlvList list = parseHex("23 04 05 00 BE 04 01 00 04", level);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]->level(), level);
        const auto& child = *dynamic_cast<const Stlv&>(*list[0]).children()[0];
        // A child is one level deeper than its parent, except at the maximum, where the level
        // stays put because adding 1 would overflow a signed integer.
        EXPECT_EQ(child.level(), level == std::numeric_limits<std::int32_t>::max() ? level : level + 1);
    }
}

TEST(TlvParse, LevelsAndIndentation) {
    // 1059 { 1224 { 1225 "A" } } at level 1.
    const TlvList list = parseHex("23 04 0D 00 C8 04 09 00 C9 04 05 00 41 20 42 43 44");
    // The lengths nest as 13 = 4 + 9 and 9 = 4 + 5, leaving the five characters "A BCD" for the
    // innermost string.
    ASSERT_EQ(list.size(), 1u);
    const auto& item = dynamic_cast<const Stlv&>(*list[0]);
    const auto& supplier = dynamic_cast<const Stlv&>(*item.children()[0]);
    EXPECT_EQ(item.level(), 1);
    EXPECT_EQ(supplier.level(), 2);
    EXPECT_EQ(supplier.children()[0]->level(), 3);
    // From level 1 on, a line is indented by its level minus one. This text ends with a newline,
    // unlike those of the level 0 document and the flat lists in the next test.
    EXPECT_EQ(toText(list, true),
              "1059,ПРЕДМ. РАСЧЕТА\n"
              " 1224,ДАННЫЕ ПОСТАВЩИКА\n"
              "  1225,НАИМЕН. ПОСТАВЩИКА:A BCD\n");
    // Leaving out the tag numbers removes the number and its comma but keeps the indentation.
    EXPECT_EQ(toText(list, false),
              "ПРЕДМ. РАСЧЕТА\n"
              " ДАННЫЕ ПОСТАВЩИКА\n"
              "  НАИМЕН. ПОСТАВЩИКА:A BCD\n");
}

TEST(TlvParse, TextOfDocumentsAndLists) {
    // A document parsed at level 0: its children at level 1, theirs at 2.
    Stlv document(3);
    // Objects built by hand stay at level 0 wherever they are added; the levels come from parsing
    // the encoded bytes.
    document.add(std::make_unique<Uint32TLV>(1040, 5));
    auto item = std::make_unique<Stlv>(1059);
    item->add(std::make_unique<StringTLV>(1030, "Хлеб"));
    document.add(std::move(item));
    const Bytes bytes = encode(document);
    const TlvList parsed = parse(bytes.data(), bytes.size(), 0, tagInfo);
    // Levels 0 and 1 are both printed without indentation, so the first space appears at level 2.
    // A structured value at level 0 shows its name without a number, even with tags on; that is
    // why 1059 loses its number in the directly built document below, while the simple values
    // there keep theirs.
    EXPECT_EQ(toText(parsed, true),
              "КАССОВЫЙ ЧЕК\n"
              "1040,НОМЕР ФД:5\n"
              "1059,ПРЕДМ. РАСЧЕТА\n"
              " 1030,НАИМЕН. ПРЕДМ. РАСЧЕТА:Хлеб");
    EXPECT_EQ(toText(parsed, false),
              "КАССОВЫЙ ЧЕК\n"
              "НОМЕР ФД:5\n"
              "ПРЕДМ. РАСЧЕТА\n"
              " НАИМЕН. ПРЕДМ. РАСЧЕТА:Хлеб");

    // Built directly, everything at level 0: one line per requisite still.
    EXPECT_EQ(appendText(document, true),
              "КАССОВЫЙ ЧЕК\n"
              "1040,НОМЕР ФД:5\n"
              "ПРЕДМ. РАСЧЕТА\n"
              "1030,НАИМЕН. ПРЕДМ. РАСЧЕТА:Хлеб");
    EXPECT_EQ(appendText(Uint8TLV(1054, 1), true), "1054,ПРИЗН. РАСЧЕТА:Приход");

    const TlvList two = parseHex("10 04 04 00 05 00 00 00 1E 04 01 00 01");
    // The newline stands between the two values and not after the last one.
    EXPECT_EQ(toText(two, true), "1040,НОМЕР ФД:5\n1054,ПРИЗН. РАСЧЕТА:Приход");
    EXPECT_EQ(toText(two, false), "НОМЕР ФД:5\nПРИЗН. РАСЧЕТА:Приход");
    EXPECT_EQ(
        toText(listOf(std::make_unique<Uint32TLV>(1040, 5), std::make_unique<Uint8TLV>(1054, 3)), false),
        "НОМЕР ФД:5\nПРИЗН. РАСЧЕТА:Расход");
    EXPECT_EQ(toText(TlvList{}, true), "");
}

TEST(TlvParse, Json) {
    // A list of one is written as a bare object, an empty list as [] and a longer one as an array,
    // so a reader of this JSON must expect both shapes.
    EXPECT_EQ(toJsonText(listOf(std::make_unique<Uint8TLV>(1054, 1))),
              R"({"tag":1054,"desc":"ПРИЗН. РАСЧЕТА","value":"Приход"})");
    EXPECT_EQ(toJsonText(TlvList{}), "[]");
    EXPECT_EQ(toJsonText(listOf(std::make_unique<Uint32TLV>(1040, 5), std::make_unique<Uint8TLV>(1054, 2))),
              R"([{"tag":1040,"desc":"НОМЕР ФД","value":"5"},)"
              R"({"tag":1054,"desc":"ПРИЗН. РАСЧЕТА","value":"Возврат прихозда"}])");
    Stlv item(1059);
    // A quote, a tab and a backslash must be escaped, while Cyrillic text stays as it is in UTF-8.
    item.add(std::make_unique<StringTLV>(1030, "\"Чай\"\t\\"));
    EXPECT_EQ(toJsonText(item), R"({"tag":1059,"desc":"ПРЕДМ. РАСЧЕТА","value":[)"
                                R"({"tag":1030,"desc":"НАИМЕН. ПРЕДМ. РАСЧЕТА","value":"\"Чай\"\t\\"}]})");
    // The value of a structured TLV is an array even when it has no children, unlike the top
    // level, where the shape depends on the count.
    EXPECT_EQ(toJsonText(Stlv(1059)), R"({"tag":1059,"desc":"ПРЕДМ. РАСЧЕТА","value":[]})");
}

// ---------------------------------------------------------------------------
// A whole receipt as the fiscal storage gives it back.

namespace {

// Builds the document used by both receipt tests. The order of the add calls is the order of the
// encoded bytes and of the rendered lines, so a change here must be repeated in the expected text
// and, where it checks the value, in the Python program.
std::unique_ptr<Stlv> makeReceipt() {
    auto receipt = std::make_unique<Stlv>(3);
    // Rendered as 05.03.2024 14:07:09, which is this Unix time in UTC: no time zone of the host is
    // applied.
    receipt->add(std::make_unique<UnixTimeTLV>(1012, 1709647629));
    receipt->add(std::make_unique<Uint32TLV>(1040, 142));
    receipt->add(std::make_unique<Uint32TLV>(1042, 17));
    receipt->add(std::make_unique<Uint32TLV>(1038, 23));
    // make_taginfo_tlv fits the text to the tag's length: these 10 digits come back with two
    // spaces behind them, while the 12 digits given for tag 1226 stay unchanged.
    receipt->add(std::make_unique<StringTLV>(StringTLV::make_taginfo_tlv(1018, "7701234567")));
    receipt->add(std::make_unique<StringTLV>(1048, "ООО \"Ромашка\""));
    receipt->add(std::make_unique<StringTLV>(1187, "Магазин №5"));
    receipt->add(std::make_unique<Uint8TLV>(1055, 0x02));
    receipt->add(std::make_unique<Uint8TLV>(1054, 1));
    receipt->add(std::make_unique<StringTLV>(1021, "Кассир Иванов И.И."));

    auto milk = std::make_unique<Stlv>(1059);
    milk->add(std::make_unique<Uint8TLV>(1214, 4));
    milk->add(std::make_unique<Uint8TLV>(1212, 1));
    // The angle quotes do not survive encoding and come back as spaces, so the expected text has
    // two spaces before the last word and one after it.
    milk->add(std::make_unique<StringTLV>(1030, "Молоко 3,2% «Ферма»"));
    // Amounts are whole hundredths: 8990 is printed as 89.90, and two units make the 17980 below.
    milk->add(std::make_unique<VlnTlv>(1079, 8990));
    milk->add(std::make_unique<FvlnTLV>(1023, "2"));
    milk->add(std::make_unique<VlnTlv>(1043, 17980));
    milk->add(std::make_unique<Uint8TLV>(1199, 2));
    milk->add(std::make_unique<VlnTlv>(1200, 1635));
    receipt->add(std::move(milk));

    auto cheese = std::make_unique<Stlv>(1059);
    cheese->add(std::make_unique<Uint8TLV>(1214, 4));
    cheese->add(std::make_unique<StringTLV>(1030, "Сыр весовой\\ёлка"));
    cheese->add(std::make_unique<VlnTlv>(1079, 65000));
    // The quantity may be given as text, as for the first item, or as a number with its count of
    // decimals. Here 0.347 with 3 decimals is printed as 0.347, and 65000 * 0.347 = 22555 is the
    // cost below.
    cheese->add(std::make_unique<FvlnTLV>(1023, 0.347, 3));
    cheese->add(std::make_unique<VlnTlv>(1043, 22555));
    cheese->add(std::make_unique<Uint8TLV>(2108, 11));
    const std::uint8_t code[] = {'0', '1', '2', '3'};
    // The item code is written high byte first, unlike the TLV integers: 44 4D, then 0x0102 in six
    // bytes as 00 00 00 00 01 02, then the four characters as 30 31 32 33.
    cheese->add(std::make_unique<ByteArrayTLV>(1162, buildItemCode(0x444D, 0x0102, code, 4)));
    auto supplier = std::make_unique<Stlv>(1224);
    supplier->add(std::make_unique<StringTLV>(1225, "ИП Петров"));
    supplier->add(std::make_unique<StringTLV>(1171, "+74950000000"));
    // Moving the supplier into the item gives a third level below the document, which the text
    // shows with two spaces of indentation.
    cheese->add(std::move(supplier));
    cheese->add(std::make_unique<StringTLV>(StringTLV::make_taginfo_tlv(1226, "500100732259")));
    receipt->add(std::move(cheese));

    // The sum of both items, 17980 + 22555.
    receipt->add(std::make_unique<VlnTlv>(1020, 40535));
    receipt->add(std::make_unique<VlnTlv>(1031, 0));
    receipt->add(std::make_unique<VlnTlv>(1081, 40535));
    receipt->add(std::make_unique<VlnTlv>(1102, 6756));
    receipt->add(std::make_unique<StringTLV>(1008, "buyer@example.ru"));
    receipt->add(std::make_unique<Uint8TLV>(1209, 4));
    // The rendering takes the last four bytes as one number, high byte first: 0x12345678 =
    // 305419896. The leading 31 04 does not show up in the text.
    receipt->add(std::make_unique<ByteArrayTLV>(1077, Bytes{0x31, 0x04, 0x12, 0x34, 0x56, 0x78}));
    return receipt;
}

}  // namespace

TEST(TlvReceipt, ParsesAndRendersToText) {
    const Bytes bytes = encode(*makeReceipt());
    // The document header: type 3, then its length.
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[1], 0);
    // The length counts the value without the 4 header bytes and is stored low byte first.
    EXPECT_EQ(bytes[2] | (bytes[3] << 8), static_cast<int>(bytes.size() - 4));

    const TlvList list = parse(bytes.data(), bytes.size(), 0, tagInfo);
    ASSERT_EQ(list.size(), 1u);
    // Parsing and encoding again must give the same bytes, which covers the padded number, the
    // fractions and the nested supplier at once.
    EXPECT_EQ(encode(*list[0]), bytes);

    // Amounts go through money() because their decimal separator follows the message language,
    // whereas quantities such as 0.347 keep the point in either case. The document is parsed at
    // level 0, so its direct children are not indented.
    const std::string expected =
        "КАССОВЫЙ ЧЕК\n"
        "1012,ДАТА, ВРЕМЯ:05.03.2024 14:07:09\n"
        "1040,НОМЕР ФД:142\n"
        "1042,НОМЕР ЧЕКА ЗА СМЕНУ:17\n"
        "1038,НОМЕР СМЕНЫ:23\n"
        "1018,ИНН ПОЛЬЗ.:7701234567  \n"
        "1048,НАИМЕН. ПОЛЬЗ.:ООО \"Ромашка\"\n"
        "1187,МЕСТО РАСЧЕТОВ:Магазин №5\n"
        "1055,ПРИМЕН. СИСТ. НАЛОГООБЛОЖЕНИЯ:УСН доход\n"
        "1054,ПРИЗН. РАСЧЕТА:Приход\n"
        "1021,КАССИР:Кассир Иванов И.И.\n"
        "1059,ПРЕДМ. РАСЧЕТА\n"
        " 1214,ПРИЗН. СПОСОБА РАСЧ.:4\n"
        " 1212,ПРИЗН. ПРЕДМЕТА РАСЧ.:1\n"
        " 1030,НАИМЕН. ПРЕДМ. РАСЧЕТА:Молоко 3,2%  Ферма \n"
        " 1079,ЦЕНА ЗА ЕД. ПРЕДМ. РАСЧ.:" +
        money("89.90") +
        "\n"
        " 1023,КОЛ-ВО ПРЕДМ. РАСЧЕТА:2\n"
        " 1043,СТОИМ. ПРЕДМ. РАСЧЕТА:" +
        money("179.80") +
        "\n"
        " 1199,СТАВКА НДС:2\n"
        " 1200,СУММА НДС ЗА ПРЕДМ. РАСЧ.:" +
        money("16.35") +
        "\n"
        "1059,ПРЕДМ. РАСЧЕТА\n"
        " 1214,ПРИЗН. СПОСОБА РАСЧ.:4\n"
        " 1030,НАИМЕН. ПРЕДМ. РАСЧЕТА:Сыр весовой\\ёлка\n"
        " 1079,ЦЕНА ЗА ЕД. ПРЕДМ. РАСЧ.:" +
        money("650.00") +
        "\n"
        " 1023,КОЛ-ВО ПРЕДМ. РАСЧЕТА:0.347\n"
        " 1043,СТОИМ. ПРЕДМ. РАСЧЕТА:" +
        money("225.55") +
        "\n"
        " 2108,МЕРА КОЛ-ВА ПРЕДМ. РАСЧ.:11\n"
        " 1162,КОД ТОВАРН. НОМЕНКЛ.:44 4D 00 00 00 00 01 02 30 31 32 33\n"
        " 1224,ДАННЫЕ ПОСТАВЩИКА\n"
        "  1225,НАИМЕН. ПОСТАВЩИКА:ИП Петров\n"
        "  1171,ТЕЛ. ПОСТАВЩИКА:+74950000000\n"
        " 1226,ИНН ПОСТАВЩИКА:500100732259\n"
        "1020,СУММА РАСЧЕТА В ЧЕКЕ(БСО):" +
        money("405.35") +
        "\n"
        "1031,СУММА ПО ЧЕКУ НАЛ (БСО):" +
        money("0.00") +
        "\n"
        "1081,СУММА ПО ЧЕКУ ЭЛЕКТРОННЫМИ(БСО):" +
        money("405.35") +
        "\n"
        "1102,СУММА НДС ЧЕКА 20%:" +
        money("67.56") +
        "\n"
        "1008,ТЕЛ. ИЛИ EMAIL ПОКУПАТЕЛЯ:ЭЛ. АДР. ПОКУПАТЕЛЯ: buyer@example.ru\n"
        "1209,ВЕРСИЯ ФФД:1.2\n"
        "1077,ФП ДОКУМЕНТА:305419896";
    EXPECT_EQ(toText(list, true), expected);
}

TEST(TlvReceipt, RendersToJsonThatPythonReads) {
    const Bytes bytes = encode(*makeReceipt());
    const TlvList list = parse(bytes.data(), bytes.size(), 1, tagInfo);
    const std::string json = toJsonText(list);
    // The JSON is one line with no raw newline in it.
    EXPECT_EQ(json.find('\n'), std::string::npos);

    // The pairs hook turns JSON objects into lists of pairs, so the program can check the exact
    // order of the keys and would notice a repeated one, which a plain dictionary hides. The
    // document is a list of one, hence a bare object at the root. The total is accepted with a
    // point or a comma, as the message language decides.
    const std::string program = R"PY(
import json, sys
with open(sys.argv[1], 'rb') as f:
    raw = f.read()
doc = json.loads(raw.decode('utf-8'), object_pairs_hook=lambda pairs: pairs)

def obj(pairs):
    keys = [k for k, _ in pairs]
    assert keys == ['tag', 'desc', 'value'], keys
    return dict(pairs)

def walk(node, depth=0):
    o = obj(node)
    assert isinstance(o['tag'], int)
    if isinstance(o['value'], list):
        o['value'] = [walk(c, depth + 1) for c in o['value']]
    else:
        assert isinstance(o['value'], str)
    return o

root = walk(doc)
assert root['tag'] == 3 and root['desc'] == 'КАССОВЫЙ ЧЕК', root
by_tag = {}
for child in root['value']:
    by_tag.setdefault(child['tag'], []).append(child)
assert by_tag[1012][0]['value'] == '05.03.2024 14:07:09'
assert by_tag[1048][0]['value'] == 'ООО "Ромашка"'
assert by_tag[1054][0]['value'] == 'Приход'
assert by_tag[1077][0]['value'] == '305419896'
assert by_tag[1018][0]['value'] == '7701234567  '
assert by_tag[1008][0]['value'] == 'ЭЛ. АДР. ПОКУПАТЕЛЯ: buyer@example.ru'
assert by_tag[1020][0]['value'] in ('405.35', '405,35')
items = by_tag[1059]
assert len(items) == 2
milk = {c['tag']: c for c in items[0]['value']}
assert milk[1030]['value'] == 'Молоко 3,2%  Ферма ', milk[1030]
assert milk[1023]['value'] == '2'
cheese = {c['tag']: c for c in items[1]['value']}
assert cheese[1030]['value'] == 'Сыр весовой\\ёлка'
assert cheese[1023]['value'] == '0.347'
assert cheese[1023]['desc'] == 'КОЛ-ВО ПРЕДМ. РАСЧЕТА'
supplier = cheese[1224]
assert [c['tag'] for c in supplier['value']] == [1225, 1171]
assert supplier['value'][0]['value'] == 'ИП Петров'
print('ok')
)PY";
    // A failed Python assertion or unreadable JSON ends the program with a non-zero status; the
    // JSON is then printed with the failure.
    EXPECT_EQ(tavrix::test::runPythonProgramOn(program, json).status, 0) << json;
}
