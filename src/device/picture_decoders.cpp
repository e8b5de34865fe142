#include "device/picture_decoders.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>

namespace tavrix::picture {
namespace {

constexpr std::size_t kReasonLength = JMSG_LENGTH_MAX;

// Keeps the first message a decoder library reports.
void remember(char (&reason)[kReasonLength], const char* text) {
    if (reason[0] == '\0' && text != nullptr)
        std::snprintf(reason, sizeof reason, "%s", text);
}

// Runs `body`, whose calls into libpng or libjpeg leave by longjmp to `jump`
// when the library meets an error; false when they did. Nothing with a
// destructor lives in the frames a longjmp leaves: `body` captures by
// reference, and the buffers it fills belong to the caller.
template <typename Body>
bool guarded(std::jmp_buf& jump, Body&& body) {
    if (setjmp(jump) != 0)
        return false;
    body();
    return true;
}

// ---- PNG ---------------------------------------------------------------------

// The libpng structures of one decoding, destroyed on every path.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end = nullptr;
    char reason[kReasonLength] = {};

    PngReader() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (png != nullptr) {
            info = png_create_info_struct(png);
            end = png_create_info_struct(png);
        }
    }
    ~PngReader() { png_destroy_read_struct(&png, &info, &end); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    static void onError(png_structp png, png_const_charp message) {
        if (auto* reader = static_cast<PngReader*>(png_get_error_ptr(png)))
            remember(reader->reason, message);
        png_longjmp(png, 1);
    }
    // Warnings (a damaged ancillary chunk, a doubtful colour profile) do not
    // stop the decoding; nothing is printed.
    static void onWarning(png_structp, png_const_charp) {}

    [[noreturn]] void fail(const char* stage) const {
        throw UndecodablePicture(fmt::format("{}: {}", stage, reason[0] != '\0' ? reason : "libpng failed"));
    }
};

// ---- JPEG --------------------------------------------------------------------

// The libjpeg structures of one decoding, destroyed on every path.
struct JpegReader {
    struct Errors {
        jpeg_error_mgr manager;  // first: libjpeg's pointer to it points to the whole
        std::jmp_buf jump;
        char reason[kReasonLength];
    };
    jpeg_decompress_struct info;
    Errors errors;

    JpegReader() {
        std::memset(&info, 0, sizeof info);
        std::memset(&errors, 0, sizeof errors);
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = onError;
        errors.manager.emit_message = onMessage;
        errors.manager.output_message = [](j_common_ptr) {};
    }
    // Safe on a structure never created: it then holds no memory manager.
    ~JpegReader() { jpeg_destroy_decompress(&info); }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    static Errors& errorsOf(j_common_ptr common) { return *reinterpret_cast<Errors*>(common->err); }
    static void onError(j_common_ptr common) {
        char text[JMSG_LENGTH_MAX] = {};
        (*common->err->format_message)(common, text);
        remember(errorsOf(common).reason, text);
        std::longjmp(errorsOf(common).jump, 1);
    }
    // Warnings (level < 0) tell of data the decoder skipped or made up (a
    // premature end of the file among them): counted, the first one kept.
    static void onMessage(j_common_ptr common, int level) {
        if (level >= 0)
            return;
        if (common->err->num_warnings++ == 0) {
            char text[JMSG_LENGTH_MAX] = {};
            (*common->err->format_message)(common, text);
            remember(errorsOf(common).reason, text);
        }
    }

    [[noreturn]] void fail(const char* stage) const {
        throw UndecodablePicture(
            fmt::format("{}: {}", stage, errors.reason[0] != '\0' ? errors.reason : "libjpeg failed"));
    }
};

// ---- BMP ---------------------------------------------------------------------

std::uint32_t littleEndian(const unsigned char* p, int bytes) noexcept {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

}  // namespace

Samples decodePng(std::FILE* file, const GraphicsLimits& limits) {
    PngReader reader;
    if (reader.png == nullptr || reader.info == nullptr || reader.end == nullptr)
        throw UndecodablePicture("PNG decoder: out of memory");
    png_structp png = reader.png;
    png_infop info = reader.info;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int type = 0;
    if (!guarded(png_jmpbuf(png), [&] {
            png_init_io(png, file);
            png_read_info(png, info);
            png_get_IHDR(png, info, &width, &height, &depth, &type, nullptr, nullptr, nullptr);
        }))
        reader.fail("PNG header");
    checkPictureSize(width, height, limits);

    // Every kind of PNG becomes four channels of 8 or 16 bits: palettes and
    // grey of fewer than 8 bits expanded, transparency made an alpha
    // channel, grey repeated as red, green and blue, a filler for no alpha.
    bool grey = false;
    std::size_t rowBytes = 0;
    if (!guarded(png_jmpbuf(png), [&] {
            png_set_interlace_handling(png);
            if (type == PNG_COLOR_TYPE_PALETTE) {
                png_set_palette_to_rgb(png);
                type = PNG_COLOR_TYPE_RGB;
                depth = 8;
            }
            if (type == PNG_COLOR_TYPE_GRAY && depth < 8) {
                png_set_expand_gray_1_2_4_to_8(png);
                grey = true;
                depth = 8;
            }
            if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
                png_set_tRNS_to_alpha(png);
                type |= PNG_COLOR_MASK_ALPHA;
            }
            if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
                png_set_gray_to_rgb(png);
                type |= PNG_COLOR_MASK_COLOR;
                grey = true;
            }
            if (type == PNG_COLOR_TYPE_RGB)
                png_set_filler(png, 0xFFFF, PNG_FILLER_AFTER);
            png_read_update_info(png, info);
            rowBytes = png_get_rowbytes(png, info);
        }))
        reader.fail("PNG header");
    const std::size_t sampleBytes = depth == 16 ? 2 : 1;
    if ((depth != 8 && depth != 16) || rowBytes != std::size_t{width} * 4 * sampleBytes)
        throw UndecodablePicture(
            fmt::format("PNG layout not supported: {} bits, {} bytes a row", depth, rowBytes));

    std::vector<png_byte> pixels(rowBytes * height);
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < height; ++y)
        rows[y] = pixels.data() + y * rowBytes;
    if (!guarded(png_jmpbuf(png), [&] {
            png_read_image(png, rows.data());
            png_read_end(png, reader.end);
        }))
        reader.fail("PNG data");

    // Grey pictures keep one plane; 16-bit samples keep their high byte.
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0;
    Samples out{width, height, (grey ? 1u : 3u) + (alpha ? 1u : 0u), {}};
    const std::size_t plane = std::size_t{width} * height;
    out.values.resize(plane * out.planes);
    for (std::uint32_t p = 0; p < out.planes; ++p) {
        const std::size_t channel = alpha && p + 1 == out.planes ? 3 : p;
        std::uint8_t* target = out.values.data() + p * plane;
        for (std::size_t i = 0; i < plane; ++i)
            target[i] = pixels[(i * 4 + channel) * sampleBytes];
    }
    return out;
}

Samples decodeJpeg(std::FILE* file, const GraphicsLimits& limits) {
    JpegReader reader;
    jpeg_decompress_struct& info = reader.info;
    if (!guarded(reader.errors.jump, [&] {
            jpeg_create_decompress(&info);
            jpeg_stdio_src(&info, file);
            jpeg_read_header(&info, TRUE);
            jpeg_calc_output_dimensions(&info);
        }))
        reader.fail("JPEG header");
    checkPictureSize(info.image_width, info.image_height, limits);
    const std::uint32_t width = info.output_width;
    const std::uint32_t height = info.output_height;
    const auto components = static_cast<std::uint32_t>(info.output_components);
    if (components != 1 && components != 3 && components != 4)
        throw UndecodablePicture(fmt::format("JPEG of {} colour components not supported", components));

    const std::size_t stride = std::size_t{width} * components;
    std::vector<JSAMPLE> pixels(stride * height);
    bool whole = true;
    if (!guarded(reader.errors.jump, [&] {
            jpeg_start_decompress(&info);
            if (info.output_width != width || info.output_height != height ||
                static_cast<std::uint32_t>(info.output_components) != components) {
                whole = false;
                return;
            }
            while (info.output_scanline < info.output_height) {
                JSAMPROW row = pixels.data() + std::size_t{info.output_scanline} * stride;
                if (jpeg_read_scanlines(&info, &row, 1) != 1) {
                    whole = false;
                    return;
                }
            }
            jpeg_finish_decompress(&info);
        }))
        reader.fail("JPEG data");
    if (!whole || info.err->num_warnings != 0)
        reader.fail("JPEG data not whole");

    Samples out{width, height, components, {}};
    const std::size_t plane = std::size_t{width} * height;
    out.values.resize(plane * components);
    for (std::uint32_t p = 0; p < components; ++p) {
        std::uint8_t* target = out.values.data() + p * plane;
        for (std::size_t i = 0; i < plane; ++i)
            target[i] = pixels[i * components + p];
    }
    return out;
}

void checkWholeBmp(std::FILE* file, std::uint64_t size) {
    // The file header (14 bytes) and the first 40 bytes of the info header.
    unsigned char head[54] = {};
    if (size < sizeof head || std::fread(head, 1, sizeof head, file) != sizeof head)
        throw UndecodablePicture(fmt::format("BMP header truncated: {} bytes", size));
    if (head[0] != 'B' || head[1] != 'M')
        throw UndecodablePicture("not a BMP file");
    const std::uint32_t offset = littleEndian(head + 10, 4);
    const std::uint32_t headerSize = littleEndian(head + 14, 4);
    const auto width = static_cast<std::int32_t>(littleEndian(head + 18, 4));
    const auto height = static_cast<std::int32_t>(littleEndian(head + 22, 4));
    const std::uint32_t bits = littleEndian(head + 28, 2);
    const std::uint32_t compression = littleEndian(head + 30, 4);
    std::uint64_t colours = littleEndian(head + 46, 4);

    if (headerSize < 40)
        throw UndecodablePicture(fmt::format("BMP info header of {} bytes not supported", headerSize));
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        throw UndecodablePicture(fmt::format("BMP of {} bits per pixel not supported", bits));
    // Uncompressed rows only; bit fields (3) describe 16- and 32-bit pixels.
    if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32)))
        throw UndecodablePicture(fmt::format("BMP compression {} not supported", compression));
    if (width <= 0 || height == 0)
        throw UndecodablePicture(fmt::format("BMP of {}x{} pixels", width, height));
    if (bits < 16) {
        const std::uint64_t most = std::uint64_t{1} << bits;
        if (colours == 0)
            colours = most;
        else if (colours > most)
            throw UndecodablePicture(
                fmt::format("BMP palette of {} colours for {} bits per pixel", colours, bits));
    } else {
        colours = 0;
    }
    const std::uint64_t paletteEnd = 14 + std::uint64_t{headerSize} + 4 * colours;
    if (paletteEnd > size)
        throw UndecodablePicture(
            fmt::format("BMP header and palette end at byte {} of {}", paletteEnd, size));
    if (offset > size)
        throw UndecodablePicture(
            fmt::format("BMP pixel data offset {} past the end of {} bytes", offset, size));

    // Rows are padded to 4 bytes; the pixels follow the palette, at the
    // offset when it lies further on.
    const std::uint64_t dots = static_cast<std::uint32_t>(width);
    const std::uint64_t rowData = bits == 1 ? (dots + 7) / 8 : bits == 4 ? (dots + 1) / 2 : dots * bits / 8;
    const std::uint64_t rowBytes = (rowData + 3) / 4 * 4;
    const std::uint64_t rows = height < 0 ? 0 - static_cast<std::int64_t>(height) : height;
    const std::uint64_t end = std::max<std::uint64_t>(offset, paletteEnd) + rowBytes * rows;
    if (end > size)
        throw UndecodablePicture(fmt::format("BMP pixel data truncated: {} of {} bytes", size, end));
}

}  // namespace tavrix::picture
