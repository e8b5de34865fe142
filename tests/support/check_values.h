// The CRC of the V2 link packets, computed on the tests' side with code of
// their own, so that a scripted peer never takes it from the library it
// tests: CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF, no reflection,
// no final XOR; check value 0x29B1 for "123456789"), from a table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrix::test {

namespace detail {

constexpr std::array<std::uint16_t, 256> makeCcittTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        auto value = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            value = static_cast<std::uint16_t>((value & 0x8000) != 0 ? (value << 1) ^ 0x1021 : value << 1);
        table[i] = value;
    }
    return table;
}

inline constexpr std::array<std::uint16_t, 256> kCcittTable = makeCcittTable();

}  // namespace detail

constexpr std::uint16_t crc16CcittFalse(const std::uint8_t* bytes, std::size_t n) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ detail::kCcittTable[((crc >> 8) ^ bytes[i]) & 0xFF]);
    return crc;
}

}  // namespace tavrix::test
