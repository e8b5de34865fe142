#include "device/picture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#ifndef cimg_display
#define cimg_display 0
#endif
#include <CImg.h>
#include <fmt/format.h>

#include "commands/exceptions.h"
#include "foundations/messages.h"

namespace tavrix::picture {
namespace {

using Image = cimg_library::CImg<std::uint16_t>;

constexpr std::int32_t kInvalidPicture = 9;

[[noreturn]] void throwInvalidPicture(const std::string& detail) {
    throw BadCommandResultException(kInvalidPicture,
                                    getLocalizedMessage(MI_InvalidBmpFile, getMessageLanguage(), detail));
}

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// The decoders read from an open file: given a file, CImg never hands it to
// an external converter (given a name it would, for some variants).
Image decode(const std::string& path, const std::string& decoder) {
    static const bool quiet = [] {
        cimg_library::cimg::exception_mode(0);
        return true;
    }();
    (void)quiet;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw Exception(-8, fmt::format("unable to open picture file {}", path));
    Image image;
    if (decoder == "png") {
        unsigned int bits = 8;
        image.load_png(file.get(), &bits);
        if (bits > 8)
            image >>= 8;
    } else if (decoder == "jpeg") {
        image.load_jpeg(file.get());
    } else {
        image.load_bmp(file.get());
    }
    return image;
}

}  // namespace

std::string decoderFor(const std::string& path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "png")
        return "png";
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe")
        return "jpeg";
    if (ext == "bmp")
        return "bmp";
    return {};
}

PictureLines renderPicture(const std::string& path, const GraphicsLimits& limits, std::uint16_t firstLine,
                           std::uint8_t alignment) {
    const std::string decoder = decoderFor(path);
    if (decoder.empty())
        throwInvalidPicture(path);
    const Image image = decode(path, decoder);
    if (image.is_empty() || image.depth() != 1)
        throwInvalidPicture(path);
    const std::uint32_t w = image.width();
    const std::uint32_t h = image.height();
    const std::uint32_t W = limits.lineDots;
    const std::uint32_t H = limits.lineCount;
    if (h > H || w > W)
        throwInvalidPicture(fmt::format("too large {}x{}, max {}x{}", w, h, W, H));
    if (firstLine < H && H - firstLine < h)
        throwInvalidPicture(fmt::format("not enough space in printer buffer for image, {} lines does not fit",
                                        H - firstLine));

    const std::uint32_t free = W - w;
    const std::uint32_t offset = alignment == 0 ? 0 : alignment == 2 ? free : free / 2;
    PictureLines out;
    out.width = w;
    out.height = h;
    out.lineBytes = W / 8;
    out.bytes.assign(out.lineBytes * h, 0);

    // Grey pictures (one plane, or grey and alpha) are read from their grey
    // plane; the others from red, green and blue.
    const bool grey = image.spectrum() < 3;
    const std::size_t plane = static_cast<std::size_t>(w) * h;
    const std::uint16_t* red = image.data();
    const std::uint16_t* green = grey ? red : red + plane;
    const std::uint16_t* blue = grey ? red : red + 2 * plane;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* line = out.bytes.data() + static_cast<std::size_t>(y) * out.lineBytes;
        const std::size_t row = static_cast<std::size_t>(y) * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            const unsigned sum = red[row + x] + green[row + x] + blue[row + x];
            if (sum / 3 < 128) {
                // As sent: the leftmost dot of a byte is its least significant bit.
                const std::uint32_t dot = offset + x;
                line[dot / 8] |= static_cast<std::uint8_t>(1u << (dot % 8));
            }
        }
    }
    return out;
}

}  // namespace tavrix::picture
