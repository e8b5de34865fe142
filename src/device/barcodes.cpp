#include "device/barcodes.h"

#include <zint.h>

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

std::size_t rowBytes(std::uint64_t modules) noexcept {
    return static_cast<std::size_t>((modules + 7) / 8);
}

// Bit `i` of a most-significant-bit-first buffer.
bool bitAt(const std::vector<std::uint8_t>& bits, std::uint64_t i) noexcept {
    return (bits[i / 8] >> (7 - i % 8)) & 1;
}

}  // namespace

BarcodeException::BarcodeException(std::string message) : Exception(-9, std::move(message)) {}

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
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t b = bytes[i];
        b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
        b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
        b = static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
        bytes[i] = b;
    }
}

std::vector<std::uint8_t> alignDots(const std::vector<std::uint8_t>& scaled, std::uint64_t dots,
                                    std::size_t lineBytes, std::int32_t alignment) {
    std::vector<std::uint8_t> line(lineBytes, 0);
    const std::uint64_t lineDots = static_cast<std::uint64_t>(lineBytes) * 8;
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
    for (std::uint64_t i = 0; i < dots; ++i) {
        if (bitAt(scaled, i)) {
            const std::uint64_t at = start + i;
            line[at / 8] |= static_cast<std::uint8_t>(0x80 >> (at % 8));
        }
    }
    return line;
}

// --- BasicBarcode ------------------------------------------------------------------------

BasicBarcode::BasicBarcode() : symbol_(createZintSymbol()) {
    if (!symbol_)
        throw std::bad_alloc();
}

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

void BasicBarcode::ensureEncoded() {
    if (dirty_) {
        encode();
        dirty_ = false;
    }
}

std::uint64_t BasicBarcode::scaledWidth() {
    return width() * scale_;
}

std::uint64_t BasicBarcode::scaledHeight() {
    return height() * scale_;
}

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
    const int symbology = zintSymbology(type_);
    if (data_.size() > static_cast<std::size_t>(INT32_MAX))
        throw BarcodeException("barcode data too long");
    // A fresh symbol: zint keeps state from an earlier encoding otherwise.
    ZintSymbolPtr fresh = createZintSymbol();
    if (!fresh)
        throw std::bad_alloc();
    symbol_ = std::move(fresh);
    symbol_->show_hrt = showText_ ? 1 : 0;
    symbol_->symbology = symbology;
    const int result = ZBarcode_Encode(symbol_.get(), data_.data(), static_cast<int>(data_.size()));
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

std::uint64_t Barcode1D::scaledHeight() {
    return height();
}

std::vector<std::uint8_t> Barcode1D::bitmap() {
    ensureEncoded();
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
    if (!bits.empty() && s > kMaxScaledBytes / bits.size())
        throw OutOfRangeException(kDoesNotFit);
    std::vector<std::uint8_t> out(bits.size() * s, 0);
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < bits.size() * 8; ++i) {
        if (bitAt(bits, i)) {
            for (std::uint64_t k = 0; k < s; ++k, ++at)
                out[at / 8] |= static_cast<std::uint8_t>(0x80 >> (at % 8));
        } else {
            at += s;
        }
    }
    return out;
}

// --- BarcodeRenderer ----------------------------------------------------------------------

BarcodeRenderer::BarcodeRenderer(DeviceContext* context)
    : InContextRenderer(context),
      logger_(tvx_tools::getLogger(fmt::format("BarcodeRenderer_{}", fmt::ptr(this)))) {
    logger_->set_level(spdlog::level::debug);
}

void BarcodeRenderer::render(BasicBarcode& item) {
    DeviceContext& device = *context();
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

    const auto password = static_cast<std::uint32_t>(device.currentPassword());
    const std::int32_t position = item.textPosition();
    std::string text;
    if (position != BTP_None)
        text = device.alignText(item.dataText(), 2, item.textFont());
    // alignText has checked the font number against the device's fonts.
    const auto font = static_cast<std::uint8_t>(item.textFont());
    const auto addText = [&] {
        addCommand(std::make_unique<PrintBasicLineWithFontCommand>(password, kReceiptRibbon, font, text));
    };
    if (position == BTP_Above || position == BTP_Both)
        addText();

    const std::vector<std::uint8_t> plain = item.bitmap();
    std::vector<std::uint8_t> scaled = item.scaledBitmap();
    logger_->debug("plainData: {}", bytesToHex(plain));
    logger_->debug("scaledData: {}", bytesToHex(scaled));
    const std::size_t lineBytes = device.deviceProperties().maxDrawLineWidth();
    if (scaled.size() > lineBytes)
        throw OutOfRangeException(kDoesNotFit);
    std::vector<std::uint8_t> line = alignDots(scaled, item.scaledWidth(), lineBytes, item.alignment());
    logger_->debug("alignedData: {}", bytesToHex(line));
    if (!item.reverseBytes()) {
        mirrorBytes(line.data(), line.size());
        logger_->debug("swappedScaledData: {}", bytesToHex(line));
    }
    addCommand(std::make_unique<PrintBarcodeLineCommand>(
        password, static_cast<std::uint16_t>(item.linesHeight()), kReceiptRibbon, std::move(line)));
    if (position == BTP_Below || position == BTP_Both)
        addText();
}

}  // namespace tavrix::barcodes
