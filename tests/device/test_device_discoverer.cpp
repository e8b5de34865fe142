// Device discovery: announcements sent by the test to 127.0.0.1 on a port it
// chose, and a serial scan over pseudo-terminals only (a silent socat pair and
// the emulator, answering at 9600 baud only or at every rate); the machine's
// own serial ports are never opened.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "device/device_discoverer.h"
#include "support/emulator.h"
#include "support/pty_pair.h"
#include "support/udp_test_support.h"
#include "wire/exceptions.h"

namespace tavrix::test {
namespace {

using std::chrono::milliseconds;

std::set<std::tuple<std::string, std::string, int>> asSet(const std::vector<DiscoveredDevice>& devices) {
    std::set<std::tuple<std::string, std::string, int>> out;
    for (const auto& d : devices)
        out.emplace(d.serialNumber, d.ip, d.port);
    return out;
}

TEST(DeviceDiscovery, AnnouncementsAreReadSkippedAndDeduplicated) {
    const std::uint16_t port = freeUdpPort();
    ASSERT_NE(port, 0);
    const std::vector<std::string> datagrams = {
        "hello KKT SN 0012; IP 10.0.0.5; port 7778 and more",  // text around it
        "KKT SN 0012; IP 10.0.0.5; port 7778",                 // the same device again
        "KKT SN 0012; IP 10.0.0.5; port 7779",                 // the same serial number on another port
        "KKT SN 77; IP 10.0.0.6; port 0",                      // bad port
        "KKT SN 78; IP 10.0.0.7; port 70000",                  // bad port
        "KKT SN 5; IP 10.0.0.8; port 65535",                   // the highest port
        "not an announcement at all",
        std::string("KKT SN 9; IP 10.0.0.9;\0 port 1", 30),        // broken by a zero byte
        "KKT SN 10; IP " + std::string(990, '1') + "; port 7000",  // not an IPv4 address
        "KKT SN 11; IP 10.0.0.256; port 7001",
        "KKT SN 12; IP 10.0.0; port 7002",
        "KKT SN 13; IP 10..0.1; port 7003",
        "KKT SN 14; IP ...; port 7004",
        "KKT SN 15; IP 10.0.0.10; port 123456",  // six digits: the first five are the port
        // The first "KKT SN" starts no whole announcement, a later one does.
        "KKT SN 16; IP 10.0.0.11; port none, KKT SN 17; IP 10.0.0.12; port 7005",
        "KKT SN KKT SN 18; IP 10.0.0.13; port 7006",
    };
    // Each wait binds a socket of its own: the datagrams are sent again and
    // again so that every one meets a bound socket.
    AnnouncementSender sender(port, datagrams);
    const auto devices = DeviceDiscoverer(port).listenNetwork(milliseconds(3000), false);
    EXPECT_EQ(asSet(devices),
              (std::set<std::tuple<std::string, std::string, int>>{{"0012", "10.0.0.5", 7778},
                                                                   {"0012", "10.0.0.5", 7779},
                                                                   {"5", "10.0.0.8", 65535},
                                                                   {"15", "10.0.0.10", 12345},
                                                                   {"17", "10.0.0.12", 7005},
                                                                   {"18", "10.0.0.13", 7006}}));
    EXPECT_EQ(devices.size(), 6u);  // never a duplicate
}

TEST(DeviceDiscovery, StopsAtTheFirstDevice) {
    const std::uint16_t port = freeUdpPort();
    ASSERT_NE(port, 0);
    AnnouncementSender sender(
        port, {"KKT SN 000123; IP 127.0.0.1; port 5000", "KKT SN 2; IP 127.0.0.2; port 5001"});
    const auto devices = DeviceDiscoverer(port).listenNetwork(milliseconds(60000), true);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(devices[0].serialNumber == "000123" || devices[0].serialNumber == "2");
}

TEST(DeviceDiscovery, NothingHeardGivesAnEmptyList) {
    const std::uint16_t port = freeUdpPort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(DeviceDiscoverer(port).listenNetwork(milliseconds(150), false).empty());
    // A time limit of 0 does not listen at all.
    EXPECT_TRUE(DeviceDiscoverer(port).listenNetwork(milliseconds(0), true).empty());
}

// A port the test holds without address reuse: nothing can be heard, which is
// a failure naming the port, not an empty network.
TEST(DeviceDiscovery, PortThatCannotBeBoundFailsNamingIt) {
    const HeldUdpPort held;
    const std::uint16_t port = held.port();
    ASSERT_NE(port, 0);
    try {
        (void)DeviceDiscoverer(port).listenNetwork(milliseconds(150), true);
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), -1);
        EXPECT_NE(std::string(e.what()).find("UDP port " + std::to_string(port)), std::string::npos)
            << e.what();
    }
}

TEST(DeviceDiscovery, EmulatorAnnouncementGivesItsAddress) {
    Emulator emulator;
    const std::uint16_t port = freeUdpPort();
    ASSERT_NE(port, 0);
    std::atomic<bool> done{false};
    std::thread announcer([&] {
        while (!done.load()) {
            emulator.sendAnnouncement(port);
            std::this_thread::sleep_for(milliseconds(5));
        }
    });
    const auto devices = DeviceDiscoverer(port).listenNetwork(milliseconds(60000), true);
    done = true;
    announcer.join();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].ip, "127.0.0.1");
    EXPECT_EQ(devices[0].port, emulator.port());
}

TEST(UdpReceiver, KeepsTheDatagramWithAZeroAfterIt) {
    const std::uint16_t port = freeUdpPort();
    ASSERT_NE(port, 0);
    AnnouncementSender sender(port, {"abc"});
    UdpBroadcastRecevier receiver("0.0.0.0", port);
    ASSERT_EQ(receiver.waitForMessage(milliseconds(60000)), 3);
    EXPECT_STREQ(receiver.buffer(), "abc");
    EXPECT_EQ(receiver.lastError(), 0);
}

TEST(UdpReceiver, TimeoutAndBindFailuresAreReported) {
    const std::uint16_t port = freeUdpPort();
    ASSERT_NE(port, 0);
    UdpBroadcastRecevier quiet("127.0.0.1", port);
    // Below 10 ms the wait is 10 ms; nothing comes.
    EXPECT_EQ(quiet.waitForMessage(milliseconds(3)), -1);
    EXPECT_TRUE(quiet.lastError() == EAGAIN || quiet.lastError() == EWOULDBLOCK);
    EXPECT_FALSE(quiet.listenFailed());
    // A port this test holds without address reuse cannot be bound again.
    const HeldUdpPort held(INADDR_LOOPBACK);
    ASSERT_NE(held.port(), 0);
    UdpBroadcastRecevier taken("127.0.0.1", held.port());
    EXPECT_EQ(taken.waitForMessage(milliseconds(10)), -1);
    EXPECT_EQ(taken.lastError(), EADDRINUSE);
    EXPECT_TRUE(taken.listenFailed());
}

// One entry per device, at the first rate that reaches it: a device that
// answers at every rate is not listed again at the lower rates.
TEST(SerialScan, FindsTheDeviceOnceAtTheFirstRateThatReachesIt) {
    if (::system("command -v socat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "socat is not installed";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int rate;
    };
    const Case cases[] = {
        {"answers at 9600 only", {"--baud", "9600"}, 9600},
        {"answers at every rate", {}, 115200},  // the first rate tried
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A port nobody answers on (the test holds the other end and stays silent).
        PtyPair silent;
        ASSERT_TRUE(silent.ok());
        Emulator emulator(EmulatorOptions{.pty = true, .args = c.args});
        DeviceDiscoverer discoverer(DeviceDiscoverer::kAnnouncementPort, [&] {
            return std::vector<std::string>{silent.device(), emulator.ptyPath()};
        });
        const int before = emulator.lastSeq();
        const auto found = discoverer.searchComPorts(true, milliseconds(300));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].port, emulator.ptyPath());
        EXPECT_EQ(found[0].baudRate, c.rate);
        EXPECT_TRUE(found[0].protocolFlag);
        // The device was asked for its model once, at the rate that reached it.
        EXPECT_EQ(emulator.requests(0xFC, before).size(), 1u);
    }
}

}  // namespace
}  // namespace tavrix::test
