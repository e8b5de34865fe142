// The one unsigned reader behind settings, URI keys and environment values.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "foundations/numbers.h"

namespace tavrix {
namespace {

// Runs parseUnsigned over a table of texts and compares each result with the expected number, or
// with nullopt where the text must be refused. Each row carries its own base, upper limit and
// treatment of a minus sign, so one loop covers every rule. The rows share no state and may stand
// in any order.
struct NumberCase {
    const char* text;
    int base;
    std::uint64_t max;
    MinusSign minus;
    std::optional<std::uint64_t> expected;
};

TEST(ParseUnsigned, ReadsAsStrtoulDoes) {
    constexpr std::uint64_t k32 = 0xFFFFFFFFu;
    // A negated value wraps at the width of the limit: "-5" gives 4294967296 - 5 = 0xFFFFFFFB
    // under k32, but UINT64_MAX - 4 under the 64-bit limit.
    const NumberCase cases[] = {
        {"15000", 10, UINT64_MAX, MinusSign::Refused, 15000},
        {" \t+42ms", 10, UINT64_MAX, MinusSign::Refused, 42},
        {"", 10, UINT64_MAX, MinusSign::Refused, std::nullopt},
        {"  ", 10, UINT64_MAX, MinusSign::Refused, std::nullopt},
        {"+", 10, UINT64_MAX, MinusSign::Refused, std::nullopt},
        {"x1", 10, UINT64_MAX, MinusSign::Refused, std::nullopt},
        {"-5", 10, UINT64_MAX, MinusSign::Refused, std::nullopt},
        {"-5", 10, k32, MinusSign::Negates, 0xFFFFFFFBu},
        {"-5", 10, UINT64_MAX, MinusSign::Negates, UINT64_MAX - 4},
        {"-0", 10, k32, MinusSign::Negates, 0},
        {"4294967295", 10, k32, MinusSign::Refused, k32},
        {"4294967296", 10, k32, MinusSign::Refused, std::nullopt},
        {"18446744073709551615", 10, UINT64_MAX, MinusSign::Refused, UINT64_MAX},
        {"18446744073709551616", 10, UINT64_MAX, MinusSign::Refused, std::nullopt},
        {"FF45", 16, k32, MinusSign::Refused, 0xFF45},
        {"0x0a", 16, k32, MinusSign::Refused, 0x0A},
        {"0x", 16, k32, MinusSign::Refused, 0},  // the 0 alone, as strtoul reads it
        {"0xg", 16, k32, MinusSign::Refused, 0},
        {"0x1", 10, k32, MinusSign::Refused, 0},
        {"FFFFFFFF", 16, k32, MinusSign::Refused, k32},
        {"100000000", 16, k32, MinusSign::Refused, std::nullopt},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed text and base tell
    // which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(parseUnsigned(c.text, c.base, c.max, c.minus), c.expected)
            << '"' << c.text << "\" base " << c.base;
}

}  // namespace
}  // namespace tavrix
