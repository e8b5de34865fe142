// The OFD sender against the emulator's exchange buffer and a fake OFD server
// on loopback: messages go out whole, the OFD's answers come back into the
// fiscal storage in blocks, failures are reported, and the worker thread is
// started, stopped and joined by its device object.
//
// The worker tests share one device object between two threads. Their locking
// is checked under ThreadSanitizer in an instrumented build of its own:
//   cmake -S . -B build-tsan -G Ninja -DTAVRIX_TSAN=ON -DTAVRIX_BUILD_BENCH=OFF
//   ninja -C build-tsan test_device && build-tsan/tests/test_device
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "device/device_tables.h"
#include "device/fdo_sender_service.h"
#include "device_test_support.h"
#include "foundations/codepage.h"
#include "support/fake_ofd_server.h"
#include "support/test_child.h"
#include "support/watchdog.h"

namespace tavrix::test {
namespace {

constexpr int kBufferData = 0xFF30;
constexpr int kBufferBlock = 0xFF31;
constexpr int kStartWrite = 0xFF32;
constexpr int kWriteBlock = 0xFF33;

using Bytes = FakeOfdServer::Bytes;

std::string hex(const Bytes& bytes) {
    return bytesToHex(bytes, HexFormat{0, false});
}

class OfdExchange : public ::testing::Test {
protected:
    void SetUp() override {
        device = connectedDevice(emulator);
        FDOSettings settings = settingsFor(ofd);
        settings.password = 30;
        device->setFDOSettings(settings);
    }

    bool queue(const Bytes& message) {
        return emulator.controlOk(R"({"cmd": "fs_message", "data": ")" + hex(message) + "\"}");
    }

    // Offsets and sizes of the block requests, as "offset/size".
    std::vector<std::string> blocks(int code) const {
        std::vector<std::string> out;
        for (const auto& r : emulator.requests(code)) {
            // code (2 bytes), password (4), offset (2), size (1)
            const std::string& d = r.data;
            const int offset =
                std::stoi(d.substr(12, 2), nullptr, 16) | (std::stoi(d.substr(14, 2), nullptr, 16) << 8);
            const int size = std::stoi(d.substr(16, 2), nullptr, 16);
            out.push_back(std::to_string(offset) + "/" + std::to_string(size));
        }
        return out;
    }

    Emulator emulator;
    FakeOfdServer ofd;
    std::unique_ptr<ZelvanFiscalPrinter> device;
};

TEST_F(OfdExchange, CarriesTheMessageAndWritesTheAnswerBack) {
    const Bytes message = FakeOfdServer::container(numberedBytes(270, 1));  // 300 bytes
    ASSERT_TRUE(queue(message));
    const Bytes answer = FakeOfdServer::container(numberedBytes(100, 9));  // 130 bytes
    ofd.setAnswer(answer, {70, 60});
    EXPECT_EQ(device->fdoSender().exchange(), 0);
    ASSERT_EQ(ofd.messages().size(), 1u);
    EXPECT_EQ(ofd.messages()[0], message);
    EXPECT_EQ(blocks(kBufferBlock), (std::vector<std::string>{"0/128", "128/128", "256/44"}));
    EXPECT_EQ(blocks(kWriteBlock), (std::vector<std::string>{"0/128", "128/2"}));
    EXPECT_NE(emulator.state().find(hex(answer)), std::string::npos);
    // The storage has nothing more: no second connection.
    EXPECT_EQ(device->fdoSender().exchange(), 0);
    EXPECT_EQ(ofd.connections(), 1u);
}

TEST_F(OfdExchange, NothingToSendOpensNoConnection) {
    EXPECT_EQ(device->fdoSender().exchange(), 0);
    EXPECT_EQ(ofd.connections(), 0u);
    EXPECT_EQ(requestCount(emulator, kBufferData), 1u);
}

TEST_F(OfdExchange, FailedStorageReadIsAFailure) {
    ASSERT_TRUE(queue(FakeOfdServer::container(numberedBytes(10, 1))));
    ASSERT_TRUE(emulator.fault("error", R"("error": 1, "codes": [65328])"));
    EXPECT_EQ(device->fdoSender().exchange(), -1);
    EXPECT_EQ(ofd.connections(), 0u);
    // A failing block read too.
    ASSERT_TRUE(emulator.fault("error", R"("error": 2, "codes": [65329])"));
    EXPECT_EQ(device->fdoSender().exchange(), -1);
    EXPECT_EQ(ofd.connections(), 0u);
}

TEST_F(OfdExchange, ShortAnswerIsNotWritten) {
    ASSERT_TRUE(queue(FakeOfdServer::container(numberedBytes(10, 1))));
    ofd.setAnswer(FakeOfdServer::container(numberedBytes(100, 9)), {50}, true);
    EXPECT_EQ(device->fdoSender().exchange(), -1);
    EXPECT_EQ(requestCount(emulator, kStartWrite), 0u);
}

TEST_F(OfdExchange, StorageRefusingTheAnswerIsAFailure) {
    ASSERT_TRUE(queue(FakeOfdServer::container(numberedBytes(10, 1))));
    ofd.setAnswer(FakeOfdServer::container(numberedBytes(4, 9)));
    ASSERT_TRUE(emulator.fault("error", R"("error": 3, "codes": [65330])"));
    EXPECT_EQ(device->fdoSender().exchange(), -1);
    EXPECT_EQ(requestCount(emulator, kWriteBlock), 0u);
}

// Only what could change the connection is refused: characters outside
// letters, digits, '-', '_' and '.' (an IPv6 address aside), an empty host,
// port 0. The storage is read first (the message is needed before any
// dialling), and a refused address makes no connection.
TEST_F(OfdExchange, OnlyHostsAndPortsAreDialled) {
    ASSERT_TRUE(queue(FakeOfdServer::container(numberedBytes(10, 1))));
    std::size_t reads = 0;
    for (const char* host : {"", "   ", "bad host", "a/b", "x?y=1", "ofd.example?", "user@127.0.0.1",
                             "127.0.0.1:80", "ofd#x", "%6Cocalhost", "ofd\\.example"}) {
        FDOSettings settings = device->fdoSettings();
        settings.host = host;
        device->setFDOSettings(settings);
        EXPECT_EQ(device->fdoSender().exchange(), -1) << host;
        EXPECT_EQ(requestCount(emulator, kBufferData), ++reads) << host;
    }
    FDOSettings settings = device->fdoSettings();
    settings.host = "127.0.0.1";
    settings.port = 0;
    device->setFDOSettings(settings);
    EXPECT_EQ(device->fdoSender().exchange(), -1);
    EXPECT_EQ(requestCount(emulator, kBufferData), ++reads);
    EXPECT_EQ(ofd.connections(), 0u);
    // An IPv6 address is dialled; nothing listens there.
    settings.host = "::1";
    settings.port = ofd.port();
    device->setFDOSettings(settings);
    EXPECT_EQ(device->fdoSender().exchange(), -1);
    EXPECT_EQ(requestCount(emulator, kBufferData), ++reads);
    // Names of the allowed characters are dialled, whatever the resolver
    // then makes of them (".invalid" never resolves).
    for (const char* host : {"my_ofd.invalid", "-lead.invalid", "ofd..invalid", "_._"}) {
        settings.host = host;
        device->setFDOSettings(settings);
        EXPECT_EQ(device->fdoSender().exchange(), -1) << host;
        EXPECT_EQ(requestCount(emulator, kBufferData), ++reads) << host;
    }
    // A host name is fine, with the blanks of a table field around it too.
    settings.host = " localhost  ";
    settings.port = ofd.port();
    device->setFDOSettings(settings);
    ofd.setAnswer(FakeOfdServer::container(numberedBytes(4, 9)));
    EXPECT_EQ(device->fdoSender().exchange(), 0);
    EXPECT_EQ(ofd.connections(), 1u);
}

// A host name with an underscore reaches the OFD server. The name must
// resolve without a name server, so the exchange runs in a child process with
// a private mount namespace in which /etc/hosts names "ofd_test.local" for
// 127.0.0.1; without the right to make one (CAP_SYS_ADMIN) the test is skipped.
constexpr const char* kHostsChildMarker = "TAVRIX_OFD_HOSTS_CHILD";
constexpr int kNoNamespace = 77;

class OfdHostsChild : public OfdExchange {};

TEST_F(OfdHostsChild, UnderscoreHostReachesTheServer) {
    if (std::getenv(kHostsChildMarker) == nullptr)
        GTEST_SKIP() << "child process only";
    const Bytes message = FakeOfdServer::container(numberedBytes(20, 3));
    ASSERT_TRUE(queue(message));
    ofd.setAnswer(FakeOfdServer::container(numberedBytes(4, 9)));
    FDOSettings settings = device->fdoSettings();
    settings.host = "ofd_test.local";
    device->setFDOSettings(settings);
    EXPECT_EQ(device->fdoSender().exchange(), 0);
    ASSERT_EQ(ofd.messages().size(), 1u);
    EXPECT_EQ(ofd.messages()[0], message);
}

TEST(OfdHosts, UnderscoreHostReachesTheServer) {
    char hostsPath[] = "/tmp/tavrix_hosts_XXXXXX";
    const int hostsFd = ::mkstemp(hostsPath);
    ASSERT_GE(hostsFd, 0);
    const std::string hosts = "127.0.0.1 localhost\n127.0.0.1 ofd_test.local\n";
    ASSERT_EQ(::write(hostsFd, hosts.data(), hosts.size()), static_cast<ssize_t>(hosts.size()));
    ::close(hostsFd);
    const ChildResult child = runTestChild("test_device", "OfdHostsChild.*", [&] {
        // Private mounts first, so that the bind mount never reaches the
        // namespace of the system.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(hostsPath, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(kNoNamespace);
        ::setenv(kHostsChildMarker, "1", 1);
    });
    ::unlink(hostsPath);
    ASSERT_TRUE(child.exited) << child.output;
    if (child.code == kNoNamespace)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(child.code, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// Answers a hostile or broken OFD may give: the exchange ends within its time
// limit, never takes more than the header declares, and writes nothing into
// the storage unless the answer is whole.
TEST_F(OfdExchange, BrokenAnswersAreNotWritten) {
    const auto declaring = [](std::size_t declared, std::size_t sentBody) {
        Bytes out = FakeOfdServer::container(numberedBytes(sentBody, 9));
        out[24] = static_cast<std::uint8_t>(declared & 0xFF);
        out[25] = static_cast<std::uint8_t>(declared >> 8);
        return out;
    };
    struct Case {
        const char* what;
        Bytes answer;
        int silenceMs;
    };
    const Case cases[] = {
        {"nothing at all", {}, 0},
        {"part of the header", Bytes(20, 0x55), 0},
        {"largest length declared, little sent", declaring(0xFFFF, 100), 0},
        {"more declared than the first buffer, less sent", declaring(3000, 1500), 0},
        {"an answer the storage's 16-bit length cannot carry", declaring(0xFFFF, 0xFFFF), 0},
        {"silence beyond the time limit", FakeOfdServer::container(numberedBytes(10, 9)), 1500},
    };
    FDOSettings settings = device->fdoSettings();
    settings.timeout = 300;
    device->setFDOSettings(settings);
    // Nothing is written back, so the storage offers the same message each time.
    ASSERT_TRUE(queue(FakeOfdServer::container(numberedBytes(10, 1))));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ofd.setAnswer(c.answer);
        ofd.setSilence(c.silenceMs);
        EXPECT_EQ(device->fdoSender().exchange(), -1);
        EXPECT_EQ(requestCount(emulator, kStartWrite), 0u);
        EXPECT_EQ(requestCount(emulator, kWriteBlock), 0u);
    }
    EXPECT_EQ(ofd.messages().size(), std::size(cases));
}

TEST_F(OfdExchange, AnswersLongerThanTheFirstBufferAreTakenWhole) {
    ASSERT_TRUE(queue(FakeOfdServer::container(numberedBytes(10, 1))));
    const Bytes answer = FakeOfdServer::container(numberedBytes(2000, 9));  // 2030 bytes
    ofd.setAnswer(answer, {700, 700, 300});
    EXPECT_EQ(device->fdoSender().exchange(), 0);
    EXPECT_EQ(blocks(kWriteBlock).size(), 16u);  // 15 blocks of 128 and one of 110
    EXPECT_EQ(blocks(kWriteBlock).back(), "1920/110");
    EXPECT_NE(emulator.state().find(hex(answer)), std::string::npos);
    // An answer that carries more than its header declares in one piece is not
    // taken as the declared one plus rubbish: at most the declared bytes go
    // into the storage.
    ASSERT_TRUE(queue(FakeOfdServer::container(numberedBytes(10, 1))));
    Bytes longer = FakeOfdServer::container(numberedBytes(10, 3));
    longer.insert(longer.end(), 25, 0xEE);
    ofd.setAnswer(longer);
    const auto writesBefore = blocks(kWriteBlock).size();
    const int result = device->fdoSender().exchange();
    if (result == 0) {
        // The extra bytes came in a later read: only the declared 40 were written.
        EXPECT_EQ(blocks(kWriteBlock).size(), writesBefore + 1);
        EXPECT_EQ(blocks(kWriteBlock).back(), "0/40");
    } else {
        EXPECT_EQ(blocks(kWriteBlock).size(), writesBefore);
    }
}

TEST(OfdExchangeBlocks, StorageWithoutWriteBlocksFailsTheExchange) {
    Emulator emulator(std::vector<std::string>{"--profile", R"({"fs": {"write_block": 0}})"});
    FakeOfdServer ofd;
    auto device = connectedDevice(emulator);
    device->setFDOSettings(settingsFor(ofd));
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "fs_message", "data": ")" +
                                   hex(FakeOfdServer::container(numberedBytes(10, 1))) + "\"}"));
    ofd.setAnswer(FakeOfdServer::container(numberedBytes(4, 9)));
    EXPECT_EQ(device->fdoSender().exchange(), -1);
    EXPECT_EQ(requestCount(emulator, kStartWrite), 1u);
    EXPECT_EQ(requestCount(emulator, kWriteBlock), 0u);
}

TEST(OfdSettings, ReadFromTheDeviceTables) {
    Emulator emulator(std::vector<std::string>{"--profile", "vortill"});
    auto device = connectedDevice(emulator);
    ASSERT_TRUE(emulator.setTableCell(19, 1, 1, "\"127.0.0.1\""));
    ASSERT_TRUE(emulator.setTableCell(19, 1, 2, "4321"));
    ASSERT_TRUE(emulator.setTableCell(19, 1, 3, "7"));
    device->setSysAdminPassword(30);
    const FDOSettings s = device->fdoSender().settingsFromDevice();
    EXPECT_EQ(s.host, "127.0.0.1");
    EXPECT_EQ(s.port, 4321);
    EXPECT_EQ(s.timeout, 7000);  // seconds on this family
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.password, 30);
    ASSERT_TRUE(emulator.setTableCell(19, 1, 3, "0"));
    EXPECT_EQ(device->fdoSender().settingsFromDevice().timeout, 30000);
}

// Cells that hold what no port or time limit can be: the port is not cut to
// another port (and so never dialled), the time limit is not wrapped.
TEST(OfdSettings, OutOfRangeCellsAreNotCut) {
    // The fiscal-storage table stands in for the OFD table: its cells are texts.
    Emulator emulator(std::vector<std::string>{"--profile", R"({"params": {"OfdTableNmb": 18}})"});
    auto device = connectedDevice(emulator);
    ASSERT_TRUE(emulator.setTableCell(18, 1, 1, "\"127.0.0.1\""));
    ASSERT_TRUE(emulator.setTableCell(18, 1, 2, "\"70000\""));
    ASSERT_TRUE(emulator.setTableCell(18, 1, 3, "\"18446744073709551615\""));
    FDOSettings s = device->fdoSender().settingsFromDevice();
    EXPECT_EQ(s.port, 0);  // not 70000 - 65536
    EXPECT_GT(s.timeout, 0);
    device->setFDOSettings(s);
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "fs_message", "data": ")" +
                                   hex(FakeOfdServer::container(numberedBytes(10, 1))) + "\"}"));
    // The message is read from the storage, then port 0 is not dialled.
    EXPECT_EQ(device->fdoSender().exchange(), -1);
    EXPECT_EQ(requestCount(emulator, kBufferData), 1u);
    ASSERT_TRUE(emulator.setTableCell(18, 1, 2, "\"65535\""));
    ASSERT_TRUE(emulator.setTableCell(18, 1, 3, "\"250\""));
    s = device->fdoSender().settingsFromDevice();
    EXPECT_EQ(s.port, 65535);
    EXPECT_EQ(s.timeout, 250);
}

// The worker on a device with EoD support: settings from the tables, one
// exchange per interval, stopped and joined by the device object's end.
TEST(OfdWorker, SendsDocumentsUntilTheDeviceObjectEnds) {
    Emulator emulator(std::vector<std::string>{"--profile", "vortill"});
    FakeOfdServer ofd;
    ASSERT_TRUE(emulator.setTableCell(19, 1, 1, "\"127.0.0.1\""));
    ASSERT_TRUE(emulator.setTableCell(19, 1, 2, std::to_string(ofd.port())));
    const Bytes first = FakeOfdServer::container(numberedBytes(200, 3));
    const Bytes second = FakeOfdServer::container(numberedBytes(20, 5));
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "fs_message", "data": ")" + hex(first) + "\"}"));
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "fs_message", "data": ")" + hex(second) + "\"}"));
    const Bytes answer = FakeOfdServer::container(numberedBytes(40, 11));
    ofd.setAnswer(answer);
    {
        auto device = connectedDevice(emulator);
        EXPECT_TRUE(device->startFDOSender(1));
        EXPECT_TRUE(device->startFDOSender(1));  // running already: nothing more
        ASSERT_TRUE(ofd.waitForMessages(2));
        ASSERT_TRUE(emulator.waitForRequests(kWriteBlock, 2, std::chrono::seconds(10)));
        EXPECT_TRUE(device->fdoSender().state().running);
        EXPECT_TRUE(device->fdoSettings().valid);
    }
    const auto messages = ofd.messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], first);
    EXPECT_EQ(messages[1], second);
    // The thread is gone with the device object: nothing reaches the device any more.
    const auto seen = emulator.requests().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(emulator.requests().size(), seen);
}

TEST(OfdWorker, StopsAndStartsAgain) {
    Emulator emulator(std::vector<std::string>{"--profile", "vortill"});
    FakeOfdServer ofd;
    ASSERT_TRUE(emulator.setTableCell(19, 1, 1, "\"127.0.0.1\""));
    ASSERT_TRUE(emulator.setTableCell(19, 1, 2, std::to_string(ofd.port())));
    auto device = connectedDevice(emulator);
    device->stopFDOSender();  // not running: nothing
    device->startFDOSender(60);
    ASSERT_TRUE(emulator.waitForRequests(kBufferData, 1, std::chrono::seconds(10)));
    device->stopFDOSender();  // wakes the worker from its long wait
    EXPECT_FALSE(device->fdoSender().state().running);
    device->stopFDOSender();
    ofd.setAnswer(FakeOfdServer::container(numberedBytes(4, 9)));
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "fs_message", "data": ")" +
                                   hex(FakeOfdServer::container(numberedBytes(8, 1))) + "\"}"));
    device->startFDOSender(60);
    ASSERT_TRUE(ofd.waitForMessages(1));
    device->stopFDOSender();
}

TEST(OfdWorker, EndsWithoutEoDSupport) {
    Emulator emulator;
    auto device = connectedDevice(emulator);
    device->startFDOSender(1);
    for (int i = 0; i < 3000 && !device->fdoSender().state().workerFinished; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto state = device->fdoSender().state();
    EXPECT_TRUE(state.workerFinished);
    EXPECT_TRUE(state.running);
    EXPECT_EQ(state.lastError, "EoD not supported by device");
    EXPECT_EQ(requestCount(emulator, kBufferData), 0u);
    // Started again without a stop: nothing happens; after a stop it starts anew.
    device->startFDOSender(1);
    EXPECT_TRUE(device->fdoSender().state().workerFinished);
    device->stopFDOSender();
    device->startFDOSender(1);
    device->stopFDOSender();
}

TEST(OfdWorker, FailuresKeepTheWorkerRunning) {
    Emulator emulator(std::vector<std::string>{"--profile", "vortill"});
    auto device = connectedDevice(emulator);
    // The OFD table cannot be read: the worker reports it and tries again.
    ASSERT_TRUE(emulator.fault("error", R"("error": 4, "count": 3, "codes": [31])"));
    device->tables().setBusyRepeat(0, std::chrono::milliseconds(0));
    device->startFDOSender(1);
    ASSERT_TRUE(emulator.waitForRequests(kBufferData, 1, std::chrono::seconds(15)));
    const auto state = device->fdoSender().state();
    EXPECT_TRUE(state.running);
    EXPECT_FALSE(state.workerFinished);
    EXPECT_FALSE(state.lastError.empty());  // the caught failure is reported
    device->stopFDOSender();
}

// Stopping (and destroying) while the worker is inside an exchange ends that
// exchange at once, however long its time limit (the longest the table holds:
// waiting it out twice would outlast the test's own limit); nothing deadlocks,
// and the message stays in the storage.
TEST(OfdWorker, StopsWhileTheWorkerIsInsideAnExchange) {
    Emulator emulator(std::vector<std::string>{"--profile", "vortill"});
    FakeOfdServer ofd;
    ASSERT_TRUE(emulator.setTableCell(19, 1, 1, "\"127.0.0.1\""));
    ASSERT_TRUE(emulator.setTableCell(19, 1, 2, std::to_string(ofd.port())));
    ASSERT_TRUE(emulator.setTableCell(19, 1, 3, "255"));  // seconds on this family
    ofd.setAnswer(FakeOfdServer::container(numberedBytes(4, 9)));
    ofd.setSilence(10 * 60 * 1000);
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "fs_message", "data": ")" +
                                   hex(FakeOfdServer::container(numberedBytes(8, 1))) + "\"}"));
    auto device = connectedDevice(emulator);
    device->startFDOSender(60);
    ASSERT_TRUE(ofd.waitForMessages(1));  // the worker now waits for the answer
    returnsInTime("stopping the sender", [&] { device->stopFDOSender(); });
    EXPECT_FALSE(device->fdoSender().state().running);
    EXPECT_EQ(device->fdoSender().state().exchanges, 1u);
    EXPECT_EQ(device->fdoSender().state().lastExchangeResult, -1);
    // Once more, and this time the device object's end stops it.
    device->startFDOSender(60);
    ASSERT_TRUE(ofd.waitForMessages(2));
    // While the worker waits for the OFD it holds no device lock.
    EXPECT_EQ(device->native()->readShortStatus().error, 0);
    returnsInTime("destroying the device object", [&] { device.reset(); });
    EXPECT_EQ(requestCount(emulator, kStartWrite), 0u);
}

// A device whose OFD table names the fake server, with the longest time limit
// the table holds (255 s), and one message pending.
std::unique_ptr<ZelvanFiscalPrinter> slowOfdDevice(Emulator& emulator, const FakeOfdServer& ofd) {
    EXPECT_TRUE(emulator.setTableCell(19, 1, 1, "\"127.0.0.1\""));
    EXPECT_TRUE(emulator.setTableCell(19, 1, 2, std::to_string(ofd.port())));
    EXPECT_TRUE(emulator.setTableCell(19, 1, 3, "255"));  // seconds on this family
    EXPECT_TRUE(emulator.controlOk(R"({"cmd": "fs_message", "data": ")" +
                                   hex(FakeOfdServer::container(numberedBytes(8, 1))) + "\"}"));
    return connectedDevice(emulator);
}

// Another exchange of the device holds its exchange lock: a stop while the
// worker waits for it ends the wait at once, not after the OFD time limit.
// The storage is not asked and the message stays pending.
TEST(OfdWorker, StopEndsTheWaitForAnotherExchange) {
    Emulator emulator(std::vector<std::string>{"--profile", "vortill"});
    FakeOfdServer ofd;
    auto device = slowOfdDevice(emulator, ofd);
    std::promise<void> waiting;
    std::once_flag once;
    device->fdoSender().setTestSeams({[&] { std::call_once(once, [&] { waiting.set_value(); }); }, {}});
    {
        std::lock_guard<std::mutex> otherExchange(device->ofdExchangeMutex());
        device->startFDOSender(60);
        ASSERT_EQ(waiting.get_future().wait_for(kHangLimit), std::future_status::ready);
        returnsInTime("stopping the sender that waits for another exchange",
                      [&] { device->stopFDOSender(); });
    }
    const auto state = device->fdoSender().state();
    EXPECT_EQ(state.exchanges, 1u);
    EXPECT_EQ(state.lastExchangeResult, -1);
    EXPECT_EQ(requestCount(emulator, kBufferData), 0u);
    EXPECT_EQ(ofd.connections(), 0u);
}

// A stop that comes once the OFD's answer has arrived whole: the answer is
// written back into the storage, which then has nothing more to send.
TEST(OfdWorker, AnAnswerReceivedBeforeAStopIsWrittenBack) {
    Emulator emulator(std::vector<std::string>{"--profile", "vortill"});
    FakeOfdServer ofd;
    const Bytes answer = FakeOfdServer::container(numberedBytes(40, 11));
    ofd.setAnswer(answer);
    auto device = slowOfdDevice(emulator, ofd);
    std::promise<void> received;
    bool first = true;  // the worker's own
    device->fdoSender().setTestSeams({{}, [&] {
                                          if (!first)
                                              return;
                                          first = false;
                                          received.set_value();
                                          // Until the stop is raised.
                                          while (device->fdoSender().state().running)
                                              std::this_thread::yield();
                                      }});
    device->startFDOSender(60);
    ASSERT_EQ(received.get_future().wait_for(kHangLimit), std::future_status::ready);
    returnsInTime("stopping the sender", [&] { device->stopFDOSender(); });
    const auto state = device->fdoSender().state();
    EXPECT_EQ(state.exchanges, 1u);
    EXPECT_EQ(state.lastExchangeResult, 0);
    EXPECT_EQ(requestCount(emulator, kStartWrite), 1u);
    EXPECT_NE(emulator.state().find(hex(answer)), std::string::npos);
    EXPECT_EQ(device->fdoSender().exchange(), 0);  // nothing pending any more
    EXPECT_EQ(ofd.connections(), 1u);
}

// The host's thread and the worker on one fresh device object: the capability
// record, the table cache, the passwords and the link are shared (a run under
// ThreadSanitizer checks the locking; here every command must succeed).
TEST(OfdWorker, SharesTheDeviceWithTheHost) {
    Emulator emulator(std::vector<std::string>{"--profile", "vortill"});
    FakeOfdServer ofd;
    ASSERT_TRUE(emulator.setTableCell(19, 1, 1, "\"127.0.0.1\""));
    ASSERT_TRUE(emulator.setTableCell(19, 1, 2, std::to_string(ofd.port())));
    ofd.setAnswer(FakeOfdServer::container(numberedBytes(4, 9)));
    for (std::uint8_t i = 0; i < 3; ++i)
        ASSERT_TRUE(emulator.controlOk(R"({"cmd": "fs_message", "data": ")" +
                                       hex(FakeOfdServer::container(numberedBytes(8, i))) + "\"}"));
    auto device = connectedDevice(emulator);
    device->setReconnectPort(true);
    device->startFDOSender(0);  // back-to-back exchanges
    const std::int32_t operators[] = {1, 2, 30};
    for (int round = 0; round < 30; ++round) {
        device->setOperatorPassword(operators[round % 3]);
        EXPECT_EQ(device->deviceProperties().maxCmdLength() > 0, true);
        EXPECT_FALSE(device->tables().readFieldText(2, 30, 2, kRoleSysAdmin).empty());
        EXPECT_EQ(device->native()->readShortStatus().error, 0);
        (void)device->isPrinterBusy();
        (void)device->fdoSender().state();
        device->setFDOSettings(device->fdoSettings());  // while the worker reads them
    }
    ASSERT_TRUE(ofd.waitForMessages(3));
    // Stopping ends an exchange still waiting on the network: the third
    // answer is written back first.
    ASSERT_TRUE(emulator.waitForRequests(kWriteBlock, 3, std::chrono::seconds(15)));
    device->stopFDOSender();
    const auto state = device->fdoSender().state();
    EXPECT_GE(state.exchanges, 3u);
    EXPECT_EQ(state.lastExchangeResult, 0);
    // Every command of the worker carried the system administrator's password.
    for (const auto& r : emulator.requests(kBufferData))
        EXPECT_EQ(r.data.substr(4, 8), passwordHex(30));
}

}  // namespace
}  // namespace tavrix::test
