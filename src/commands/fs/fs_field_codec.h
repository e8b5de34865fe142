// Field helpers shared by the fiscal-storage command families: fixed-width
// text fields, answer tails read whole, wide sums held as their wire bytes,
// and the refusal of blocks that a one-byte length field cannot describe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/base_command.h"
#include "commands/classic/field_codec.h"
#include "wire/byte_stream.h"

namespace tavrix::fs {

/// A 5-byte little-endian sum, held as its wire bytes.
using Bytes5 = classic::Bytes5;
/// The 6-byte little-endian quantity of the fiscal-storage operation line.
using Bytes6 = std::array<std::uint8_t, 6>;

using classic::toBytes5;

/// The low six bytes of a 64-bit value, least significant first.
inline Bytes6 toBytes6(std::uint64_t value) {
    Bytes6 out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

/// A text field of exactly `width` bytes, taken up to its first zero byte.
/// Throws Exception (-11) when the answer ends inside the field.
void readFixedText(ByteStream& stream, std::size_t width, std::string& out);
/// The same, with white space removed from the end.
void readFixedTextTrimRight(ByteStream& stream, std::size_t width, std::string& out);
/// The same, with white space removed from the end and then from the start.
void readFixedTextTrim(ByteStream& stream, std::size_t width, std::string& out);

/// Every byte left in the answer.
void readRest(ByteStream& stream, Bytes& out);

/// Exactly `count` bytes; throws OutOfRangeException (-9) when fewer remain.
void readExactly(ByteStream& stream, std::size_t count, Bytes& out);

/// The largest block a one-byte length field can describe.
inline constexpr std::size_t kMaxShortBlock = 255;

/// Throws OutOfRangeException (-9), naming the field, when `size` does not fit
/// a one-byte length field; nothing is sent for such a request.
void requireShortBlock(std::size_t size, std::string_view field);

}  // namespace tavrix::fs
