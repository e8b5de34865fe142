// The log switches as the transports and the factory read them: each case
// runs in a child process of this executable with its own TAVRIX_LOG_FLAGS,
// because the switches are read once per process.
#include <gtest/gtest.h>

#include <mutex>

#include "foundations/log.h"
#include "link/io_layer.h"
#include "link/tcp_socket_io.h"
#include "support/test_child.h"
#include "test_io_helpers.h"

using namespace tvx_tools;

namespace {

constexpr const char* kMarker = "TAVRIX_IO_FLAGS_CHILD";

std::mutex g_mutex;
std::vector<std::string> g_records;  // "<level> <text>"

void collect(int level, const char*, std::uint64_t, const char* text, std::uint64_t length) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.push_back(std::to_string(level) + " " + std::string(text, length));
}

std::vector<std::string> recorded() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_records;
}

bool recordedPart(const std::string& part) {
    for (const auto& r : recorded())
        if (r.find(part) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> dumpLines() {
    std::vector<std::string> out;
    for (const auto& r : recorded()) {
        const auto text = r.substr(r.find(' ') + 1);
        if (text.rfind("-> ", 0) == 0 || text.rfind("<- ", 0) == 0)
            out.push_back(text);
    }
    return out;
}

// Runs IoFlagsChild.<name> with TAVRIX_LOG_FLAGS=<flags>; true when it passed.
bool runChild(const std::string& name, const char* flags) {
    const tavrix::test::ChildResult child =
        tavrix::test::runTestChild("test_link", "IoFlagsChild." + name, [flags] {
            ::setenv("TAVRIX_LOG_FLAGS", flags, 1);
            ::setenv(kMarker, "1", 1);
        });
    return child.exited && child.code == 0;
}

#define CHILD_ONLY()                              \
    do {                                          \
        if (std::getenv(kMarker) == nullptr)      \
            GTEST_SKIP() << "child process only"; \
        registerLogCallbackV2(collect);           \
    } while (0)

// A TCP transport connected to a loopback peer; sends `chunks` from the peer
// one at a time, each read by one transport read.
void exchangeOverTcp() {
    iotest::Listener listener;
    ASSERT_TRUE(listener.ok());
    TcpSocketIO io("127.0.0.1", listener.port());
    io.setTimeout(3000);
    ASSERT_TRUE(io.open());
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(io.write("\x02\x05\x0A", 3), 3);
    uint8_t buffer[384];
    ASSERT_TRUE(iotest::sendAll(peer, {0xAA}));
    EXPECT_EQ(io.read(buffer, sizeof(buffer)), 1);
    ASSERT_TRUE(iotest::sendAll(peer, {0xBB, 0xCC}));
    iotest::waitDelivered(peer);
    EXPECT_EQ(io.read(buffer, sizeof(buffer)), 2);
    EXPECT_EQ(io.write("\x06", 1), 1);
    ::close(peer);
}

}  // namespace

TEST(IoFlagsChild, MergedDump) {
    CHILD_ONLY();
    exchangeOverTcp();
    EXPECT_EQ(dumpLines(), (std::vector<std::string>{"-> 02 05 0A", "<- AABB CC", "-> 06"}));
}

TEST(IoFlagsChild, UnmergedDump) {
    CHILD_ONLY();
    exchangeOverTcp();
    EXPECT_EQ(dumpLines(), (std::vector<std::string>{"-> 02 05 0A", "<- AA", "<- BB CC", "-> 06"}));
}

TEST(IoFlagsChild, AllOff) {
    CHILD_ONLY();
    exchangeOverTcp();
    EXPECT_TRUE(dumpLines().empty());
    // The diagnostic loggers are off ...
    IoLayer::createFromURI("COM1");
    EXPECT_FALSE(recordedPart("io_url looks bad"));
    // ... but a refused descriptor is still reported.
    IoLayer::createFromURI("tcpfd://abc");
    EXPECT_TRUE(recordedPart("tcpfd `abc` is not a connected stream socket"));
}

TEST(IoFlags, TrafficDumpMergesPartialTransfers) {
    EXPECT_TRUE(runChild("MergedDump", "1"));
}

TEST(IoFlags, NoMergeGivesEveryTransferItsLine) {
    EXPECT_TRUE(runChild("UnmergedDump", "3"));
}

TEST(IoFlags, FlagsOffSilenceDumpAndDiagnostics) {
    EXPECT_TRUE(runChild("AllOff", "0"));
}
