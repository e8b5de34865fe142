// Guards a call that might never return: when the guarded scope has not
// ended after a generous bound, the test program reports what hung and ends
// with a failure, so that a hang fails on its own message within the bound
// rather than through the test runner's timeout. It measures no speed: the
// bound is far above what the call needs on any machine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace tavrix::test {

class Watchdog {
public:
    explicit Watchdog(std::string what, std::chrono::seconds bound = std::chrono::seconds(60))
        : what_(std::move(what)), thread_([this, bound] { watch(bound); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void watch(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, bound, [this] { return done_; }))
            return;
        std::fprintf(stderr, "FAILED: %s has not returned after %lld s\n", what_.c_str(),
                     static_cast<long long>(bound.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }

    std::string what_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace tavrix::test
