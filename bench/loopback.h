/*
 * Lets a benchmark run both ends of a TCP exchange inside one process. The listener's constructor
 * binds and listens before its accepting thread starts, so port() can be handed to connect() as
 * soon as the object exists. Destruction waits for all sessions to finish.
 */
#pragma once
// Loopback TCP pieces of the exchange benchmarks: a listener on an ephemeral
// port that serves each accepted connection on its own thread, and a client
// connection to it (both with TCP_NODELAY).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace bench_loopback {

class Listener {
public:
    explicit Listener(std::function<void(int fd)> serve, int backlog = 128) : serve_(std::move(serve)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_, backlog);
        // The address was bound with port 0, so the kernel picked a free port; getsockname reads
        // it back in network byte order.
        socklen_t length = sizeof address;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() {
        // The flag is set before shutdown wakes the poll, so the loop ends on its next test. The
        // descriptor is closed only after the join, since run() still uses it until then.
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    std::uint16_t port() const { return port_; }

private:
    void run() {
        std::vector<std::thread> sessions;
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            // A timeout (0) and an error (-1) both return to the stop_ test, at most about 100 ms
            // apart.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Sessions call the same serve_ concurrently; it must leave fd open, because the
            // session closes it afterwards.
            sessions.emplace_back([this, fd] {
                serve_(fd);
                ::close(fd);
            });
        }
        for (auto& s : sessions)
            s.join();
    }

    std::function<void(int fd)> serve_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A connection to the listener on `port`, or -1.
inline int connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The caller owns the descriptor and must close it.
    return fd;
}

}  // namespace bench_loopback
