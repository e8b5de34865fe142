// Datagrams for the discovery tests: a free UDP port on this machine, a port
// held so that nobody else can bind it, and a thread that sends announcements
// to 127.0.0.1 on a port until it is stopped.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/closed_port.h"

namespace tavrix::test {

// A UDP port no socket is bound to just now (0 when none could be had).
inline std::uint16_t freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A UDP port the test holds, bound without address reuse so that no other
// socket can bind it while the object lives.
class HeldUdpPort : public HeldPort {
public:
    explicit HeldUdpPort(std::uint32_t address = INADDR_ANY) : HeldPort(SOCK_DGRAM, address) {}
};

// Sends the datagrams in turn (at least one), over and over, to 127.0.0.1:port until it ends.
class AnnouncementSender {
public:
    AnnouncementSender(std::uint16_t port, std::vector<std::string> datagrams)
        : datagrams_(std::move(datagrams)), thread_([this, port] { run(port); }) {}
    ~AnnouncementSender() {
        done_ = true;
        thread_.join();
    }
    AnnouncementSender(const AnnouncementSender&) = delete;
    AnnouncementSender& operator=(const AnnouncementSender&) = delete;

private:
    void run(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // One at a time with a pause after each: a receiver that binds anew
        // for every datagram meets each of them in turn, not only the first
        // of a burst.
        for (std::size_t next = 0; !done_.load(); next = (next + 1) % datagrams_.size()) {
            const auto& d = datagrams_[next];
            ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
    }

    std::vector<std::string> datagrams_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace tavrix::test
