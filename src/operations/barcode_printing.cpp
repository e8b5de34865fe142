// Barcodes: the device's numeric barcode, two-dimensional barcodes from
// uploaded data blocks, and one-dimensional barcodes drawn by the library.

#include <cctype>
#include <stdexcept>

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "device/barcodes.h"

namespace tavrix {
namespace {

// Prints barcodes in three ways. PrintBarCode packs a number into five bytes for the device to
// draw, the 2D methods upload data in blocks and then ask for a print that refers to them, and
// PrintBarcodeLine fills a Barcode1D item and hands it to a renderer. Inputs come from the
// object's properties, so the host sets those before a call.
constexpr std::size_t kBarcodeDigits = 12;
constexpr std::size_t kUploadBlockBytes = 64;
constexpr std::int32_t kBarcodeType2D = 3;
constexpr std::uint8_t kDelayedPrintBit = 0x40;

// Leading blanks, then decimal digits up to the first other character; at
// least one digit.
std::uint64_t leadingNumber(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    if (at == text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
        throw std::invalid_argument("barcode is not a number");
    std::uint64_t value = 0;
    // There is no overflow check here; the caller passes at most 12 characters, which keeps the
    // value at or below 999999999999.
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
        value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
    return value;
}

// The device's alignment byte for a TBarcodeAlignment value.
std::uint8_t deviceAlignment(std::int32_t alignment) {
    switch (alignment) {
        case barcodes::BA_Left:
            return 0;
        case barcodes::BA_Right:
            return 2;
        default:
            // Center and any unknown value both give 1, so a bad alignment is not an error.
            return 1;
    }
}

}  // namespace

void classic_interface::Impl::PrintBarCode() {
    // Twelve digits always fit the 40 bits of the field.
    const std::uint64_t number = leadingNumber(BarCode.effectiveValue().substr(0, kBarcodeDigits));
    std::array<std::uint8_t, 5> field{};
    // Lowest byte first: 258 (0x0102) becomes 02 01 00 00 00.
    for (std::size_t i = 0; i < field.size(); ++i)
        field[i] = static_cast<std::uint8_t>(number >> (8 * i));
    checkOperatorResponse(device->native()->printBarcode(field));
}

void classic_interface::Impl::Print2DBarcode() {
    std::uint8_t type = BarcodeType.asUint8();
    const std::uint8_t alignment = deviceAlignment(BarcodeAlignment.effectiveValue());
    // The flag shares the byte with the type, so type 3 with delayed printing goes out as 0x43.
    if (DelayedPrint.effectiveValue())
        type |= kDelayedPrintBit;
    const std::uint8_t p5 = BarcodeParameter5.asUint8();
    const std::uint8_t p4 = BarcodeParameter4.asUint8();
    const std::uint8_t p3 = BarcodeParameter3.asUint8();
    const std::uint8_t p2 = BarcodeParameter2.asUint8();
    const std::uint8_t p1 = BarcodeParameter1.asUint8();
    const std::uint8_t start = BarcodeStartBlockNumber.asUint8();
    const std::uint16_t length = BarcodeDataLength.asUint16();
    checkOperatorResponse(
        device->native()->print2DBarcode(type, length, start, p1, p2, p3, p4, p5, alignment));
}

void classic_interface::Impl::LoadBlockData() {
    // The type is cut to its low byte, so 257 is sent as 1, whereas the block number below goes
    // through asUint8.
    const auto type = static_cast<std::uint8_t>(BlockType.effectiveValue() & 0xFF);
    const std::uint8_t block = BlockNumber.asUint8();
    checkOperatorResponse(device->native()->uploadData(type, block, BlockData.effectiveValue()));
}

void classic_interface::Impl::LoadAndPrint2DBarcode() {
    // Held in 64 bits so that counting up from a large property value cannot overflow before the
    // range check.
    std::int64_t block = BlockNumber.effectiveValue();
    const std::string& data = BarCode.effectiveValue();
    // 130 bytes starting at block 0 go out as 64, 64 and 2 bytes in blocks 0, 1 and 2. Empty data
    // uploads nothing, yet the print command below is still sent with length 0.
    for (std::size_t at = 0; at < data.size(); at += kUploadBlockBytes, ++block) {
        // Checked per block, so with start block 255 and 100 bytes the first 64 are already
        // uploaded when this throws.
        if (block < 0 || block > 0xFF)
            throwInvalidProperty("blockNumber");
        const std::size_t size = std::min(kUploadBlockBytes, data.size() - at);
        const std::vector<std::uint8_t> chunk(data.begin() + static_cast<std::ptrdiff_t>(at),
                                              data.begin() + static_cast<std::ptrdiff_t>(at + size));
        // Block type 0 is always used here; the BlockType property matters only to LoadBlockData.
        checkOperatorResponse(device->native()->uploadData(0, static_cast<std::uint8_t>(block), chunk));
    }
    // Print2DBarcode takes the length from this property, so the total is placed there for the
    // call; the restorer must come before the set to capture the host's value. The start block
    // still comes from BarcodeStartBlockNumber, not from BlockNumber.
    PropertyRestorer<std::int32_t> restore(BarcodeDataLength);
    BarcodeDataLength.set(static_cast<std::int32_t>(std::min<std::size_t>(data.size(), INT32_MAX)));
    Print2DBarcode();
}

void classic_interface::Impl::PrintBarcodeLine() {
    const std::int32_t type = BarcodeType.effectiveValue();
    if (type == kBarcodeType2D)
        throwInvalidProperty("BarcodeType: PrintBarcodeLine is only for 1D barcodes");
    auto item = std::make_shared<barcodes::Barcode1D>();
    item->setTextFont(static_cast<std::uint64_t>(static_cast<std::int64_t>(FontType.effectiveValue())));
    const std::string& data = BarCode.effectiveValue();
    item->setData({data.begin(), data.end()});
    // The line goes out with a 16-bit repeat count: a height outside it is
    // refused, not cut.
    item->setLinesHeight(LineNumber.asUint16());
    // A negative module width is no width.
    item->setScale(static_cast<std::uint64_t>(std::max(BarWidth.effectiveValue(), 0)));
    item->setReverseBytes(needSwapBytes() ? 1 : 0);
    item->setType(type);
    item->setAlignment(BarcodeAlignment.effectiveValue());
    item->setShowText(barcodeFromText);
    const std::int32_t position = PrintBarcodeText.effectiveValue();
    // Refused before the batch runs, so a bad text position prints nothing.
    if (position < barcodes::BTP_None || position > barcodes::BTP_Both)
        throwInvalidProperty("BarcodeTextPosition");
    item->setTextPosition(position);
    barcodes::BarcodeRenderer renderer(device.get());
    device->runCommandBatch({item}, renderer);
}

}  // namespace tavrix
