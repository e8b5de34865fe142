#include "device/picture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "device/picture_decoders.h"
#include "foundations/host_file.h"
#include "foundations/log.h"
#include "foundations/messages.h"
#include "wire/exceptions.h"

namespace tavrix::picture {
namespace {

constexpr std::int32_t kInvalidPicture = 9;

// Why a picture was refused goes to the log; the host sees the file's name.
const tvx_tools::Logger& pictureLogger() {
    static const tvx_tools::Logger logger = tvx_tools::getLogger("renderPicture");
    return logger;
}

[[noreturn]] void throwInvalidPicture(const std::string& detail) {
    throw BadCommandResultException(kInvalidPicture,
                                    getLocalizedMessage(MI_InvalidBmpFile, getMessageLanguage(), detail));
}

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The size a picture file announces in its header, read before decoding so
// that a picture far too large is refused before its pixels are allocated.
// Empty when the header cannot be read (the decoder then judges the file).
std::optional<Size> announcedSize(std::FILE* file, const std::string& decoder) {
    unsigned char head[26] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    if (decoder == "png") {
        // Signature, IHDR length and type, then width and height.
        static const unsigned char signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        if (got < 24 || std::memcmp(head, signature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
            return std::nullopt;
        return Size{bigEndian(head + 16, 4), bigEndian(head + 20, 4)};
    }
    if (decoder == "bmp") {
        // The sizes are 32 bits at bytes 18 and 22 only in the info headers of
        // 40 bytes or more; the decoder names any other header.
        if (got < 26 || head[0] != 'B' || head[1] != 'M' || littleEndian(head + 14, 4) < 40)
            return std::nullopt;
        const auto width = static_cast<std::int32_t>(littleEndian(head + 18, 4));
        const auto height = static_cast<std::int32_t>(littleEndian(head + 22, 4));
        const auto magnitude = [](std::int32_t v) {
            return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
        };
        return Size{magnitude(width), magnitude(height)};
    }
    // JPEG: walk the markers up to the first start of frame.
    if (got < 2 || head[0] != 0xFF || head[1] != 0xD8 || std::fseek(file, 2, SEEK_SET) != 0)
        return std::nullopt;
    for (;;) {
        int c = std::fgetc(file);
        if (c != 0xFF)
            return std::nullopt;
        while ((c = std::fgetc(file)) == 0xFF) {
        }
        if (c == EOF)
            return std::nullopt;
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD7))
            continue;
        unsigned char segment[7];
        if (std::fread(segment, 1, 2, file) != 2)
            return std::nullopt;
        const std::uint32_t length = bigEndian(segment, 2);
        const bool frame = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
        if (frame) {
            if (std::fread(segment + 2, 1, 5, file) != 5)
                return std::nullopt;
            return Size{bigEndian(segment + 5, 2), bigEndian(segment + 3, 2)};
        }
        if (length < 2 || std::fseek(file, static_cast<long>(length) - 2, SEEK_CUR) != 0)
            return std::nullopt;
    }
}

// Only a regular file is read, through an open stream. A file that cannot
// be opened or decoded is UndecodablePicture.
Dots decode(const std::string& path, const std::string& decoder, const GraphicsLimits& limits) {
    const HostFile host = openHostFileForReading(path);
    if (!host)
        throw UndecodablePicture(
            fmt::format("cannot open the file: {}", std::generic_category().message(host.error)));
    std::FILE* file = host.file.get();
    if (const auto size = announcedSize(file, decoder))
        checkPictureSize(size->width, size->height, limits);
    std::rewind(file);
    if (decoder == "png")
        return decodePng(file, limits);
    if (decoder == "jpeg")
        return decodeJpeg(file, limits);
    return decodeBmp(file, host.size, limits);
}

}  // namespace

void checkPictureSize(std::uint32_t width, std::uint32_t height, const GraphicsLimits& limits) {
    if (width > limits.lineDots || height > limits.lineCount)
        throwInvalidPicture(
            fmt::format("too large {}x{}, max {}x{}", width, height, limits.lineDots, limits.lineCount));
}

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
    Dots dots;
    try {
        dots = decode(path, decoder, limits);
    } catch (const UndecodablePicture& e) {
        pictureLogger()->warn("picture {} cannot be loaded: {}", path, e.what());
        throwInvalidPicture(path);
    }
    if (!dots.warning.empty())
        pictureLogger()->warn("picture {} loaded with a warning: {}", path, dots.warning);
    const std::uint32_t w = dots.width;
    const std::uint32_t h = dots.height;
    if (w == 0 || h == 0)
        throwInvalidPicture(path);
    const std::uint32_t W = limits.lineDots;
    const std::uint32_t H = limits.lineCount;
    checkPictureSize(w, h, limits);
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
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* line = out.bytes.data() + static_cast<std::size_t>(y) * out.lineBytes;
        const std::uint8_t* dark = dots.dark.data() + static_cast<std::size_t>(y) * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            // As sent: the leftmost dot of a byte is its least significant bit.
            const std::uint32_t dot = offset + x;
            line[dot / 8] |= static_cast<std::uint8_t>(dark[x] << (dot % 8));
        }
    }
    return out;
}

}  // namespace tavrix::picture
