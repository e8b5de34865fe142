// Free text, paper feed and cut, the cliche and trailer, and font metrics.

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/classic/print_commands.h"
#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "foundations/codepage.h"

namespace tavrix {
namespace {

// The longest line one 0x2F command carries.
constexpr std::uint16_t kMaxLineBytes = 255;

}  // namespace

// Cuts the text into pieces of one fixed width and prints each with its own command. Windows-1251
// has one byte per character, so a cut never splits a character, though it may split a word. At
// width 48, 100 characters go out as 48, 48 and 4; an empty text sends nothing.
void classic_interface::Impl::doPrintStringWithWrap(std::uint8_t font) {
    DeviceProperties& properties = device->deviceProperties();
    const int family = properties.modelFamily();
    // A character the code page lacks is printed as "?".
    const std::string text = utf8ToCp1251(StringForPrinting.effectiveValue());
    std::uint16_t width = kMaxLineBytes;
    // For family 1 the font table is not consulted: the width starts at 255 and the font number
    // goes on unchecked by this method.
    if (family != 1) {
        const auto& fonts = properties.fonts();
        // Fonts are numbered from 1 but the list is indexed from 0, so font 0 must be refused
        // before the subtraction below.
        if (font == 0 || font > fonts.size())
            throw std::out_of_range(fmt::format("unknown font {}", font));
        width = std::min(fonts[font - 1].charsPerLine(), kMaxLineBytes);
    }
    // No wider than the text one line carries over this link.
    width = static_cast<std::uint16_t>(std::min<std::uint64_t>(
        width,
        PrintBasicLineWithFontCommand::textRoom(&device->native()->protocol().protocolContext(), width)));
    logger->debug("{} max width for font {} is {}", "doPrintStringWithWrap", font, width);
    // A width of 0 would never shorten the text.
    if (width == 0)
        throw OutOfRangeException(fmt::format("font {} has no room for a character", font));
    // Taken once before the loop, so all pieces of one text are printed with the same flags.
    const std::uint8_t flags = printFlags();
    for (std::size_t at = 0; at < text.size(); at += width)
        checkOperatorResponse(
            device->native()->printBasicLineWithFontCp1251(flags, font, text.substr(at, width)));
}

// Wrapping turns this into font 1 printing, piece by piece; without it the whole string goes out
// in one basic line command and is not cut here.
void classic_interface::Impl::PrintString() {
    if (WrapStrings.effectiveValue())
        return doPrintStringWithWrap(1);
    checkOperatorResponse(device->native()->printBasicLine(printFlags(), StringForPrinting.effectiveValue()));
}

// The same choice as in PrintString, but wrapped text uses font 2 and unwrapped text the bold line
// command.
void classic_interface::Impl::PrintWideString() {
    if (WrapStrings.effectiveValue())
        return doPrintStringWithWrap(2);
    checkOperatorResponse(device->native()->printBoldLine(printFlags(), StringForPrinting.effectiveValue()));
}

void classic_interface::Impl::PrintStringWithFont() {
    // Converted before the branch, so the wrapped and the unwrapped path get the same font number.
    const std::uint8_t font = FontType.asUint8();
    if (WrapStrings.effectiveValue())
        return doPrintStringWithWrap(font);
    checkOperatorResponse(
        device->native()->printBasicLineWithFont(printFlags(), font, StringForPrinting.effectiveValue()));
}

// Wraps whatever WrapStrings says, with font 1.
void classic_interface::Impl::PrintStringWithWrap() {
    doPrintStringWithWrap(1);
}

void classic_interface::Impl::FeedDocument() {
    const std::uint8_t flags = printFlags();
    const std::uint8_t lines = StringQuantity.asUint8();
    checkOperatorResponse(device->native()->feedDocument(flags, lines));
}

void classic_interface::Impl::CutCheck() {
    checkOperatorResponse(device->native()->cutCheck(CutType.effectiveValue() ? 1 : 0));
    if (!FeedAfterCut.effectiveValue())
        return;
    // StringQuantity is borrowed to carry the feed count through the same conversion as in
    // FeedDocument. The restorer has to be created before the assignment, while the property still
    // holds the host's value.
    PropertyRestorer<std::int32_t> restore(StringQuantity);
    StringQuantity.set(FeedLineCount.value());
    const std::uint8_t flags = printFlags();
    const std::uint8_t lines = StringQuantity.asUint8();
    checkOperatorResponse(device->native()->feedDocument(flags, lines));
}

void classic_interface::Impl::PrintCliche() {
    checkOperatorResponse(device->native()->printCliche());
}

void classic_interface::Impl::PrintTrailer() {
    checkOperatorResponse(device->native()->printTrailer());
}

// FontType selects the font asked about, and the answer also carries the font count, so one call
// with a valid font tells a host how many there are.
void classic_interface::Impl::GetFontMetrics() {
    const std::uint8_t font = FontType.asUint8();
    const auto answer = device->native()->readFontParametrs(font);
    checkResponse(answer);
    PrintWidth.set(static_cast<std::int32_t>(answer.printWidth));
    CharWidth.set(static_cast<std::int32_t>(answer.charWidth));
    CharHeight.set(static_cast<std::int32_t>(answer.charHeight));
    FontCount.set(static_cast<std::int32_t>(answer.fontCount));
}

}  // namespace tavrix
