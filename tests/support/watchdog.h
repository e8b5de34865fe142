// A guard for calls that might block forever: when its scope has not ended
// after a generous limit, it fails the running test with its own message and
// ends the program, so that a blocking call fails on the test's assertion
// within seconds instead of at the runner's timeout. It asserts no time: the
// limit lies far above any run, however loaded the machine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace tavrix::test {

class Watchdog {
public:
    explicit Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(30))
        : what_(std::move(what)), thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return ended_; })) {
                  ADD_FAILURE() << what_ << " has not returned after " << limit.count() << " s";
                  std::fflush(stdout);
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        done_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    const std::string what_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool ended_ = false;
    std::thread thread_;  // last: started once the members above exist
};

}  // namespace tavrix::test
