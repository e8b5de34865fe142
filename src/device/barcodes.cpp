/*
 * Turns the data of a one-dimensional barcode into printer commands. Barcode1D encodes with zint,
 * converts the module row to bytes with the most significant bit first and widens each bit to
 * scale_ dots. alignDots then places those dots in a line of the printer's width, and
 * BarcodeRenderer adds that line as a command, with optional text before and after it. The methods
 * share symbol_ and dirty_: symbol_ is null until the first encoding, so ensureEncoded has to run
 * before anything reads it, and a changed encoding setting sets dirty_ to ask for a new symbol.
 */
#include "device/barcodes.h"
#include "foundations/result_codes.h"

#include <zint.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "commands/classic/print_commands.h"
#include "device/device_context.h"
#include "foundations/codepage.h"

namespace tavrix::barcodes {
namespace {

// Print flags of the renderer's commands: the receipt ribbon.
constexpr std::uint8_t kReceiptRibbon = 2;
// No printer line is anywhere near this long; a wider scaled row is refused
// before it is built.
constexpr std::uint64_t kMaxScaledBytes = 0x10000;

const char* const kDoesNotFit = "Barcode data does not fit in receipt width";

// Rounds up to whole bytes: 95 modules need (95 + 7) / 8 = 12 bytes, the last one with a single
// padding bit, and zero modules need none.
std::size_t rowBytes(std::uint64_t modules) noexcept {
    return static_cast<std::size_t>((modules + 7) / 8);
}

// Bit `i` of a most-significant-bit-first buffer.
bool bitAt(const std::vector<std::uint8_t>& bits, std::uint64_t i) noexcept {
    // Bit 10 is in byte 1 at shift 7 - 2 = 5. The index is not checked here, so the caller keeps
    // it below 8 times the buffer size.
    return (bits[i / 8] >> (7 - i % 8)) & 1;
}

// Sets `count` bits from bit `from` on, most significant bit first.
void setRun(std::uint8_t* bytes, std::uint64_t from, std::uint64_t count) noexcept {
    // Works in three steps: single bits up to a byte boundary, whole bytes with memset, then the
    // bits left over. With from 6 and count 12, end is 18: bits 6 and 7 are set, byte 1 is filled,
    // then bits 16 and 17 are set. Partial bytes are ORed, so an earlier run in the same byte
    // survives.
    const std::uint64_t end = from + count;
    // A run that ends inside its first byte stops at end here; full is then 0 and the last loop
    // does nothing.
    for (; from < end && from % 8 != 0; ++from)
        bytes[from / 8] |= static_cast<std::uint8_t>(0x80 >> (from % 8));
    const std::uint64_t full = (end - from) / 8;
    std::memset(bytes + from / 8, 0xFF, static_cast<std::size_t>(full));
    for (from += 8 * full; from < end; ++from)
        bytes[from / 8] |= static_cast<std::uint8_t>(0x80 >> (from % 8));
}

// Computed at compile time, so mirroring a byte is one lookup: 0xB0 (10110000) becomes 0x0D
// (00001101).
constexpr std::array<std::uint8_t, 256> kMirrored = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned m = 0;
        for (unsigned i = 0; i < 8; ++i)
            m |= ((b >> i) & 1u) << (7 - i);
        table[b] = static_cast<std::uint8_t>(m);
    }
    return table;
}();

}  // namespace

BarcodeException::BarcodeException(std::string message) : Exception(kResultOutOfRange, std::move(message)) {}

// ZBarcode_Create returns null when memory runs out. The pointer is passed on as it is, so the
// caller has to test it before use.
ZintSymbolPtr createZintSymbol() {
    return ZintSymbolPtr(ZBarcode_Create(), &ZBarcode_Delete);
}

int zintSymbology(std::int32_t type) {
    switch (type) {
        case 0:
        case 2:
            return BARCODE_CODE128;
        case 1:
            return BARCODE_CODE128B;
        case 4:
            return BARCODE_CODE39;
        case 5:
            return BARCODE_EANX;
        default:
            throw OutOfRangeException("unknown 1D barcode type");
    }
}

void mirrorBytes(std::uint8_t* bytes, std::size_t size) noexcept {
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = kMirrored[bytes[i]];
}

std::vector<std::uint8_t> alignDots(const std::vector<std::uint8_t>& scaled, std::uint64_t dots,
                                    std::size_t lineBytes, std::int32_t alignment) {
    std::vector<std::uint8_t> line(lineBytes, 0);
    const std::uint64_t lineDots = static_cast<std::uint64_t>(lineBytes) * 8;
    // Both limits matter: the first keeps the writes inside the line, and with it free cannot wrap
    // below zero; the second keeps the reads inside scaled.
    if (dots > lineDots || dots > static_cast<std::uint64_t>(scaled.size()) * 8)
        throw OutOfRangeException(kDoesNotFit);
    const std::uint64_t free = lineDots - dots;
    std::uint64_t start;
    switch (alignment) {
        case BA_Center:
            start = free / 2;
            break;
        case BA_Left:
            start = 0;
            break;
        case BA_Right:
            start = free;
            break;
        default:
            return line;
    }
    // Whole bytes shifted into place; bits from `dots` on are not copied.
    const std::size_t base = static_cast<std::size_t>(start / 8);
    const unsigned shift = static_cast<unsigned>(start % 8);
    const std::size_t bytes = static_cast<std::size_t>((dots + 7) / 8);
    for (std::size_t i = 0; i < bytes; ++i) {
        std::uint8_t b = scaled[i];
        // Clears the bits after the last dot, which would otherwise print as part of the barcode.
        // For 20 dots the third byte is masked with 0xF0.
        if (i + 1 == bytes && dots % 8 != 0)
            b &= static_cast<std::uint8_t>(0xFF << (8 - dots % 8));
        line[base + i] |= static_cast<std::uint8_t>(b >> shift);
        // The low bits of a shifted byte go into the next one. At the end of the line there is no
        // next byte, and nothing is lost: start + dots is within the line, so the bits left over
        // there are already clear. A shift of 0 has nothing to carry.
        if (shift != 0 && base + i + 1 < lineBytes)
            line[base + i + 1] |= static_cast<std::uint8_t>(b << (8 - shift));
    }
    return line;
}

// --- BasicBarcode ------------------------------------------------------------------------

// The symbol is created by the first encoding (a fresh one for each).
BasicBarcode::BasicBarcode() : symbol_(nullptr, &ZBarcode_Delete) {}

BasicBarcode::~BasicBarcode() = default;

void BasicBarcode::setAlignment(std::int32_t alignment) noexcept {
    alignment_ = alignment;
    dirty_ = true;
}

void BasicBarcode::setShowText(std::int32_t show) noexcept {
    showText_ = show;
    dirty_ = true;
}

void BasicBarcode::setType(std::int32_t type) noexcept {
    type_ = type;
    dirty_ = true;
}

void BasicBarcode::setData(std::vector<std::uint8_t> data) noexcept {
    data_ = std::move(data);
    dirty_ = true;
}

// dirty_ is cleared only after encode returns, so after an exception the next use encodes again.
// An encode override must not call width, height or bitmap, which would come back here with dirty_
// still set and recurse.
void BasicBarcode::ensureEncoded() {
    if (dirty_) {
        encode();
        dirty_ = false;
    }
}

// The scale is applied to the module count and not inside zint, which is why setScale does not ask
// for a new encoding.
std::uint64_t BasicBarcode::scaledWidth() {
    return width() * scale_;
}

std::uint64_t BasicBarcode::scaledHeight() {
    return height() * scale_;
}

// Rows follow one another from row 0 on without separators, so row r starts at byte r * bytes.
// Each byte is mirrored because zint stores the first module in the lowest bit.
std::vector<std::uint8_t> BasicBarcode::bitmap() {
    ensureEncoded();
    const zint_symbol& s = *symbol_;
    const std::size_t bytes = rowBytes(static_cast<std::uint64_t>(s.width));
    std::vector<std::uint8_t> out;
    out.reserve(bytes * static_cast<std::size_t>(s.rows));
    for (int row = 0; row < s.rows; ++row) {
        for (std::size_t i = 0; i < bytes; ++i) {
            std::uint8_t b = s.encoded_data[row][i];
            mirrorBytes(&b, 1);
            out.push_back(b);
        }
    }
    return out;
}

// --- Barcode1D ------------------------------------------------------------------------------

Barcode1D::~Barcode1D() = default;

void Barcode1D::accept(receipt::IRenderer& renderer) {
    renderer.render(*this);
}

void Barcode1D::encode() {
    // The type is checked first, so an unknown one throws before the present symbol is replaced.
    const int symbology = zintSymbology(type_);
    // zint takes the length as an int, and the cast below would change a larger size.
    if (data_.size() > static_cast<std::size_t>(INT32_MAX))
        throw BarcodeException("barcode data too long");
    // A fresh symbol: zint keeps state from an earlier encoding otherwise.
    ZintSymbolPtr fresh = createZintSymbol();
    if (!fresh)
        throw std::bad_alloc();
    // The former symbol is freed here, before the new one is encoded. If encoding fails, symbol_
    // holds the failed symbol and dirty_ stays set, so that symbol is not used as a result.
    symbol_ = std::move(fresh);
    symbol_->show_hrt = showText_ ? 1 : 0;
    symbol_->symbology = symbology;
    const int result = ZBarcode_Encode(symbol_.get(), data_.data(), static_cast<int>(data_.size()));
    // The text is copied from errtxt into the exception, so it does not depend on the symbol's
    // lifetime.
    if (result >= ZINT_ERROR)
        throw BarcodeException(symbol_->errtxt);
}

std::uint64_t Barcode1D::width() {
    ensureEncoded();
    return static_cast<std::uint64_t>(symbol_->width);
}

std::uint64_t Barcode1D::height() {
    ensureEncoded();
    return symbol_->height > 0 ? static_cast<std::uint64_t>(symbol_->height) : 0;
}

// The scale widens the bars only. The printed height comes from linesHeight, which the renderer
// puts in the barcode command.
std::uint64_t Barcode1D::scaledHeight() {
    return height();
}

std::vector<std::uint8_t> Barcode1D::bitmap() {
    ensureEncoded();
    // For 95 modules this is 12 bytes, and the mask after the loop is 0xFE, as 95 % 8 = 7. A width
    // of zero gives no bytes and no rest, so out[bytes - 1] is not touched.
    const std::size_t bytes = rowBytes(static_cast<std::uint64_t>(symbol_->width));
    std::vector<std::uint8_t> out(bytes, 0);
    // zint keeps module i as bit i % 8 of byte i / 8, least significant first.
    for (std::size_t i = 0; i < bytes; ++i) {
        std::uint8_t b = symbol_->encoded_data[0][i];
        mirrorBytes(&b, 1);
        out[i] = b;
    }
    // Modules beyond the width stay clear.
    if (const auto rest = static_cast<unsigned>(symbol_->width % 8); rest != 0)
        out[bytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - rest));
    return out;
}

std::vector<std::uint8_t> Barcode1D::scaledBitmap() {
    const std::uint64_t s = scale_;
    if (s == 0)
        throw OutOfRangeException("barcode scale <= 0");
    const std::vector<std::uint8_t> bits = bitmap();
    // Dividing the limit avoids an overflow in bits.size() * s, and the test for empty avoids a
    // division by zero. With 12 bytes the largest scale accepted is 65536 / 12 = 5461.
    if (!bits.empty() && s > kMaxScaledBytes / bits.size())
        throw OutOfRangeException(kDoesNotFit);
    std::vector<std::uint8_t> out(bits.size() * s, 0);
    if (s <= 8) {
        // Each byte widens to s bytes: its 8 x s bits built in one word.
        const std::uint64_t ones = (std::uint64_t{1} << s) - 1;
        for (std::size_t i = 0; i < bits.size(); ++i) {
            const unsigned b = bits[i];
            std::uint64_t wide = 0;
            // Goes from the highest bit down, so the first module ends up highest in the word. At
            // scale 3, 0xA0 (10100000) becomes the bytes 0xE3, 0x80, 0x00.
            for (int bit = 7; bit >= 0; --bit)
                wide = (wide << s) | (ones * ((b >> bit) & 1u));
            // Writes the s low bytes of the word, highest first, which keeps the order of the
            // modules.
            for (std::uint64_t k = 0; k < s; ++k)
                out[i * s + k] = static_cast<std::uint8_t>(wide >> (8 * (s - 1 - k)));
        }
        return out;
    }
    // Wider: each run of set bits becomes one run s times as long.
    const std::uint64_t total = bits.size() * 8;
    std::uint64_t i = 0;
    while (i < total) {
        if (!bitAt(bits, i)) {
            ++i;
            continue;
        }
        // The run i - runStart is scaled as a whole: modules 2 to 4 at scale 10 become dots 20 to
        // 49. Clear modules need no work, as out starts zeroed.
        const std::uint64_t runStart = i;
        while (i < total && bitAt(bits, i))
            ++i;
        setRun(out.data(), runStart * s, (i - runStart) * s);
    }
    return out;
}

// --- BarcodeRenderer ----------------------------------------------------------------------

namespace {

// With the component debug switch the renderer logs every step at debug
// level on a logger of its own; without it one switched-off logger serves
// every renderer, so that rendering costs no logging at all.
tvx_tools::Logger rendererLogger(const void* renderer) {
    // Created once, on the first call, and then shared. The address in the other logger's name
    // tells apart renderers that are alive together.
    static const tvx_tools::Logger shared = tvx_tools::getLogger("BarcodeRenderer");
    if (!tvx_tools::followComponentDebug(shared)->should_log(spdlog::level::debug))
        return shared;
    return tvx_tools::followComponentDebug(
        tvx_tools::getLogger(fmt::format("BarcodeRenderer_{}", fmt::ptr(renderer))));
}

}  // namespace

BarcodeRenderer::BarcodeRenderer(DeviceContext* context)
    : InContextRenderer(context), logger_(rendererLogger(this)) {}

// Commands are added in print order: text above, barcode line, text below. At debug level the
// height query already encodes the symbol, so an encoding error then appears before any command is
// added.
void BarcodeRenderer::render(BasicBarcode& item) {
    DeviceContext& device = *context();
    const bool debug = logger_->should_log(spdlog::level::debug);
    if (debug) {
        logger_->debug("rendering 1D barcode");
        logger_->debug("data: {}", item.dataText());
        logger_->debug("type: {}", item.type());
        logger_->debug("reverseBytes: {}", item.reverseBytes());
        logger_->debug("height: {}", item.height());
        logger_->debug("width: {}", item.width());
        logger_->debug("scale: {}", item.scale());
        logger_->debug("linesHeight: {}", item.linesHeight());
        logger_->debug("scaledWidth: {}", item.scaledWidth());
        logger_->debug("text position: {}", item.textPosition());
        logger_->debug("text font: {}", item.textFont());
    }

    const auto password = static_cast<std::uint32_t>(device.currentPassword());
    const std::int32_t position = item.textPosition();
    std::string text;
    // Centres the text in the line of its font. Without a text position this call is skipped, so
    // neither the font number nor the text length is checked.
    if (position != BTP_None)
        text = device.alignText(item.dataText(), 2, item.textFont());
    // alignText has checked the font number against the device's fonts.
    const auto font = static_cast<std::uint8_t>(item.textFont());
    const auto addText = [&] {
        addCommand(std::make_unique<PrintBasicLineWithFontCommand>(password, kReceiptRibbon, font, text));
    };
    if (position == BTP_Above || position == BTP_Both)
        addText();

    std::vector<std::uint8_t> scaled = item.scaledBitmap();
    if (debug) {
        logger_->debug("plainData: {}", bytesToHex(item.bitmap()));
        logger_->debug("scaledData: {}", bytesToHex(scaled));
    }
    const std::size_t lineBytes = device.deviceProperties().maxDrawLineWidth();
    // Counts whole bytes of the widened bitmap, padding bits included: 95 modules at scale 8 give
    // 96 bytes, although their 760 dots fill 95.
    if (scaled.size() > lineBytes)
        throw OutOfRangeException(kDoesNotFit);
    std::vector<std::uint8_t> line = alignDots(scaled, item.scaledWidth(), lineBytes, item.alignment());
    if (debug)
        logger_->debug("alignedData: {}", bytesToHex(line));
    // Until here the first dot is the highest bit of its byte. When reverseBytes is 0 each byte is
    // mirrored, so 0x80 becomes 0x01; the order of the bytes does not change.
    if (!item.reverseBytes()) {
        mirrorBytes(line.data(), line.size());
        if (debug)
            logger_->debug("swappedScaledData: {}", bytesToHex(line));
    }
    addCommand(std::make_unique<PrintBarcodeLineCommand>(
        password, static_cast<std::uint16_t>(item.linesHeight()), kReceiptRibbon, std::move(line)));
    if (position == BTP_Below || position == BTP_Both)
        addText();
}

}  // namespace tavrix::barcodes
