// Pictures made by ImageMagick at test time, loaded with LoadImage into the
// emulator's graphics buffer, and compared pixel row by pixel row with the
// source picture thresholded here.

#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "foundations/messages.h"
#include "test_print_support.h"

namespace tavrix::test {
namespace {

const std::string kOperator = "01000000";

// A source picture: grey (one value per pixel) or RGB.
struct Source {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool grey = false;
    std::vector<std::uint8_t> values;

    bool dark(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = static_cast<std::size_t>(y) * width + x;
        if (grey)
            return values[i] < 128;
        return (values[3 * i] + values[3 * i + 1] + values[3 * i + 2]) / 3 < 128;
    }
    std::string netpbm() const {
        std::string out =
            (grey ? "P5\n" : "P6\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        out.append(values.begin(), values.end());
        return out;
    }
};

// Pixels from a small palette, values near the threshold included
// (128, 128, 127 is dark; 128, 128, 128 light).
Source paletteSource(std::uint32_t width, std::uint32_t height, bool grey, std::uint32_t seed) {
    static const std::uint8_t rgb[][3] = {{0, 0, 0},       {255, 255, 255}, {128, 128, 127},
                                          {128, 128, 128}, {200, 30, 90},   {10, 250, 120}};
    static const std::uint8_t levels[] = {0, 255, 127, 128, 60, 200};
    Source s{width, height, grey, {}};
    std::uint32_t state = seed;
    for (std::uint32_t i = 0; i < width * height; ++i) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t pick = (state >> 16) % 6;
        if (grey)
            s.values.push_back(levels[pick]);
        else
            s.values.insert(s.values.end(), rgb[pick], rgb[pick] + 3);
    }
    return s;
}

// Black and white blocks of 8 x 8 pixels: lossy coding keeps them far from
// the threshold.
Source blockSource(std::uint32_t width, std::uint32_t height) {
    Source s{width, height, false, {}};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t v = ((x / 8 + 2 * (y / 8)) % 3 == 0) ? 0 : 255;
            s.values.insert(s.values.end(), {v, v, v});
        }
    return s;
}

std::string invalidPicture(const std::string& detail) {
    return getLocalizedMessage(MI_InvalidBmpFile, getMessageLanguage(), detail);
}

// Collects what the process writes on its standard error (descriptor 2)
// from construction to text().
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        if (file_ != nullptr) {
            saved_ = ::dup(2);
            ::dup2(::fileno(file_), 2);
        }
    }
    ~StderrCapture() {
        restore();
        if (file_ != nullptr)
            std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() {
        restore();
        std::string out;
        if (file_ == nullptr)
            return "(no capture file)";
        std::rewind(file_);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            out.append(buffer, n);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }

    std::FILE* file_;
    int saved_ = -1;
};

// Bytes of the heap in use (all arenas, mapped blocks included).
std::size_t heapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::string le16(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string le32(std::uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// A BMP file header and 40-byte info header followed by `body` (palette and
// pixels); the file size field tells the true size.
std::string bmpFile(std::uint32_t width, std::uint32_t height, std::uint32_t bits, std::uint32_t colours,
                    std::uint32_t offset, const std::string& body) {
    const auto size = static_cast<std::uint32_t>(54 + body.size());
    return "BM" + le32(size) + le32(0) + le32(offset) + le32(40) + le32(width) + le32(height) + le16(1) +
           le16(bits) + le32(0) + le32(0) + le32(2835) + le32(2835) + le32(colours) + le32(0) + body;
}

// The bytes of a file with a little-endian value written at `at`.
std::string patchedLe(std::string bytes, std::size_t at, std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

class Pictures : public OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        ASSERT_TRUE(toolAvailable("convert")) << "ImageMagick's convert is needed (scripts/setup)";
    }

    // Writes the source and converts it with the given options into `name`.
    std::string make(const Source& source, const std::string& name, const std::string& options = "",
                     const Source* alpha = nullptr) {
        const std::string src = dir.file(name + ".src." + (source.grey ? "pgm" : "ppm"));
        writeFile(src, source.netpbm());
        std::string line = "convert '" + src + "'";
        if (alpha) {
            const std::string mask = dir.file(name + ".alpha.pgm");
            writeFile(mask, alpha->netpbm());
            line += " '" + mask + "' -alpha off -compose CopyOpacity -composite";
        }
        const std::string out = dir.file(name);
        EXPECT_EQ(runTool(line + " " + options + " '" + out + "'").status, 0) << line;
        return out;
    }

    // The loaded lines from `first` on hold the thresholded source at `offset`.
    void expectLoaded(const Source& source, std::int32_t first, std::uint32_t offset, const char* buffer,
                      std::size_t lineBytes) {
        const auto lines = graphicsLines(emulator, buffer);
        for (std::uint32_t y = 0; y < source.height; ++y) {
            SCOPED_TRACE(y);
            const auto* line = lines.if_contains(std::to_string(first + static_cast<std::int32_t>(y)));
            ASSERT_NE(line, nullptr);
            const auto bytes = hexBytes(std::string(line->as_string()));
            ASSERT_EQ(bytes.size(), lineBytes);
            std::string want, got;
            for (std::uint32_t dot = 0; dot < lineBytes * 8; ++dot) {
                const bool inPicture = dot >= offset && dot < offset + source.width;
                want += inPicture && source.dark(dot - offset, y) ? '#' : '.';
                // The leftmost dot of a byte is its least significant bit.
                got += (bytes[dot / 8] >> (dot % 8)) & 1 ? '#' : '.';
            }
            EXPECT_EQ(got, want);
        }
    }

    // Writes `bytes` into the test directory as `name`; its path.
    std::string bytesFile(const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        writeFile(path, bytes);
        return path;
    }

    // LoadImage refuses the file with 9 naming it, sends nothing and leaves
    // LastLineNumber as it was.
    void expectRefused(const std::string& path) {
        ci.Set_FileName(path);
        ci.Set_FirstLineNumber(1);
        ci.Set_LastLineNumber(77);
        mark();
        EXPECT_EQ(ci.LoadImage(), 9);
        EXPECT_EQ(ci.Get_ResultCodeDescription(), invalidPicture(path));
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(ci.Get_LastLineNumber(), 77);
    }

    TempDir dir;
};

struct PictureCase {
    const char* name;
    Source source;
    std::string file;
    std::string options;
    bool center;
    std::int32_t first;
    std::optional<Source> alpha = std::nullopt;
};

TEST_F(Pictures, LoadedLinesMatchTheThresholdedSource) {
    const std::vector<PictureCase> cases = {
        {"png rgb, centred", paletteSource(100, 7, false, 1), "rgb.png", "", true, 10},
        {"png rgb 16 bits", paletteSource(37, 5, false, 2), "rgb16.png",
         "-depth 16 -define png:bit-depth=16 -define png:color-type=2", false, 1},
        {"png grey", paletteSource(50, 4, true, 3), "grey.png", "-define png:color-type=0", false, 20},
        {"png grey with alpha", paletteSource(41, 6, true, 4), "grey-alpha.png", "-define png:color-type=4",
         true, 30, paletteSource(41, 6, true, 5)},
        {"jpeg", blockSource(64, 24), "blocks.jpg", "-quality 100", false, 40},
        {"bmp", paletteSource(30, 9, false, 6), "rgb.bmp", "", true, 100},
        {"bmp, upper-case extension", paletteSource(512, 3, false, 7), "WIDE.BMP", "", false, 200},
        {"one line", paletteSource(8, 1, false, 8), "one.png", "", false, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = make(c.source, c.file, c.options, c.alpha ? &*c.alpha : nullptr);
        if (c.alpha) {
            // The file is really grey with alpha (PNG colour type 4).
            ASSERT_EQ(static_cast<unsigned char>(readFile(path).at(25)), 4);
        }
        ci.Set_FileName(path);
        ci.Set_CenterImage(c.center);
        ci.Set_FirstLineNumber(c.first);
        mark();
        ASSERT_EQ(ci.LoadImage(), 0) << ci.Get_ResultCodeDescription();
        EXPECT_EQ(ci.Get_LastLineNumber(), c.first + static_cast<std::int32_t>(c.source.height) - 1);
        // Three lines per 0x4E, then the short status.
        const auto requests = sent();
        const std::size_t batches = (c.source.height + 2) / 3;
        ASSERT_EQ(requests.size(), batches + 1);
        for (std::size_t b = 0; b < batches; ++b) {
            const std::uint32_t count =
                std::min<std::uint32_t>(3, c.source.height - 3 * static_cast<std::uint32_t>(b));
            EXPECT_EQ(requests[b].substr(0, 22), "4E" + kOperator + "40" +
                                                     le(static_cast<std::uint64_t>(c.first) + 3 * b, 2) +
                                                     le(count, 2) + "01");
            EXPECT_EQ(requests[b].size(), 22 + 2 * 64 * count);
        }
        EXPECT_EQ(requests.back(), "10" + kOperator);
        const std::uint32_t offset = c.center ? (512 - c.source.width) / 2 : 0;
        expectLoaded(c.source, c.first, offset, "graphics512", 64);
    }
}

TEST_F(Pictures, PicturesThatCannotBeLoadedSendNothing) {
    const std::string wide = make(paletteSource(513, 2, false, 9), "wide.png");
    const std::string gif = make(paletteSource(8, 2, false, 10), "real.gif");
    const std::string tall = make(paletteSource(8, 5, false, 11), "tall.png");
    const std::string noExtension = dir.file("picture");
    writeFile(noExtension, readFile(tall));
    // Pictures whose headers announce 60000 x 60000 pixels: refused before
    // their pixels would be allocated.
    const auto patched = [&](const std::string& from, const std::string& name, std::size_t at, bool bigEndian,
                             std::size_t width) {
        std::string bytes = readFile(from);
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t shift = 8 * (bigEndian ? width - 1 - i : i);
            bytes[at + i] = static_cast<char>((60000u >> shift) & 0xFF);
            bytes[at + width + i] = static_cast<char>((60000u >> shift) & 0xFF);
        }
        const std::string path = dir.file(name);
        writeFile(path, bytes);
        return path;
    };
    const std::string hugePng = patched(tall, "huge.png", 16, true, 4);
    const std::string hugeBmp =
        patched(make(paletteSource(8, 2, false, 13), "small.bmp"), "huge.bmp", 18, false, 4);
    const std::string smallJpeg = make(blockSource(16, 8), "small.jpg");
    const std::string jpegBytes = readFile(smallJpeg);
    const std::size_t frame = jpegBytes.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    const std::string hugeJpeg = patched(smallJpeg, "huge.jpg", frame + 5, true, 2);
    const std::string tooLarge = invalidPicture("too large 60000x60000, max 512x950");

    struct Refusal {
        const char* name;
        std::string path;
        std::int32_t first;
        int code;
        std::string text;  // empty: not checked
    };
    const std::vector<Refusal> cases = {
        {"wider than the paper", wide, 1, 9, invalidPicture("too large 513x2, max 512x950")},
        {"a picture of an extension not allowed", gif, 1, 9, invalidPicture(gif)},
        {"no extension", noExtension, 1, 9, invalidPicture(noExtension)},
        {"not enough lines left", tall, 947, 9,
         invalidPicture("not enough space in printer buffer for image, 3 lines does not fit")},
        {"missing file", dir.file("missing.png"), 1, 9, invalidPicture(dir.file("missing.png"))},
        {"huge png", hugePng, 1, 9, tooLarge},
        {"huge bmp", hugeBmp, 1, 9, tooLarge},
        {"huge jpeg", hugeJpeg, 1, 9, tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ci.Set_FileName(c.path);
        ci.Set_FirstLineNumber(c.first);
        ci.Set_LastLineNumber(77);
        mark();
        EXPECT_EQ(ci.LoadImage(), c.code);
        if (!c.text.empty()) {
            EXPECT_EQ(ci.Get_ResultCodeDescription(), c.text);
        }
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(ci.Get_LastLineNumber(), 77);
    }
    // A run-length coded BMP is a picture the in-process decoder does not
    // read; it is never handed to an external converter, so it fails.
    const std::string rle =
        make(paletteSource(8, 2, false, 12), "rle.bmp", "-colors 16 -type Palette -compress RLE");
    const std::string rleBmp3 = dir.file("rle3.bmp");
    ASSERT_EQ(
        runTool("convert '" + rle + "' -colors 16 -type Palette -compress RLE 'BMP3:" + rleBmp3 + "'").status,
        0);
    ASSERT_EQ(static_cast<unsigned char>(readFile(rleBmp3).at(30)), 1);  // BI_RLE8
    ci.Set_FileName(rleBmp3);
    ci.Set_FirstLineNumber(1);
    mark();
    EXPECT_EQ(ci.LoadImage(), 9);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), invalidPicture(rleBmp3));
    EXPECT_TRUE(sent().empty());

    // Files that are not pictures fail in the decoder, whatever their name.
    for (const char* name : {"text.png", "text.jpg", "text.bmp", "empty.png"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        writeFile(path, std::string(name) == "empty.png" ? "" : "this is not a picture at all\n");
        ci.Set_FileName(path);
        ci.Set_FirstLineNumber(1);
        mark();
        EXPECT_EQ(ci.LoadImage(), 9);
        EXPECT_EQ(ci.Get_ResultCodeDescription(), invalidPicture(path));
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(Pictures, FilesThatAreNotRegularFilesAreRefusedAtOnce) {
    const std::string folder = dir.file("folder.png");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    // No writer ever opens the FIFO: opening it for reading the usual way
    // would wait forever.
    const std::string fifo = dir.file("fifo.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir.file("socket.jpg");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::vector<std::string> zeros;
    for (const char* name : {"zero.png", "zero.jpg", "zero.bmp"}) {
        zeros.push_back(dir.file(name));
        std::filesystem::create_symlink("/dev/zero", zeros.back());
    }
    const std::string loop = dir.file("loop.png");
    std::filesystem::create_symlink(dir.file("loop2.png"), loop);
    std::filesystem::create_symlink(loop, dir.file("loop2.png"));

    struct Case {
        const char* name;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"a directory", folder},         {"a FIFO without a writer", fifo},
        {"a socket", socketPath},        {"/dev/zero as png", zeros[0]},
        {"/dev/zero as jpeg", zeros[1]}, {"/dev/zero as bmp", zeros[2]},
        {"a symlink loop", loop},        {"a missing file", dir.file("missing.jpg")},
    };
    StderrCapture stderrText;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(c.path);
    }
    EXPECT_EQ(stderrText.text(), "");
    ::close(listener);
}

TEST_F(Pictures, PicturesThatAreNotWholeAreRefused) {
    const std::string png = readFile(make(paletteSource(100, 60, false, 14), "good.png"));
    const std::string jpeg = readFile(make(paletteSource(64, 48, false, 19), "good.jpg", "-quality 90"));
    // 200 x 100 pixels of 24 bits: 60,138 bytes with ImageMagick's header.
    const std::string bmp = readFile(make(paletteSource(200, 100, false, 15), "good.bmp"));
    Source white{64, 32, false, std::vector<std::uint8_t>(64 * 32 * 3, 255)};
    const std::string whiteBmp = readFile(make(white, "white.bmp"));
    const std::string smallBmp = readFile(make(paletteSource(8, 2, false, 16), "small.bmp"));
    ASSERT_GT(png.size(), 1000u);
    ASSERT_GT(jpeg.size(), 1000u);
    ASSERT_GT(bmp.size(), 2000u);
    ASSERT_GT(whiteBmp.size(), 1000u);
    ASSERT_EQ(smallBmp.substr(28, 2), le16(24));

    struct Case {
        const char* name;
        std::string file;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"png cut in its image data", "cut.png", png.substr(0, png.size() / 2)},
        {"png cut after its header", "header.png", png.substr(0, 40)},
        {"png without its end chunk", "no-end.png", png.substr(0, png.size() - 12)},
        {"jpeg cut in its scan", "cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3)},
        {"jpeg cut in its header", "header.jpg", jpeg.substr(0, 20)},
        {"jpeg without its end marker", "no-end.jpg", jpeg.substr(0, jpeg.size() - 2)},
        {"bmp cut to 2,000 bytes", "cut.bmp", bmp.substr(0, 2000)},
        {"white bmp cut to 1,000 bytes", "white-cut.bmp", whiteBmp.substr(0, 1000)},
        {"bmp cut in its header", "header.bmp", bmp.substr(0, 30)},
        {"bmp announcing 0x3FFFFFFF palette colours", "palette.bmp",
         bmpFile(8, 2, 8, 0x3FFFFFFF, 54 + 48, std::string(64, '\0'))},
        {"bmp palette larger than 8 bits allow", "palette257.bmp",
         bmpFile(8, 2, 8, 257, 54 + 4 * 257, std::string(4 * 257 + 16, '\0'))},
        {"bmp pixel data offset past the end", "offset.bmp", patchedLe(smallBmp, 10, 100000, 4)},
        {"bmp of 2 bits per pixel", "bits2.bmp", patchedLe(smallBmp, 28, 2, 2)},
        {"bmp of 7 bits per pixel", "bits7.bmp", patchedLe(smallBmp, 28, 7, 2)},
        {"bmp of 64 bits per pixel", "bits64.bmp", patchedLe(smallBmp, 28, 64, 2)},
        {"bmp with JPEG compression", "compressed.bmp", patchedLe(smallBmp, 30, 4, 4)},
        {"empty png", "empty.png", ""},
        {"empty jpeg", "empty.jpg", ""},
        {"empty bmp", "empty.bmp", ""},
        {"a png named jpeg", "png.jpg", png},
        {"a jpeg named bmp", "jpeg.bmp", jpeg},
        {"a bmp named png", "bmp.png", bmp},
    };
    StderrCapture stderrText;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(bytesFile(c.file, c.bytes));
    }
    EXPECT_EQ(stderrText.text(), "");

    // The untouched pictures load.
    for (const auto& [name, bytes] : std::vector<std::pair<const char*, std::string>>{
             {"whole.png", png}, {"whole.jpg", jpeg}, {"whole.bmp", bmp}, {"whole-small.bmp", smallBmp}}) {
        SCOPED_TRACE(name);
        ci.Set_FileName(bytesFile(name, bytes));
        ci.Set_FirstLineNumber(1);
        EXPECT_EQ(ci.LoadImage(), 0) << ci.Get_ResultCodeDescription();
    }
}

TEST_F(Pictures, BadPicturesLeaveNoMemoryBehind) {
    // Pictures cut in their pixel data, after the decoder has taken room for
    // every row of a large picture.
    const std::string png = readFile(make(paletteSource(320, 900, false, 17), "tall.png"));
    const std::string jpeg = readFile(make(blockSource(320, 900), "tall.jpg", "-quality 90"));
    const std::string bmp = readFile(make(paletteSource(320, 900, false, 18), "tall.bmp"));
    const std::vector<std::string> bad = {bytesFile("cut.png", png.substr(0, png.size() / 2)),
                                          bytesFile("cut.jpg", jpeg.substr(0, jpeg.size() / 2)),
                                          bytesFile("cut.bmp", bmp.substr(0, bmp.size() / 2))};
    const auto load = [&](const std::string& path) {
        ci.Set_FileName(path);
        ci.Set_FirstLineNumber(1);
        return ci.LoadImage();
    };
    StderrCapture stderrText;
    for (const auto& path : bad)
        load(path);
    const std::size_t before = heapInUse();
    mark();
    std::size_t refused = 0;
    for (int round = 0; round < 50; ++round) {
        for (const auto& path : bad)
            refused += load(path) == 9 ? 1 : 0;
    }
    const std::size_t after = heapInUse();
    EXPECT_EQ(refused, 50 * bad.size());
    EXPECT_TRUE(sent().empty());
    // One leaked set of rows of the PNG alone is over a megabyte.
    EXPECT_LT(after, before + 4 * 1024 * 1024) << before << " bytes in use before, " << after << " after";
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    EXPECT_EQ(stderrText.text(), "");
}

// A device without scaled 512 graphics: 320-dot lines through 0xC4.
class PlainGraphicsDevice : public OpsTest {
protected:
    PlainGraphicsDevice() : OpsTest({"--profile", R"({"params": {"flags": 114555489394778}})"}) {}
    TempDir dir;
};

TEST_F(PlainGraphicsDevice, ThreeLinesPerLoadGraphicsExCommand) {
    ASSERT_TRUE(toolAvailable("convert"));
    Source black{10, 7, false, std::vector<std::uint8_t>(10 * 7 * 3, 0)};
    const std::string src = dir.file("black.ppm");
    writeFile(src, black.netpbm());
    const std::string path = dir.file("black.bmp");
    ASSERT_EQ(runTool("convert '" + src + "' '" + path + "'").status, 0);
    ci.Set_FileName(path);
    ci.Set_CenterImage(false);
    // Below the first graphics line (1): raised to it.
    ci.Set_FirstLineNumber(0);
    mark();
    ASSERT_EQ(ci.LoadImage(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_FirstLineNumber(), 1);
    EXPECT_EQ(ci.Get_LastLineNumber(), 7);
    const std::string line = "FF03" + zeros(38);
    EXPECT_EQ(sent(), (std::vector<std::string>{"C4" + kOperator + "0100" + line + line + line,
                                                "C4" + kOperator + "0400" + line + line + line,
                                                "C4" + kOperator + "0700" + line, "10" + kOperator}));
    const auto lines = graphicsLines(emulator, "graphics_ex");
    for (int n = 1; n <= 7; ++n)
        EXPECT_EQ(lines.at(std::to_string(n)).as_string(), line);

    // 321 dots is wider than the 320 of the line.
    Source wide{321, 1, true, std::vector<std::uint8_t>(321, 0)};
    const std::string wideSrc = dir.file("wide.pgm");
    writeFile(wideSrc, wide.netpbm());
    const std::string widePath = dir.file("wide.png");
    ASSERT_EQ(runTool("convert '" + wideSrc + "' '" + widePath + "'").status, 0);
    ci.Set_FileName(widePath);
    mark();
    EXPECT_EQ(ci.LoadImage(), 9);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), invalidPicture("too large 321x1, max 320x1200"));
    EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace tavrix::test
