// A socket that the host connected itself, handed in as tcpfd://N: Connect
// synchronises over it, methods reach the device through it, Disconnect and
// the end of the object close it, and a failed Connect leaves it to the host.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "support/emulator.h"
#include "tavrix/classic_interface.h"

namespace tavrix {
namespace {

// A loopback stream socket connected to the port, or -1.
int connectedSocket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// The socket's identity: a closed descriptor number may soon name another file.
ino_t inodeOf(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// Whether the descriptor still names the socket it named at first.
struct Descriptor {
    int fd;
    ino_t inode = inodeOf(fd);
    bool open() const { return inode != 0 && inodeOf(fd) == inode; }
};

// A listening socket on an ephemeral loopback port that never answers.
struct SilentListener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    SilentListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd); }
};

// The emulator, and a socket this test connected to it.
class TcpFd : public ::testing::TestWithParam<const char*> {
protected:
    test::Emulator emulator;
    const int fd = connectedSocket(emulator.port());
    const Descriptor hostSocket{fd};

    ~TcpFd() override {
        if (hostSocket.open())
            ::close(fd);
    }
    std::string uri() const { return "tcpfd://" + std::to_string(fd) + "?timeout=3000" + GetParam(); }
};

TEST_P(TcpFd, ConnectBeepAndASaleGoThroughTheHostsSocket) {
    ASSERT_GE(fd, 0);
    classic_interface ci("tcpfd");
    ci.Set_ConnectionURI(uri());
    const int connected = ci.Connect();
    ASSERT_EQ(connected, 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(connected, ci.Get_ResultCode());
    EXPECT_TRUE(ci.Get_Connected());
    EXPECT_EQ(ci.Beep(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(emulator.requests(0x13).size(), 1U);
    ci.Set_Price(1250);
    ci.Set_Quantity(2);
    ci.Set_StringForPrinting("tea");
    EXPECT_EQ(ci.Sale(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(emulator.requests(0x80).size(), 1U);
    EXPECT_EQ(ci.CancelCheck(), 0) << ci.Get_ResultCodeDescription();
    // Everything came over the one connection the host made.
    for (const auto& entry : emulator.requests())
        EXPECT_EQ(entry.conn, 1);
    // The link the library established is its to close.
    EXPECT_EQ(ci.Disconnect(), 0);
    EXPECT_FALSE(ci.Get_Connected());
    EXPECT_FALSE(hostSocket.open());
}

TEST_P(TcpFd, TheEndOfTheObjectClosesAnEstablishedLink) {
    ASSERT_GE(fd, 0);
    {
        classic_interface ci("tcpfd-end");
        ci.Set_ConnectionURI(uri());
        ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
        EXPECT_TRUE(hostSocket.open());
    }
    EXPECT_FALSE(hostSocket.open());
}

TEST_P(TcpFd, AFailedConnectLeavesTheSocketToTheHost) {
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    const int silentFd = connectedSocket(silent.port);
    ASSERT_GE(silentFd, 0);
    const Descriptor silentSocket{silentFd};
    {
        classic_interface ci("tcpfd-silent");
        ci.Set_ConnectionURI("tcpfd://" + std::to_string(silentFd) + "?timeout=300" + GetParam());
        const int result = ci.Connect();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(result, ci.Get_ResultCode());
        EXPECT_FALSE(ci.Get_Connected());
        EXPECT_TRUE(silentSocket.open());
        EXPECT_EQ(ci.Disconnect(), 0);
        EXPECT_TRUE(silentSocket.open());
    }
    // Still the host's connected socket after the object has gone.
    ASSERT_TRUE(silentSocket.open());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    EXPECT_EQ(::getpeername(silentFd, reinterpret_cast<sockaddr*>(&peer), &size), 0);
    EXPECT_EQ(::close(silentFd), 0);
}

INSTANTIATE_TEST_SUITE_P(Protocols, TcpFd, ::testing::Values("", "&protocol=v2"),
                         [](const auto& info) { return std::string(info.index == 0 ? "V1" : "V2"); });

}  // namespace
}  // namespace tavrix
