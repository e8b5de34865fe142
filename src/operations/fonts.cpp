// Custom glyphs of the device's fonts: a whole QZG font file, one glyph from
// properties, and the device's font fingerprint and reset.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "device/qzg_font.h"
#include "foundations/codepage.h"
#include "foundations/host_file.h"
#include "foundations/result_codes.h"
#include "link/printer_protocol.h"

namespace tavrix {
namespace {

// Complete requests that protocolRider is given as they stand; the two differ only in the second
// byte.
const std::vector<std::uint8_t> kReadFontHash{0xFE, 0x09, 0x00, 0x00, 0x00, 0x00};
const std::vector<std::uint8_t> kResetFont{0xFE, 0x0A, 0x00, 0x00, 0x00, 0x00};

// Every failure to get at the file's content ends in this one error, so the host sees the same
// text for all of them. The cause of a failed open or read is written to the log by the caller
// beforehand.
[[noreturn]] void throwUnreadable() {
    throw BadCommandResultException(kResultUnknownError, "unable o get file size");
}

// A font is read from a regular file only, and no further than its header
// announces (QzgFont::bytesUsed): whatever follows a font in a long file is
// never read into memory.
QzgFont readFontFile(const tvx_tools::Logger& logger, const std::string& path) {
    const HostFile file = openHostFileForReading(path);
    if (!file) {
        logger->error("cannot open the font file '{}': {}", path, hostFileErrorText(file.error));
        throwUnreadable();
    }
    if (file.size < 1)
        throwUnreadable();
    // The first read takes just the header, or the whole file where it is shorter, so that the
    // size of the file alone never decides how much memory is taken.
    std::vector<std::uint8_t> data(
        static_cast<std::size_t>(std::min<std::uint64_t>(file.size, QzgFont::kHeaderSize)));
    std::size_t done = std::fread(data.data(), 1, data.size(), file.file.get());
    if (done == data.size()) {
        // bytesUsed works out the full length from the header and the file size. The resize keeps
        // the header bytes, and the second read goes on at the file position where the first one
        // stopped.
        data.resize(static_cast<std::size_t>(QzgFont::bytesUsed(data.data(), data.size(), file.size)));
        done += std::fread(data.data() + done, 1, data.size() - done, file.file.get());
    }
    // Covers a short read in either step. ferror tells a real read error, where errno has the
    // cause, from a file that ended before its announced size.
    if (done != data.size()) {
        logger->error("cannot read the font file '{}': {}", path,
                      std::ferror(file.file.get()) ? std::strerror(errno) : "the file got shorter");
        throwUnreadable();
    }
    return QzgFont(std::move(data), file.size);
}

}  // namespace

// The whole file is read and turned into commands before the first one is sent, so a bad file
// changes nothing on the device. The glyphs then go out one by one: a refusal midway leaves the
// earlier ones already sent. The font object must outlive the loop because glyphs refers into it.
void classic_interface::Impl::LoadFont() {
    QzgFont font = readFontFile(logger, FileName.effectiveValue());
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
    // The command takes the width before the height. Both are 16-bit numbers, so the compiler
    // would not notice a swap.
    const PutCustomFontGlyphCommand command(code, width, height, BlockData.effectiveValue());
    checkResponse(device->native()->protocol().executeCommand<BaseCommand>(command));
}

void classic_interface::Impl::ReadFontHash() {
    const auto answer = device->native()->protocolRider(kReadFontHash);
    checkResponse(answer);
    // An empty answer leaves the earlier FontHashHex in place instead of storing an empty text.
    if (!answer.data.empty())
        FontHashHex.set(bytesToHex(answer.data, HexFormat{1, false}));
}

void classic_interface::Impl::ResetFont() {
    checkResponse(device->native()->protocolRider(kResetFont));
}

}  // namespace tavrix
