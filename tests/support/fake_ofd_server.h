// A small OFD server for the tests, on 127.0.0.1 and an ephemeral port (or the
// one given, when it is free; the constructor throws when it is not). Each
// connection carries one message that begins with the 30-byte container
// header (body length at offset 24, 16-bit little-endian); the server keeps
// what it received and replies with the configured answer, optionally in
// chunks, then closes the connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "device/device_context.h"

namespace tavrix::test {

class FakeOfdServer {
public:
    using Bytes = std::vector<std::uint8_t>;

    explicit FakeOfdServer(std::uint16_t port = 0);
    ~FakeOfdServer();
    FakeOfdServer(const FakeOfdServer&) = delete;
    FakeOfdServer& operator=(const FakeOfdServer&) = delete;

    std::uint16_t port() const { return port_; }

    // The reply to every following message, sent in chunks of the given
    // sizes (the rest in one chunk; nothing more when the chunks cover less
    // than the whole answer and `cut` is set).
    void setAnswer(Bytes answer, std::vector<std::size_t> chunks = {}, bool cut = false);
    // Keeps each connection open without a word for `ms` before it answers;
    // the silence ends without an answer when the client hangs up.
    void setSilence(int ms);

    // Messages received so far, one per connection.
    std::vector<Bytes> messages() const;
    std::size_t connections() const { return connections_.load(); }
    // Waits (at most `limitMs`) until `count` messages have arrived.
    bool waitForMessages(std::size_t count, int limitMs = 10000) const;

    // A container of the given body: the 30-byte header with the body length
    // at offset 24, the header's other bytes numbered, then the body.
    static Bytes container(const Bytes& body);

private:
    void serve();
    void closeDescriptors();
    void handle(int fd);

    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<std::size_t> connections_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<Bytes> messages_;
    Bytes answer_;
    std::vector<std::size_t> chunks_;
    bool cut_ = false;
    int silenceMs_ = 0;
};

// n bytes that differ from their neighbours, starting at seed: payloads the
// OFD tests can tell apart.
inline FakeOfdServer::Bytes numberedBytes(std::size_t n, std::uint8_t seed) {
    FakeOfdServer::Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

// OFD settings that send to `server` (five seconds a connection).
inline FDOSettings settingsFor(const FakeOfdServer& server) {
    FDOSettings settings;
    settings.host = "127.0.0.1";
    settings.port = server.port();
    settings.timeout = 5000;
    settings.valid = true;
    return settings;
}

}  // namespace tavrix::test
