// Raster graphics: raw lines into the graphics buffer, printing ranges of
// loaded lines, one raw line printed directly, and picture files.

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "device/barcodes.h"

namespace tavrix {
namespace {

// SwapBytesMode values.
constexpr std::int32_t kSwap = 0;
constexpr std::int32_t kNoSwap = 1;
// Leaves the choice to the LineSwapBytes property, which the other modes ignore.
constexpr std::int32_t kSwapFromProperty = 2;
constexpr std::int32_t kSwapFromModel = 3;

constexpr std::int32_t kMaxHorizontalScale = 6;

struct BufferLimits {
    std::int32_t lineBytes;
    std::int32_t lineNumber;
};

// Type 1 has lines of 64 bytes (512 bits), 600 of them; any other value gets 40 bytes (320 bits)
// and 1200 lines. The caller must therefore check the type first.
BufferLimits graphicsBufferLimits(std::int32_t bufferType) {
    return bufferType == 1 ? BufferLimits{64, 600} : BufferLimits{40, 1200};
}

// Both ends are allowed. The name is that of the property to report, so the error points at the
// host's own input.
void checkBetween(std::int32_t value, std::int32_t minimum, std::int32_t maximum, std::string_view name) {
    if (value < minimum || value > maximum)
        throwInvalidProperty(name);
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace

// Decides whether PrintLine mirrors its bytes. The default branch returns nothing and relies on
// throwInvalidProperty not coming back.
bool classic_interface::Impl::needSwapBytes() {
    switch (SwapBytesMode.effectiveValue()) {
        case kSwap:
            return true;
        case kNoSwap:
            return false;
        case kSwapFromProperty:
            return LineSwapBytes.effectiveValue();
        case kSwapFromModel:
            return device->deviceProperties().swapBytesMode();
        default:
            throwInvalidProperty(SwapBytesMode.name());
    }
}

void classic_interface::Impl::LoadGraphics512() {
    const std::int32_t bufferType = GraphBufferType.effectiveValue();
    // Must come first, since the limits for the three checks below depend on the type.
    checkBetween(bufferType, 0, 1, GraphBufferType.name());
    const BufferLimits limits = graphicsBufferLimits(bufferType);
    const std::int32_t lineLength = LineLength.effectiveValue();
    checkBetween(lineLength, 1, limits.lineBytes, LineLength.name());
    const std::int32_t firstLine = FirstLineNumber.effectiveValue();
    checkBetween(firstLine, 1, limits.lineNumber, FirstLineNumber.name());
    const std::int32_t lineCount = LineNumber.effectiveValue();
    // Zero lines pass, and then even empty LineData is long enough.
    checkBetween(lineCount, 0, limits.lineNumber, LineNumber.name());
    const std::string& data = LineData.effectiveValue();
    // Three lines of 40 bytes need at least 120 bytes. Longer data is accepted and passed on
    // whole. Neither factor can be negative after the checks above, so the casts to size_t do not
    // wrap.
    if (data.size() < static_cast<std::size_t>(lineCount) * static_cast<std::size_t>(lineLength))
        throwInvalidProperty(LineData.name());
    // The narrowing casts lose nothing: the checks keep the length within 64, the line numbers
    // within 1200 and the type within 1.
    checkOperatorResponse(device->native()->loadGraphics512(
        static_cast<std::uint8_t>(lineLength), static_cast<std::uint16_t>(firstLine),
        static_cast<std::uint16_t>(lineCount), static_cast<std::uint8_t>(bufferType), bytesOf(data)));
}

void classic_interface::Impl::PrintGraphics512() {
    const std::uint8_t flags = printFlags();
    const std::int32_t horizontal = HorizScale.effectiveValue();
    // The horizontal scale is limited to 0..6 here, while the vertical one only has to pass
    // asUint8.
    checkBetween(horizontal, 0, kMaxHorizontalScale, HorizScale.name());
    const std::uint8_t vertical = VertScale.asUint8();
    const std::uint16_t last = LastLineNumber.asUint16();
    const std::uint16_t first = FirstLineNumber.asUint16();
    checkOperatorResponse(device->native()->printGraphics512(first, last, vertical,
                                                             static_cast<std::uint8_t>(horizontal), flags));
}

void classic_interface::Impl::Draw() {
    const bool scaled512 = device->deviceProperties().supportsScaledGraphics512();
    const std::uint16_t last = LastLineNumber.asUint16();
    const std::uint16_t first = FirstLineNumber.asUint16();
    const std::uint8_t flags = printFlags();
    // The model picks the command. The 512 form is sent with both scales at 1, so HorizScale and
    // VertScale have no effect on Draw.
    if (scaled512)
        checkOperatorResponse(device->native()->printGraphics512(first, last, 1, 1, flags));
    else
        checkOperatorResponse(device->native()->printGraphicsEx(first, last, flags));
}

void classic_interface::Impl::PrintLine() {
    const std::uint8_t flags = printFlags();
    std::vector<std::uint8_t> line = bytesOf(LineData.effectiveValue());
    // Mirrors the local copy only. LineData stays as the host set it, so printing the same line
    // twice does not flip it back.
    if (needSwapBytes())
        barcodes::mirrorBytes(line.data(), line.size());
    // LineNumber is a repeat count here, not a number of loaded lines. Only its low 16 bits are
    // sent: 65537 becomes 1 and 65536 becomes 0.
    const auto repeat = static_cast<std::uint16_t>(LineNumber.effectiveValue() & 0xFFFF);
    checkOperatorResponse(device->native()->printBarcodeLine(repeat, flags, line));
}

void classic_interface::Impl::LoadImage() {
    const std::int32_t minimal = device->deviceProperties().firstDrawLine();
    // A first line that is too low is raised to the model's minimum instead of being refused. The
    // warning is logged before the property changes, so it shows the host's value.
    if (FirstLineNumber.effectiveValue() < minimal) {
        logger->warn("FirstLineNumber line is incorrect: {}, setting to minimal: {}", FirstLineNumber.value(),
                     minimal);
        FirstLineNumber.set(minimal);
    }
    const std::uint8_t alignment = CenterImage.effectiveValue() ? 1 : 0;
    const std::uint16_t last =
        device->loadImage(FileName.effectiveValue(), 1, FirstLineNumber.asUint16(), alignment);
    // Together with FirstLineNumber this leaves the range of the picture in the properties, ready
    // for Draw. It is stored before the status check, so it remains even if that check fails.
    LastLineNumber.set(static_cast<std::int32_t>(last));
    checkOperatorResponse(device->native()->readShortStatus());
}

}  // namespace tavrix
