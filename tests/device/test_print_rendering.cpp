// The barcode item and renderer against a device with a 48-byte barcode line,
// and the QZG font reader.
#include <gtest/gtest.h>

#include "device/barcodes.h"
#include "device/qzg_font.h"
#include "device_test_support.h"
#include "wire/exceptions.h"

namespace tavrix::test {
namespace {

using barcodes::Barcode1D;
using barcodes::BarcodeRenderer;

// Gives the text of the exception the call throws, or "" when it returns normally, so comparing
// with a non-empty message also proves that something was thrown. An exception not derived from
// std::exception passes through and fails the test.
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The bits of the line of a rendered 0xC5 command, most significant first.
std::string dots(const BaseCommand& command) {
    const auto bytes = command.toBytes();
    // Code, password (4), repeat count (2), flags (1), then the line.
    std::string out;
    // Starts behind the 8 bytes of code and parameters. With a 48-byte line the result has 384
    // characters, and an index in it is a dot position counted from the left.
    for (std::size_t i = 8; i < bytes.size(); ++i)
        for (int bit = 7; bit >= 0; --bit)
            out += (bytes[i] >> bit) & 1 ? '1' : '0';
    return out;
}

class BarcodeRendering : public ::testing::Test {
protected:
    // The profile fixes the line at 48 bytes, that is 384 dots; the positions and the fitting
    // limit expected below are computed from that width.
    BarcodeRendering()
        : emulator(std::vector<std::string>{"--profile", R"({"params": {"maxDrawLineWidth": 48}})"}) {}
    void SetUp() override {
        device = connectedDevice(emulator);
        // A fatal failure in SetUp keeps the test body from running, so no test measures positions
        // on a line of another width. The check sits here because gtest's ASSERT macros cannot be
        // used in a constructor.
        ASSERT_EQ(device->deviceProperties().maxDrawLineWidth(), 48);
    }
    // Seven digits of type 5 give a 67-module symbol that begins and ends with a bar, so the first
    // and last set dots mark its edges. Reverse bytes is 1 because dots() takes the highest bit of
    // a byte as its leftmost dot.
    std::shared_ptr<Barcode1D> ean8(std::int32_t alignment = 0, std::int32_t position = 0) {
        auto item = std::make_shared<Barcode1D>();
        item->setType(5);
        item->setData({'1', '2', '3', '4', '5', '6', '7'});
        item->setScale(2);
        item->setAlignment(alignment);
        item->setTextPosition(position);
        item->setReverseBytes(1);
        return item;
    }
    // A new renderer per call keeps commands of an earlier rendering out of the result. The list
    // is moved out because its unique_ptr elements cannot be copied and the renderer ends with the
    // call.
    std::vector<std::unique_ptr<BaseCommand>> render(Barcode1D& item) {
        BarcodeRenderer renderer(device.get());
        item.accept(renderer);
        return std::move(renderer.commands());
    }

    // Declared before the device so that it is destroyed after it: the printer object goes away
    // while its emulator still exists.
    Emulator emulator;
    std::unique_ptr<ZelvanFiscalPrinter> device;
};

TEST_F(BarcodeRendering, ScaledSymbolIsPlacedByTheAlignment) {
    auto item = ean8();
    EXPECT_EQ(item->width(), 67u);
    EXPECT_EQ(item->bitmap().size(), 9u);
    // The padded bitmap is widened as a whole: 67 modules take 9 bytes, and 9 * 2 = 18, although
    // 134 dots alone would fit in 17. The width still counts the 134 real dots.
    EXPECT_EQ(item->scaledBitmap().size(), 18u);
    EXPECT_EQ(item->scaledWidth(), 134u);

    const auto centre = render(*item);
    ASSERT_EQ(centre.size(), 1u);
    EXPECT_EQ(centre[0]->code(), 0xC5);
    const std::string line = dots(*centre[0]);
    ASSERT_EQ(line.size(), 384u);
    // Centred, the symbol starts at (384 - 134) / 2 = 125 and its last bar ends 133 dots further,
    // at 258.
    EXPECT_EQ(line.find('1'), 125u);
    EXPECT_EQ(line.rfind('1'), 125u + 133u);

    item->setAlignment(2);
    const std::string right = dots(*render(*item)[0]);
    // Right alignment starts at 384 - 134 = 250, so the closing bar falls on the last dot of the
    // line. The same 134 dots must appear there as in the centred line.
    EXPECT_EQ(right.rfind('1'), 383u);
    EXPECT_EQ(right.substr(250), line.substr(125, 134));

    item->setAlignment(1);
    EXPECT_EQ(dots(*render(*item)[0]).find('1'), 0u);
    // An unknown alignment leaves the line empty.
    item->setAlignment(7);
    EXPECT_EQ(dots(*render(*item)[0]), std::string(384, '0'));
}

TEST_F(BarcodeRendering, EveryModuleIsWidenedToTheScale) {
    auto item = ean8();
    item->setScale(1);
    const auto plain = item->bitmap();
    item->setScale(3);
    const auto scaled = item->scaledBitmap();
    ASSERT_EQ(scaled.size(), plain.size() * 3);
    // Walks the padding bits of the last byte too, 72 bits for the 67 modules, so padding must be
    // widened like the modules.
    for (std::size_t i = 0; i < plain.size() * 8; ++i)
        for (std::size_t k = 0; k < 3; ++k) {
            // Module i covers dots 3i to 3i + 2. For i = 5 and k = 2 the dot is 17: byte 2, bit 6
            // of the scaled data, compared with byte 0, bit 2 of the plain data.
            const std::size_t at = 3 * i + k;
            EXPECT_EQ((scaled[at / 8] >> (7 - at % 8)) & 1, (plain[i / 8] >> (7 - i % 8)) & 1);
        }
}

TEST_F(BarcodeRendering, UnreversedLinesAreBitMirrored) {
    // Left alignment puts the first module in the top bit of the first line byte, which the check
    // on byte 8 relies on.
    auto item = ean8(1);
    const auto reversed = render(*item)[0]->toBytes();
    item->setReverseBytes(0);
    const auto mirrored = render(*item)[0]->toBytes();
    ASSERT_EQ(reversed.size(), mirrored.size());
    // The first module is a bar: 0x80 or more becomes an odd byte.
    EXPECT_GE(reversed[8], 0x80);
    for (std::size_t i = 8; i < reversed.size(); ++i) {
        // mirrorBytes works in place, so it gets a copy. The bits turn round inside a byte while
        // the bytes keep their places: 0xC0 becomes 0x03 at the same index.
        std::uint8_t b = reversed[i];
        barcodes::mirrorBytes(&b, 1);
        EXPECT_EQ(mirrored[i], b);
    }
}

TEST_F(BarcodeRendering, TextPositionsGiveTheCommandOrder) {
    // Position 1 puts a 0x2F command after the 0xC5 line, 2 puts it before, 3 does both and 0
    // leaves it out.
    const std::vector<std::pair<std::int32_t, std::vector<std::uint16_t>>> cases = {
        {0, {0xC5}}, {1, {0xC5, 0x2F}}, {2, {0x2F, 0xC5}}, {3, {0x2F, 0xC5, 0x2F}}};
    for (const auto& [position, codes] : cases) {
        auto item = ean8(0, position);
        std::vector<std::uint16_t> got;
        for (const auto& command : render(*item))
            got.push_back(command->code());
        EXPECT_EQ(got, codes) << position;
    }
}

TEST_F(BarcodeRendering, BatchSendsTheRenderedCommands) {
    auto item = ean8(0, 3);
    BarcodeRenderer renderer(device.get());
    // Taken after SetUp has connected, so that the requests of the connection are not counted
    // among those of the batch.
    const int before = emulator.lastSeq();
    device->runCommandBatch({item}, renderer);
    std::vector<int> codes;
    for (const auto& r : emulator.requests(-1, before))
        codes.push_back(r.code);
    EXPECT_EQ(codes, (std::vector<int>{0x2F, 0xC5, 0x2F}));
}

TEST_F(BarcodeRendering, Failures) {
    auto item = ean8();
    item->setType(3);
    // The setter accepts the unknown type; the error comes when the width is asked for. Scale 0
    // below is likewise refused at rendering, not when set.
    EXPECT_EQ(messageOf([&] { item->width(); }), "unknown 1D barcode type");
    item->setType(5);
    item->setScale(0);
    EXPECT_EQ(messageOf([&] { render(*item); }), "barcode scale <= 0");
    // 67 * 6 = 402 dots exceed the 384 of the line; scale 5 would need 335 and still fit.
    item->setScale(6);
    EXPECT_EQ(messageOf([&] { render(*item); }), "Barcode data does not fit in receipt width");
    // Puts back a scale that fits, leaving the letter in the data as the one thing to refuse.
    item->setScale(2);
    item->setData({'1', '2', 'x'});
    try {
        item->encode();
        ADD_FAILURE() << "EAN of letters encoded";
    } catch (const barcodes::BarcodeException& e) {
        EXPECT_EQ(e.code(), -9);
        EXPECT_NE(std::string(e.what()), "");
    }
    // New data is encoded afresh.
    item->setData({'5', '9', '0', '1', '2', '3', '4', '1', '2', '3', '4', '5'});
    // The same type 5 with 12 digits gives a 95-module symbol. A symbol kept from the earlier data
    // would still report 67, and the failed encode must not leave the item unusable.
    EXPECT_EQ(item->width(), 95u);
}

// --- QZG font files ---------------------------------------------------------------------

std::vector<std::uint8_t> header(std::uint8_t count, std::uint16_t width, std::uint16_t height) {
    // Nine bytes, with width and height least significant byte first: a width of 300 is stored as
    // 2C 01.
    return {'Q',
            'Z',
            'G',
            1,
            count,
            static_cast<std::uint8_t>(width),
            static_cast<std::uint8_t>(width >> 8),
            static_cast<std::uint8_t>(height),
            static_cast<std::uint8_t>(height >> 8)};
}

// Appends a character byte and its bitmap per glyph. Bitmap bytes are g * 16 + i, so 0x11 can only
// be byte 1 of glyph 1. The count in the header is not touched; callers pass matching numbers, or
// differing ones on purpose.
std::vector<std::uint8_t> withGlyphs(std::vector<std::uint8_t> head, std::size_t glyphs, std::size_t bytes) {
    for (std::size_t g = 0; g < glyphs; ++g) {
        head.push_back(static_cast<std::uint8_t>('a' + g));
        for (std::size_t i = 0; i < bytes; ++i)
            head.push_back(static_cast<std::uint8_t>(g * 16 + i));
    }
    return head;
}

TEST(QzgFontFile, GlyphsBecomeCommands) {
    const auto file = withGlyphs(header(2, 8, 2), 2, 2);
    // 9 header bytes plus 2 glyphs of 1 character byte and 2 bitmap bytes.
    ASSERT_EQ(file.size(), 15u);
    QzgFont font(file);
    ASSERT_TRUE(font.header());
    EXPECT_EQ(font.expectedSize(), 15u);
    const auto& commands = font.glyphCommands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0]->toBytes(), (std::vector<std::uint8_t>{0xFE, 0x03, 'a', 8, 0, 2, 0, 0x00, 0x01}));
    EXPECT_EQ(commands[1]->toBytes(), (std::vector<std::uint8_t>{0xFE, 0x03, 'b', 8, 0, 2, 0, 0x10, 0x11}));
    // Built once.
    const auto* first = commands[0].get();
    // Addresses are compared, since a list built a second time would be equal by value.
    EXPECT_EQ(&font.glyphCommands(), &commands);
    EXPECT_EQ(font.glyphCommands()[0].get(), first);
}

TEST(QzgFontFile, SizesAndRefusals) {
    // Rows are padded to whole bytes: 9 dots take 2 bytes, times 3 rows.
    EXPECT_EQ(QzgFont(header(1, 9, 3)).glyphBytes(), 6u);
    EXPECT_EQ(QzgFont(header(1, 0, 3)).glyphBytes(), 0u);
    {
        QzgFont font(withGlyphs(header(1, 0, 3), 1, 0));
        ASSERT_EQ(font.glyphCommands().size(), 1u);
        // A glyph of width 0 still gives a command: two code bytes, the character, width and
        // height, with no bitmap behind them.
        EXPECT_EQ(font.glyphCommands()[0]->toBytes().size(), 7u);
    }
    // A byte too many is ignored; a byte too few gives no glyph at all.
    auto longer = withGlyphs(header(2, 8, 2), 2, 2);
    longer.push_back(0);
    EXPECT_EQ(QzgFont(longer).glyphCommands().size(), 2u);
    auto shorter = withGlyphs(header(2, 8, 2), 2, 2);
    shorter.pop_back();
    EXPECT_TRUE(QzgFont(shorter).glyphCommands().empty());
    EXPECT_TRUE(QzgFont(header(0, 8, 2)).glyphCommands().empty());
    auto zeroMagic = withGlyphs(header(2, 8, 2), 2, 2);
    zeroMagic[2] = 0;
    EXPECT_FALSE(QzgFont(zeroMagic).header());
    EXPECT_TRUE(QzgFont(zeroMagic).glyphCommands().empty());
    auto eight = header(0, 8, 2);
    // Drops the high byte of the height, leaving a header one byte short.
    eight.pop_back();
    EXPECT_FALSE(QzgFont(eight).header());
    // The widest glyph: 8192 bytes per row, not cut to a byte.
    EXPECT_EQ(QzgFont(header(1, 65535, 2)).glyphBytes(), 2u * 8192u);
}

// How much of a file a font reads: never more than its header announces,
// and only the header when the file cannot hold the font.
TEST(QzgFontFile, BytesUsedAreBoundedByTheHeader) {
    const auto font = withGlyphs(header(2, 8, 2), 2, 2);  // 15 bytes
    auto badMagic = font;
    badMagic[0] = 'X';
    struct Case {
        const char* name;
        std::vector<std::uint8_t> head;
        // Size of the whole file, passed apart from the bytes at hand, so a huge file can be
        // tested with a few bytes in memory.
        std::uint64_t fileSize;
        std::uint64_t used;
    };
    // The 255-glyph case announces 9 + 255 * (1 + 8192 * 65535) = 136899993864 bytes, more than 32
    // bits hold, against a file of 1048576; so just the 9 header bytes count.
    const Case cases[] = {
        {"the font and gigabytes after it", font, std::uint64_t{1} << 40, 15},
        {"exactly the font", font, 15, 15},
        {"shorter than the header announces", font, 14, 9},
        {"a header announcing 255 glyphs of 65535 x 65535 dots", header(255, 65535, 65535), 1u << 20, 9},
        {"not a QZG header", badMagic, std::uint64_t{1} << 40, 9},
        {"shorter than a header", std::vector<std::uint8_t>(font.begin(), font.begin() + 5), 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QzgFont::bytesUsed(c.head.data(), c.head.size(), c.fileSize), c.used);
    }
    // The first bytes of a longer file give every glyph.
    EXPECT_EQ(QzgFont(font, std::uint64_t{1} << 40).glyphCommands().size(), 2u);
    // The header of a file too short for its glyphs gives none.
    EXPECT_TRUE(QzgFont(header(2, 8, 2), 14).glyphCommands().empty());
}

}  // namespace
}  // namespace tavrix::test
