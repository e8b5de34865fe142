#pragma once
// A bound on a call that might hang. When the call has not returned after a
// generous limit, the test fails on its own assertion and the test program
// ends there, instead of waiting for the test runner's timeout. The limit is
// far above what the call takes on a loaded machine: it tells a hang from a
// slow run, it does not time the call.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace tavrix::test {

inline constexpr std::chrono::seconds kHangLimit{30};

class Watchdog {
public:
    explicit Watchdog(std::string what, std::chrono::seconds limit = kHangLimit)
        : what_(std::move(what)), limit_(limit), thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            returned_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (changed_.wait_for(lock, limit_, [this] { return returned_; }))
            return;
        ADD_FAILURE() << what_ << " has not returned after " << limit_.count() << " s";
        std::fflush(stdout);
        std::fflush(stderr);
        // The call still hangs: nothing after it can run.
        std::_Exit(EXIT_FAILURE);
    }

    const std::string what_;
    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool returned_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

// `call()` under a watchdog; returns what it returns.
template <class Call>
decltype(auto) returnsInTime(const std::string& what, Call&& call) {
    Watchdog watchdog(what);
    return std::forward<Call>(call)();
}

}  // namespace tavrix::test
