// Text printing, paper feed and cut, cliche, trailer and font metrics end to
// end through the emulator: the exact requests and what the device printed.

#include "test_print_support.h"

namespace tavrix::test {
namespace {

// Expected requests are written in hex as they go over the link: the command code, this field,
// then the command's own bytes. The field is password 1 as four bytes, low byte first, so an
// expectation built with it holds only while Password is 1.
const std::string kOperator = "01000000";

class TextPrinting : public OpsTest {};

// The cases share one object and run in order, so settings carry over: a case with no setup prints
// the "Hello" set by the first one. Reordering them changes the expected bytes.
TEST_F(TextPrinting, EachOperationSendsItsCommand) {
    const std::string hello = hexOf("Hello");
    runOperationCases({
        {"PrintString", [](classic_interface& c) { c.Set_StringForPrinting("Hello"); },
         &classic_interface::PrintString, "17" + kOperator + "02" + textField("Hello", 40),
         [](classic_interface& c) { EXPECT_EQ(c.Get_OperatorNumber(), 1); }},
        {"PrintWideString", nullptr, &classic_interface::PrintWideString,
         "12" + kOperator + "02" + textField("Hello", 20), nullptr},
        {"PrintStringWithFont",
         [](classic_interface& c) {
             // Font and ribbon show up as separate bytes, "0303": the first turns from 02 to 03
             // with the journal ribbon, the second is the font.
             c.Set_FontType(3);
             c.Set_UseJournalRibbon(true);
         },
         &classic_interface::PrintStringWithFont, "2F" + kOperator + "0303" + textField("Hello", 40),
         nullptr},
        {"FeedDocument",
         [](classic_interface& c) {
             // Undoes the ribbon set by the previous case; otherwise the feed request would begin
             // its arguments with 03 instead of 02.
             c.Set_UseJournalRibbon(false);
             c.Set_StringQuantity(7);
         },
         &classic_interface::FeedDocument, "29" + kOperator + "0207", nullptr},
        {"CutCheck full", [](classic_interface& c) { c.Set_CutType(true); }, &classic_interface::CutCheck,
         "25" + kOperator + "01", nullptr},
        {"CutCheck partial", [](classic_interface& c) { c.Set_CutType(false); }, &classic_interface::CutCheck,
         "25" + kOperator + "00", nullptr},
        {"PrintCliche", nullptr, &classic_interface::PrintCliche, "52" + kOperator, nullptr},
        {"PrintTrailer", nullptr, &classic_interface::PrintTrailer, "54" + kOperator, nullptr},
    });
}

// Without wrapping the tail is dropped, not sent on: 100 characters give one request carrying 64,
// and the call still succeeds.
TEST_F(TextPrinting, PlainPrintingCutsAtTheCommandsLimit) {
    ci.Set_StringForPrinting(std::string(100, 'x'));
    mark();
    ASSERT_EQ(ci.PrintString(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"17" + kOperator + "02" + hexOf(std::string(64, 'x'))});
}

// Reading the paper back checks the conversion both ways. The emoji takes four bytes in UTF-8 but
// must become a single question mark, both in plain and in wrapped printing.
TEST_F(TextPrinting, CharacterOutsideTheCodePagePrintsAsQuestionMark) {
    const std::int64_t before = paperCount(emulator);
    ci.Set_StringForPrinting("A\u20ACB\U0001F600C");  // the euro sign exists in Windows-1251, the emoji not
    ASSERT_EQ(ci.PrintString(), 0);
    ASSERT_EQ(ci.PrintStringWithWrap(), 0);
    const auto paper = paperSince(emulator, before);
    ASSERT_EQ(paper.size(), 2u);
    EXPECT_EQ(paper[0].at("text").as_string(), "A\u20ACB?C");
    EXPECT_EQ(paper[1].at("text").as_string(), "A\u20ACB?C");
}

// Wrapped printing: the text is cut at fixed byte positions of the font's
// line width (characters per line of the device font; 48 for font 1).
struct WrapCase {
    const char* name;
    std::int32_t font;
    std::string text;
    // Counted after conversion to the code page and before padding; an empty list means that
    // nothing is sent.
    std::vector<std::size_t> lines;  // bytes of each 0x2F line
    // Defaults to the text, so it must stay declared after it. A case fills it in only where the
    // UTF-8 bytes differ from the converted ones.
    std::string sentBytes = text;    // the text in Windows-1251
};

TEST_F(TextPrinting, WrappedLinesAreCutAtTheFontWidth) {
    // Font 1 holds 576 / 12 = 48 characters and font 2 holds 576 / 24 = 24, so 30 characters in
    // font 2 split into 24 and 6. A line break counts as an ordinary byte: 47 letters and the
    // break fill the first line, leaving "ef". Three Cyrillic letters count as 3, not as their 6
    // UTF-8 bytes.
    const std::vector<WrapCase> cases = {
        {"100 characters", 1, std::string(100, 'a'), {48, 48, 4}},
        {"exactly one line", 1, std::string(48, 'b'), {48}},
        {"one byte more", 1, std::string(49, 'c'), {48, 1}},
        {"empty", 1, "", {}},
        {"line break is a byte", 1, std::string(47, 'd') + "\nef", {48, 2}},
        {"wide font", 2, std::string(30, 'e'), {24, 6}},
        {"two-byte characters", 1, "\u0416\u0416\u0416", {3}, "\xC6\xC6\xC6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ci.Set_StringForPrinting(c.text);
        ci.Set_FontType(c.font);
        ci.Set_WrapStrings(true);
        mark();
        ASSERT_EQ(ci.PrintStringWithFont(), 0) << ci.Get_ResultCodeDescription();
        const auto requests = sent();
        // Must stop the test on a mismatch, since the loop indexes the expected lengths by
        // request. It also shows that wrapping asks for no font metrics here and that empty text
        // succeeds with no request.
        ASSERT_EQ(requests.size(), c.lines.size());
        std::size_t at = 0;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            // The offset walks through the converted bytes: for 100 characters the pieces start at
            // 0, 48 and 96.
            const std::string piece = c.sentBytes.substr(at, c.lines[i]);
            // A short piece is padded to a 40-byte field, as the last 4 of 100 characters are; a
            // 48-byte piece goes as it is.
            EXPECT_EQ(requests[i], "2F" + kOperator + "02" + le(static_cast<std::uint64_t>(c.font), 1) +
                                       textField(piece, std::max<std::size_t>(piece.size(), 40)));
            at += c.lines[i];
        }
    }
}

TEST_F(TextPrinting, WrapStringsSendsEveryTextOperationThroughTheWrapping) {
    ci.Set_WrapStrings(true);
    ci.Set_StringForPrinting(std::string(50, 'z'));
    for (const auto& [method, font] : std::vector<std::pair<int (classic_interface::*)(), int>>{
             {&classic_interface::PrintString, 1},
             {&classic_interface::PrintWideString, 2},
             {&classic_interface::PrintStringWithWrap, 1}}) {
        mark();
        ASSERT_EQ((ci.*method)(), 0);
        const auto codes = sentCodes();
        ASSERT_FALSE(codes.empty());
        for (const int code : codes)
            EXPECT_EQ(code, 0x2F);
        // Fifty characters make 48 + 2 in font 1 but 24 + 24 + 2 in font 2, which wide printing
        // uses.
        EXPECT_EQ(codes.size(), font == 1 ? 2u : 3u);
    }
    // PrintStringWithWrap wraps whatever WrapStrings holds.
    ci.Set_WrapStrings(false);
    mark();
    ASSERT_EQ(ci.PrintStringWithWrap(), 0);
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(TextPrinting, UnknownFontFailsBeforeAnythingIsSent) {
    ci.Set_StringForPrinting("abc");
    ci.Set_WrapStrings(true);
    // The numbers just outside the device's three fonts. They fit the request's byte, so they fail
    // as unknown fonts with -8, unlike 256 below, which is rejected as a property value.
    for (const int font : {0, 4}) {
        ci.Set_FontType(font);
        mark();
        EXPECT_EQ(ci.PrintStringWithFont(), -8);
        EXPECT_TRUE(sent().empty());
    }
    ci.Set_FontType(256);
    mark();
    EXPECT_EQ(ci.PrintStringWithFont(), -9);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::invalidProperty("FontType"));
    ci.Set_StringQuantity(-1);
    EXPECT_EQ(ci.FeedDocument(), -9);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::invalidProperty("StringQuantity"));
    // Covers both the font and the feed call, as no mark was set between them.
    EXPECT_TRUE(sent().empty());
}

// Fonts whose line is 0 characters wide (character width 0, or wider than the
// line) and whose line is 257 characters.
class OddFonts : public OpsTest {
protected:
    // Each triple is line width, character width and height, giving 48, 0, 0 and 257 characters
    // per line: 10 / 12 rounds down to 0, and a zero character width has no quotient to take.
    OddFonts()
        : OpsTest({"--profile", R"({"fonts": [[576, 12, 24], [10, 12, 24], [576, 0, 24], [257, 1, 24]]})"}) {}
};

TEST_F(OddFonts, WidthZeroFailsAndWidthAbove255IsHeld) {
    ci.Set_WrapStrings(true);
    ci.Set_StringForPrinting(std::string(300, 'w'));
    for (const int font : {2, 3}) {
        SCOPED_TRACE(font);
        ci.Set_FontType(font);
        mark();
        // These fonts exist, so the code differs from the -8 of an unknown font.
        EXPECT_EQ(ci.PrintStringWithFont(), -9);
        EXPECT_TRUE(sent().empty());
    }
    // 257 characters per line is held at 255 (not taken as 1): two lines.
    ci.Set_FontType(4);
    mark();
    ASSERT_EQ(ci.PrintStringWithFont(), 0) << ci.Get_ResultCodeDescription();
    // Held at 255, the 300 characters split into 255 and 45; a width cut down to one byte would be
    // 1 and give 300 lines.
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(TextPrinting, CutWithFeedRestoresStringQuantity) {
    ci.Set_StringQuantity(9);
    ci.Set_FeedAfterCut(true);
    ci.Set_FeedLineCount(5);
    ci.Set_CutType(true);
    mark();
    ASSERT_EQ(ci.CutCheck(), 0);
    // The feed takes its 05 from FeedLineCount, not the 9 in StringQuantity, and follows the cut.
    EXPECT_EQ(sent(), (std::vector<std::string>{"25" + kOperator + "01", "29" + kOperator + "0205"}));
    EXPECT_EQ(ci.Get_StringQuantity(), 9);
    // A failed feed restores it too; the cut has been done.
    ci.Set_FeedLineCount(300);
    mark();
    EXPECT_EQ(ci.CutCheck(), -9);
    EXPECT_EQ(sent(), std::vector<std::string>{"25" + kOperator + "01"});
    EXPECT_EQ(ci.Get_StringQuantity(), 9);
}

// Two different passwords make a change visible: the cliche leaves operator 30, and the metrics
// request goes out with password 1, so an overwritten number would no longer read 30.
TEST_F(TextPrinting, FontMetricsLeaveTheOperatorNumber) {
    ci.Set_Password(30);
    ASSERT_EQ(ci.PrintCliche(), 0);
    ASSERT_EQ(ci.Get_OperatorNumber(), 30);
    ci.Set_Password(1);
    ci.Set_FontType(2);
    mark();
    ASSERT_EQ(ci.GetFontMetrics(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"26" + kOperator + "02"});
    EXPECT_EQ(ci.Get_PrintWidth(), 576);
    EXPECT_EQ(ci.Get_CharWidth(), 24);
    EXPECT_EQ(ci.Get_CharHeight(), 24);
    EXPECT_EQ(ci.Get_FontCount(), 3);
    EXPECT_EQ(ci.Get_OperatorNumber(), 30);
}

TEST_F(TextPrinting, PrintedTextReachesThePaperInOrder) {
    const std::int64_t before = paperCount(emulator);
    ci.Set_StringForPrinting("first");
    ASSERT_EQ(ci.PrintString(), 0);
    ci.Set_StringQuantity(2);
    ASSERT_EQ(ci.FeedDocument(), 0);
    ci.Set_StringForPrinting("second");
    ASSERT_EQ(ci.PrintWideString(), 0);
    ASSERT_EQ(ci.CutCheck(), 0);
    const auto paper = paperSince(emulator, before);
    // One record per operation: the feed of two lines counts once.
    ASSERT_EQ(paper.size(), 4u);
    EXPECT_EQ(paper[0].at("text").as_string(), "first");
    EXPECT_EQ(paper[1].at("kind").as_string(), "feed");
    EXPECT_EQ(paper[2].at("text").as_string(), "second");
    EXPECT_EQ(paper[2].at("font").to_number<int>(), 2);
    EXPECT_EQ(paper[3].at("kind").as_string(), "cut");
}

// A device of model family 1 that takes commands of 300 bytes (capability
// bit 23): a wrapped line is no longer than the link's frame carries, so over
// the first protocol (254 data bytes, 7 of them the line's head) a 300-byte
// text goes out as lines of 247 and 53 bytes; over the second protocol the
// device's line of 255 bytes fits.
struct LinkWrapCase {
    // Used both in the connection URI and as the test's name, so it must be unique and valid in a
    // test name.
    const char* protocol;
    std::vector<std::size_t> lines;
    // The test's stable name in ctest, not the object's bytes.
    friend void PrintTo(const LinkWrapCase& c, std::ostream* out) { *out << c.protocol; }
};

class LongCommandLines : public OpsTest, public ::testing::WithParamInterface<LinkWrapCase> {
protected:
    LongCommandLines() : OpsTest({"--profile", "vortill"}) {}
    // Connects here because the protocol is part of the URI and differs by parameter. A failed
    // connection ends the setup fatally, and the test body is then not run.
    void SetUp() override {
        ci.Set_ConnectionURI(emulator.uri(std::string("timeout=3000&protocol=") + GetParam().protocol));
        ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
    }
};

TEST_P(LongCommandLines, WrappedLinesFitTheLink) {
    std::string text;
    // A repeating alphabet rather than one letter, so that a piece taken from a wrong offset does
    // not match.
    for (int i = 0; i < 300; ++i)
        text.push_back(static_cast<char>('a' + i % 26));
    ci.Set_StringForPrinting(text);
    ci.Set_FontType(1);
    for (const auto method :
         {&classic_interface::PrintStringWithWrap, &classic_interface::PrintStringWithFont}) {
        // PrintStringWithFont needs this to wrap; PrintStringWithWrap does so regardless.
        ci.Set_WrapStrings(true);
        mark();
        ASSERT_EQ((ci.*method)(), 0) << ci.Get_ResultCodeDescription();
        const auto requests = sent();
        ASSERT_EQ(requests.size(), GetParam().lines.size());
        std::size_t at = 0;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const std::string piece = text.substr(at, GetParam().lines[i]);
            EXPECT_EQ(requests[i],
                      "2F" + kOperator + "0201" + textField(piece, std::max<std::size_t>(piece.size(), 40)));
            at += GetParam().lines[i];
        }
        // The expected lengths must add up to all 300 bytes, so no text is lost at the end.
        EXPECT_EQ(at, text.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LongCommandLines,
                         ::testing::Values(LinkWrapCase{"v1", {247, 53}}, LinkWrapCase{"v2", {255, 45}}),
                         [](const auto& info) { return std::string(info.param.protocol); });

}  // namespace
}  // namespace tavrix::test
