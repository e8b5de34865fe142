#pragma once
// One-dimensional barcodes printed as graphic lines: the barcode item encodes
// its data into modules with zint and widens them to dots; the renderer places
// the dot row in the printer's barcode line and produces the device commands
// (an optional text line above and below, and the repeated barcode line).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/receipt_renderer.h"
#include "foundations/log.h"
#include "wire/exceptions.h"

struct zint_symbol;

namespace tavrix::barcodes {

// A failure of the encoder; code -9 with the encoder's text.
class BarcodeException : public Exception {
public:
    explicit BarcodeException(std::string message);
};

// A zint symbol with zint's own destructor as its deleter.
using ZintSymbolPtr = std::unique_ptr<zint_symbol, void (*)(zint_symbol*)>;

// A new, empty zint symbol.
ZintSymbolPtr createZintSymbol();

// Alignment of the barcode in its line (the interface's TBarcodeAlignment).
enum BarcodeAlignment : std::int32_t { BA_Center = 0, BA_Left = 1, BA_Right = 2 };
// Where the human-readable text goes (the interface's BCT_ constants).
enum BarcodeTextPosition : std::int32_t { BTP_None = 0, BTP_Below = 1, BTP_Above = 2, BTP_Both = 3 };

// The barcode item: its settings, the data and the encoder's state. Encoding
// is lazy: the first operation that needs the symbol after a change of the
// data or of an encoding setting encodes again, into a new symbol.
class BasicBarcode : public receipt::item::Abstract {
public:
    BasicBarcode();
    ~BasicBarcode() override;
    BasicBarcode(const BasicBarcode&) = delete;
    BasicBarcode& operator=(const BasicBarcode&) = delete;

    void accept(receipt::IRenderer& renderer) override = 0;

    virtual void encode() = 0;
    // Symbol width in modules and symbol height.
    virtual std::uint64_t width() = 0;
    virtual std::uint64_t height() = 0;
    virtual std::uint64_t scaledWidth();
    virtual std::uint64_t scaledHeight();
    // The modules of every row as bits, most significant bit first, each row
    // ceil(width / 8) bytes.
    virtual std::vector<std::uint8_t> bitmap();
    virtual std::vector<std::uint8_t> scaledBitmap() = 0;

    std::uint64_t scale() const noexcept { return scale_; }
    void setScale(std::uint64_t scale) noexcept { scale_ = scale; }
    std::uint64_t textFont() const noexcept { return textFont_; }
    void setTextFont(std::uint64_t font) noexcept { textFont_ = font; }
    std::int32_t alignment() const noexcept { return alignment_; }
    void setAlignment(std::int32_t alignment) noexcept;
    std::int32_t showText() const noexcept { return showText_; }
    void setShowText(std::int32_t show) noexcept;
    std::int32_t textPosition() const noexcept { return textPosition_; }
    void setTextPosition(std::int32_t position) noexcept { textPosition_ = position; }
    std::int32_t linesHeight() const noexcept { return linesHeight_; }
    void setLinesHeight(std::int32_t lines) noexcept { linesHeight_ = lines; }
    std::int32_t type() const noexcept { return type_; }
    void setType(std::int32_t type) noexcept;
    std::int32_t reverseBytes() const noexcept { return reverseBytes_; }
    void setReverseBytes(std::int32_t reverse) noexcept { reverseBytes_ = reverse; }
    const std::vector<std::uint8_t>& data() const noexcept { return data_; }
    void setData(std::vector<std::uint8_t> data) noexcept;
    std::string dataText() const { return {data_.begin(), data_.end()}; }

protected:
    // Encodes when a change asks for it.
    void ensureEncoded();
    zint_symbol& symbol() noexcept { return *symbol_; }

    std::uint64_t scale_ = 1;
    std::uint64_t textFont_ = 1;
    std::int32_t alignment_ = BA_Center;
    std::int32_t textPosition_ = BTP_Below;
    std::int32_t showText_ = 1;
    bool dirty_ = true;
    std::vector<std::uint8_t> data_;
    ZintSymbolPtr symbol_;
    std::int32_t linesHeight_ = 50;
    std::int32_t type_ = 0;
    std::int32_t reverseBytes_ = 0;
};

// The one-dimensional barcode: Code 128 (types 0 and 2), Code 128 without the
// numeric subset (1), Code 39 (4) and EAN (5).
class Barcode1D final : public BasicBarcode {
public:
    Barcode1D() = default;
    ~Barcode1D() override;

    void accept(receipt::IRenderer& renderer) override;
    // A new symbol for every encoding; zint's warnings (codes below 5) are
    // not failures.
    void encode() override;
    std::uint64_t width() override;
    std::uint64_t height() override;
    std::uint64_t scaledHeight() override;
    // The first module row.
    std::vector<std::uint8_t> bitmap() override;
    // Every bit of the bitmap (its padding bits too) widened to scale bits.
    std::vector<std::uint8_t> scaledBitmap() override;
};

// Turns barcode items into the commands of one device. With the component
// debug log switch each step is logged at debug level.
class BarcodeRenderer final : public receipt::InContextRenderer {
public:
    explicit BarcodeRenderer(DeviceContext* context);
    void render(BasicBarcode& barcode) override;

private:
    tvx_tools::Logger logger_;
};

// The zint symbology of an item type; throws OutOfRangeException (-9)
// "unknown 1D barcode type" for type 3 and for unknown types.
int zintSymbology(std::int32_t type);

// Places `dots` set bits of `scaled` (most significant bit first) in a line of
// `lineBytes` bytes by the alignment; an unknown alignment leaves it empty.
std::vector<std::uint8_t> alignDots(const std::vector<std::uint8_t>& scaled, std::uint64_t dots,
                                    std::size_t lineBytes, std::int32_t alignment);

// Every byte replaced by its bit-mirrored value.
void mirrorBytes(std::uint8_t* bytes, std::size_t size) noexcept;

}  // namespace tavrix::barcodes
