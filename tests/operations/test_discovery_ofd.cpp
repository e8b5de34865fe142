// FindDevice over announcements and a serial scan of pseudo-terminals only;
// the on-demand OFD exchange against a fake OFD server, also while the
// background sender runs; authorization, the random sequence and the token.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "device/device_discoverer.h"
#include "device/fdo_sender_service.h"
#include "support/fake_ofd_server.h"
#include "support/temp_dir.h"
#include "support/udp_test_support.h"
#include "support/watchdog.h"
#include "test_ops_support.h"

namespace tavrix::test {
namespace {

using Bytes = FakeOfdServer::Bytes;

std::string hexOfBytes(const Bytes& bytes) {
    return hexOf(std::string(bytes.begin(), bytes.end()));
}

// Puts the discoverer's defaults back when the test ends.
struct DiscoveryDefaults {
    DiscoveryDefaults(std::uint16_t port, DeviceDiscoverer::PortLister lister) {
        DeviceDiscoverer::setDefaults(port, std::move(lister));
    }
    ~DiscoveryDefaults() { DeviceDiscoverer::setDefaults(DeviceDiscoverer::kAnnouncementPort, {}); }
};

struct ConnectionProperties {
    std::string ip, computer, uri, comPath;
    int tcpPort, baud, comNumber;
    explicit ConnectionProperties(classic_interface& ci)
        : ip(ci.Get_IPAddress()),
          computer(ci.Get_ComputerName()),
          uri(ci.Get_ConnectionURI()),
          comPath(ci.impl()->ComPath.value()),
          tcpPort(ci.Get_TCPPort()),
          baud(ci.Get_BaudRate()),
          comNumber(ci.Get_ComNumber()) {}
    bool operator==(const ConnectionProperties&) const = default;
};

TEST(FindDevice, NetworkFindFillsTheTcpProperties) {
    Emulator emulator;
    const std::uint16_t port = freeUdpPort();
    ASSERT_NE(port, 0);
    DiscoveryDefaults defaults(port, {});
    classic_interface ci{"find"};
    ci.Set_ConnectionType(static_cast<classic_interface::TConnectionType>(6));
    std::atomic<bool> done{false};
    std::thread announcer([&] {
        while (!done.load()) {
            emulator.sendAnnouncement(port,
                                      "KKT SN 0042; IP 127.0.0.1; port " + std::to_string(emulator.port()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const int result = ci.FindDevice();
    done = true;
    announcer.join();
    ASSERT_EQ(result, 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_IPAddress(), "127.0.0.1");
    EXPECT_EQ(ci.Get_ComputerName(), "127.0.0.1");
    EXPECT_EQ(ci.Get_TCPPort(), emulator.port());
    const std::string prefix = "tcp://127.0.0.1:" + std::to_string(emulator.port()) + "?";
    EXPECT_EQ(ci.Get_ConnectionURI().substr(0, prefix.size()), prefix);
    // The URI reaches the device.
    EXPECT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
    ci.Disconnect();
}

TEST(FindDevice, NoAnnouncementChangesNothing) {
    const std::uint16_t port = freeUdpPort();
    ASSERT_NE(port, 0);
    DiscoveryDefaults defaults(port, {});
    classic_interface ci{"find"};
    ci.Set_ConnectionType(static_cast<classic_interface::TConnectionType>(6));
    const ConnectionProperties before(ci);
    EXPECT_EQ(ci.FindDevice(), 0);
    EXPECT_TRUE(ConnectionProperties(ci) == before);
}

// The announcement port held by the test without address reuse: nothing could
// be heard, so the call fails naming the port.
TEST(FindDevice, PortThatCannotBeBoundFailsNamingIt) {
    const HeldUdpPort held;
    const std::uint16_t port = held.port();
    ASSERT_NE(port, 0);
    DiscoveryDefaults defaults(port, {});
    classic_interface ci{"find"};
    ci.Set_ConnectionType(static_cast<classic_interface::TConnectionType>(6));
    const ConnectionProperties before(ci);
    EXPECT_EQ(ci.FindDevice(), -1);
    EXPECT_EQ(ci.Get_ResultCode(), -1);
    EXPECT_NE(ci.Get_ResultCodeDescription().find("UDP port " + std::to_string(port)), std::string::npos)
        << ci.Get_ResultCodeDescription();
    EXPECT_TRUE(ConnectionProperties(ci) == before);
}

// An announcement whose address is no IPv4 address is skipped: nothing found.
TEST(FindDevice, MalformedAnnouncementIsIgnored) {
    const std::uint16_t port = freeUdpPort();
    ASSERT_NE(port, 0);
    DiscoveryDefaults defaults(port, {});
    AnnouncementSender sender(port, {"KKT SN 0042; IP " + std::string(990, '7') + "; port 7778"});
    classic_interface ci{"find"};
    ci.Set_ConnectionType(static_cast<classic_interface::TConnectionType>(6));
    const ConnectionProperties before(ci);
    EXPECT_EQ(ci.FindDevice(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_TRUE(ConnectionProperties(ci) == before) << ci.Get_ConnectionURI().substr(0, 80);
}

TEST(FindDevice, SerialFindFillsTheSerialProperties) {
    Emulator emulator(EmulatorOptions{.pty = true, .args = {"--baud", "9600"}});
    // Only the emulator's pseudo-terminal is listed; no port of the machine is opened.
    DiscoveryDefaults defaults(DeviceDiscoverer::kAnnouncementPort,
                               [&] { return std::vector<std::string>{emulator.ptyPath()}; });
    classic_interface ci{"find"};
    ci.Set_ConnectionType(static_cast<classic_interface::TConnectionType>(0));
    ci.Set_Timeout(15000);
    ci.Set_ProtocolType(0);
    ASSERT_EQ(ci.FindDevice(), 0) << ci.Get_ResultCodeDescription();
    const std::string path = emulator.ptyPath();
    EXPECT_EQ(ci.Get_BaudRate(), 2);  // 9600
    EXPECT_EQ(ci.impl()->ComPath.value(), path);
    EXPECT_EQ(ci.Get_ComNumber(), std::stoi(path.substr(path.find_first_of("0123456789"))));
    EXPECT_EQ(ci.Get_ConnectionURI(), "serial://" + path + "?timeout=15000&protocol=v1&baudrate=9600");
    EXPECT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
    ci.Disconnect();
}

TEST(FindDevice, PortNameWithoutDigitsKeepsComNumber) {
    Emulator emulator(EmulatorOptions{.pty = true, .args = {"--baud", "9600"}});
    // A link to the emulator's pseudo-terminal under a name without digits
    // (in /tmp, so that only the random part can bring one).
    std::optional<TempDir> dir;
    for (int attempt = 0; attempt < 200 && !dir; ++attempt) {
        dir.emplace("tavrix_scan_", "/tmp");
        if (dir->path().find_first_of("0123456789") != std::string::npos)
            dir.reset();
    }
    ASSERT_TRUE(dir.has_value());
    const std::string link = dir->file("ttyEmu");
    std::filesystem::create_symlink(emulator.ptyPath(), link);
    DiscoveryDefaults defaults(DeviceDiscoverer::kAnnouncementPort,
                               [&] { return std::vector<std::string>{link}; });
    classic_interface ci{"find"};
    ci.Set_ConnectionType(static_cast<classic_interface::TConnectionType>(0));
    ci.Set_ComNumber(5);
    ASSERT_EQ(ci.FindDevice(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_BaudRate(), 2);
    EXPECT_EQ(ci.impl()->ComPath.value(), link);
    EXPECT_EQ(ci.Get_ComNumber(), 5);
}

TEST(FindDevice, NoSerialDeviceChangesNothing) {
    DiscoveryDefaults defaults(DeviceDiscoverer::kAnnouncementPort,
                               [] { return std::vector<std::string>{}; });
    classic_interface ci{"find"};
    ci.Set_ConnectionType(
        static_cast<classic_interface::TConnectionType>(3));  // anything but TCP scans the serial ports
    const ConnectionProperties before(ci);
    EXPECT_EQ(ci.FindDevice(), 0);
    EXPECT_TRUE(ConnectionProperties(ci) == before);
}

class OfdOps : public OpsTest {
protected:
    OfdOps() : OpsTest({"--profile", "vortill"}) {}
    void SetUp() override {
        OpsTest::SetUp();
        ci.Set_OFDServer("127.0.0.1");
        ci.Set_OFDPort(ofd.port());
        ci.Set_Timeout(5000);
        ofd.setAnswer(FakeOfdServer::container(numberedBytes(40, 11)));
    }
    bool queue(const Bytes& message) {
        return emulator.controlOk(R"({"cmd": "fs_message", "data": ")" + hexOfBytes(message) + "\"}");
    }
    FakeOfdServer ofd;
};

TEST_F(OfdOps, SendsTheDocumentAndWritesTheTicketBack) {
    const Bytes message = FakeOfdServer::container(numberedBytes(300, 1));
    ASSERT_TRUE(queue(message));
    ASSERT_EQ(ci.OFDExchange(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(ofd.messages().size(), 1u);
    EXPECT_EQ(ofd.messages()[0], message);
    EXPECT_NE(emulator.state().find(hexOfBytes(FakeOfdServer::container(numberedBytes(40, 11)))),
              std::string::npos);
    // Nothing more pending: success without a connection.
    EXPECT_EQ(ci.OFDExchange(), 0);
    EXPECT_EQ(ofd.connections(), 1u);
}

TEST_F(OfdOps, UnreachableServerFailsAndKeepsTheDocument) {
    // A TCP port with no listener: bound, then let go.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ::close(fd);
    const Bytes message = FakeOfdServer::container(numberedBytes(20, 3));
    ASSERT_TRUE(queue(message));
    ci.Set_OFDPort(ntohs(address.sin_port));
    EXPECT_EQ(ci.OFDExchange(), -1);
    EXPECT_EQ(ci.Get_ResultCode(), -1);
    // The document waits for the next exchange.
    ci.Set_OFDPort(ofd.port());
    ASSERT_EQ(ci.OFDExchange(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(ofd.messages().size(), 1u);
    EXPECT_EQ(ofd.messages()[0], message);
}

TEST_F(OfdOps, PortZeroFailsWithoutTheDevicesOfdTableAndKeepsTheDocument) {
    const Bytes message = FakeOfdServer::container(numberedBytes(20, 5));
    ASSERT_TRUE(queue(message));
    ci.Set_OFDPort(0);
    mark();
    EXPECT_EQ(ci.OFDExchange(), -1);
    EXPECT_EQ(ci.Get_ResultCode(), -1);
    EXPECT_EQ(ofd.connections(), 0u);
    // The storage is read first (a message is pending); neither is the
    // device's OFD table (0x1F) consulted for another port, nor anything
    // written back into the storage.
    const auto codes = sentCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0xFF30), codes.end());
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 0x1F), codes.end());
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 0xFF32), codes.end());
    // The document waits for the next exchange.
    ci.Set_OFDPort(ofd.port());
    ASSERT_EQ(ci.OFDExchange(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(ofd.messages().size(), 1u);
    EXPECT_EQ(ofd.messages()[0], message);
}

// A port outside 0..65535 is not cut to 16 bits: it is refused like port 0.
// With nothing pending the storage is asked and the call answers 0; with a
// message pending the call fails naming OFDPort, nothing is dialled (not even
// the port the value would cut to, where the test's server listens), and the
// message stays in the storage.
TEST_F(OfdOps, PortOutsideItsRangeDialsNothing) {
    const int listening = ofd.port();
    const std::vector<std::int32_t> ports = {listening + 65536,
                                             listening - 65536,
                                             listening - 3 * 65536,
                                             70000,
                                             -1,
                                             -61072,
                                             std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max()};
    for (const auto port : ports) {
        SCOPED_TRACE(port);
        ci.Set_OFDPort(port);
        const int from = emulator.lastSeq();
        EXPECT_EQ(ci.OFDExchange(), 0) << ci.Get_ResultCodeDescription();
        EXPECT_EQ(emulator.requests(0xFF30, from).size(), 1u);
    }
    const Bytes message = FakeOfdServer::container(numberedBytes(20, 6));
    ASSERT_TRUE(queue(message));
    for (const auto port : ports) {
        SCOPED_TRACE(port);
        ci.Set_OFDPort(port);
        const int from = emulator.lastSeq();
        EXPECT_EQ(ci.OFDExchange(), -1);
        EXPECT_EQ(ci.Get_ResultCode(), -1);
        EXPECT_NE(ci.Get_ResultCodeDescription().find("OFDPort"), std::string::npos)
            << ci.Get_ResultCodeDescription();
        EXPECT_EQ(emulator.requests(0xFF30, from).size(), 1u);
        EXPECT_TRUE(emulator.requests(0xFF32, from).empty());
        EXPECT_EQ(impl.device->native()->getFsBufferData().dataSize, message.size());
    }
    EXPECT_EQ(ofd.connections(), 0u);
    // The message goes out with the port itself.
    ci.Set_OFDPort(listening);
    ASSERT_EQ(ci.OFDExchange(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ofd.messages(), std::vector<Bytes>{message});
}

// The top of the range is a port like any other: with a message pending, the
// exchange dials 65535. Where the test can listen there, the message arrives;
// where the port is taken, the exchange may fail, but not on the value of
// OFDPort.
TEST_F(OfdOps, PortAtTheTopOfItsRangeIsDialled) {
    constexpr std::uint16_t kTop = 65535;
    std::optional<FakeOfdServer> top;
    try {
        top.emplace(kTop);
        top->setAnswer(FakeOfdServer::container(numberedBytes(40, 11)));
    } catch (const std::runtime_error&) {
        // Another listener has the port: `top` stays empty.
    }
    const Bytes message = FakeOfdServer::container(numberedBytes(20, 7));
    ASSERT_TRUE(queue(message));
    ci.Set_OFDPort(kTop);
    const int result = ci.OFDExchange();
    const std::string description = ci.Get_ResultCodeDescription();
    EXPECT_EQ(description.find("OFDPort"), std::string::npos) << description;
    EXPECT_EQ(description.find("not a port"), std::string::npos) << description;
    if (!top) {
        std::cout << "127.0.0.1:" << kTop << " is taken: the message's arrival is not checked\n";
        return;
    }
    ASSERT_EQ(result, 0) << description;
    EXPECT_EQ(top->messages(), std::vector<Bytes>{message});
    EXPECT_EQ(ofd.connections(), 0u);
}

TEST_F(OfdOps, FailedStorageReadIsAFailure) {
    ASSERT_TRUE(queue(FakeOfdServer::container(numberedBytes(10, 1))));
    ASSERT_TRUE(emulator.fault("error", R"("error": 1, "codes": [65329])"));
    EXPECT_EQ(ci.OFDExchange(), -1);
    EXPECT_EQ(ofd.connections(), 0u);
}

// The background sender and the on-demand exchange of one device object: each
// exchange's storage commands stay together (read, then write back), and every
// document reaches the OFD exactly once.
TEST_F(OfdOps, OnDemandExchangeNeverInterleavesWithTheBackgroundSender) {
    constexpr int kMessages = 6;
    std::set<Bytes> queued;
    for (int i = 0; i < kMessages; ++i) {
        const Bytes message =
            FakeOfdServer::container(numberedBytes(150 + 10 * i, static_cast<std::uint8_t>(i)));
        queued.insert(message);
        ASSERT_TRUE(queue(message));
    }
    ofd.setSilence(40);  // each exchange takes a while on the network
    FDOSettings settings = settingsFor(ofd);
    settings.password = 30;
    impl.device->setFDOSettings(settings);
    ASSERT_TRUE(impl.device->startFDOSender(1));
    for (int i = 0; i < 50 && ofd.messages().size() < kMessages; ++i)
        EXPECT_EQ(ci.OFDExchange(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_TRUE(ofd.waitForMessages(kMessages));
    impl.device->stopFDOSender();
    const auto received = ofd.messages();
    EXPECT_EQ(received.size(), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(std::set<Bytes>(received.begin(), received.end()), queued);
    // In the journal: a block read follows the size read or a block read, the
    // start of a write follows a block read, a block write follows the start or
    // a block write.
    int previous = 0;
    for (const auto& r : emulator.requests()) {
        if (r.code < 0xFF30 || r.code > 0xFF33)
            continue;
        SCOPED_TRACE(r.seq);
        if (r.code == 0xFF31) {
            EXPECT_TRUE(previous == 0xFF30 || previous == 0xFF31);
        } else if (r.code == 0xFF32) {
            EXPECT_EQ(previous, 0xFF31);
        } else if (r.code == 0xFF33) {
            EXPECT_TRUE(previous == 0xFF32 || previous == 0xFF33);
        }
        previous = r.code;
    }
}

// With nothing pending the storage is asked and the OFD server is not needed:
// an address that cannot be dialled fails only an exchange that has a message
// to send, which then stays in the storage.
TEST_F(OfdOps, UnusableServerFailsOnlyWhenAMessageIsPending) {
    struct Setting {
        const char* name;
        std::string server;
        int port;
    };
    const std::vector<Setting> settings = {
        {"empty server", "", ofd.port()},
        {"filtered host", "ofd.example/path", ofd.port()},
        {"port 65536", "127.0.0.1", 65536},
    };
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.name);
        ci.Set_OFDServer(setting.server);
        ci.Set_OFDPort(setting.port);
        int from = emulator.lastSeq();
        EXPECT_EQ(ci.OFDExchange(), 0) << ci.Get_ResultCodeDescription();
        EXPECT_EQ(emulator.requests(0xFF30, from).size(), 1u);
        EXPECT_EQ(ofd.connections(), 0u);
    }
    const Bytes message = FakeOfdServer::container(numberedBytes(12, 5));
    ASSERT_TRUE(queue(message));
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.name);
        ci.Set_OFDServer(setting.server);
        ci.Set_OFDPort(setting.port);
        int from = emulator.lastSeq();
        EXPECT_EQ(ci.OFDExchange(), -1);
        EXPECT_EQ(emulator.requests(0xFF30, from).size(), 1u);
        EXPECT_EQ(ofd.connections(), 0u);
    }
    ci.Set_OFDServer("127.0.0.1");
    ci.Set_OFDPort(ofd.port());
    ASSERT_EQ(ci.OFDExchange(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(ofd.messages().size(), 1u);
    EXPECT_EQ(ofd.messages()[0], message);
}

// The background sender towards an OFD server that takes the message and never
// answers, with the longest OFD timeout the device's table holds (255 s): the
// calls that stop the sender end its exchange at once, so they return (a
// watchdog fails the test when one has not returned long before the OFD
// timeout). The message stays pending.
class SilentOfdServer : public OfdOps {
protected:
    void SetUp() override {
        OfdOps::SetUp();
        ASSERT_TRUE(emulator.setTableCell(19, 1, 1, "\"127.0.0.1\""));
        ASSERT_TRUE(emulator.setTableCell(19, 1, 2, std::to_string(ofd.port())));
        ASSERT_TRUE(emulator.setTableCell(19, 1, 3, "255"));  // seconds on this family
        ofd.setSilence(10 * 60 * 1000);
        ASSERT_TRUE(queue(message));
    }
    // Starts the background sender and waits until it waits for the OFD's answer.
    void startAndWaitForTheServer(std::size_t messages) {
        ci.Set_AutoEoD(true);
        ASSERT_TRUE(ofd.waitForMessages(messages));
    }
    const Bytes message = FakeOfdServer::container(numberedBytes(16, 7));
};

TEST_F(SilentOfdServer, AutoEoDOffAndDisconnectReturnWhileTheSenderWaits) {
    startAndWaitForTheServer(1);
    returnsInTime("Set_AutoEoD(false)", [&] { ci.Set_AutoEoD(false); });
    EXPECT_EQ(ci.Get_ResultCode(), 0);
    startAndWaitForTheServer(2);
    EXPECT_EQ(returnsInTime("Disconnect", [&] { return ci.Disconnect(); }), 0);
    EXPECT_FALSE(ci.Get_Connected());
    // The message is still in the storage: the next exchange sends it (with
    // no background sender started by the new connection).
    ci.Set_AutoEoD(false);
    ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
    FakeOfdServer answering;
    answering.setAnswer(FakeOfdServer::container(numberedBytes(40, 11)));
    ci.Set_OFDPort(answering.port());
    ASSERT_EQ(ci.OFDExchange(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(answering.messages().size(), 1u);
    EXPECT_EQ(answering.messages()[0], message);
    EXPECT_EQ(ofd.messages(), (std::vector<Bytes>{message, message}));
}

// An on-demand exchange while the background sender's runs: it waits no longer
// than its own Timeout, then fails without asking the storage or the server.
TEST_F(SilentOfdServer, OnDemandExchangeWaitsOnlyItsOwnTimeoutForTheSender) {
    startAndWaitForTheServer(1);
    ci.Set_Timeout(200);
    const int from = emulator.lastSeq();
    EXPECT_EQ(returnsInTime("OFDExchange", [&] { return ci.OFDExchange(); }), -1);
    EXPECT_EQ(ci.Get_ResultCode(), -1);
    EXPECT_TRUE(emulator.requests(0xFF30, from).empty());
    EXPECT_EQ(ofd.connections(), 1u);
    EXPECT_EQ(returnsInTime("Disconnect", [&] { return ci.Disconnect(); }), 0);
}

class StorageOps : public OpsTest {};

TEST_F(StorageOps, AuthorizationTakesExactlySixteenBytes) {
    const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ci.Set_AuthData(data);
    ASSERT_EQ(ci.Authorization(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FF66" + le(impl.device->native()->password(), 4) +
                                               "0102030405060708090A0B0C0D0E0F10"});
    const auto info = controlJson(R"({"cmd": "fs_info"})");
    EXPECT_EQ(info.at("authorization").as_string(), "0102030405060708090A0B0C0D0E0F10");
    runRefusalCases({
        {"15 bytes",
         [&](classic_interface& c) {
             c.Set_AuthData({data.begin(), data.end() - 1});
         },
         &classic_interface::Authorization, "AuthData"},
        {"17 bytes",
         [&](classic_interface& c) {
             auto longer = data;
             longer.push_back(17);
             c.Set_AuthData(longer);
         },
         &classic_interface::Authorization, "AuthData"},
        {"none", [&](classic_interface& c) { c.Set_AuthData({}); }, &classic_interface::Authorization,
         "AuthData"},
    });
}

TEST_F(StorageOps, RandomSequenceAndItsHexTwin) {
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "fs_info", "random": "00112233445566778899AABBCCDDEEFF"})"));
    std::vector<std::string> changed;
    ci.setPropertyChangedCallback([&](const std::string& name) { changed.push_back(name); });
    ASSERT_EQ(ci.ReadRandomSequence(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FF65" + le(impl.device->native()->password(), 4)});
    EXPECT_EQ(ci.Get_RandomSequence(),
              (std::vector<std::uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                         0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    EXPECT_EQ(ci.Get_RandomSequenceHex(), "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    // The bytes as the host would assign them: no changed notification for them.
    EXPECT_EQ(std::count(changed.begin(), changed.end(), "RandomSequence"), 0);
    EXPECT_EQ(std::count(changed.begin(), changed.end(), "RandomSequenceHex"), 1);
}

TEST_F(StorageOps, TokenIsTheDeviceText) {
    ASSERT_EQ(ci.GenerateOrvoToken(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FF53"});
    EXPECT_EQ(ci.Get_Token(), "TVX0123456");
}

TEST(StorageToken, TokenCutAtItsFirstZeroByte) {
    Emulator emulator(std::vector<std::string>{"--profile", R"({"token": "AB\u0000CDEFGHI"})"});
    classic_interface ci{"token"};
    ci.Set_ConnectionURI(emulator.uri("timeout=3000"));
    ASSERT_EQ(ci.Connect(), 0);
    ASSERT_EQ(ci.GenerateOrvoToken(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_Token(), "AB");
    ci.Disconnect();
}

}  // namespace
}  // namespace tavrix::test
