// Custom fonts end to end through the emulator: QZG font files made by the
// test, single glyphs from properties, the font hash and the reset.

#include "test_print_support.h"

namespace tavrix::test {
namespace {

struct Glyph {
    std::uint8_t code;
    // Rows are packed one after another. Bitmaps can contain zero bytes, so literals need an
    // explicit length; without it "\xF0\x10\x0F\x00" would lose its last byte.
    std::string bitmap;
};

// A QZG file: magic, version, glyph count, width, height, then the glyphs.
std::string qzg(std::uint16_t width, std::uint16_t height, const std::vector<Glyph>& glyphs,
                int countOverride = -1) {
    std::string out = "QZG";
    out += '\x01';
    // A negative countOverride means the real number of glyphs; any other value lets the header
    // disagree with the content. The count takes one byte, so it can't express more than 255.
    out += static_cast<char>(countOverride >= 0 ? countOverride : static_cast<int>(glyphs.size()));
    // Sizes are stored low byte first: width 12 becomes 0C 00. With both sizes the header is 9
    // bytes long.
    out += static_cast<char>(width & 0xFF);
    out += static_cast<char>(width >> 8);
    out += static_cast<char>(height & 0xFF);
    out += static_cast<char>(height >> 8);
    for (const auto& g : glyphs) {
        // Each glyph is its code followed by the bare bitmap. Nothing here checks the bitmap
        // length against width and height, so the caller must keep them consistent.
        out += static_cast<char>(g.code);
        out += g.bitmap;
    }
    return out;
}

// 12 x 2 dots: two bytes per row.
const std::vector<Glyph> kGlyphs = {
    {0x41, std::string("\xF0\x10\x0F\x00", 4)},
    {0x42, std::string("\x80\x00\x01\x00", 4)},
    {0x30, std::string("\xFF\xF0\xFF\xF0", 4)},
};

// Builds the expected request as hex text, with code in one byte and both sizes in two. For the
// first glyph at 12 x 2 that is FE03, 41, 0C00, 0200, F0100F00.
std::string glyphRequest(const Glyph& g, std::uint16_t width, std::uint16_t height) {
    return "FE03" + le(g.code, 1) + le(width, 2) + le(height, 2) + hexOf(g.bitmap);
}

class Fonts : public OpsTest {
protected:
    std::string fontFile(const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        writeFile(path, bytes);
        return path;
    }
    // Gets the hash from the emulator's control channel, as a reference that doesn't pass through
    // the driver.
    std::string emulatorHash() const {
        return std::string(boost::json::parse(emulator.control(R"({"cmd": "font"})")).at("hash").as_string());
    }
    // GoogleTest creates a new fixture object for each test, so font files aren't shared between
    // tests.
    TempDir dir;
};

TEST_F(Fonts, GoodFontLoadsEveryGlyphInFileOrder) {
    ci.Set_FileName(fontFile("good.qzg", qzg(12, 2, kGlyphs)));
    mark();
    ASSERT_EQ(ci.LoadFont(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(),
              (std::vector<std::string>{glyphRequest(kGlyphs[0], 12, 2), glyphRequest(kGlyphs[1], 12, 2),
                                        glyphRequest(kGlyphs[2], 12, 2)}));
    // A byte too many at the end is ignored.
    ci.Set_FileName(fontFile("long.qzg", qzg(12, 2, kGlyphs) + "x"));
    mark();
    ASSERT_EQ(ci.LoadFont(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent().size(), 3u);
}

// One unusable file with the result code and the exact description that LoadFont must give for it.
struct FontRefusal {
    const char* name;
    std::string bytes;
    int code;
    std::string text;
};

TEST_F(Fonts, UnusableFontFilesSendNothing) {
    // The full file has 9 header bytes and three glyphs of 5 bytes, 24 in all; this one has 23.
    std::string shortFile = qzg(12, 2, kGlyphs);
    shortFile.pop_back();
    const std::string fileName = core_texts::invalidProperty("FileName");
    // A count of 4 would need 29 bytes where 24 exist, and eight bytes is one short of a header.
    // The empty file fails earlier, at the size query, hence its different code and text.
    const std::vector<FontRefusal> cases = {
        {"shorter than the header promises", shortFile, -9, fileName},
        {"header promises a glyph more", qzg(12, 2, kGlyphs, 4), -9, fileName},
        {"empty glyph list", qzg(12, 2, {}), -9, fileName},
        {"wrong magic", "QZX" + qzg(12, 2, kGlyphs).substr(3), -9, fileName},
        {"magic cut by a zero byte", std::string("QZ\0", 3) + qzg(12, 2, kGlyphs).substr(3), -9, fileName},
        {"eight bytes", qzg(12, 2, {}).substr(0, 8), -9, fileName},
        {"empty file", "", -8, "unable o get file size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ci.Set_FileName(fontFile("font.qzg", c.bytes));
        // Marking inside the loop limits sent() to the requests of the current case.
        mark();
        EXPECT_EQ(ci.LoadFont(), c.code);
        EXPECT_EQ(ci.Get_ResultCodeDescription(), c.text);
        EXPECT_TRUE(sent().empty());
    }
    // A missing file is reported just like an empty one.
    ci.Set_FileName(dir.file("missing.qzg"));
    EXPECT_EQ(ci.LoadFont(), -8);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), "unable o get file size");
}

TEST_F(Fonts, DeviceErrorStopsTheLoading) {
    // 254 is 0xFE, the first byte of the glyph request. The fault fires once, so a second glyph
    // would go through and be seen below if loading went on.
    ASSERT_TRUE(emulator.fault("error", R"("error": 51, "codes": [254], "count": 1)"));
    ci.Set_FileName(fontFile("good.qzg", qzg(12, 2, kGlyphs)));
    mark();
    EXPECT_EQ(ci.LoadFont(), 51);
    // The first glyph failed: no other glyph was sent.
    std::vector<std::string> glyphs;
    // Filtering by command keeps the check independent of other requests that may follow an error.
    for (const auto& request : sent()) {
        if (request.rfind("FE03", 0) == 0)
            glyphs.push_back(request);
    }
    EXPECT_EQ(glyphs, std::vector<std::string>{glyphRequest(kGlyphs[0], 12, 2)});
}

TEST_F(Fonts, SingleGlyphFromProperties) {
    ci.Set_SymbolCode(0x61);
    ci.Set_SymbolWidth(12);
    ci.Set_SymbolHeight(24);
    // 12 dots take two bytes per row, and 24 rows make 48 bytes.
    ci.Set_BlockData(std::vector<std::uint8_t>(48, 0x5A));
    mark();
    ASSERT_EQ(ci.LoadFontSymbol(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FE03" + std::string("61") + "0C00" + "1800" +
                                               hexOf(std::string(48, '\x5A'))});
    // 47 bytes: the command refuses itself (out of range) and is not sent.
    ci.Set_BlockData(std::vector<std::uint8_t>(47, 0x5A));
    mark();
    EXPECT_EQ(ci.LoadFontSymbol(), -9);
    for (const auto& request : sent())
        EXPECT_NE(request.substr(0, 4), "FE03");
    // The cases build on each other: each setup first restores the property the previous case
    // spoiled, so their order matters. 65536 is one more than two bytes hold, and 256 one more
    // than a single byte holds.
    runRefusalCases({
        {"height", [](classic_interface& c) { c.Set_SymbolHeight(65536); },
         &classic_interface::LoadFontSymbol, "SymbolHeight"},
        {"width",
         [](classic_interface& c) {
             c.Set_SymbolHeight(24);
             c.Set_SymbolWidth(-1);
         },
         &classic_interface::LoadFontSymbol, "SymbolWidth"},
        {"code",
         [](classic_interface& c) {
             c.Set_SymbolWidth(12);
             c.Set_SymbolCode(256);
         },
         &classic_interface::LoadFontSymbol, "SymbolCode"},
    });
}

TEST_F(Fonts, HashIsLowerCaseHexAndResetDropsTheGlyphs) {
    ci.Set_FileName(fontFile("good.qzg", qzg(12, 2, kGlyphs)));
    ASSERT_EQ(ci.LoadFont(), 0) << ci.Get_ResultCodeDescription();
    mark();
    ASSERT_EQ(ci.ReadFontHash(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FE0900000000"});
    EXPECT_EQ(ci.Get_FontHashHex(), emulatorHash());
    // An MD5 hash has 16 bytes, which makes 32 hex digits.
    EXPECT_EQ(ci.Get_FontHashHex().size(), 32u);

    // The same font again: the same text and no change notification.
    int changes = 0;
    // Registered after the first read, so that initial change isn't counted. Other property names
    // add 0.
    ci.setPropertyChangedCallback([&](const std::string& name) { changes += name == "FontHashHex"; });
    const std::string first = ci.Get_FontHashHex();
    ASSERT_EQ(ci.ReadFontHash(), 0);
    EXPECT_EQ(ci.Get_FontHashHex(), first);
    EXPECT_EQ(changes, 0);

    mark();
    ASSERT_EQ(ci.ResetFont(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FE0A00000000"});
    // The hash is read again after the reset to compare the device's new state.
    ASSERT_EQ(ci.ReadFontHash(), 0);
    // The MD5 of nothing: no glyph is left.
    EXPECT_EQ(ci.Get_FontHashHex(), "d41d8cd98f00b204e9800998ecf8427e");
    // The counter runs on from the check above: 0 after the repeated read, 1 once the hash
    // differs.
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace tavrix::test
