#pragma once
// Forwards the fiscal storage's messages to the fiscal data operator (OFD):
// the message is read from the device's exchange buffer, carried to the OFD
// over TCP, and the OFD's answer is written back into the fiscal storage.
// While automatic exchange is on, a worker thread repeats one exchange per
// poll interval.
//
// Lock order: this service's mutex comes before the protocol mutex; the
// device's OFD exchange mutex, held across a whole exchange, also comes before
// the protocol mutex and is never taken with this service's mutex held; the
// settings have a lock of their own that is never held while anything else
// is taken.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/device_context.h"

namespace spdlog {
class logger;
}

namespace tvx_tools {
class TcpSocketIO;
}

namespace tavrix {

class ZelvanFiscalPrinter;

class FDOSenderService {
public:
    // What the worker last did, for the host to look at.
    struct State {
        bool running = false;         // started and not stopped
        bool workerFinished = false;  // the worker ended by itself (no EoD support or a failure)
        std::uint64_t exchanges = 0;  // exchanges the worker has run
        int lastExchangeResult = 0;   // 0 nothing to send or success, -1 failure
        std::string lastError;        // text of the last failure the worker caught
    };

    FDOSenderService(ZelvanFiscalPrinter& device, FDOSettings settings, std::uint64_t intervalSeconds);
    // Stops and joins the worker.
    ~FDOSenderService();
    FDOSenderService(const FDOSenderService&) = delete;
    FDOSenderService& operator=(const FDOSenderService&) = delete;

    // Starts the worker unless it runs; always true. Reads the settings from
    // the device first when they are not valid.
    bool start();
    // Ends the worker and waits for it. Never call it while holding the
    // device's protocol lock.
    void stop();
    void setInterval(std::uint64_t seconds);
    void setSettings(const FDOSettings& settings);
    FDOSettings settings() const;
    State state() const;

    // One fiscal storage -> OFD -> fiscal storage exchange: 0 when there was
    // nothing to send or it succeeded, -1 when it failed (also when another
    // exchange of the device still runs after this one's time limit, or the
    // sender was stopped). `beforeDialling`, when given, runs once a message
    // is pending and before the OFD server is dialled; what it throws leaves
    // the exchange with nothing dialled and the message in the storage.
    int exchange(const std::function<void()>& beforeDialling = {});
    // The OFD settings from the device's OFD table.
    FDOSettings settingsFromDevice();

    // Points at which a test acts on the exchanging thread, to place a stop
    // exactly there. Set them before start().
    struct TestSeams {
        std::function<void()> waitingForExchangeLock;  // each time the lock is found taken
        std::function<void()> afterReceive;            // the reading of the OFD's answer has ended
    };
    void setTestSeams(TestSeams seams);

private:
    // The time limit of one exchange on the network, counted from its connect.
    struct Deadline {
        std::chrono::steady_clock::time_point started;
        std::int64_t timeoutMs;
    };

    void run();
    void runLoop();
    // With `lock` held on mutex_: true when stopped, false when the interval ran out.
    bool waitInterval(std::unique_lock<std::mutex>& lock);
    // The storage's message; empty when it has nothing to send; nullopt when
    // reading it failed.
    std::optional<std::vector<std::uint8_t>> readFromFn(std::int32_t password);
    bool writeToFn(const std::vector<std::uint8_t>& answer, std::int32_t password);
    // The steps of exchange(), each logging why it failed.
    // The device's exchange lock; not owned when another exchange held it for
    // longer than `timeoutMs` or this sender was stopped.
    std::unique_lock<std::mutex> waitForExchangeLock(std::int64_t timeoutMs);
    // An open connection to the OFD server; null when the address is not one
    // to dial or the connection failed.
    std::unique_ptr<tvx_tools::TcpSocketIO> connectToOfd(const FDOSettings& settings);
    bool sendMessage(tvx_tools::TcpSocketIO& transport, const std::vector<std::uint8_t>& message,
                     const Deadline& deadline);
    // The OFD's answer, whole; nullopt when it did not come whole.
    std::optional<std::vector<std::uint8_t>> receiveAnswer(tvx_tools::TcpSocketIO& transport,
                                                           const Deadline& deadline);
    bool timeLeft(const Deadline& deadline) const;
    void noteFailure(const std::string& text);

    ZelvanFiscalPrinter& device_;
    std::atomic<bool> running_{false};
    // Raised by stop(): the exchange in progress ends at once, and its
    // connect and transfers end as though their time had run out.
    std::atomic<bool> interrupted_{false};
    std::thread thread_;
    FDOSettings settings_;
    std::uint64_t interval_;
    std::shared_ptr<spdlog::logger> logger_;
    std::condition_variable wakeup_;
    std::mutex mutex_;
    mutable std::mutex stateMutex_;  // settings_ and state_; a leaf lock
    State state_;
    TestSeams seams_;
};

}  // namespace tavrix
