#pragma once
// QZG font files: a 9-byte header ("QZG", version, glyph count, glyph width
// and height in dots, little-endian) and the glyphs, each a code byte and a
// bitmap of ceil(width / 8) x height bytes. A font turns into one glyph
// command (FE 03) per glyph.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "commands/service_commands.h"

namespace tavrix {

class QzgFont {
public:
    struct Header {
        std::uint8_t version = 0;
        std::uint8_t glyphCount = 0;
        std::uint16_t glyphWidth = 0;
        std::uint16_t glyphHeight = 0;
    };
    using GlyphCommands = std::vector<std::unique_ptr<PutCustomFontGlyphCommand>>;

    static constexpr std::size_t kHeaderSize = 9;

    // Reads the header and checks the size; the outcome goes to the log. Never
    // throws for the contents of the file.
    explicit QzgFont(std::vector<std::uint8_t> data);
    // The same for the first bytes of a file of `fileSize` bytes (as many as
    // bytesUsed tells): the size check and its log line use the whole size.
    QzgFont(std::vector<std::uint8_t> data, std::uint64_t fileSize);

    // How many bytes of a file of `fileSize` bytes a font needs, judged from
    // its first bytes (`head`, at least kHeaderSize of them unless the file is
    // shorter): the size the header announces when the file holds it, else
    // the header alone (no glyph comes from a file that is not a QZG font or
    // is shorter than its header says). A file is never read further.
    static std::uint64_t bytesUsed(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize);

    const std::optional<Header>& header() const noexcept { return header_; }
    // Bitmap bytes of one glyph.
    std::size_t glyphBytes() const noexcept;
    // The size a file with this header has.
    std::size_t expectedSize() const noexcept;
    // One command per glyph in file order, built at the first call. Empty
    // without a valid header, without glyphs, or when the file is shorter
    // than its header promises (no glyph is built from missing bytes).
    const GlyphCommands& glyphCommands();

private:
    static std::optional<Header> readHeader(const std::uint8_t* data, std::size_t size);
    static std::size_t expectedSize(const Header& header) noexcept;

    std::vector<std::uint8_t> data_;
    std::optional<Header> header_;
    GlyphCommands commands_;
    bool built_ = false;
};

}  // namespace tavrix
