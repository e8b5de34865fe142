#pragma once
// A time limit on the steady clock: every command execution has one, and the
// link protocols wait within it.

#include <chrono>
#include <cstdint>

namespace tavrix {

class Deadline {
public:
    // Starts now and lasts `milliseconds`.
    explicit Deadline(std::int64_t milliseconds) noexcept : start(nowNs()), duration(milliseconds) {}

    // Whole milliseconds since the start, truncated.
    std::int64_t elapsed() const noexcept { return (nowNs() - start) / 1000000; }
    // Duration minus elapsed; negative once the time is over.
    std::int64_t remaining() const noexcept { return duration - elapsed(); }
    bool expired() const noexcept { return elapsed() >= duration; }

    std::int64_t durationMs() const noexcept { return duration; }

    static std::int64_t nowNs() noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::int64_t start;     // nanoseconds of the steady clock at creation
    std::int64_t duration;  // milliseconds
};

}  // namespace tavrix
