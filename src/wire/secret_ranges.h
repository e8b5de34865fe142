#pragma once
// The secret bytes of a request or an answer (passwords, authorisation data):
// the link protocols tell the transport's traffic dump, so those bytes are
// never written to the log.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrix {

// Byte range [offset, offset + length) of a request or an answer, counted from
// its first byte (the command code, or the echoed code of an answer).
struct SecretRange {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// A small fixed set of secret ranges (a command holds at most a few).
class SecretRanges {
public:
    static constexpr std::size_t kCapacity = 4;

    // A range beyond the capacity widens the last one to cover both, so a
    // secret is never dropped.
    void add(std::uint32_t offset, std::uint32_t length) noexcept;
    bool empty() const noexcept { return count_ == 0; }
    std::size_t size() const noexcept { return count_; }
    const SecretRange* begin() const noexcept { return ranges_.data(); }
    const SecretRange* end() const noexcept { return ranges_.data() + count_; }
    // Offset of the first secret byte, or UINT32_MAX when there is none.
    std::uint32_t firstOffset() const noexcept;
    void clear() noexcept { count_ = 0; }

private:
    std::array<SecretRange, kCapacity> ranges_{};
    std::size_t count_ = 0;
};

}  // namespace tavrix
