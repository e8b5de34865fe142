// Barcodes end to end through the emulator. One-dimensional barcodes drawn by
// the library are rebuilt from the dot lines the emulator printed into a PBM
// picture and decoded by zbarimg: the independent proof that they scan.

#include <algorithm>

#include "test_print_support.h"

namespace tavrix::test {
namespace {

// The operator password 1 as the requests carry it: four bytes, lowest first, in hex. Password 30
// would read 1E000000.
const std::string kOperator = "01000000";
// A request that the command's own check refused: out of range, and the
// device, which never saw it, is not asked for its error text.
constexpr int kRefusedRequest = -9;

// 64 bytes are 512 dots, and the alignment check below uses 512 as the line width. The two must
// change together.
constexpr std::size_t kLineBytes = 64;  // the emulator's barcode line
// 8 bytes are 64 white dots on each side. A left-aligned barcode starts at dot 0, so without the
// margin its first bar would touch the edge of the picture and the decoder would have no quiet
// zone to find it by.
constexpr std::size_t kMarginBytes = 8;
constexpr std::size_t kMarginRows = 24;

// The last `count` dot rows the emulator printed, each as kLineBytes bytes
// with the leftmost dot in the most significant bit.
std::vector<std::vector<std::uint8_t>> lastDotRows(const Emulator& emulator, std::size_t count,
                                                   bool mirroredOnTheWire) {
    auto rows = emulator.dotRows();
    // Rows of earlier prints are still in the emulator's list, so only the tail belongs to the
    // barcode just printed. With fewer rows than asked for, all of them come back, which is why
    // the caller checks the size first.
    if (rows.size() > count)
        rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(count));
    // In swap mode the bytes arrived with their bits reversed. Reversing them again gives both
    // modes the same layout, so the extent and the picture need no second case.
    if (mirroredOnTheWire)
        for (auto& row : rows)
            for (auto& b : row)
                b = mirrored(b);
    return rows;
}

// A PBM picture of the rows with white margins all round.
std::string pbm(const std::vector<std::vector<std::uint8_t>>& rows) {
    // (64 + 2 * 8) * 8 = 640 dots. The width is a multiple of 8, so a picture row is exactly 80
    // bytes and needs no padding bits.
    const std::size_t width = (kLineBytes + 2 * kMarginBytes) * 8;
    // For 40 rows the header reads 640 by 88, because the 24 blank rows above and below count
    // towards the height.
    std::string out =
        "P4\n" + std::to_string(width) + " " + std::to_string(rows.size() + 2 * kMarginRows) + "\n";
    // In a binary PBM a set bit is black, so zero bytes make white paper.
    const std::string blank(width / 8, '\0');
    for (std::size_t i = 0; i < kMarginRows; ++i)
        out += blank;
    for (const auto& row : rows) {
        out += std::string(kMarginBytes, '\0');
        // The row must be exactly kLineBytes long. The format has no row separators, so a shorter
        // or longer row would shift everything after it.
        out.append(row.begin(), row.end());
        out += std::string(kMarginBytes, '\0');
    }
    for (std::size_t i = 0; i < kMarginRows; ++i)
        out += blank;
    return out;
}

// First and last set dot of a row (-1 when none).
std::pair<int, int> extent(const std::vector<std::uint8_t>& row) {
    int first = -1, last = -1;
    // Dot 10, for example, is in byte 1 and is reached by a shift of 5, since dots count from the
    // most significant bit down.
    for (std::size_t dot = 0; dot < row.size() * 8; ++dot)
        if ((row[dot / 8] >> (7 - dot % 8)) & 1) {
            // The first hit is kept and the last one is overwritten by each later hit, so one pass
            // finds both ends. A blank row leaves both at -1.
            if (first < 0)
                first = static_cast<int>(dot);
            last = static_cast<int>(dot);
        }
    return {first, last};
}

class Barcodes : public OpsTest {
protected:
    TempDir dir;
};

struct SymbologyCase {
    // The name only labels a failure. The type goes to the driver as it stands, and the decoded
    // text is kept apart from the data because the EAN symbologies add a check digit.
    const char* name;
    std::int32_t type;
    std::string data;
    std::string decoded;  // zbarimg's text
};

TEST_F(Barcodes, PrintedBarcodeLinesScanBackToTheirData) {
    ASSERT_TRUE(toolAvailable("zbarimg")) << "zbarimg (zbar-tools) is needed (scripts/setup)";
    // Type 5 covers both EAN forms, chosen by the number of digits: 12 give EAN-13 and 7 give
    // EAN-8. The check digit is added by the library. For 1234567 the weighted sum is 3 *
    // (1+3+5+7) + (2+4+6) = 60, so the digit is 0.
    const std::vector<SymbologyCase> symbologies = {
        {"Code 128", 0, "TAVRIX-25", "TAVRIX-25"},
        {"Code 128 B", 1, "Receipt 0042", "Receipt 0042"},
        {"Code 128, type 2", 2, "0123456789", "0123456789"},
        {"Code 39", 4, "TAVRIX25", "TAVRIX25"},
        {"EAN-13", 5, "590123412345", "5901234123457"},
        {"EAN-8", 5, "1234567", "12345670"},
    };
    // The counter runs on across symbologies. With three alignments per symbology the swap modes
    // go 0, 1, 0 for the first and 1, 0, 1 for the second, so each alignment meets both modes
    // without doubling the number of prints.
    int round = 0;
    for (const auto& s : symbologies) {
        for (const std::int32_t alignment : {0, 1, 2}) {
            // Both bit orders on the wire.
            const std::int32_t swapMode = round++ % 2;
            SCOPED_TRACE(std::string(s.name) + ", alignment " + std::to_string(alignment) + ", swap mode " +
                         std::to_string(swapMode));
            ci.Set_BarCode(s.data);
            ci.Set_BarcodeType(s.type);
            ci.Set_BarcodeAlignment(static_cast<classic_interface::TBarcodeAlignment>(alignment));
            ci.Set_BarWidth(2);
            ci.Set_LineNumber(40);
            // Text is switched off so that the barcode line is the only command sent and the last
            // 40 rows hold nothing but bars.
            ci.Set_PrintBarcodeText(0);
            ci.Set_SwapBytesMode(swapMode);
            mark();
            ASSERT_EQ(ci.PrintBarcodeLine(), 0) << ci.Get_ResultCodeDescription();
            // One command for all 40 rows: the device repeats the line itself.
            EXPECT_EQ(sentCodes(), std::vector<int>{0xC5});
            const auto rows = lastDotRows(emulator, 40, swapMode == 1);
            ASSERT_EQ(rows.size(), 40u);
            // Once the rows are known to be equal, measuring the first one is enough for the whole
            // barcode.
            for (const auto& row : rows)
                ASSERT_EQ(row, rows.front());

            const auto [first, last] = extent(rows.front());
            const int dots = last - first + 1;
            // Alignment 0 is centred, 1 left and 2 right. An EAN-13 has 95 modules, so at bar
            // width 2 it takes 190 dots and starts at dot 161, 0 or 322.
            const int expectedFirst = alignment == 0 ? (512 - dots) / 2 : alignment == 1 ? 0 : 512 - dots;
            EXPECT_EQ(first, expectedFirst);

            const std::string picture = dir.file("barcode.pbm");
            writeFile(picture, pbm(rows));
            // Raw output leaves out the symbology prefix, so what remains is the bare text.
            const CommandResult scan = runTool("zbarimg -q --raw '" + picture + "'");
            EXPECT_EQ(scan.status, 0);
            // The tool ends each symbol with a newline. Comparing the whole output therefore also
            // fails if it finds a second symbol in the picture.
            EXPECT_EQ(scan.output, s.decoded + "\n");
        }
    }
}

TEST_F(Barcodes, TextLinesGoAboveAndBelow) {
    ci.Set_BarCode("TAVRIX-25");
    ci.Set_BarcodeType(0);
    ci.Set_BarWidth(2);
    ci.Set_LineNumber(3);
    ci.Set_FontType(1);
    // This print runs under password 30 and leaves 30 as the operator number. The barcodes then go
    // out under password 1, so a barcode print that stored its operator would show up as 1 at the
    // end of the loop.
    ci.Set_Password(30);
    ASSERT_EQ(ci.PrintCliche(), 0);
    ci.Set_Password(1);
    // A line of font 1 holds 48 characters. The 9 characters leave 39 blanks, and the odd one goes
    // to the right: 19 + 9 + 20.
    const std::string centred = std::string(19, ' ') + "TAVRIX-25" + std::string(20, ' ');
    // Position 0 prints no text, 1 puts it below, 2 above and 3 on both sides. Each of the three
    // barcode lines is an entry of its own on the paper.
    const std::vector<std::pair<std::int32_t, std::vector<std::string>>> positions = {
        {0, {"dots", "dots", "dots"}},
        {1, {"dots", "dots", "dots", "text"}},
        {2, {"text", "dots", "dots", "dots"}},
        {3, {"text", "dots", "dots", "dots", "text"}},
    };
    for (const auto& [position, kinds] : positions) {
        SCOPED_TRACE(position);
        ci.Set_PrintBarcodeText(position);
        // Paper and requests pile up over the loop, so both starting points are taken anew before
        // each print.
        const std::int64_t before = paperCount(emulator);
        mark();
        ASSERT_EQ(ci.PrintBarcodeLine(), 0) << ci.Get_ResultCodeDescription();
        const auto paper = paperSince(emulator, before);
        std::vector<std::string> got;
        for (const auto& entry : paper) {
            got.emplace_back(entry.at("kind").as_string());
            if (got.back() == "text") {
                EXPECT_EQ(entry.at("text").as_string(), centred);
                EXPECT_EQ(entry.at("font").to_number<int>(), 1);
                EXPECT_EQ(entry.at("flags").to_number<int>(), 2);
            }
        }
        EXPECT_EQ(got, kinds);
        // The text line carries the barcode's text, padded to the command's field.
        for (const auto& request : sent()) {
            if (request.rfind("2F", 0) == 0) {
                // After the password come the flags, 02, and the font, 01. They are the same
                // values the paper entry reports.
                EXPECT_EQ(request, "2F" + kOperator + "0201" + hexOf(centred));
            }
        }
        // The operator number is not touched.
        EXPECT_EQ(ci.Get_OperatorNumber(), 30);
    }
}

struct BarcodeRefusal {
    const char* name;
    // Sets the input properties on the shared object just before the call.
    std::function<void(classic_interface&)> inputs;
    int code;
    std::string text;  // empty: not checked
};

TEST_F(Barcodes, BarcodeLinesThatCannotBeDrawnSendNothing) {
    // The defaults are valid values, so a case spells out only what makes it fail. Each property
    // is set every time, which keeps a bad value from leaking into the next case.
    const auto with = [](std::int32_t type, std::string data, std::int32_t width, std::int32_t position = 0,
                         std::int32_t font = 1, std::int32_t lines = 10) {
        // Captured by copy, because the returned function is called after the arguments of the
        // outer one are gone.
        return [=](classic_interface& c) {
            c.Set_BarcodeType(type);
            c.Set_BarCode(data);
            c.Set_BarWidth(width);
            c.Set_PrintBarcodeText(position);
            c.Set_FontType(font);
            c.Set_LineNumber(lines);
        };
    };
    // A value the driver checks itself gives -9, while data the encoder rejects gives -8. At scale
    // 6 an EAN-13 needs 95 * 6 = 570 dots, more than the 512 of the line. The huge scale would
    // overflow a 32-bit product, so it must be refused without wrapping round to a width that
    // fits. The right check digit for 123456789012 is 8, so the 13-digit number ending in 3 is
    // rejected.
    const std::vector<BarcodeRefusal> cases = {
        {"two-dimensional type", with(3, "A", 1), -9,
         core_texts::invalidProperty("BarcodeType: PrintBarcodeLine is only for 1D barcodes")},
        {"unknown type", with(6, "A", 1), -9, "unknown 1D barcode type"},
        {"scale 0", with(0, "A", 0), -9, "barcode scale <= 0"},
        {"negative scale", with(0, "A", -3), -9, "barcode scale <= 0"},
        {"wider than the line", with(5, "590123412345", 6), -9, "Barcode data does not fit in receipt width"},
        {"huge scale", with(0, "A", 0x7FFFFFFF), -9, "Barcode data does not fit in receipt width"},
        {"text position 4", with(0, "A", 1, 4), -9, core_texts::invalidProperty("BarcodeTextPosition")},
        {"unknown text font", with(0, "A", 1, 1, 9), -9, "unknown font"},
        {"text longer than the font's line", with(0, std::string(49, 'Q'), 1, 2), -9,
         "please split string before align"},
        // The repeat count of the line is 16 bits: a height outside them is refused, not cut.
        {"line count -1", with(0, "A", 1, 0, 1, -1), -9, core_texts::invalidProperty("LineNumber")},
        {"line count 65536", with(0, "A", 1, 0, 1, 65536), -9, core_texts::invalidProperty("LineNumber")},
        {"data the encoder refuses", with(5, "12AB", 1), -8, ""},
        {"wrong check digit", with(5, "1234567890123", 1), -8, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.inputs(ci);
        mark();
        EXPECT_EQ(ci.PrintBarcodeLine(), c.code);
        if (!c.text.empty()) {
            EXPECT_EQ(ci.Get_ResultCodeDescription(), c.text);
        }
        // This covers the text line too: the checks come before the first request, so a refused
        // barcode leaves no lone text on the paper.
        EXPECT_TRUE(sent().empty());
    }
    // Within the line at the largest scale that fits.
    with(5, "590123412345", 5)(ci);
    // 95 modules at scale 5 take 475 of the 512 dots.
    EXPECT_EQ(ci.PrintBarcodeLine(), 0) << ci.Get_ResultCodeDescription();
    // The largest line count goes out whole, as one line repeated 65535 times.
    with(0, "A", 1, 0, 1, 65535)(ci);
    mark();
    EXPECT_EQ(ci.PrintBarcodeLine(), 0) << ci.Get_ResultCodeDescription();
    const auto lines = sent();
    ASSERT_EQ(lines.size(), 1u);
    // The compared 14 characters are the command, the password and the two-byte repeat count. The
    // dot data after them is left out.
    EXPECT_EQ(lines[0].substr(0, 2 + 8 + 4), "C5" + kOperator + "FFFF");
}

TEST_F(Barcodes, NumericBarcodeTakesTwelveDigits) {
    // The number is read from the first 12 characters at most, so the thirteenth digit is dropped.
    // Leading blanks are skipped and reading stops at the first non-digit, which makes 42 of the
    // second case. Twelve nines are the largest value and still fit into the five bytes, which
    // hold up to 1099511627775.
    runOperationCases({
        {"13 digits", [](classic_interface& c) { c.Set_BarCode("1234567890123"); },
         &classic_interface::PrintBarCode, "C2" + kOperator + le(123456789012ULL, 5), nullptr},
        {"blanks and a tail", [](classic_interface& c) { c.Set_BarCode("  42abc"); },
         &classic_interface::PrintBarCode, "C2" + kOperator + le(42, 5), nullptr},
        {"twelve nines", [](classic_interface& c) { c.Set_BarCode("999999999999"); },
         &classic_interface::PrintBarCode, "C2" + kOperator + le(999999999999ULL, 5), nullptr},
    });
    // None of these gives a number that can be sent: three have no digits and one is negative.
    for (const char* text : {"abc", "", "-5", " "}) {
        SCOPED_TRACE(text);
        ci.Set_BarCode(text);
        mark();
        EXPECT_EQ(ci.PrintBarCode(), -8);
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(Barcodes, TwoDimensionalBarcodeFields) {
    // Builds the setter for one case. The five parameters get different values so that a swapped
    // pair would show in the request.
    const auto print = [](std::int32_t type, std::int32_t alignment, bool delayed) {
        return [=](classic_interface& c) {
            c.Set_BarcodeType(type);
            c.Set_BarcodeAlignment(static_cast<classic_interface::TBarcodeAlignment>(alignment));
            c.Set_DelayedPrint(delayed);
            c.Set_BarcodeDataLength(3);
            c.Set_BarcodeStartBlockNumber(0);
            c.Set_BarcodeParameter1(1);
            c.Set_BarcodeParameter2(2);
            c.Set_BarcodeParameter3(3);
            c.Set_BarcodeParameter4(4);
            c.Set_BarcodeParameter5(5);
            c.Set_BlockType(0);
            c.Set_BlockNumber(0);
            c.Set_BlockData({'a', 'b', 'c'});
        };
    };
    // The print request holds the type, the data length in two bytes, the start block, the five
    // parameters and the alignment. The alignment is translated on the way: 0 is sent as 01, 1 as
    // 00 and 2 as 02, and an unknown value such as 5 falls back to 01. Delayed printing sets bit
    // 0x40 in the type, so type 3 becomes 43.
    runOperationCases({
        {"upload", print(0, 0, false), &classic_interface::LoadBlockData, "DD" + kOperator + "0000616263",
         nullptr},
        {"centre", print(0, 0, false), &classic_interface::Print2DBarcode,
         "DE" + kOperator + "00" + "0300" + "00" + "0102030405" + "01", nullptr},
        {"left", print(1, 1, false), &classic_interface::Print2DBarcode,
         "DE" + kOperator + "01" + "0300" + "00" + "0102030405" + "00", nullptr},
        {"right", print(2, 2, false), &classic_interface::Print2DBarcode,
         "DE" + kOperator + "02" + "0300" + "00" + "0102030405" + "02", nullptr},
        {"unknown alignment, delayed", print(3, 5, true), &classic_interface::Print2DBarcode,
         "DE" + kOperator + "43" + "0300" + "00" + "0102030405" + "01", nullptr},
    });
    // The cases run in order on one object and keep each other's values, so each first repairs
    // what the case before it broke. The last field is the property the refusal must name.
    runRefusalCases({
        {"type 256", [](classic_interface& c) { c.Set_BarcodeType(256); }, &classic_interface::Print2DBarcode,
         "BarcodeType"},
        {"parameter 5 and 1 out of range, 5 first",
         [](classic_interface& c) {
             c.Set_BarcodeType(0);
             c.Set_BarcodeParameter1(-1);
             c.Set_BarcodeParameter5(300);
         },
         &classic_interface::Print2DBarcode, "BarcodeParameter5"},
        {"data length 65536",
         [](classic_interface& c) {
             c.Set_BarcodeParameter1(0);
             c.Set_BarcodeParameter5(0);
             c.Set_BarcodeDataLength(65536);
         },
         &classic_interface::Print2DBarcode, "BarcodeDataLength"},
        {"block number 256", [](classic_interface& c) { c.Set_BlockNumber(256); },
         &classic_interface::LoadBlockData, "BlockNumber"},
    });
    // The command refuses more than 64 bytes: nothing is sent.
    ci.Set_BlockNumber(0);
    ci.Set_BlockData(std::vector<std::uint8_t>(65, 1));
    mark();
    EXPECT_EQ(ci.LoadBlockData(), kRefusedRequest);
    EXPECT_TRUE(sentCodes().empty());
}

TEST_F(Barcodes, LoadAndPrintUploadsBlocksThenPrints) {
    std::string data;
    // 130 bytes make two full blocks of 64 and a last one of 2. The alphabet does not divide 64,
    // so the blocks begin with A, M and Y and an exchanged pair would be noticed.
    for (int i = 0; i < 130; ++i)
        data += static_cast<char>('A' + i % 26);
    ci.Set_BarCode(data);
    ci.Set_BlockNumber(0);
    ci.Set_BarcodeStartBlockNumber(0);
    ci.Set_BarcodeType(3);
    ci.Set_BarcodeAlignment(static_cast<classic_interface::TBarcodeAlignment>(0));
    // Deliberately not the real length. The request must carry 130, counted from the barcode,
    // while the property still reads 7 afterwards.
    ci.Set_BarcodeDataLength(7);
    const std::int64_t before = paperCount(emulator);
    mark();
    ASSERT_EQ(ci.LoadAndPrint2DBarcode(), 0) << ci.Get_ResultCodeDescription();
    // The blocks go up in ascending order from the block number, and the print request comes last
    // because it refers to data already in the device.
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "DD" + kOperator + "0000" + hexOf(data.substr(0, 64)),
                          "DD" + kOperator + "0001" + hexOf(data.substr(64, 64)),
                          "DD" + kOperator + "0002" + hexOf(data.substr(128)),
                          "DE" + kOperator + "03" + le(130, 2) + "00" + "0000000000" + "01",
                      }));
    EXPECT_EQ(ci.Get_BarcodeDataLength(), 7);
    const auto paper = paperSince(emulator, before);
    // The uploads leave nothing on the paper, so the print is the only entry.
    ASSERT_EQ(paper.size(), 1u);
    EXPECT_EQ(paper[0].at("kind").as_string(), "barcode2d");
    EXPECT_EQ(paper[0].at("data").as_string(), hexOf(data));

    // Block numbers from 128 on are refused by the command: nothing is sent.
    ci.Set_BarCode(std::string(100, 'x'));
    ci.Set_BlockNumber(200);
    mark();
    EXPECT_EQ(ci.LoadAndPrint2DBarcode(), kRefusedRequest);
    EXPECT_TRUE(sentCodes().empty());
    // Above 255 the operation refuses the block number itself.
    ci.Set_BlockNumber(256);
    EXPECT_EQ(ci.LoadAndPrint2DBarcode(), -9);
    // The name in this text starts with a small letter, unlike the property name that
    // LoadBlockData reports.
    EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::invalidProperty("blockNumber"));
    // The refused calls leave the length property alone as well.
    EXPECT_EQ(ci.Get_BarcodeDataLength(), 7);

    // An empty barcode uploads nothing and prints with a length of 0.
    ci.Set_BarCode("");
    ci.Set_BlockNumber(0);
    mark();
    ASSERT_EQ(ci.LoadAndPrint2DBarcode(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(),
              std::vector<std::string>{"DE" + kOperator + "03" + "0000" + "00" + "0000000000" + "01"});
}

}  // namespace
}  // namespace tavrix::test
