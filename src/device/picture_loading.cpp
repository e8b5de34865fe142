// Loading a picture file into the device's graphics buffer.

#include <algorithm>

#include "device/picture.h"
#include "device/zelvan_fiscal_printer.h"
#include "foundations/log.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

// Without scaled 512 graphics the device takes lines of 320 dots.
constexpr std::uint32_t kPlainLineDots = 320;
constexpr std::uint32_t kPlainLineCount = 1200;
// A picture whose height is not a multiple of this ends with a shorter batch: 7 lines go out as 3,
// 3 and 1.
constexpr std::uint32_t kLinesPerCommand = 3;

}  // namespace

// The whole picture is rendered before the first batch goes out, so an exception from
// renderPicture means no graphics command was sent. An error answer to a batch also throws, but
// the batches before it have already been sent.
std::uint16_t ZelvanFiscalPrinter::loadImage(const std::string& path, std::uint8_t bufferType,
                                             std::uint16_t firstLine, std::uint8_t alignment) {
    static const auto logger = tvx_tools::getLogger("tavrix::ZelvanFiscalPrinter::loadImage");
    const auto& log = tvx_tools::followComponentDebug(logger);

    DeviceProperties& properties = deviceProperties();
    const bool scaled512 = properties.supportsScaledGraphics512();
    picture::GraphicsLimits limits;
    // The 512 width property counts bytes of eight dots, so 64 gives a limit of 512 dots.
    limits.lineDots = scaled512 ? properties.maxDrawLineWidth512() * 8u : kPlainLineDots;
    limits.lineCount = scaled512 ? properties.maxDrawLineCount512() : kPlainLineCount;
    const std::uint16_t minimal = properties.firstDrawLine();
    // Raised before rendering because renderPicture takes the first line too, and the batches
    // below are numbered from the same value.
    if (firstLine < minimal) {
        log->warn("passed first graphics line incorrect: {}, setting to minimal: {}", firstLine, minimal);
        firstLine = minimal;
    }
    const picture::PictureLines lines = picture::renderPicture(path, limits, firstLine, alignment);
    log->debug("picture {}x{} from line {}, {} bytes per line", lines.width, lines.height, firstLine,
               lines.lineBytes);

    std::vector<std::uint8_t> batch;
    for (std::uint32_t y = 0; y < lines.height; y += kLinesPerCommand) {
        const std::uint32_t count = std::min(kLinesPerCommand, lines.height - y);
        const auto begin = lines.bytes.begin() + static_cast<std::ptrdiff_t>(y * lines.lineBytes);
        batch.assign(begin, begin + static_cast<std::ptrdiff_t>(count * lines.lineBytes));
        const auto line = static_cast<std::uint16_t>(firstLine + y);
        // Only the 512 command is told the line width, the line count and the buffer type; the
        // plain one gets just the starting line and the bytes.
        const BaseOperatorNumberResponse answer =
            scaled512 ? native()->loadGraphics512(static_cast<std::uint8_t>(lines.lineBytes), line,
                                                  static_cast<std::uint16_t>(count), bufferType, batch)
                      : native()->loadGraphicsEx(line, batch);
        if (answer.error != 0)
            throw BadCommandResultException(answer.error);
    }
    return static_cast<std::uint16_t>(firstLine + lines.height - 1);
}

}  // namespace tavrix
