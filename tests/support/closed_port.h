// A loopback TCP port that refuses every connection for as long as the object
// lives: a socket bound to an ephemeral port that never listens, so no other
// process can take the port in the meantime (unlike a fixed "closed" port).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tavrix::test {

class ClosedLoopbackPort {
public:
    ClosedLoopbackPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~ClosedLoopbackPort() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
    ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

    std::uint16_t port() const { return port_; }
    // "tcp://127.0.0.1:<port>?<query>"
    std::string uri(const std::string& query) const {
        return "tcp://127.0.0.1:" + std::to_string(port_) + "?" + query;
    }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

}  // namespace tavrix::test
