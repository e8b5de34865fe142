#include "device/qzg_font.h"

#include <cstring>

#include "foundations/log.h"

namespace tavrix {
namespace {

const tvx_tools::Logger& parserLogger() {
    static const tvx_tools::Logger logger = tvx_tools::getLogger("QZGParser");
    return logger;
}

std::uint16_t readU16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

QzgFont::QzgFont(std::vector<std::uint8_t> data) : data_(std::move(data)) {
    // The magic is a text that ends at its first zero byte.
    if (data_.size() >= kHeaderSize && std::memcmp(data_.data(), "QZG", 3) == 0) {
        Header h;
        h.version = data_[3];
        h.glyphCount = data_[4];
        h.glyphWidth = readU16(&data_[5]);
        h.glyphHeight = readU16(&data_[7]);
        header_ = h;
    }
    const auto& log = parserLogger();
    if (!header_) {
        log->error("invalid qzg header");
        return;
    }
    const std::size_t expected = expectedSize();
    if (expected == data_.size()) {
        log->info(
            "QZG font looks valid!\n    version: {}\n    glyphs number: {}\n    glyph width: {}\n    glyph "
            "height: {}\n    glyph bytes: {}\n    total font bytes: {}\n",
            header_->version, header_->glyphCount, header_->glyphWidth, header_->glyphHeight, glyphBytes(),
            expected);
    } else {
        log->error("QZG data does not met expected size, current: {}, expected {}", data_.size(), expected);
    }
}

std::size_t QzgFont::glyphBytes() const noexcept {
    if (!header_)
        return 0;
    return (static_cast<std::size_t>(header_->glyphWidth) + 7) / 8 * header_->glyphHeight;
}

std::size_t QzgFont::expectedSize() const noexcept {
    if (!header_)
        return 0;
    return (glyphBytes() + 1) * header_->glyphCount + kHeaderSize;
}

const QzgFont::GlyphCommands& QzgFont::glyphCommands() {
    if (built_)
        return commands_;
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
        offset += bytes + 1;
    }
    return commands_;
}

}  // namespace tavrix
