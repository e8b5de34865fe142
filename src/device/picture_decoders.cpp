#include "device/picture_decoders.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>

#include <fmt/format.h>
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <png.h>
#include <zlib.h>

namespace tavrix::picture {
namespace {

constexpr std::size_t kReasonLength = JMSG_LENGTH_MAX;

// A pixel prints dark when the mean of its red, green and blue values is
// below 128: (r + g + b) / 3 < 128 in integers, that is r + g + b < 384.
constexpr unsigned kDarkSum = 384;
constexpr unsigned kDarkGrey = 128;

bool darkColour(unsigned red, unsigned green, unsigned blue) noexcept {
    return red + green + blue < kDarkSum;
}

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

// Marks the dark pixels of one row of interleaved 8-bit samples: grey first
// for 1 or 2 channels, red, green and blue first for 3 or 4.
template <unsigned Channels>
void markRowOf(const std::uint8_t* samples, std::uint32_t width, std::uint8_t* dark) noexcept {
    for (std::uint32_t x = 0; x < width; ++x, samples += Channels) {
        if constexpr (Channels < 3)
            dark[x] = samples[0] < kDarkGrey ? 1 : 0;
        else
            dark[x] = darkColour(samples[0], samples[1], samples[2]) ? 1 : 0;
    }
}

void markRow(const std::uint8_t* samples, std::uint32_t width, unsigned channels,
             std::uint8_t* dark) noexcept {
    switch (channels) {
        case 1:
            return markRowOf<1>(samples, width, dark);
        case 2:
            return markRowOf<2>(samples, width, dark);
        case 3:
            return markRowOf<3>(samples, width, dark);
        default:
            return markRowOf<4>(samples, width, dark);
    }
}

// ---- PNG ---------------------------------------------------------------------

// The libpng structures of one decoding, destroyed on every path.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end = nullptr;
    char reason[kReasonLength] = {};
    char warning[kReasonLength] = {};
    char dataWarning[kReasonLength] = {};  // the first warning between the header and the last row
    bool inImageData = false;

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
    // Warnings (a damaged ancillary chunk, a doubtful colour profile, image
    // data after the last row, which the progressive reader does not
    // inflate) do not stop the decoding; the first is kept for the log,
    // nothing is printed. libpng also only warns of a damaged image stream
    // (a checksum that does not match) and then gives no more rows: the first
    // warning given while rows are still to come is kept as that reason.
    static void onWarning(png_structp png, png_const_charp message) {
        auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
        if (reader == nullptr || message == nullptr)
            return;
        if (reader->inImageData)
            remember(reader->dataWarning, message);
        remember(reader->warning, message);
    }

    [[noreturn]] void fail(const char* stage) const {
        throw UndecodablePicture(fmt::format("{}: {}", stage, reason[0] != '\0' ? reason : "libpng failed"));
    }
};

// One decoding with libpng's progressive reader, which the file is fed to
// piece by piece. Once the last row is decoded it inflates no further (the
// reader that pulls the file inflates the stream to its end).
struct PngPush {
    const GraphicsLimits* limits = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned channels = 0;
    std::size_t rowBytes = 0;
    bool interlaced = false;
    bool tooLarge = false;
    bool rowsDone = false;
    bool ended = false;
    std::vector<png_byte> image;  // an interlaced picture, whole: its passes fill every row again
    Dots dots;

    static PngPush& of(png_structp png) { return *static_cast<PngPush*>(png_get_progressive_ptr(png)); }

    // The header is read: the samples become 8 bits, grey or red, green and
    // blue, each followed by alpha when the picture has it (palettes and
    // grey of fewer bits expanded, 16-bit samples cut to their high byte).
    static void onInfo(png_structp png, png_infop info) {
        PngPush& push = of(png);
        static_cast<PngReader*>(png_get_error_ptr(png))->inImageData = true;
        png_uint_32 width = 0;
        png_uint_32 height = 0;
        int depth = 0;
        int type = 0;
        png_get_IHDR(png, info, &width, &height, &depth, &type, nullptr, nullptr, nullptr);
        push.width = width;
        push.height = height;
        if (width > push.limits->lineDots || height > push.limits->lineCount) {
            push.tooLarge = true;
            png_error(png, "too large");
        }
        push.interlaced = png_set_interlace_handling(png) > 1;
        if (type == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        if ((type & PNG_COLOR_MASK_COLOR) == 0 && depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (depth == 16)
            png_set_strip_16(png);
        png_read_update_info(png, info);
        push.rowBytes = png_get_rowbytes(png, info);
        push.channels = png_get_channels(png, info);
        if (png_get_bit_depth(png, info) != 8 || push.channels < 1 || push.channels > 4 ||
            push.rowBytes != std::size_t{width} * push.channels)
            png_error(png, "PNG layout not supported");
        bool noMemory = false;
        try {
            push.dots = Dots{width, height, std::vector<std::uint8_t>(std::size_t{width} * height), {}};
            if (push.interlaced)
                push.image.assign(push.rowBytes * height, 0);
        } catch (const std::bad_alloc&) {
            noMemory = true;
        }
        if (noMemory)
            png_error(png, "out of memory");
    }

    // A row decoded (interlaced: the row as far as the passes so far made it).
    static void onRow(png_structp png, png_bytep row, png_uint_32 number, int pass) {
        PngPush& push = of(png);
        if (number >= push.height)
            return;
        if (row != nullptr) {
            if (push.interlaced)
                png_progressive_combine_row(png, push.image.data() + std::size_t{number} * push.rowBytes,
                                            row);
            else
                markRow(row, push.width, push.channels,
                        push.dots.dark.data() + std::size_t{number} * push.width);
        }
        // The last row comes last, in the last pass (the seventh when interlaced).
        if (number + 1 == push.height && pass == (push.interlaced ? 6 : 0)) {
            push.rowsDone = true;
            static_cast<PngReader*>(png_get_error_ptr(png))->inImageData = false;
        }
    }

    static void onEnd(png_structp png, png_infop) { of(png).ended = true; }
};

// A PNG file is its signature, then chunks: a 4-byte length (of at most
// 2^31 - 1, as libpng allows), a 4-byte type, the data and a 4-byte CRC.
constexpr std::uint64_t kPngSignatureBytes = 8;
constexpr std::uint32_t kPngLongestChunk = 0x7FFFFFFFu;

bool isChunk(const unsigned char* type, const char* name) noexcept {
    return std::memcmp(type, name, 4) == 0;
}

// A chunk type as libpng names it in its messages: a byte that is not a
// letter as its hex value in brackets.
std::string chunkName(const unsigned char* type) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const unsigned c = type[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            name += static_cast<char>(c);
        else
            name += fmt::format("[{:02X}]", c);
    }
    return name;
}

// Reads the next `count` bytes of the file a buffer's worth at a time and
// hands each piece to `use`, which answers whether to go on; false when the
// file ends first. Nothing here has a destructor, so a decoder library may
// leave it by longjmp from inside `use`.
template <typename Use>
bool readPieces(std::FILE* file, std::uint64_t count, std::vector<unsigned char>& buffer, Use&& use) {
    while (count > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
        const std::size_t got = std::fread(buffer.data(), 1, piece, file);
        if (got == 0)
            return false;
        if (!use(buffer.data(), got))
            return true;
        count -= got;
    }
    return true;
}

// Reads the rest of an end chunk of `length` bytes of data whose type was
// just read, and checks it as libpng does: a wrong CRC refuses the picture,
// data in it is only a warning. False when the file ends first.
bool readEndChunk(std::FILE* file, std::uint32_t length, std::vector<unsigned char>& buffer,
                  PngReader& reader) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>("IEND"), 4);
    if (!readPieces(file, length, buffer, [&](const unsigned char* piece, std::size_t got) {
            crc = crc32(crc, piece, static_cast<uInt>(got));
            return true;
        }))
        return false;
    unsigned char stored[4] = {};
    if (std::fread(stored, 1, sizeof stored, file) != sizeof stored)
        return false;
    if (bigEndian(stored, 4) != static_cast<std::uint32_t>(crc))
        throw UndecodablePicture("PNG data: IEND: CRC error");
    if (length != 0)
        remember(reader.warning, "IEND: invalid");
    return true;
}

// ---- JPEG --------------------------------------------------------------------

// The libjpeg structures of one decoding, destroyed on every path.
struct JpegReader {
    struct Errors {
        jpeg_error_mgr manager;  // first: libjpeg's pointer to it points to the whole
        std::jmp_buf jump;
        char reason[kReasonLength];  // the end of the file, the error or the warning that refuses the picture
        char warning[kReasonLength];  // the first other warning
        bool dataMissing;             // image data missing or corrupt before the last row
        bool endBeforeRows;           // the file ended before the last row was decoded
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
    // Warnings (level < 0) of the entropy decoder tell of image data it did
    // not find or could not read and made up: they refuse the picture while
    // rows are still to come. libjpeg warns of a premature end of the file
    // also when only the end marker is missing (it reads ahead of the last
    // row); data that is really missing then shows as a data warning, so the
    // end alone is only noted, and kept as the reason of whatever fails after
    // it (libjpeg goes on with a made-up end marker, and a table cut short
    // then fails as a bad table). Other warnings (extraneous bytes between
    // segments, an unknown JFIF revision, ...) leave the picture whole.
    static void onMessage(j_common_ptr common, int level) {
        if (level >= 0)
            return;
        ++common->err->num_warnings;
        Errors& errors = errorsOf(common);
        const auto* info = reinterpret_cast<j_decompress_ptr>(common);
        const bool rowsToCome = info->output_scanline < info->output_height;
        char text[JMSG_LENGTH_MAX] = {};
        (*common->err->format_message)(common, text);
        switch (common->err->msg_code) {
            case JWRN_HIT_MARKER:
            case JWRN_MUST_RESYNC:
            case JWRN_HUFF_BAD_CODE:
            case JWRN_ARITH_BAD_CODE:
                if (rowsToCome) {
                    errors.dataMissing = true;
                    remember(errors.reason, text);
                    return;
                }
                break;
            case JWRN_JPEG_EOF:
                errors.endBeforeRows = errors.endBeforeRows || rowsToCome;
                remember(errors.reason, text);
                break;
            default:
                break;
        }
        remember(errors.warning, text);
    }

    // A progressive picture whose scans brought every coefficient of every
    // component to its full precision: nothing of it is missing.
    bool coefficientsComplete() const noexcept {
        if (info.coef_bits == nullptr)
            return false;
        for (int c = 0; c < info.num_components; ++c)
            for (int k = 0; k < DCTSIZE2; ++k)
                if (info.coef_bits[c][k] != 0)
                    return false;
        return true;
    }

    [[noreturn]] void fail(const char* stage) const {
        throw UndecodablePicture(
            fmt::format("{}: {}", stage, errors.reason[0] != '\0' ? errors.reason : "libjpeg failed"));
    }
};

// CMYK samples as libjpeg gives them (YCCK already turned into CMYK); files
// with Adobe's marker hold them inverted (255: no ink). Red, green and blue
// are the light that a colour's ink and the black ink leave.
void markCmykRow(const std::uint8_t* samples, std::uint32_t width, bool inverted,
                 std::uint8_t* dark) noexcept {
    const unsigned flip = inverted ? 0 : 255;
    for (std::uint32_t x = 0; x < width; ++x, samples += 4) {
        const unsigned black = samples[3] ^ flip;
        const auto light = [&](unsigned ink) { return ((ink ^ flip) * black + 127) / 255; };
        dark[x] = darkColour(light(samples[0]), light(samples[1]), light(samples[2])) ? 1 : 0;
    }
}

// ---- BMP ---------------------------------------------------------------------

// A palette entry: blue, green, red and a reserved byte.
constexpr std::uint64_t kPaletteEntryBytes = 4;
// The info header every supported BMP has, and the file header before it.
constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kBitFields = 3;

// One colour of a 16- or 32-bit pixel, by its bit mask.
struct BmpChannel {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    std::uint32_t top = 0;  // the largest value of the field

    explicit BmpChannel(std::uint32_t m) : mask(m) {
        if (mask != 0) {
            while (((mask >> shift) & 1u) == 0)
                ++shift;
            top = mask >> shift;
        }
    }
    // The field scaled to 0..255.
    unsigned value(std::uint32_t pixel) const noexcept {
        const std::uint32_t field = (pixel & mask) >> shift;
        if (top == 255 || top == 0)
            return field;
        return static_cast<unsigned>((std::uint64_t{field} * 255 + top / 2) / top);
    }
};

// Palette indices to dots: 0 light, 1 dark, kPastPalette for an index the
// palette does not hold.
constexpr std::uint8_t kPastPalette = 2;

}  // namespace

Dots decodePng(std::FILE* file, const GraphicsLimits& limits) {
    PngReader reader;
    if (reader.png == nullptr || reader.info == nullptr || reader.end == nullptr)
        throw UndecodablePicture("PNG decoder: out of memory");
    png_structp png = reader.png;
    png_infop info = reader.info;
    PngPush push;
    push.limits = &limits;
    std::vector<unsigned char> buffer(64 * 1024);
    unsigned char head[8] = {};  // a chunk's length and type
    // Feeds the next `count` bytes of the file to libpng; false when the
    // file ends first.
    const auto feed = [&](std::uint64_t count) {
        return push.ended || readPieces(file, count, buffer, [&](unsigned char* piece, std::size_t got) {
                   png_process_data(png, info, piece, got);
                   return !push.ended;
               });
    };
    // Fed chunk by chunk up to the end chunk, or up to the end of the chunk
    // that brings the last row.
    if (!guarded(png_jmpbuf(png), [&] {
            png_set_progressive_read_fn(png, &push, PngPush::onInfo, PngPush::onRow, PngPush::onEnd);
            if (!feed(kPngSignatureBytes))
                return;
            while (!push.ended && !push.rowsDone) {
                const std::size_t got = std::fread(head, 1, sizeof head, file);
                if (got > 0)
                    png_process_data(png, info, head, got);
                if (got < sizeof head || !feed(std::uint64_t{bigEndian(head, 4)} + 4))
                    return;
            }
        })) {
        if (push.tooLarge)
            checkPictureSize(push.width, push.height, limits);
        reader.fail("PNG data");
    }
    // After the last row the chunks up to the end chunk are stepped over by
    // their lengths, unread: however long, they cost a seek each. Their
    // types alone still count as libpng counts them there: a length past
    // the largest and a critical chunk other than image data or a palette
    // refuse the picture.
    bool steppedOverImageData = false;
    while (push.rowsDone && !push.ended && std::fread(head, 1, sizeof head, file) == sizeof head) {
        const std::uint32_t length = bigEndian(head, 4);
        if (length > kPngLongestChunk)
            throw UndecodablePicture("PNG data: PNG unsigned integer out of range");
        const unsigned char* type = head + 4;
        if (isChunk(type, "IEND")) {
            if (!steppedOverImageData) {
                // The chunks stepped over did not go on with the image
                // data: libpng judges the end chunk as it would have.
                if (!guarded(png_jmpbuf(png), [&] {
                        png_process_data(png, info, head, sizeof head);
                        feed(std::uint64_t{length} + 4);
                    }))
                    reader.fail("PNG data");
                break;
            }
            // libpng, missing the image data stepped over, would take the
            // stream for cut short.
            push.ended = readEndChunk(file, length, buffer, reader);
            break;
        }
        if ((type[0] & 0x20) == 0 && !isChunk(type, "IDAT") && !isChunk(type, "PLTE"))
            throw UndecodablePicture(
                fmt::format("PNG data: {}: {}", chunkName(type),
                            isChunk(type, "IHDR") ? "out of place" : "unhandled critical chunk"));
        steppedOverImageData = steppedOverImageData || isChunk(type, "IDAT");
        if (fseeko(file, static_cast<off_t>(length) + 4, SEEK_CUR) != 0)
            break;
    }
    // A stream libpng warned about before the last row is corrupt. Once every
    // row is read and the end chunk reached, whatever the compressed stream
    // holds after the last row was not inflated and does not count.
    if (!push.rowsDone && reader.dataWarning[0] != '\0')
        throw UndecodablePicture(fmt::format("PNG data corrupt: {}", reader.dataWarning));
    if (!push.ended || !push.rowsDone)
        throw UndecodablePicture(push.rowsDone ? "PNG data: the file ends before its end chunk"
                                               : "PNG data: the file ends before the last row");
    if (push.interlaced) {
        for (std::uint32_t y = 0; y < push.height; ++y)
            markRow(push.image.data() + std::size_t{y} * push.rowBytes, push.width, push.channels,
                    push.dots.dark.data() + std::size_t{y} * push.width);
    }
    push.dots.warning = reader.warning;
    return std::move(push.dots);
}

Dots decodeJpeg(std::FILE* file, const GraphicsLimits& limits) {
    JpegReader reader;
    jpeg_decompress_struct& info = reader.info;
    bool multipleScans = false;
    if (!guarded(reader.errors.jump, [&] {
            jpeg_create_decompress(&info);
            jpeg_stdio_src(&info, file);
            jpeg_read_header(&info, TRUE);
            multipleScans = jpeg_has_multiple_scans(&info) != 0;
            // Four components (CMYK, or YCCK that libjpeg turns into CMYK)
            // are converted here.
            if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
                info.out_color_space = JCS_CMYK;
            jpeg_calc_output_dimensions(&info);
        }))
        reader.fail("JPEG header");
    checkPictureSize(info.image_width, info.image_height, limits);
    const std::uint32_t width = info.output_width;
    const std::uint32_t height = info.output_height;
    const auto components = static_cast<std::uint32_t>(info.output_components);
    if (components != 1 && components != 3 && components != 4)
        throw UndecodablePicture(fmt::format("JPEG of {} colour components not supported", components));
    const bool inverted = info.saw_Adobe_marker != 0;

    Dots out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height), {}};
    std::vector<JSAMPLE> row(std::size_t{width} * components);
    bool whole = true;
    bool complete = true;
    if (!guarded(reader.errors.jump, [&] {
            jpeg_start_decompress(&info);
            if (info.output_width != width || info.output_height != height ||
                static_cast<std::uint32_t>(info.output_components) != components) {
                whole = false;
                return;
            }
            while (info.output_scanline < info.output_height) {
                std::uint8_t* dark = out.dark.data() + std::size_t{info.output_scanline} * width;
                JSAMPROW samples = row.data();
                if (jpeg_read_scanlines(&info, &samples, 1) != 1) {
                    whole = false;
                    return;
                }
                if (components == 4)
                    markCmykRow(row.data(), width, inverted, dark);
                else
                    markRow(row.data(), width, components, dark);
            }
            // A picture of several scans is read whole before its first row:
            // when the file ended before its end marker, the scans read must
            // have brought every coefficient (the progression state is freed
            // with the image when the decompression finishes).
            complete = !reader.errors.endBeforeRows || !multipleScans || reader.coefficientsComplete();
            // A single scan is read no further than its last row: whatever
            // lies between it and the end marker is not read (finishing
            // would read up to the marker). Several scans were read whole
            // before the first row.
            if (multipleScans)
                jpeg_finish_decompress(&info);
            else
                jpeg_abort_decompress(&info);
        }))
        reader.fail("JPEG data");
    if (!whole || reader.errors.dataMissing)
        reader.fail("JPEG data not whole");
    if (!complete)
        throw UndecodablePicture("JPEG data not whole: the file ends before its last scan");
    out.warning = reader.errors.warning;
    return out;
}

Dots decodeBmp(std::FILE* file, std::uint64_t size, const GraphicsLimits& limits) {
    // The file header, the first 40 bytes of the info header and room for
    // the three bit fields that follow them.
    unsigned char head[kFileHeaderBytes + kInfoHeaderBytes + 12] = {};
    constexpr std::size_t kHeads = kFileHeaderBytes + kInfoHeaderBytes;
    // The file header and the info header's size first: a header of another
    // kind is named as such, whatever its bytes would mean read as this one.
    constexpr std::size_t kSizeEnd = kFileHeaderBytes + 4;
    if (size < kSizeEnd || std::fread(head, 1, kSizeEnd, file) != kSizeEnd)
        throw UndecodablePicture(fmt::format("BMP header truncated: {} bytes", size));
    if (head[0] != 'B' || head[1] != 'M')
        throw UndecodablePicture("not a BMP file");
    const std::uint32_t headerSize = littleEndian(head + 14, 4);
    if (headerSize < kInfoHeaderBytes)
        throw UndecodablePicture(fmt::format("BMP info header of {} bytes not supported", headerSize));
    if (size < kHeads || std::fread(head + kSizeEnd, 1, kHeads - kSizeEnd, file) != kHeads - kSizeEnd)
        throw UndecodablePicture(fmt::format("BMP header truncated: {} bytes", size));
    const std::uint32_t offset = littleEndian(head + 10, 4);
    const auto width = static_cast<std::int32_t>(littleEndian(head + 18, 4));
    const auto height = static_cast<std::int32_t>(littleEndian(head + 22, 4));
    const std::uint32_t bits = littleEndian(head + 28, 2);
    const std::uint32_t compression = littleEndian(head + 30, 4);
    std::uint64_t colours = littleEndian(head + 46, 4);

    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        throw UndecodablePicture(fmt::format("BMP of {} bits per pixel not supported", bits));
    // Uncompressed rows only; bit fields describe 16- and 32-bit pixels.
    const bool bitFields = compression == kBitFields;
    if (compression != 0 && !(bitFields && (bits == 16 || bits == 32)))
        throw UndecodablePicture(fmt::format("BMP compression {} not supported", compression));
    if (width <= 0 || height == 0)
        throw UndecodablePicture(fmt::format("BMP of {}x{} pixels", width, height));
    // A negative height: the rows are stored from the top down.
    const bool topDown = height < 0;
    const std::uint32_t rows =
        topDown ? 0u - static_cast<std::uint32_t>(height) : static_cast<std::uint32_t>(height);
    const auto dots = static_cast<std::uint32_t>(width);
    checkPictureSize(dots, rows, limits);

    // Rows are padded to 4 bytes.
    const std::uint64_t rowData = bits == 1   ? (std::uint64_t{dots} + 7) / 8
                                  : bits == 4 ? (std::uint64_t{dots} + 1) / 2
                                              : std::uint64_t{dots} * bits / 8;
    const std::uint64_t rowBytes = (rowData + 3) / 4 * 4;

    // The bit fields (red, green and blue masks) follow the 40-byte info
    // header, or lie within a larger one; the palette follows the header.
    std::uint64_t paletteAt = std::uint64_t{kFileHeaderBytes} + headerSize;
    // Some writers (ImageMagick's 16-bit BMP3) declare bit fields after a
    // 40-byte header but put the pixels right after it, where the masks
    // would be: when the file is too short for the masks and the rows after
    // them, but the rows fit from the offset, they are 5-6-5. A file with
    // room for both keeps its masks, whatever its offset says.
    const bool masksMissing = bitFields && bits == 16 && paletteAt < sizeof head && offset < sizeof head &&
                              offset >= paletteAt && offset + rowBytes * rows <= size &&
                              sizeof head + rowBytes * rows > size;
    if (bitFields && !masksMissing) {
        paletteAt = std::max<std::uint64_t>(paletteAt, sizeof head);
        if (size < sizeof head || std::fread(head + kHeads, 1, 12, file) != 12)
            throw UndecodablePicture(fmt::format("BMP bit fields truncated: {} bytes", size));
    }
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
    const std::uint64_t paletteEnd = paletteAt + kPaletteEntryBytes * colours;
    if (paletteEnd > size)
        throw UndecodablePicture(
            fmt::format("BMP header and palette end at byte {} of {}", paletteEnd, size));
    if (offset > size)
        throw UndecodablePicture(
            fmt::format("BMP pixel data offset {} past the end of {} bytes", offset, size));

    // The pixels follow the palette, at the offset when it lies further on.
    const std::uint64_t pixelsAt = std::max<std::uint64_t>(offset, paletteEnd);
    const std::uint64_t end = pixelsAt + rowBytes * rows;
    if (end > size)
        throw UndecodablePicture(fmt::format("BMP pixel data truncated: {} of {} bytes", size, end));

    // Each palette index as a dot; indices past the palette mark the file invalid.
    std::array<std::uint8_t, 256> palette{};
    palette.fill(kPastPalette);
    if (colours > 0) {
        std::vector<unsigned char> entries(kPaletteEntryBytes * colours);
        if (std::fseek(file, static_cast<long>(paletteAt), SEEK_SET) != 0 ||
            std::fread(entries.data(), 1, entries.size(), file) != entries.size())
            throw UndecodablePicture("BMP palette cannot be read");
        for (std::size_t i = 0; i < colours; ++i) {
            const unsigned char* entry = entries.data() + i * kPaletteEntryBytes;
            palette[i] = darkColour(entry[2], entry[1], entry[0]) ? 1 : 0;
        }
    }
    // Without bit fields 16-bit pixels are X1R5G5B5 (5-6-5 where the masks
    // had no room), 32-bit ones blue, green, red and an unused byte. Every
    // field is scaled to 0..255.
    const bool wide = bits == 32;
    const bool masks = bitFields && !masksMissing;
    const BmpChannel red(masks          ? littleEndian(head + 54, 4)
                         : wide         ? 0x00FF0000u
                         : masksMissing ? 0xF800u
                                        : 0x7C00u);
    const BmpChannel green(masks          ? littleEndian(head + 58, 4)
                           : wide         ? 0x0000FF00u
                           : masksMissing ? 0x07E0u
                                          : 0x03E0u);
    const BmpChannel blue(masks ? littleEndian(head + 62, 4) : wide ? 0x000000FFu : 0x001Fu);

    if (std::fseek(file, static_cast<long>(pixelsAt), SEEK_SET) != 0)
        throw UndecodablePicture("BMP pixel data cannot be read");
    Dots out{dots, rows, std::vector<std::uint8_t>(std::size_t{dots} * rows), {}};
    std::vector<unsigned char> row(rowBytes);
    for (std::uint32_t i = 0; i < rows; ++i) {
        if (std::fread(row.data(), 1, row.size(), file) != row.size())
            throw UndecodablePicture(fmt::format("BMP pixel data truncated in row {}", i));
        const std::uint32_t y = topDown ? i : rows - 1 - i;
        std::uint8_t* dark = out.dark.data() + std::size_t{y} * dots;
        const unsigned char* p = row.data();
        for (std::uint32_t x = 0; x < dots; ++x) {
            if (bits <= 8) {
                const unsigned index = bits == 8   ? p[x]
                                       : bits == 4 ? (p[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F
                                                   : (p[x / 8] >> (7 - x % 8)) & 0x01;
                if (palette[index] == kPastPalette)
                    throw UndecodablePicture(
                        fmt::format("BMP pixel index {} past its palette of {} colours", index, colours));
                dark[x] = palette[index];
            } else if (bits == 24) {
                dark[x] = darkColour(p[3 * x + 2], p[3 * x + 1], p[3 * x]) ? 1 : 0;
            } else {
                const std::uint32_t pixel = littleEndian(p + x * (bits / 8), static_cast<int>(bits / 8));
                dark[x] = darkColour(red.value(pixel), green.value(pixel), blue.value(pixel)) ? 1 : 0;
            }
        }
    }
    return out;
}

std::uint32_t littleEndian(const unsigned char* p, int bytes) noexcept {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

std::uint32_t bigEndian(const unsigned char* p, int bytes) noexcept {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

}  // namespace tavrix::picture
