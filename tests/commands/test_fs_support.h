// Helpers of the fiscal-storage command tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "test_classic_support.h"
#include "wire/exceptions.h"

namespace tavrix::test {

/// The result code of the driver exception that `action` throws, or 0 when
/// it throws none.
inline std::int32_t thrownCode(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.code();
    }
    return 0;
}

/// The answer head of a two-byte code with error 0.
inline Bytes fsHead(std::uint16_t code) {
    return {0xFF, static_cast<std::uint8_t>(code & 0xFF), 0x00};
}

/// Text bytes padded with `fill` up to `width`.
inline Bytes padded(std::string_view s, std::size_t width, std::uint8_t fill = 0x00) {
    Bytes out(s.begin(), s.end());
    out.resize(width, fill);
    return out;
}

}  // namespace tavrix::test
