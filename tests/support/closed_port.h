// Ports held by the tests: any bound socket, and a loopback TCP port that
// refuses every connection for as long as the object lives (a socket bound to
// an ephemeral port that never listens, so no other process can take the port
// in the meantime, unlike a fixed "closed" port).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tavrix::test {

// A port held by a socket of the given type bound to `address` (host order)
// for as long as the object lives, without address reuse, so that no other
// socket takes it meanwhile; port() is 0 when none was had.
class HeldPort {
public:
    HeldPort(int socketType, std::uint32_t address) : fd_(::socket(AF_INET, socketType | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        socklen_t length = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~HeldPort() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

class ClosedLoopbackPort : public HeldPort {
public:
    ClosedLoopbackPort() : HeldPort(SOCK_STREAM, INADDR_LOOPBACK) {}

    // "tcp://127.0.0.1:<port>?<query>"
    std::string uri(const std::string& query) const {
        return "tcp://127.0.0.1:" + std::to_string(port()) + "?" + query;
    }
};

}  // namespace tavrix::test
