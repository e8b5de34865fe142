// Free text, paper feed and cut, the cliche and trailer, and font metrics.

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "foundations/codepage.h"

namespace tavrix {
namespace {

// The longest line one 0x2F command carries.
constexpr std::uint16_t kMaxLineBytes = 255;

}  // namespace

void classic_interface::Impl::doPrintStringWithWrap(std::uint8_t font) {
    DeviceProperties& properties = device->deviceProperties();
    const int family = properties.modelFamily();
    // A character the code page lacks is printed as "?".
    const std::string text = utf8ToCp1251(StringForPrinting.effectiveValue());
    std::uint16_t width = kMaxLineBytes;
    if (family != 1) {
        const auto& fonts = properties.fonts();
        if (font == 0 || font > fonts.size())
            throw std::out_of_range(fmt::format("unknown font {}", font));
        width = std::min(fonts[font - 1].charsPerLine(), kMaxLineBytes);
    }
    logger->debug("{} max width for font {} is {}", "doPrintStringWithWrap", font, width);
    // A width of 0 would never shorten the text.
    if (width == 0)
        throw OutOfRangeException(fmt::format("font {} has no room for a character", font));
    const std::uint8_t flags = printFlags();
    for (std::size_t at = 0; at < text.size(); at += width)
        checkOperatorResponse(
            device->native()->printBasicLineWithFontCp1251(flags, font, text.substr(at, width)));
}

}  // namespace tavrix
