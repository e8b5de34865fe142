// A reader of a pipe that keeps interrupting its writer: the writing runs
// in a thread of its own, and before each read of at most 4096 bytes the
// reader sends that thread two signals whose handler is installed without
// SA_RESTART. A write blocked on the full pipe is thus cut short after part
// of its bytes, or fails with EINTR before any, over and over.
#pragma once

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace tavrix::test {

struct InterruptedWriting {
    std::string received;  // every byte read, in order, up to the end of the pipe
    int signals = 0;       // how many signals the writer was sent
};

// Runs `write` in a thread and reads `readFd` until its end while
// interrupting that thread; `write` must close (or let go of) the last
// writing end when it is done, so that the reader sees the end.
inline InterruptedWriting readWhileInterrupting(int readFd, const std::function<void()>& write) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: an interrupted system call returns
    struct sigaction earlier {};
    ::sigaction(SIGUSR2, &action, &earlier);

    std::atomic<bool> started{false};
    std::atomic<bool> readingDone{false};
    pthread_t writer{};
    // The thread waits until the reading is done, so that it is still there
    // for every signal.
    std::thread thread([&] {
        writer = ::pthread_self();
        started = true;
        write();
        while (!readingDone)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!started)
        std::this_thread::yield();

    InterruptedWriting result;
    char buffer[4096];
    for (;;) {
        // The first signal cuts the blocked write short (or fails it); the
        // second, a moment later, finds the writer blocked again in a write
        // that has moved no byte yet, as the pipe is still full, and fails
        // it with EINTR.
        ::pthread_kill(writer, SIGUSR2);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        ::pthread_kill(writer, SIGUSR2);
        result.signals += 2;
        const ssize_t n = ::read(readFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.received.append(buffer, static_cast<std::size_t>(n));
    }
    readingDone = true;
    thread.join();
    ::sigaction(SIGUSR2, &earlier, nullptr);
    return result;
}

// Bytes that never repeat a run of eight: the decimal counter 0, 1, 2, ...
// in fields of eight digits, to `size` bytes. A write that starts again
// from the first byte, skips or repeats any part shows in a comparison.
inline std::string countingBytes(std::size_t size) {
    std::string bytes;
    bytes.reserve(size + 8);
    char field[16];
    for (unsigned long n = 0; bytes.size() < size; ++n) {
        std::snprintf(field, sizeof field, "%08lu", n);
        bytes += field;
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace tavrix::test
