/*
 * Parses QZG font data and turns its glyphs into device commands. A caller can pass the head of a
 * file to bytesUsed to learn how much to load, then give those bytes to the constructor with the
 * full file size. The constructor reads the header and only logs whether the size fits, so
 * glyphCommands checks the bytes actually held before it builds anything.
 */
#include "device/qzg_font.h"

#include <cstring>

#include "foundations/log.h"

namespace tavrix {
namespace {

const tvx_tools::Logger& parserLogger() {
    static const tvx_tools::Logger logger = tvx_tools::getLogger("QZGParser");
    return logger;
}

// Low byte first: 0x10 0x01 gives 0x0110, that is 272.
std::uint16_t readU16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Each row is padded to whole bytes: 12 dots take 2 bytes, so a glyph 24 dots high takes 48.
std::size_t glyphBytesOf(const QzgFont::Header& header) noexcept {
    return (static_cast<std::size_t>(header.glyphWidth) + 7) / 8 * header.glyphHeight;
}

}  // namespace

std::optional<QzgFont::Header> QzgFont::readHeader(const std::uint8_t* data, std::size_t size) {
    // The magic is a text that ends at its first zero byte.
    if (size < kHeaderSize || std::memcmp(data, "QZG", 3) != 0)
        return std::nullopt;
    Header h;
    h.version = data[3];
    h.glyphCount = data[4];
    h.glyphWidth = readU16(&data[5]);
    h.glyphHeight = readU16(&data[7]);
    return h;
}

// The added 1 is the code byte before each bitmap: 10 glyphs of 48 bytes need 49 * 10 + 9 = 499
// bytes.
std::size_t QzgFont::expectedSize(const Header& header) noexcept {
    return (glyphBytesOf(header) + 1) * header.glyphCount + kHeaderSize;
}

std::uint64_t QzgFont::bytesUsed(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize) {
    const auto header = readHeader(head, headSize);
    const std::uint64_t headerOnly = fileSize < kHeaderSize ? fileSize : kHeaderSize;
    if (!header)
        return headerOnly;
    // A file shorter than its header announces gives no glyph: the header
    // is all it takes to refuse it.
    const std::uint64_t expected = expectedSize(*header);
    return expected <= fileSize ? expected : headerOnly;
}

QzgFont::QzgFont(std::vector<std::uint8_t> data) : QzgFont(std::move(data), 0) {}

QzgFont::QzgFont(std::vector<std::uint8_t> data, std::uint64_t fileSize) : data_(std::move(data)) {
    // The one-argument constructor passes 0, which this replaces with the size of the data held.
    if (fileSize < data_.size())
        fileSize = data_.size();
    // Reads from data_, since the parameter has already been moved from.
    header_ = readHeader(data_.data(), data_.size());
    const auto& log = parserLogger();
    if (!header_) {
        log->error("invalid qzg header");
        return;
    }
    const std::size_t expected = expectedSize();
    if (expected == fileSize) {
        log->info(
            "QZG font looks valid!\n    version: {}\n    glyphs number: {}\n    glyph width: {}\n    glyph "
            "height: {}\n    glyph bytes: {}\n    total font bytes: {}\n",
            header_->version, header_->glyphCount, header_->glyphWidth, header_->glyphHeight, glyphBytes(),
            expected);
    } else {
        log->error("QZG data does not met expected size, current: {}, expected {}", fileSize, expected);
    }
}

std::size_t QzgFont::glyphBytes() const noexcept {
    return header_ ? glyphBytesOf(*header_) : 0;
}

std::size_t QzgFont::expectedSize() const noexcept {
    return header_ ? expectedSize(*header_) : 0;
}

const QzgFont::GlyphCommands& QzgFont::glyphCommands() {
    if (built_)
        return commands_;
    // Set before the checks, so an empty result is also final and later calls do not repeat them.
    built_ = true;
    // Extra bytes at the end are ignored; a short file gives nothing.
    if (!header_ || header_->glyphCount == 0 || data_.size() < expectedSize())
        return commands_;
    const std::size_t bytes = glyphBytes();
    std::size_t offset = kHeaderSize;
    commands_.reserve(header_->glyphCount);
    for (unsigned i = 0; i < header_->glyphCount; ++i) {
        commands_.push_back(std::make_unique<PutCustomFontGlyphCommand>(
            data_[offset], header_->glyphWidth, header_->glyphHeight, data_.data() + offset + 1, bytes));
        // Steps over the code byte and the bitmap: with 48-byte bitmaps the glyphs start at 9, 58
        // and 107.
        offset += bytes + 1;
    }
    return commands_;
}

}  // namespace tavrix
