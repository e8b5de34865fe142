/*
 * Cuts text and raw byte fields out of an answer by position, and refuses blocks too long for a
 * one-byte length. The trimming readers call readFixedText first, so the full width is consumed
 * before white space is dropped.
 */
#include "commands/fs/fs_field_codec.h"

#include <fmt/format.h>

#include "foundations/codepage.h"
#include "wire/exceptions.h"

namespace tavrix::fs {

void readFixedText(ByteStream& stream, std::size_t width, std::string& out) {
    stream.setStringLimits(StringLimits::exact(width));
    stream.readString(out);
}

void readFixedTextTrimRight(ByteStream& stream, std::size_t width, std::string& out) {
    readFixedText(stream, width, out);
    trimRight(out);
}

void readFixedTextTrim(ByteStream& stream, std::size_t width, std::string& out) {
    readFixedText(stream, width, out);
    trim(out);
}

void readRest(ByteStream& stream, Bytes& out) {
    out.resize(static_cast<std::size_t>(stream.remaining()));
    // An empty tail leaves out empty and skips the read.
    if (!out.empty())
        stream.read(out.data(), out.size());
}

void readExactly(ByteStream& stream, std::size_t count, Bytes& out) {
    // Clearing first means a zero count yields an empty result, not old contents.
    out.clear();
    if (count == 0)
        return;
    stream.setStringLimits(StringLimits::exact(count));
    stream.readToVector(out);
}

void requireShortBlock(std::size_t size, std::string_view field) {
    // 255 passes; 256 throws.
    if (size > kMaxShortBlock)
        throw OutOfRangeException(fmt::format("{} is {} bytes long; its length field holds at most {}", field,
                                              size, kMaxShortBlock));
}

}  // namespace tavrix::fs
