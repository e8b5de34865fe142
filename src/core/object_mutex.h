#pragma once
// The lock of one driver object: recursive (a host callback may use the
// getters and setters of the object it comes from), and cheap when nobody
// else holds it, since every exported accessor takes it. One atomic word:
// 0 free, 1 held, 2 held with waiters; waiters sleep on it (atomic wait).

#include <atomic>
#include <cstdint>

namespace tavrix {

class ObjectMutex {
public:
    ObjectMutex() = default;
    ObjectMutex(const ObjectMutex&) = delete;
    ObjectMutex& operator=(const ObjectMutex&) = delete;

    void lock() noexcept {
        const std::uintptr_t self = threadTag();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        std::uint32_t expected = 0;
        if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            lockContended(expected);
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }

    void unlock() noexcept {
        if (--depth_ != 0)
            return;
        owner_.store(0, std::memory_order_relaxed);
        if (state_.fetch_sub(1, std::memory_order_release) != 1) {
            state_.store(0, std::memory_order_release);
            state_.notify_one();
        }
    }

private:
    // A value of its own for each running thread, never 0: the thread
    // pointer, which costs one instruction where a thread_local of a shared
    // library costs a call.
    static std::uintptr_t threadTag() noexcept {
        return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
    }

    void lockContended(std::uint32_t seen) noexcept {
        if (seen != 2)
            seen = state_.exchange(2, std::memory_order_acquire);
        while (seen != 0) {
            state_.wait(2, std::memory_order_relaxed);
            seen = state_.exchange(2, std::memory_order_acquire);
        }
    }

    std::atomic<std::uint32_t> state_{0};
    // Which thread holds the lock; read by others only to see that it is not them.
    std::atomic<std::uintptr_t> owner_{0};
    // Written only by the holder.
    std::uint32_t depth_ = 0;
};

}  // namespace tavrix
