// Custom glyphs of the device's fonts: a whole QZG font file, one glyph from
// properties, and the device's font fingerprint and reset.

#include <fstream>

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "device/qzg_font.h"
#include "foundations/codepage.h"
#include "foundations/result_codes.h"
#include "link/printer_protocol.h"

namespace tavrix {
namespace {

const std::vector<std::uint8_t> kReadFontHash{0xFE, 0x09, 0x00, 0x00, 0x00, 0x00};
const std::vector<std::uint8_t> kResetFont{0xFE, 0x0A, 0x00, 0x00, 0x00, 0x00};

std::vector<std::uint8_t> readFontFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
    if (size < 1)
        throw BadCommandResultException(kResultUnknownError, "unable o get file size");
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(data.data()), size))
        throw BadCommandResultException(kResultUnknownError, "unable o get file size");
    return data;
}

}  // namespace

void classic_interface::Impl::LoadFont() {
    QzgFont font(readFontFile(FileName.effectiveValue()));
    const auto& glyphs = font.glyphCommands();
    if (glyphs.empty())
        throwInvalidProperty(FileName.name());
    for (const auto& glyph : glyphs)
        checkResponse(device->native()->protocol().executeCommand<BaseCommand>(*glyph));
}

void classic_interface::Impl::LoadFontSymbol() {
    const std::uint16_t height = SymbolHeight.asUint16();
    const std::uint16_t width = SymbolWidth.asUint16();
    const std::uint8_t code = SymbolCode.asUint8();
    const PutCustomFontGlyphCommand command(code, width, height, BlockData.effectiveValue());
    checkResponse(device->native()->protocol().executeCommand<BaseCommand>(command));
}

void classic_interface::Impl::ReadFontHash() {
    const auto answer = device->native()->protocolRider(kReadFontHash);
    checkResponse(answer);
    if (!answer.data.empty())
        FontHashHex.set(bytesToHex(answer.data, HexFormat{1, false}));
}

void classic_interface::Impl::ResetFont() {
    checkResponse(device->native()->protocolRider(kResetFont));
}

}  // namespace tavrix
