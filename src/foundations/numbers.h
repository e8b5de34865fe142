#pragma once
// Unsigned numbers from text, read the way the C library's strtoul reads
// them; one reader for every setting, URI key and environment value.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrix {

// Whether a leading '-' is taken (negating modulo max + 1, as strtoul does)
// or refused.
enum class MinusSign { Refused, Negates };

// Leading white space skipped, an optional sign, for base 16 an optional
// "0x" before a hex digit, then digits of `base` (10 or 16) up to the first
// other character. Nothing without a digit or when the magnitude exceeds `max`.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, int base, std::uint64_t max,
                                           MinusSign minus = MinusSign::Refused);

}  // namespace tavrix
