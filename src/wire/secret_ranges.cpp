/*
 * Collects byte ranges in call order and folds each one after the fourth into the last slot, which
 * then also covers the bytes lying between.
 */
#include "wire/secret_ranges.h"

#include <algorithm>
#include <limits>

namespace tavrix {

std::uint32_t SecretRanges::firstOffset() const noexcept {
    std::uint32_t first = std::numeric_limits<std::uint32_t>::max();
    for (const auto& r : *this)
        first = std::min(first, r.offset);
    return first;
}

void SecretRanges::add(std::uint32_t offset, std::uint32_t length) noexcept {
    if (length == 0)
        return;
    if (count_ < kCapacity) {
        ranges_[count_++] = SecretRange{offset, length};
        return;
    }
    SecretRange& last = ranges_[kCapacity - 1];
    // Sums are taken in 64 bits so offset + length cannot wrap: with {10, 4} in the last slot,
    // adding (20, 5) gives begin 10, end 25, length 15.
    const std::uint64_t begin = std::min<std::uint64_t>(last.offset, offset);
    const std::uint64_t end =
        std::max<std::uint64_t>(std::uint64_t{last.offset} + last.length, std::uint64_t{offset} + length);
    last.offset = static_cast<std::uint32_t>(begin);
    last.length = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - begin, 0xFFFFFFFFu));
}

}  // namespace tavrix
