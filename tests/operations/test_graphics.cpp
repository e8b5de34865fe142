// Raw graphics operations end to end through the emulator: the exact
// requests, the refusals before sending, and the dots that reached the paper.

#include "test_print_support.h"

namespace tavrix::test {
namespace {

// Feeds tables of inputs to the graphics methods of one driver object and compares the whole
// request, or the refusal, of each row. Properties keep their values from row to row, so later
// rows set only what changes and the order of the rows matters. In the expected requests the code
// byte comes first, then these four bytes, then the fields with two-byte numbers low byte first.
// The last fixture starts the emulator with other flags, under which Draw sends a different
// command.
const std::string kOperator = "01000000";

class Graphics : public OpsTest {};

TEST_F(Graphics, EachOperationSendsItsCommand) {
    runOperationCases({
        {"LoadGraphics512 type 1, 64 bytes",
         [](classic_interface& c) {
             c.Set_GraphBufferType(1);
             c.Set_LineLength(64);
             // The next two load rows set no first line and still expect 0200, because this value
             // stays. After it come the line count and the buffer type: 0100 and 01 here.
             c.Set_FirstLineNumber(2);
             c.Set_LineNumber(1);
             c.Set_LineData(std::string(64, '\x5A'));
         },
         &classic_interface::LoadGraphics512,
         "4E" + kOperator + "40" + "0200" + "0100" + "01" + hexOf(std::string(64, '\x5A')), nullptr},
        {"LoadGraphics512 without lines",
         [](classic_interface& c) {
             // A line count of 0 with empty data is accepted: the request ends after the buffer
             // type. The length 40 goes out as 28 hex.
             c.Set_GraphBufferType(0);
             c.Set_LineLength(40);
             c.Set_LineNumber(0);
             c.Set_LineData("");
         },
         &classic_interface::LoadGraphics512, "4E" + kOperator + "28" + "0200" + "0000" + "00", nullptr},
        {"LoadGraphics512 sends every byte of LineData",
         [](classic_interface& c) {
             c.Set_GraphBufferType(1);
             c.Set_LineLength(10);
             c.Set_LineNumber(2);
             // Two lines of 10 bytes need only 20, yet all 25 are expected in the request: surplus
             // data is not cut off.
             c.Set_LineData(std::string(25, '\x01'));
         },
         &classic_interface::LoadGraphics512,
         "4E" + kOperator + "0A" + "0200" + "0200" + "01" + hexOf(std::string(25, '\x01')), nullptr},
        {"PrintGraphics512",
         [](classic_interface& c) {
             c.Set_FirstLineNumber(2);
             c.Set_LastLineNumber(3);
             c.Set_VertScale(2);
             c.Set_HorizScale(6);
         },
         &classic_interface::PrintGraphics512, "4D" + kOperator + "0200" + "0300" + "02" + "06" + "02",
         nullptr},
        {"Draw with scaled graphics", nullptr, &classic_interface::Draw,
         "4D" + kOperator + "0200" + "0300" + "01" + "01" + "02", nullptr},
        {"DrawEx is Draw", nullptr, &classic_interface::DrawEx,
         "4D" + kOperator + "0200" + "0300" + "0101" + "02", nullptr},
        {"PrintLine swapped",
         [](classic_interface& c) {
             c.Set_SwapBytesMode(0);
             // Swapping reverses the bits within each byte: 01 becomes 80 and 03 becomes C0. The
             // two bytes are then filled up with 62 zero bytes to 64.
             c.Set_LineData("\x01\x03");
             // 65537 is 0x10001, and the field has two bytes, so 0100 is sent and the call is not
             // refused.
             c.Set_LineNumber(65537);
         },
         &classic_interface::PrintLine, "C5" + kOperator + "0100" + "02" + "80C0" + zeros(62), nullptr},
        {"PrintLine not swapped", [](classic_interface& c) { c.Set_SwapBytesMode(1); },
         &classic_interface::PrintLine, "C5" + kOperator + "0100" + "02" + "0103" + zeros(62), nullptr},
        {"PrintLine swapped by LineSwapBytes",
         [](classic_interface& c) {
             c.Set_SwapBytesMode(2);
             // Mode 2 with this flag set gives the same bytes as mode 0. LineData and LineNumber
             // still hold the values of the first PrintLine row.
             c.Set_LineSwapBytes(true);
         },
         &classic_interface::PrintLine, "C5" + kOperator + "0100" + "02" + "80C0" + zeros(62), nullptr},
    });
}

TEST_F(Graphics, InvalidInputsAreRefusedBeforeSending) {
    const auto load = [](std::int32_t type, std::int32_t length, std::int32_t first, std::int32_t count,
                         std::size_t data) {
        // Captures by value, since the closure runs in runRefusalCases after the arguments of load
        // are gone.
        return [=](classic_interface& c) {
            c.Set_GraphBufferType(type);
            c.Set_LineLength(length);
            c.Set_FirstLineNumber(first);
            c.Set_LineNumber(count);
            c.Set_LineData(std::string(data, '\0'));
        };
    };
    // Each load row breaks one rule, so the error can name only that property. The row of 1201
    // lines brings 1201 bytes at length 1, leaving only the count wrong; the short row has 19
    // bytes where 2 lines of 10 need 20.
    runRefusalCases({
        {"buffer type 2", load(2, 1, 1, 0, 0), &classic_interface::LoadGraphics512, "GraphBufferType"},
        {"65 bytes in buffer 1", load(1, 65, 1, 0, 0), &classic_interface::LoadGraphics512, "LineLength"},
        {"41 bytes in buffer 0", load(0, 41, 1, 0, 0), &classic_interface::LoadGraphics512, "LineLength"},
        {"line length 0", load(1, 0, 1, 0, 0), &classic_interface::LoadGraphics512, "LineLength"},
        {"first line 0", load(1, 1, 0, 0, 0), &classic_interface::LoadGraphics512, "FirstLineNumber"},
        {"first line 601 in buffer 1", load(1, 1, 601, 0, 0), &classic_interface::LoadGraphics512,
         "FirstLineNumber"},
        {"1201 lines in buffer 0", load(0, 1, 1, 1201, 1201), &classic_interface::LoadGraphics512,
         "LineNumber"},
        {"line data short", load(1, 10, 1, 2, 19), &classic_interface::LoadGraphics512, "LineData"},
        {"horizontal scale 7",
         [](classic_interface& c) {
             c.Set_FirstLineNumber(1);
             c.Set_HorizScale(7);
         },
         &classic_interface::PrintGraphics512, "HorizScale"},
        {"vertical scale 256",
         [](classic_interface& c) {
             // Replaces the 7 refused in the row before, so that VertScale is the property at
             // fault. The 256 then stays set, and the Draw row must still name LastLineNumber.
             c.Set_HorizScale(0);
             c.Set_VertScale(256);
         },
         &classic_interface::PrintGraphics512, "VertScale"},
        {"last line 65536", [](classic_interface& c) { c.Set_LastLineNumber(65536); },
         &classic_interface::Draw, "LastLineNumber"},
        {"swap mode 4", [](classic_interface& c) { c.Set_SwapBytesMode(4); }, &classic_interface::PrintLine,
         "SwapBytesMode"},
    });
}

TEST_F(Graphics, LoadedLinesArePrintedInOrder) {
    ci.Set_GraphBufferType(1);
    ci.Set_LineLength(2);
    ci.Set_FirstLineNumber(5);
    ci.Set_LineNumber(3);
    ci.Set_LineData(std::string("\x11\x22\x33\x44\x55\x66", 6));
    ASSERT_EQ(ci.LoadGraphics512(), 0) << ci.Get_ResultCodeDescription();
    ci.Set_LastLineNumber(7);
    // Counted after the load and just before Draw, so paperSince returns only what Draw printed.
    const std::int64_t before = paperCount(emulator);
    ASSERT_EQ(ci.Draw(), 0);
    const auto paper = paperSince(emulator, before);
    // Stops the test here on a wrong count, because the checks below index three entries.
    ASSERT_EQ(paper.size(), 3u);
    EXPECT_EQ(paper[0].at("line").as_string(), "1122");
    EXPECT_EQ(paper[1].at("line").as_string(), "3344");
    EXPECT_EQ(paper[2].at("line").as_string(), "5566");
}

class GraphicsWithoutScaling : public OpsTest {
protected:
    // The profile goes through the constructor because the emulator is a base member, built before
    // SetUp connects the driver.
    GraphicsWithoutScaling() : OpsTest({"--profile", R"({"params": {"flags": 114555489394778}})"}) {}
};

TEST_F(GraphicsWithoutScaling, DrawUsesTheExtendedBuffer) {
    ci.Set_FirstLineNumber(1);
    ci.Set_LastLineNumber(2);
    mark();
    ASSERT_EQ(ci.Draw(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"C3" + kOperator + "0100" + "0200" + "02"});
}

}  // namespace
}  // namespace tavrix::test
