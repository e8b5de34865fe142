// Pictures made by ImageMagick at test time, loaded with LoadImage into the
// emulator's graphics buffer, and compared pixel row by pixel row with the
// source picture thresholded here.

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <jpeglib.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "device/picture_decoders.h"
#include "foundations/host_file.h"
#include "foundations/messages.h"
#include "support/watchdog.h"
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

// Grey pixels of black and white only (a picture of one bit per pixel).
Source bilevelSource(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Source s{width, height, true, {}};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            s.values.push_back((x * x + y * seed) % 3 == 0 ? 0 : 255);
    return s;
}

// Greys of every level 0 to 255, 127 and 128 among them.
Source greyStepSource(std::uint32_t width, std::uint32_t height) {
    Source s{width, height, true, {}};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            s.values.push_back(static_cast<std::uint8_t>((x * 7 + y * 61) % 256));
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

// Blocks of 8 x 8 pixels in dark and light colours, far from the threshold
// on every channel mean (lossy coding and colour conversions keep them).
Source colourBlockSource(std::uint32_t width, std::uint32_t height) {
    // Black and dark grey are black ink alone in CMYK.
    static const std::uint8_t colours[][3] = {{200, 30, 0},    {255, 230, 120}, {0, 0, 0},
                                              {140, 255, 255}, {60, 60, 60},    {20, 20, 140}};
    Source s{width, height, false, {}};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto* c = colours[(x / 8 + 3 * (y / 8)) % 6];
            s.values.insert(s.values.end(), c, c + 3);
        }
    return s;
}

// A JPEG of `source`'s size written with libjpeg: `components` samples a
// pixel in `space`, each row filled by `fill`, after `configure` has set what
// differs from libjpeg's defaults.
std::string writeJpeg(const Source& source, int components, J_COLOR_SPACE space,
                      const std::function<void(jpeg_compress_struct&)>& configure,
                      const std::function<void(std::uint32_t, JSAMPLE*)>& fill) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = source.width;
    info.image_height = source.height;
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    configure(info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(std::size_t{source.width} * static_cast<std::size_t>(components));
    while (info.next_scanline < info.image_height) {
        fill(info.next_scanline, row.data());
        JSAMPROW rows = row.data();
        jpeg_write_scanlines(&info, &rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

// A JPEG of plain CMYK: with Adobe's marker (no colour transform) as image
// editors write it, inverted samples (255 is no ink); without the marker,
// plain ones (0 is no ink).
std::string cmykJpeg(const Source& source, bool adobe = true) {
    const auto configure = [&](jpeg_compress_struct& info) {
        jpeg_set_colorspace(&info, JCS_CMYK);
        info.write_Adobe_marker = adobe ? TRUE : FALSE;
        jpeg_set_quality(&info, 95, TRUE);
    };
    const unsigned flip = adobe ? 0 : 255;
    return writeJpeg(source, 4, JCS_CMYK, configure, [&](std::uint32_t y, JSAMPLE* row) {
        for (std::uint32_t x = 0; x < source.width; ++x) {
            const std::uint8_t* rgb = &source.values[3 * (std::size_t{y} * source.width + x)];
            // The black ink leaves the brightest channel; the colour inks the rest.
            const unsigned light = std::max({rgb[0], rgb[1], rgb[2]});
            for (int c = 0; c < 3; ++c)
                row[4 * x + c] = static_cast<JSAMPLE>((light == 0 ? 255 : rgb[c] * 255 / light) ^ flip);
            row[4 * x + 3] = static_cast<JSAMPLE>(light ^ flip);
        }
    });
}

// A progressive JPEG of 8-bit RGB whose scans bring every coefficient in
// one pass: the DC of all components, then all AC of each component in turn,
// without successive approximation.
std::string onePassProgressiveJpeg(const Source& source) {
    static const jpeg_scan_info scans[] = {
        {3, {0, 1, 2, 0}, 0, 0, 0, 0},
        {1, {0, 0, 0, 0}, 1, 63, 0, 0},
        {1, {1, 0, 0, 0}, 1, 63, 0, 0},
        {1, {2, 0, 0, 0}, 1, 63, 0, 0},
    };
    const auto configure = [](jpeg_compress_struct& info) {
        jpeg_set_quality(&info, 90, TRUE);
        info.scan_info = scans;
        info.num_scans = 4;
    };
    return writeJpeg(source, 3, JCS_RGB, configure, [&](std::uint32_t y, JSAMPLE* row) {
        std::memcpy(row, &source.values[3 * std::size_t{y} * source.width], 3 * std::size_t{source.width});
    });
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
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Writes a file of `size` bytes at `path` that holds `pieces` at their
// offsets and is a hole elsewhere. The reason when the file system holds
// no such file, or not sparse; empty when it is written.
std::string writeSparse(const std::string& path, std::uint64_t size,
                        const std::vector<std::pair<std::uint64_t, std::string>>& pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        ADD_FAILURE() << path << " cannot be made: " << std::strerror(errno);
        return "no file";
    }
    std::string why;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        why = "the temporary file system holds no file of " + std::to_string(size) +
              " bytes: " + std::strerror(errno);
    for (const auto& [at, bytes] : pieces) {
        if (why.empty()) {
            EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                      static_cast<ssize_t>(bytes.size()))
                << std::strerror(errno);
        }
    }
    struct stat info {};
    if (why.empty() && (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_blocks) * 512 >
                                                       (std::uint64_t{64} << 20) + 4096 * pieces.size()))
        why = "the temporary file system does not keep a file of " + std::to_string(size) + " bytes sparse";
    ::close(fd);
    return why;
}

// A BMP file header and 40-byte info header followed by `body` (palette and
// pixels); the file size field tells the true size. Compression 3: bit
// fields (their masks first in `body`).
std::string bmpFile(std::uint32_t width, std::uint32_t height, std::uint32_t bits, std::uint32_t colours,
                    std::uint32_t offset, const std::string& body, std::uint32_t compression = 0) {
    const auto size = static_cast<std::uint32_t>(54 + body.size());
    return "BM" + le32(size) + le32(0) + le32(offset) + le32(40) + le32(width) + le32(height) + le16(1) +
           le16(bits) + le32(compression) + le32(0) + le32(2835) + le32(2835) + le32(colours) + le32(0) +
           body;
}

// The pixel rows of a BMP, padded to 4 bytes, bottom-up (or top-down): each
// pixel's value from `pixel`, `bits` wide, the leftmost pixel of a byte in
// its high bits.
std::string bmpRows(std::uint32_t width, std::uint32_t height, std::uint32_t bits, bool topDown,
                    const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& pixel) {
    const std::size_t rowBytes = (std::size_t{width} * bits + 31) / 32 * 4;
    std::string out;
    for (std::uint32_t i = 0; i < height; ++i) {
        const std::uint32_t y = topDown ? i : height - 1 - i;
        std::string row(rowBytes, '\0');
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t v = pixel(x, y);
            if (bits < 8) {
                const std::size_t bit = std::size_t{x} * bits;
                row[bit / 8] = static_cast<char>(row[bit / 8] | v << (8 - bits - bit % 8));
            } else {
                for (std::uint32_t b = 0; b < bits / 8; ++b)
                    row[x * (bits / 8) + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
            }
        }
        out += row;
    }
    return out;
}

// A BMP palette: blue, green, red and a reserved byte a colour.
std::string bmpPalette(const std::vector<std::array<std::uint8_t, 3>>& rgb) {
    std::string out;
    for (const auto& c : rgb)
        out += std::string{static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0]), '\0'};
    return out;
}

// A 24-bit BMP of `rgb(x, y)`.
std::string bmp24(std::uint32_t width, std::uint32_t height,
                  const std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)>& rgb) {
    return bmpFile(width, height, 24, 0, 54,
                   bmpRows(width, height, 24, false, [&](std::uint32_t x, std::uint32_t y) {
                       const auto c = rgb(x, y);
                       return std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
                   }));
}

// A top-down copy of a bottom-up BMP made by bmpFile: negative height, rows
// in the other order.
std::string topDownOf(const std::string& bmp, std::uint32_t rowBytes) {
    const std::uint32_t offset = static_cast<unsigned char>(bmp[10]) | static_cast<unsigned char>(bmp[11])
                                                                           << 8;
    const std::uint32_t height = static_cast<unsigned char>(bmp[22]) | static_cast<unsigned char>(bmp[23])
                                                                           << 8;
    std::string out = bmp.substr(0, offset);
    for (std::uint32_t i = height; i-- > 0;)
        out += bmp.substr(offset + std::size_t{i} * rowBytes, rowBytes);
    const auto negative = static_cast<std::uint32_t>(-static_cast<std::int32_t>(height));
    for (int b = 0; b < 4; ++b)
        out[22 + b] = static_cast<char>((negative >> (8 * b)) & 0xFF);
    return out;
}

// A PNG of 8-bit RGB rows whose zlib stream carries `zeroBytes` bytes and
// `zeroMiB` MiB of zeros after the last row (the rows' data ends, the
// stream does not), the MiB made of one flushed block of zeros repeated.
// Interlaced: the rows in Adam7's seven passes, the last pass last.
std::string pngWithZeroTail(const Source& source, std::uint32_t zeroMiB, std::uint32_t zeroBytes = 0,
                            bool interlaced = false) {
    const auto chunk = [&](const char* type, const std::string& data) {
        const std::string typed = type + data;
        const auto crc =
            ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
        return be32(static_cast<std::uint32_t>(data.size())) + typed + be32(static_cast<std::uint32_t>(crc));
    };
    // Each pass: its first column and row, then the steps between them.
    using Pass = std::array<std::uint32_t, 4>;
    const std::vector<Pass> passes =
        interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                   : std::vector<Pass>{{0, 0, 1, 1}};
    std::string raw;
    for (const Pass& pass : passes) {
        // A pass without pixels has no rows.
        if (pass[0] >= source.width)
            continue;
        for (std::uint32_t y = pass[1]; y < source.height; y += pass[3]) {
            raw += '\0';  // filter type: none
            for (std::uint32_t x = pass[0]; x < source.width; x += pass[2]) {
                const auto pixel = source.values.begin() + 3 * (std::size_t{y} * source.width + x);
                raw.append(pixel, pixel + 3);
            }
        }
    }
    raw.append(zeroBytes, '\0');
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    std::string stream;
    const auto deflateAll = [&](std::string input) {
        std::string out(deflateBound(&z, static_cast<uLong>(input.size())) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(input.data());
        z.avail_in = static_cast<uInt>(input.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    stream = deflateAll(raw);
    const std::string mib(1 << 20, '\0');
    const std::string zeroBlock = deflateAll(mib);
    deflateEnd(&z);
    auto adler = ::adler32(1, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()));
    const auto mibAdler =
        ::adler32(1, reinterpret_cast<const Bytef*>(mib.data()), static_cast<uInt>(mib.size()));
    for (std::uint32_t i = 0; i < zeroMiB; ++i) {
        stream += zeroBlock;
        adler = ::adler32_combine(adler, mibAdler, static_cast<z_off_t>(mib.size()));
    }
    // The last block: stored, empty; then the checksum.
    stream += std::string{'\x01', '\x00', '\x00', '\xFF', '\xFF'} + be32(static_cast<std::uint32_t>(adler));
    const std::string header =
        be32(source.width) + be32(source.height) + std::string{8, 2, 0, 0, interlaced ? '\1' : '\0'};
    return "\x89PNG\r\n\x1A\n" + chunk("IHDR", header) + chunk("IDAT", stream) + chunk("IEND", "");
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
                     const Source* alpha = nullptr, const std::string& format = "") {
        const std::string src = dir.file(name + ".src." + (source.grey ? "pgm" : "ppm"));
        writeFile(src, source.netpbm());
        std::string line = "convert '" + src + "'";
        if (alpha) {
            const std::string mask = dir.file(name + ".alpha.pgm");
            writeFile(mask, alpha->netpbm());
            line += " '" + mask + "' -alpha off -compose CopyOpacity -composite";
        }
        const std::string out = dir.file(name);
        EXPECT_EQ(runTool(line + " " + options + " '" + format + out + "'").status, 0) << line;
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

    // What LoadImage sends for the file, loaded from line 1 at the left; it
    // must load.
    std::vector<std::string> sentFor(const std::string& path) {
        ci.Set_FileName(path);
        ci.Set_CenterImage(false);
        ci.Set_FirstLineNumber(1);
        mark();
        EXPECT_EQ(ci.LoadImage(), 0) << path << ": " << ci.Get_ResultCodeDescription();
        return sent();
    }

    // The file sends the bytes its clean twin sends, and the twin has dark dots.
    void expectLikeTwin(const std::string& twin, const std::string& variant) {
        const auto want = sentFor(twin);
        ASSERT_GT(want.size(), 1u);
        EXPECT_NE(want[0].find_first_not_of('0', 22), std::string::npos) << "the twin prints no dot";
        EXPECT_EQ(sentFor(variant), want);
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
    // A BMP: the size of its info header and its bits per pixel (0: not checked).
    std::uint32_t bmpHeader = 0;
    std::uint32_t bmpBits = 0;
};

TEST_F(Pictures, LoadedLinesMatchTheThresholdedSource) {
    const std::vector<PictureCase> cases = {
        {"png rgb, centred", paletteSource(100, 7, false, 1), "rgb.png", "", true, 10},
        {"png rgb 16 bits", paletteSource(37, 5, false, 2), "rgb16.png",
         "-depth 16 -define png:bit-depth=16 -define png:color-type=2", false, 1},
        {"png grey", paletteSource(50, 4, true, 3), "grey.png", "-define png:color-type=0", false, 20},
        {"png grey with alpha", paletteSource(41, 6, true, 4), "grey-alpha.png", "-define png:color-type=4",
         true, 30, paletteSource(41, 6, true, 5)},
        {"png interlaced", paletteSource(45, 13, false, 24), "interlaced.png", "-interlace PNG", false, 50},
        {"png of a palette", paletteSource(33, 5, false, 25), "palette.png", "-type Palette", true, 70},
        {"jpeg", blockSource(64, 24), "blocks.jpg", "-quality 100", false, 40},
        {"bmp", paletteSource(30, 9, false, 6), "rgb.bmp", "", true, 100},
        {"bmp, upper-case extension", paletteSource(512, 3, false, 7), "WIDE.BMP", "", false, 200},
        {"one line", paletteSource(8, 1, false, 8), "one.png", "", false, 300},
        // Rows of 5 bytes padded to 8, the leftmost pixel in a byte's high bit.
        {"1-bit bmp 33 dots wide", bilevelSource(33, 5, 1), "mono.bmp", "-type bilevel", false, 400,
         std::nullopt, 108, 1},
        // ImageMagick's paletted BMPs: the palette after a 124-byte header.
        {"1-bit bmp of a palette", bilevelSource(35, 4, 2), "mono-palette.bmp", "-type palette", true, 410,
         std::nullopt, 124, 1},
        {"8-bit bmp of a palette", greyStepSource(40, 7), "palette8.bmp", "-type palette -compress none",
         false, 420, std::nullopt, 124, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = make(c.source, c.file, c.options, c.alpha ? &*c.alpha : nullptr);
        if (c.options == "-interlace PNG") {
            ASSERT_EQ(readFile(path).at(28), 1);  // Adam7
        }
        if (c.options == "-type Palette") {
            ASSERT_EQ(readFile(path).at(25), 3);  // colour type: palette
        }
        if (c.alpha) {
            // The file is really grey with alpha (PNG colour type 4).
            ASSERT_EQ(static_cast<unsigned char>(readFile(path).at(25)), 4);
        }
        if (c.bmpHeader != 0) {
            const std::string bytes = readFile(path);
            ASSERT_EQ(bytes.substr(14, 4), le32(c.bmpHeader));
            ASSERT_EQ(bytes.substr(28, 2), le16(c.bmpBits));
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
    const std::string progressive =
        readFile(make(paletteSource(64, 48, false, 19), "progressive.jpg", "-quality 90 -interlace Plane"));
    const std::vector<std::array<std::uint8_t, 3>> two = {{200, 30, 0}, {255, 230, 120}};
    const auto pastPalette = [](std::uint32_t x, std::uint32_t) { return x == 4 ? 2u : x % 2; };
    const std::string odd4 =
        bmpFile(9, 4, 4, 16, 54 + 64,
                bmpPalette(std::vector<std::array<std::uint8_t, 3>>(16, two[1])) +
                    bmpRows(9, 4, 4, false, [](auto x, auto y) { return (x + y) % 16; }));
    ASSERT_EQ(odd4.size(), 54u + 64 + 4 * 8);
    // Every coefficient in one pass: before the last scan the third
    // component has none of its AC coefficients.
    const std::string onePass = onePassProgressiveJpeg(paletteSource(64, 48, false, 27));
    ASSERT_NE(onePass.find("\xFF\xC2"), std::string::npos);  // progressive
    // A 16-bit BMP that declares bit fields after a 40-byte header without
    // room for them, two bytes short of its rows from either place.
    const std::string noMasks = bmpFile(9, 2, 16, 0, 54, std::string(2 * 20 - 2, '\0'), 3);
    // An OS/2 BMP: a 12-byte header, 16-bit sizes (33 x 6) at bytes 18 and 20.
    const std::string os2 = readFile(make(paletteSource(33, 6, false, 28), "os2.bmp", "", nullptr, "BMP2:"));
    ASSERT_EQ(os2.substr(14, 4), le32(12));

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
        {"jpeg missing the last bytes of its scan", "short-scan.jpg",
         jpeg.substr(0, jpeg.size() - 5) + "\xFF\xD9"},
        {"jpeg cut in its last bytes", "cut-end.jpg", jpeg.substr(0, jpeg.size() - 4)},
        {"progressive jpeg cut before its last scan", "progressive-scans.jpg",
         progressive.substr(0, progressive.rfind("\xFF\xDA"))},
        {"progressive jpeg cut in its last scan", "progressive-cut.jpg",
         progressive.substr(0, (progressive.rfind("\xFF\xDA") + progressive.size()) / 2)},
        {"bmp cut to 2,000 bytes", "cut.bmp", bmp.substr(0, 2000)},
        {"white bmp cut to 1,000 bytes", "white-cut.bmp", whiteBmp.substr(0, 1000)},
        {"bmp cut in its header", "header.bmp", bmp.substr(0, 30)},
        {"bmp announcing 0x3FFFFFFF palette colours", "palette.bmp",
         bmpFile(8, 2, 8, 0x3FFFFFFF, 54 + 48, std::string(64, '\0'))},
        {"bmp palette larger than 8 bits allow", "palette257.bmp",
         bmpFile(8, 2, 8, 257, 54 + 4 * 257, std::string(4 * 257 + 16, '\0'))},
        {"bmp pixel data offset past the end", "offset.bmp", patchedLe(smallBmp, 10, 100000, 4)},
        {"8-bit bmp with an index past its 2-colour palette", "index8.bmp",
         bmpFile(9, 2, 8, 2, 54 + 8, bmpPalette(two) + bmpRows(9, 2, 8, false, pastPalette))},
        {"4-bit bmp with an index past its 2-colour palette", "index4.bmp",
         bmpFile(9, 2, 4, 2, 54 + 8, bmpPalette(two) + bmpRows(9, 2, 4, false, pastPalette))},
        {"1-bit bmp of one colour with index 1", "index1.bmp",
         bmpFile(
             9, 2, 1, 1, 54 + 4,
             bmpPalette({two[0]}) + bmpRows(9, 2, 1, false, [](auto x, auto) { return x == 4 ? 1u : 0u; }))},
        // 9 dots of 4 bits take 5 bytes a row, 8 with the padding.
        {"4-bit bmp of odd width short of half its rows", "odd4.bmp", odd4.substr(0, odd4.size() - 16)},
        // The pixels begin where a palette of 3 bytes a colour would end.
        {"bmp palette cut short by its pixels", "short-palette.bmp",
         bmpFile(8, 2, 8, 256, 54 + 3 * 256, std::string(3 * 256 + 16, '\0'))},
        {"bmp of 2 bits per pixel", "bits2.bmp", patchedLe(smallBmp, 28, 2, 2)},
        {"bmp of 7 bits per pixel", "bits7.bmp", patchedLe(smallBmp, 28, 7, 2)},
        {"bmp of 64 bits per pixel", "bits64.bmp", patchedLe(smallBmp, 28, 64, 2)},
        {"bmp with JPEG compression", "compressed.bmp", patchedLe(smallBmp, 30, 4, 4)},
        {"24-bit bmp with bit fields", "fields24.bmp", patchedLe(smallBmp, 30, 3, 4)},
        // Room for masks, palette and rows, whichever way it were read.
        {"8-bit bmp with bit fields", "fields8.bmp",
         bmpFile(9, 2, 8, 2, 54 + 12 + 8,
                 le32(0xF800) + le32(0x07E0) + le32(0x001F) + bmpPalette(two) +
                     bmpRows(9, 2, 8, false, [](auto x, auto) { return x % 2; }),
                 3)},
        {"16-bit bmp whose rows fit nowhere", "no-masks-cut.bmp", noMasks},
        {"os/2 bmp", "os2.bmp", os2},
        {"one-pass progressive jpeg cut before its last scan", "one-pass-cut.jpg",
         onePass.substr(0, onePass.rfind("\xFF\xDA"))},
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
    for (const auto& [name, bytes] :
         std::vector<std::pair<const char*, std::string>>{{"whole.png", png},
                                                          {"whole.jpg", jpeg},
                                                          {"whole-progressive.jpg", progressive},
                                                          {"whole.bmp", bmp},
                                                          {"whole-small.bmp", smallBmp},
                                                          {"whole-odd4.bmp", odd4},
                                                          {"whole-one-pass.jpg", onePass}}) {
        SCOPED_TRACE(name);
        ci.Set_FileName(bytesFile(name, bytes));
        ci.Set_FirstLineNumber(1);
        EXPECT_EQ(ci.LoadImage(), 0) << ci.Get_ResultCodeDescription();
    }
    // The same stream without its tail of zeros prints its picture.
    const Source tailless = paletteSource(40, 10, false, 21);
    ci.Set_FileName(bytesFile("no-tail.png", pngWithZeroTail(tailless, 0)));
    ci.Set_CenterImage(false);
    ci.Set_FirstLineNumber(5);
    ASSERT_EQ(ci.LoadImage(), 0) << ci.Get_ResultCodeDescription();
    expectLoaded(tailless, 5, 0, "graphics512", 64);
}

// Pictures that libjpeg warns about or that the decoders once misread, each
// beside a clean twin of the same picture: both send the same bytes.
TEST_F(Pictures, PicturesPrintTheDotsOfTheirCleanTwins) {
    using Rgb = std::array<std::uint8_t, 3>;
    struct Twins {
        const char* name;
        std::string twin;     // path of the clean picture
        std::string variant;  // path of the picture that must print like it
    };
    std::vector<Twins> cases;

    // JPEG: the warnings that leave the picture whole.
    const Source blocks = colourBlockSource(64, 48);
    const std::string cleanJpeg = make(blocks, "clean.jpg", "-quality 90");
    const std::string jpeg = readFile(cleanJpeg);
    ASSERT_EQ(jpeg.substr(6, 5), std::string("JFIF\0", 5));
    const std::size_t dqt = jpeg.find("\xFF\xDB");
    ASSERT_NE(dqt, std::string::npos);
    ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    std::string jfif201 = jpeg;
    jfif201[11] = 2;
    jfif201[12] = 1;
    const std::string progressive = make(blocks, "progressive.jpg", "-quality 90 -interlace Plane");
    const std::string progressiveBytes = readFile(progressive);
    cases.push_back({"jpeg with 2 extraneous bytes before a DQT marker", cleanJpeg,
                     bytesFile("dqt.jpg", jpeg.substr(0, dqt) + "\x12\x34" + jpeg.substr(dqt))});
    cases.push_back(
        {"jpeg with 47 extraneous bytes before its end marker", cleanJpeg,
         bytesFile("eoi.jpg", jpeg.substr(0, jpeg.size() - 2) + std::string(47, '\x20') + "\xFF\xD9")});
    cases.push_back(
        {"jpeg without its end marker", cleanJpeg, bytesFile("no-end.jpg", jpeg.substr(0, jpeg.size() - 2))});
    cases.push_back({"jpeg of JFIF revision 2.01", cleanJpeg, bytesFile("jfif201.jpg", jfif201)});
    cases.push_back(
        {"progressive jpeg without its end marker", progressive,
         bytesFile("progressive-no-end.jpg", progressiveBytes.substr(0, progressiveBytes.size() - 2))});

    // JPEG of four components, as image editors write them.
    const std::string ycck = make(blocks, "ycck.jpg", "-colorspace CMYK -quality 90");
    const std::string ycckBytes = readFile(ycck);
    const std::size_t adobe = ycckBytes.find("Adobe");
    ASSERT_NE(adobe, std::string::npos);
    EXPECT_EQ(ycckBytes[adobe + 11], 2);  // transform: YCCK
    cases.push_back({"YCCK jpeg", cleanJpeg, ycck});
    const std::string cmyk = bytesFile("cmyk.jpg", cmykJpeg(blocks));
    const std::string cmykBytes = readFile(cmyk);
    ASSERT_NE(cmykBytes.find("Adobe"), std::string::npos);
    EXPECT_EQ(cmykBytes[cmykBytes.find("Adobe") + 11], 0);  // transform: none (CMYK)
    cases.push_back({"CMYK jpeg", cleanJpeg, cmyk});
    const std::string plainCmyk = bytesFile("cmyk-plain.jpg", cmykJpeg(blocks, false));
    ASSERT_EQ(readFile(plainCmyk).find("Adobe"), std::string::npos);
    cases.push_back({"CMYK jpeg without Adobe's marker", cleanJpeg, plainCmyk});

    // PNG: whatever the compressed stream holds after the last row.
    const Source tailed = paletteSource(40, 10, false, 21);
    const std::string tailless = bytesFile("no-tail.png", pngWithZeroTail(tailed, 0));
    cases.push_back({"png with one byte of image data past its last row", tailless,
                     bytesFile("one-byte-tail.png", pngWithZeroTail(tailed, 0, 1))});
    cases.push_back({"png whose compressed stream goes on for a GiB of zeros", tailless,
                     bytesFile("zero-tail.png", pngWithZeroTail(tailed, 1024))});

    // BMP with short palettes: the palette's colours, as at 24 bits.
    const std::uint32_t w = 37;
    const std::uint32_t h = 9;
    const std::vector<Rgb> two = {{200, 30, 0}, {255, 230, 120}};
    const auto twoIndex = [](std::uint32_t x, std::uint32_t y) { return (x * 7 + y * 3) % 5 % 2; };
    const std::string twoTwin =
        bytesFile("two24.bmp", bmp24(w, h, [&](auto x, auto y) { return two[twoIndex(x, y)]; }));
    cases.push_back({"8-bit bmp of a 2-colour palette", twoTwin,
                     bytesFile("two8.bmp", bmpFile(w, h, 8, 2, 54 + 8,
                                                   bmpPalette(two) + bmpRows(w, h, 8, false, twoIndex)))});
    cases.push_back({"4-bit bmp of a 2-colour palette", twoTwin,
                     bytesFile("two4.bmp", bmpFile(w, h, 4, 2, 54 + 8,
                                                   bmpPalette(two) + bmpRows(w, h, 4, false, twoIndex)))});
    // The pixel data offset points into the palette: the pixels follow it.
    cases.push_back(
        {"8-bit bmp whose offset points into its palette", twoTwin,
         bytesFile("two8-offset.bmp",
                   bmpFile(w, h, 8, 2, 54 + 4, bmpPalette(two) + bmpRows(w, h, 8, false, twoIndex)))});
    std::vector<Rgb> many;
    for (unsigned i = 0; i < 256; ++i)
        many.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i / 2),
                        static_cast<std::uint8_t>(i * 37 % 256)});
    const auto manyIndex = [](std::uint32_t x, std::uint32_t y) { return (x * 13 + y * 29) % 256; };
    cases.push_back(
        {"8-bit bmp of a full palette",
         bytesFile("many24.bmp", bmp24(w, h, [&](auto x, auto y) { return many[manyIndex(x, y)]; })),
         bytesFile("many8.bmp",
                   bmpFile(w, h, 8, 0, 54 + 1024, bmpPalette(many) + bmpRows(w, h, 8, false, manyIndex)))});
    std::vector<Rgb> sixteen;
    for (unsigned i = 0; i < 16; ++i)
        sixteen.push_back({static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(i * 8),
                           static_cast<std::uint8_t>(255 - i * 9)});
    const auto sixteenIndex = [](std::uint32_t x, std::uint32_t y) { return (x * 5 + y) % 16; };
    cases.push_back(
        {"4-bit bmp of odd width",
         bytesFile("sixteen24.bmp", bmp24(w, h, [&](auto x, auto y) { return sixteen[sixteenIndex(x, y)]; })),
         bytesFile("sixteen4.bmp", bmpFile(w, h, 4, 16, 54 + 64,
                                           bmpPalette(sixteen) + bmpRows(w, h, 4, false, sixteenIndex)))});

    // 16-bit BMP: without bit fields X1R5G5B5, with them as the masks say.
    // Greys of 5 bits around the threshold (15 of 31 is below it, 16 above).
    const auto level = [](std::uint32_t x, std::uint32_t y) { return 10 + (x + 2 * y) % 12; };
    const auto five = [](unsigned v) { return static_cast<std::uint8_t>((v * 255 + 15) / 31); };
    const std::string greyTwin =
        bytesFile("greys24.bmp", bmp24(w, h, [&](auto x, auto y) {
                      return Rgb{five(level(x, y)), five(level(x, y)), five(level(x, y))};
                  }));
    const auto x1r5g5b5 = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t l = level(x, y);
        return l << 10 | l << 5 | l;
    };
    const std::string rows555 = bmpRows(w, h, 16, false, x1r5g5b5);
    cases.push_back({"16-bit bmp, greys of 5 bits", greyTwin,
                     bytesFile("greys16.bmp", bmpFile(w, h, 16, 0, 54, rows555))});
    cases.push_back(
        {"16-bit bmp with bit fields of 5-5-5", greyTwin,
         bytesFile("greys16-fields.bmp",
                   bmpFile(w, h, 16, 0, 66, le32(0x7C00) + le32(0x03E0) + le32(0x001F) + rows555, 3))});
    // 5-6-5 pixels: each field scaled to 0..255, so that exact colours print
    // as at 24 bits. Blocks of black, white, pure red, green and blue, and
    // greys on both sides of the threshold (of 5 bits 12 and 13 below it,
    // 18 and 20 above; 6-bit green twice that). 0, 138, 247 is 0, 34, 30 in
    // 5-6-5, whose rounded scale gives 0 + 138 + 247 = 385, light, and a
    // truncated one 0 + 137 + 246 = 383, dark.
    const std::vector<Rgb> exact = {{0, 0, 0},       {255, 255, 255}, {255, 0, 0},     {0, 255, 0},
                                    {0, 0, 255},     {99, 97, 99},    {107, 105, 107}, {148, 146, 148},
                                    {165, 162, 165}, {82, 81, 82},    {0, 138, 247}};
    const auto exactIndex = [&](std::uint32_t x, std::uint32_t y) { return (x / 4 + y) % exact.size(); };
    const std::string exactTwin =
        bytesFile("exact24.bmp", bmp24(w, h, [&](auto x, auto y) { return exact[exactIndex(x, y)]; }));
    const auto r5g6b5 = [&](std::uint32_t x, std::uint32_t y) {
        const Rgb c = exact[exactIndex(x, y)];
        return std::uint32_t{c[0]} * 31 / 255 << 11 | std::uint32_t{c[1]} * 63 / 255 << 5 | c[2] * 31u / 255;
    };
    cases.push_back({"16-bit bmp with bit fields of 5-6-5", exactTwin,
                     bytesFile("565.bmp", bmpFile(w, h, 16, 0, 66,
                                                  le32(0xF800) + le32(0x07E0) + le32(0x001F) +
                                                      bmpRows(w, h, 16, false, r5g6b5),
                                                  3))});
    // The same masks and pixels with an offset field that points at the
    // masks: the file holds both, so the masks are read.
    cases.push_back({"16-bit bmp of 5-6-5 whose offset points at its masks", exactTwin,
                     bytesFile("565-offset.bmp", bmpFile(w, h, 16, 0, 54,
                                                         le32(0xF800) + le32(0x07E0) + le32(0x001F) +
                                                             bmpRows(w, h, 16, false, r5g6b5),
                                                         3))});
    // ImageMagick's 16-bit BMP3: bit fields declared, no room left for their
    // masks, the pixels at 54 and 5-6-5.
    Source exactSource{w, h, false, {}};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            exactSource.values.insert(exactSource.values.end(), exact[exactIndex(x, y)].begin(),
                                      exact[exactIndex(x, y)].end());
    const std::string bmp3 =
        make(exactSource, "565-bmp3.bmp", "-define bmp:subtype=RGB565", nullptr, "BMP3:");
    const std::string bmp3Bytes = readFile(bmp3);
    ASSERT_EQ(bmp3Bytes.substr(10, 8), le32(54) + le32(40));
    ASSERT_EQ(bmp3Bytes.substr(28, 6), le16(16) + le32(3));
    ASSERT_EQ(bmp3Bytes.size(), 54u + h * (2 * w + 2));
    cases.push_back({"ImageMagick's 16-bit bmp3 without room for its masks", exactTwin, bmp3});
    // 32-bit BMP: blue, green, red and a spare byte, or as the masks say.
    const Source colours = paletteSource(w, h, false, 22);
    const auto colour = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* c = &colours.values[3 * (std::size_t{y} * w + x)];
        return Rgb{c[0], c[1], c[2]};
    };
    const std::string colourTwin = bytesFile("colours24.bmp", bmp24(w, h, colour));
    cases.push_back(
        {"32-bit bmp", colourTwin,
         bytesFile("colours32.bmp", bmpFile(w, h, 32, 0, 54, bmpRows(w, h, 32, false, [&](auto x, auto y) {
                                                const Rgb c = colour(x, y);
                                                return 0xAB000000u | c[0] << 16 | c[1] << 8 | c[2];
                                            })))});
    // Green in the high byte, a spare byte of its own beside it.
    cases.push_back({"32-bit bmp with bit fields of another order", colourTwin,
                     bytesFile("colours32-fields.bmp",
                               bmpFile(w, h, 32, 0, 66,
                                       le32(0x000000FF) + le32(0xFF000000) + le32(0x00FF0000) +
                                           bmpRows(w, h, 32, false,
                                                   [&](auto x, auto y) {
                                                       const Rgb c = colour(x, y);
                                                       return std::uint32_t{c[1]} << 24 | c[2] << 16 |
                                                              (255u - c[1]) << 8 | c[0];
                                                   }),
                                       3))});

    StderrCapture stderrText;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectLikeTwin(c.twin, c.variant);
    }
    EXPECT_EQ(stderrText.text(), "");
}

// Nothing after a picture's last row is read but the end a PNG must have:
// a PNG whose rows are followed by a terabyte of image data in chunks of a
// GiB, then its end chunk, and a single-scan JPEG with a terabyte of zeros
// before its end marker (sparse files) load as their clean twins do.
// Reading either tail would take many minutes; the watchdog only tells a
// load from a hang.
TEST_F(Pictures, TailsAfterTheLastRowAreNotRead) {
    constexpr std::uint64_t kTail = std::uint64_t{1} << 40;
    constexpr std::uint32_t kChunk = 1u << 30;
    const std::string png = pngWithZeroTail(paletteSource(40, 10, false, 21), 0);
    const std::string end = png.substr(png.size() - 12);
    ASSERT_EQ(end.substr(4, 4), "IEND");
    // The CRC of an image data chunk of zeros: that of its type, then of a
    // MiB of zeros doubled up to the chunk's length.
    const std::string mib(1 << 20, '\0');
    uLong zeros = ::crc32(0, reinterpret_cast<const Bytef*>(mib.data()), static_cast<uInt>(mib.size()));
    for (z_off_t length = 1 << 20; length < z_off_t{kChunk}; length *= 2)
        zeros = ::crc32_combine(zeros, zeros, length);
    const auto chunkCrc = static_cast<std::uint32_t>(
        ::crc32_combine(::crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4), zeros, z_off_t{kChunk}));
    std::vector<std::pair<std::uint64_t, std::string>> pngPieces = {{0, png.substr(0, png.size() - 12)}};
    std::uint64_t at = png.size() - 12;
    for (std::uint64_t n = 0; n < kTail / kChunk; ++n, at += 12 + std::uint64_t{kChunk}) {
        pngPieces.push_back({at, be32(kChunk) + "IDAT"});
        pngPieces.push_back({at + 8 + kChunk, be32(chunkCrc)});
    }
    pngPieces.push_back({at, end});
    const std::uint64_t pngSize = at + end.size();

    const std::string cleanJpeg = make(colourBlockSource(64, 48), "clean.jpg", "-quality 90");
    const std::string jpeg = readFile(cleanJpeg);
    ASSERT_EQ(jpeg.find("\xFF\xC2"), std::string::npos);  // a single scan
    ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    const std::uint64_t jpegSize = jpeg.size() + kTail;

    struct Case {
        const char* name;
        std::string twin;
        std::string variant;
        std::uint64_t size;
        std::vector<std::pair<std::uint64_t, std::string>> pieces;
    };
    const std::vector<Case> cases = {
        {"png with a terabyte of image data chunks after its last row", bytesFile("clean.png", png),
         dir.file("tail.png"), pngSize, pngPieces},
        {"single-scan jpeg with a terabyte of zeros before its end marker",
         cleanJpeg,
         dir.file("tail.jpg"),
         jpegSize,
         {{0, jpeg.substr(0, jpeg.size() - 2)}, {jpegSize - 2, "\xFF\xD9"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = writeSparse(c.variant, c.size, c.pieces);
        if (!why.empty())
            GTEST_SKIP() << why;
        Watchdog watchdog(std::string("loading the ") + c.name, std::chrono::seconds{60});
        expectLikeTwin(c.twin, c.variant);
    }

    // The PNG still needs its end chunk, and a sound one.
    const std::string tail = dir.file("tail.png");
    for (const auto& [name, last] : std::vector<std::pair<const char*, std::string>>{
             {"png cut before its end chunk", ""},
             {"png with a wrong CRC in its end chunk",
              end.substr(0, 11) + static_cast<char>(end[11] ^ 0x01)}}) {
        SCOPED_TRACE(name);
        auto pieces = pngPieces;
        pieces.back().second = last;
        ASSERT_EQ(writeSparse(tail, pngSize - end.size() + last.size(), pieces), "");
        Watchdog watchdog(std::string("loading the ") + name, std::chrono::seconds{60});
        expectRefused(tail);
    }
}

// A negative height stores the rows from the top down: such a BMP prints
// like its bottom-up twin, up to the most lines the buffer has room for.
TEST_F(Pictures, TopDownBmpsPrintLikeTheirBottomUpTwins) {
    const std::uint32_t w = 21;
    const std::uint32_t h = 7;
    const std::vector<std::array<std::uint8_t, 3>> two = {{10, 20, 30}, {250, 240, 230}};
    const auto index = [](std::uint32_t x, std::uint32_t y) { return (x * x + 3 * y) % 7 % 2; };
    const Source colours = paletteSource(w, h, false, 23);
    struct Case {
        const char* name;
        std::string bmp;
        std::uint32_t rowBytes;
    };
    const std::vector<Case> cases = {
        {"24 bits",
         bmpFile(w, h, 24, 0, 54,
                 bmpRows(w, h, 24, false,
                         [&](auto x, auto y) {
                             const std::uint8_t* c = &colours.values[3 * (std::size_t{y} * w + x)];
                             return std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
                         })),
         64},
        {"8 bits", bmpFile(w, h, 8, 2, 54 + 8, bmpPalette(two) + bmpRows(w, h, 8, false, index)), 24},
        {"4 bits", bmpFile(w, h, 4, 2, 54 + 8, bmpPalette(two) + bmpRows(w, h, 4, false, index)), 12},
        {"1 bit", bmpFile(w, h, 1, 2, 54 + 8, bmpPalette(two) + bmpRows(w, h, 1, false, index)), 4},
        {"16 bits",
         bmpFile(w, h, 16, 0, 54,
                 bmpRows(w, h, 16, false, [](auto x, auto y) { return (x * 1000 + y * 77) & 0x7FFF; })),
         44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.bmp.size() - static_cast<unsigned char>(c.bmp[10]) -
                      256 * static_cast<unsigned char>(c.bmp[11]),
                  std::size_t{h} * c.rowBytes);
        expectLikeTwin(bytesFile("up.bmp", c.bmp), bytesFile("down.bmp", topDownOf(c.bmp, c.rowBytes)));
        EXPECT_EQ(ci.Get_LastLineNumber(), static_cast<std::int32_t>(h));
    }

    // 949 lines from line 1 fill the buffer of 950 lines; 950 do not fit and
    // 951 are more than it holds.
    const auto tall = [&](std::uint32_t lines) {
        return bmpFile(8, lines, 24, 0, 54, bmpRows(8, lines, 24, false, [](auto x, auto y) {
                           return (x + y) % 3 == 0 ? 0u : 0xFFFFFFu;
                       }));
    };
    expectLikeTwin(bytesFile("tall-up.bmp", tall(949)), bytesFile("tall-down.bmp", topDownOf(tall(949), 24)));
    EXPECT_EQ(ci.Get_LastLineNumber(), 949);
    const std::string notRoom = bytesFile("tall950.bmp", topDownOf(tall(950), 24));
    const std::string tooTall = bytesFile("tall951.bmp", topDownOf(tall(951), 24));
    for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
             {notRoom,
              invalidPicture("not enough space in printer buffer for image, 949 lines does not fit")},
             {tooTall, invalidPicture("too large 8x951, max 512x950")}}) {
        SCOPED_TRACE(path);
        ci.Set_FileName(path);
        ci.Set_FirstLineNumber(1);
        mark();
        EXPECT_EQ(ci.LoadImage(), 9);
        EXPECT_EQ(ci.Get_ResultCodeDescription(), text);
        EXPECT_TRUE(sent().empty());
    }
}

// The reason a refused picture is logged with is its real cause.
TEST_F(Pictures, RefusalsNameTheirCause) {
    const picture::GraphicsLimits limits{512, 950};
    // An OS/2 BMP: its 16-bit sizes would read as 3997729 x 393222 at 32 bits.
    const std::string os2 = make(paletteSource(33, 6, false, 28), "os2.bmp", "", nullptr, "BMP2:");
    // A JPEG cut inside its first Huffman table: libjpeg goes on with a
    // made-up end marker and then finds the table bad.
    const std::string jpeg = readFile(make(blockSource(16, 8), "small.jpg"));
    const std::size_t table = jpeg.find("\xFF\xC4");
    ASSERT_NE(table, std::string::npos);
    // A PNG whose image stream ends in a wrong checksum (its chunk's own CRC
    // made right).
    const Source checked = paletteSource(40, 10, false, 29);
    // Where the checksum of a PNG's one image data chunk begins (its chunk's
    // CRC follows it, then the end chunk's length).
    const auto checksumAt = [](const std::string& png) { return png.find("IEND") - 4 - 4 - 4; };
    // The PNG with its image data chunk's CRC made right again.
    const auto withChunkCrc = [&](std::string png) {
        const std::size_t idat = png.find("IDAT");
        const std::size_t crcAt = checksumAt(png) + 4;
        const auto crc =
            ::crc32(0, reinterpret_cast<const Bytef*>(png.data() + idat), static_cast<uInt>(crcAt - idat));
        for (int b = 0; b < 4; ++b)
            png[crcAt + b] = static_cast<char>(crc >> (24 - 8 * b));
        return png;
    };
    std::string png = pngWithZeroTail(checked, 0);
    ASSERT_NE(png.find("IDAT"), std::string::npos);
    png[checksumAt(png) + 3] = static_cast<char>(png[checksumAt(png) + 3] ^ 0x01);
    png = withChunkCrc(png);
    // An interlaced PNG whose last pass holds a wrong last pixel: its stream
    // inflates whole, to the checksum of the true pixels.
    Source damaged = checked;
    damaged.values.back() = static_cast<std::uint8_t>(damaged.values.back() ^ 0x80);
    std::string lastPass = pngWithZeroTail(damaged, 0, 0, true);
    ASSERT_EQ(lastPass.at(28), 1);  // Adam7
    const std::string truePasses = pngWithZeroTail(checked, 0, 0, true);
    lastPass.replace(checksumAt(lastPass), 4, truePasses.substr(checksumAt(truePasses), 4));
    lastPass = withChunkCrc(lastPass);

    struct Case {
        const char* name;
        std::string path;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"os/2 bmp", os2, "BMP info header of 12 bytes not supported"},
        {"jpeg cut in its Huffman table", bytesFile("cut-table.jpg", jpeg.substr(0, table + 12)),
         "JPEG header: Premature end of JPEG file"},
        {"png with a wrong checksum", bytesFile("checksum.png", png),
         "PNG data corrupt: IDAT: IDAT: ADLER32 checksum mismatch"},
        {"interlaced png whose last pass is damaged", bytesFile("last-pass.png", lastPass),
         "PNG data corrupt: IDAT: IDAT: ADLER32 checksum mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostFile file = openHostFileForReading(c.path);
        ASSERT_TRUE(file);
        const std::string kind = picture::decoderFor(c.path);
        try {
            if (kind == "bmp")
                picture::decodeBmp(file.file.get(), file.size, limits);
            else if (kind == "png")
                picture::decodePng(file.file.get(), limits);
            else
                picture::decodeJpeg(file.file.get(), limits);
            ADD_FAILURE() << "decoded";
        } catch (const picture::UndecodablePicture& e) {
            EXPECT_EQ(std::string(e.what()), c.reason);
        }
        expectRefused(c.path);
    }
    // The same passes with their true pixels print the picture.
    ci.Set_FileName(bytesFile("true-passes.png", truePasses));
    ci.Set_CenterImage(false);
    ci.Set_FirstLineNumber(1);
    ASSERT_EQ(ci.LoadImage(), 0) << ci.Get_ResultCodeDescription();
    expectLoaded(checked, 1, 0, "graphics512", 64);
}

TEST_F(Pictures, BadPicturesLeaveNoMemoryBehind) {
    // Pictures cut in their pixel data, after the decoder has taken room for
    // every row of a large picture.
    const std::string png = readFile(make(paletteSource(320, 900, false, 17), "tall.png"));
    const std::string jpeg = readFile(make(blockSource(320, 900), "tall.jpg", "-quality 90"));
    const std::string bmp = readFile(make(paletteSource(320, 900, false, 18), "tall.bmp"));
    const std::vector<std::string> bad = {
        bytesFile("cut.png", png.substr(0, png.size() / 2)),
        bytesFile("cut.jpg", jpeg.substr(0, jpeg.size() / 2)),
        bytesFile("cut.bmp", bmp.substr(0, bmp.size() / 2)),
        // Refused once the rows are decoded: no end chunk.
        bytesFile("no-end.png", png.substr(0, png.size() - 12)),
        // Refused in its last row.
        bytesFile("index.bmp", bmpFile(320, 900, 8, 2, 54 + 8,
                                       bmpPalette({{0, 0, 0}, {255, 255, 255}}) +
                                           bmpRows(320, 900, 8, false, [](auto x, auto y) {
                                               return y == 0 && x == 319 ? 2u : x % 2;
                                           })))};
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
