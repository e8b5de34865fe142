// Little helpers shared by the classic command families: 5-byte money values
// held as their wire bytes and answer tails read as one text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/base_command.h"
#include "wire/byte_stream.h"

namespace tavrix::classic {

/// A 5-byte little-endian money or quantity field, held as its wire bytes.
using Bytes5 = std::array<std::uint8_t, 5>;

/// The low five bytes of a 64-bit value, least significant first.
inline Bytes5 toBytes5(std::uint64_t value) {
    Bytes5 out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

template <std::size_t N>
inline ByteStream& writeArray(ByteStream& stream, const std::array<std::uint8_t, N>& bytes) {
    return stream.write(bytes.data(), N);
}

/// Reads the rest of the answer as one text field that ends at its first zero byte.
inline void readRestAsText(ByteStream& stream, std::string& text) {
    stream.setStringLimits(StringLimits::exact(stream.remaining()));
    stream.readString(text);
}

}  // namespace tavrix::classic
