// Shared helpers of the transport tests: a log capture and loopback peers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace iotest {

// Collects the records of the loggers it is attached to.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Holds its own copy of the text, because the payload in a log message is only a view that
    // ends with the logging call.
    struct Record {
        spdlog::level::level_enum level;
        std::string text;
    };

    // Returns a copy taken under the mutex that base_sink holds while it logs, so callers can
    // search it while other threads go on logging. That mutex is not recursive: the query methods
    // below call this without holding it.
    std::vector<Record> records() {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    std::vector<std::string> texts(spdlog::level::level_enum level) {
        std::vector<std::string> out;
        for (const auto& r : records())
            if (r.level == level)
                out.push_back(r.text);
        return out;
    }
    // Compares the whole text, so a message with anything added does not match; hasPart() accepts
    // a substring.
    bool has(spdlog::level::level_enum level, const std::string& text) {
        for (const auto& r : records())
            if (r.level == level && r.text == text)
                return true;
        return false;
    }
    bool hasPart(spdlog::level::level_enum level, const std::string& part) {
        for (const auto& r : records())
            if (r.level == level && r.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Dump lines ("-> ..." and "<- ...") in order.
    std::vector<std::string> dump() {
        // Comparing rfind(prefix, 0) with 0 is a prefix test that looks at position 0 only. Lines
        // of other levels are left out even if they begin with an arrow.
        std::vector<std::string> out;
        for (const auto& r : records())
            if (r.level == spdlog::level::debug && (r.text.rfind("->", 0) == 0 || r.text.rfind("<-", 0) == 0))
                out.push_back(r.text);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }

protected:
    // Runs with mutex_ already locked by base_sink, so locking it here would deadlock. The raw
    // payload is stored without the sink's formatter, which keeps time stamps and level names out
    // of the comparisons.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        records_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<Record> records_;
};

// Adds a sink beside those the logger already has; earlier messages are not seen, and the logger's
// own level still filters first. The sink list is changed without a lock, so attach before other
// threads use the logger.
inline std::shared_ptr<CaptureSink> capture(const std::shared_ptr<spdlog::logger>& logger) {
    auto sink = std::make_shared<CaptureSink>();
    logger->sinks().push_back(sink);
    return sink;
}

// A listening TCP socket on a loopback address and an ephemeral port.
class Listener {
public:
    // A constructor cannot return a failure, so any error leaves fd_ at -1; check ok() before
    // using the port.
    explicit Listener(int family = AF_INET, int backlog = 8) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return;
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // Zeroed storage, large enough for either family, leaves the port at 0, which makes bind()
        // pick a free one.
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&address);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            length = sizeof(*a);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&address);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(*a);
        }
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, backlog) != 0) {
            ::close(fd_);
            // Makes ok() report the failure and keeps the destructor from closing the same
            // descriptor again.
            fd_ = -1;
            return;
        }
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        // Reads back the port the kernel chose, converted from network byte order.
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    ~Listener() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }

    // Accepts one connection; -1 when none arrives within the time.
    int accept(int timeoutMs = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return -1;
        // The accepted descriptor belongs to the caller; the destructor closes only the listening
        // one.
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Loops because send() may take only part of the data. MSG_NOSIGNAL turns a closed connection into
// an error return instead of a SIGPIPE that would kill the test process. An empty vector succeeds
// at once.
inline bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t rc = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (rc <= 0)
            return false;
        done += static_cast<std::size_t>(rc);
    }
    return true;
}

// Same loop with write(), which also works on descriptors that are not sockets. There is no
// counterpart to MSG_NOSIGNAL here, so a pipe without a reader raises SIGPIPE.
inline bool writeAllFd(int fd, const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t rc = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (rc <= 0)
            return false;
        done += static_cast<std::size_t>(rc);
    }
    return true;
}

// Reads exactly n bytes from a descriptor, or what came within the time.
inline std::vector<uint8_t> readExact(int fd, std::size_t n, int timeoutMs = 5000) {
    std::vector<uint8_t> out;
    // One deadline covers the whole call, so bytes that trickle in do not restart the time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        uint8_t buffer[4096];
        // Asks for no more than is still missing, so that later bytes stay in the descriptor for
        // the next call.
        const ssize_t rc = ::read(fd, buffer, std::min(sizeof(buffer), n - out.size()));
        if (rc <= 0)
            break;
        out.insert(out.end(), buffer, buffer + rc);
    }
    return out;
}

// Waits until the bytes a TCP socket sent have reached the peer's receive
// queue (nothing left unacknowledged in its send queue).
inline void waitDelivered(int fd) {
    // Gives up silently after five seconds, or as soon as the ioctl fails, so a return does not
    // prove delivery.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int unsent = 0;
    while (::ioctl(fd, TIOCOUTQ, &unsent) == 0 && unsent > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// "command -v" is built into the shell, hence the call through std::system(); exit status 0 means
// that the tool was found.
inline bool hasTool(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace iotest
