/*
 * Reads an unsigned number in one pass over the text, refusing a value above the caller's limit
 * before it can overflow.
 */
#include "foundations/numbers.h"

#include <cctype>
#include <cstddef>

namespace tavrix {

std::optional<std::uint64_t> parseUnsigned(std::string_view text, int base, std::uint64_t max,
                                           MinusSign minus) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || (text[i] == '-' && minus == MinusSign::Negates))) {
        negative = text[i] == '-';
        ++i;
    }
    // The prefix is skipped only before a hex digit; otherwise "0xg" reads as 0, stopping at the
    // x.
    if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        i += 2;
    std::uint64_t result = 0;
    std::size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::uint64_t digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // Tested before multiplying, so nothing wraps. With max 255 and result 25, digit 5 passes
        // (250 / 10 = 25) and 6 is refused (249 / 10 = 24).
        if (result > (max - digit) / static_cast<std::uint64_t>(base))
            return std::nullopt;
        result = result * static_cast<std::uint64_t>(base) + digit;
    }
    if (digits == 0)
        return std::nullopt;
    // The mask works for a max of all one bits: with 255, "-1" gives 255 and "-0" gives 0.
    if (negative)
        result = (max - result + 1) & max;
    return result;
}

}  // namespace tavrix
