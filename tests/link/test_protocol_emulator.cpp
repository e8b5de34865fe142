// Both link protocols of the library against the device emulator, two
// independent readings of the wire format that must agree: every road a
// connection URI opens (V1, V2, V1 with plain transfer, TLS) with the answers'
// fields, and, over TCP and over a pseudo-terminal, handshake states, faults
// of the link, plain transfer, resends, per-command timeouts, statistics, two
// threads at once, and a log at all flags that holds none of the test's
// passwords.

#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/base_command.h"
#include "commands/classic/status_commands.h"
#include "commands/service_commands.h"
#include "foundations/log.h"
#include "link/printer_protocol.h"
#include "link/protocol_factory.h"
#include "link/protocol_v1.h"
#include "link/protocol_v2.h"
#include "support/emulator.h"
#include "support/link_protocol.h"
#include "test_protocol_peer.h"

namespace tavrix {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Emulator;
using test::EmulatorOptions;

// Every record of the loggers it is attached to, as text.
class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        // A copy is returned under the lock, so callers can walk the records while other threads
        // go on logging.
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::string all() {
        std::string text;
        // The lock is taken inside lines() only. std::mutex is not recursive, so holding it here
        // as well would deadlock.
        for (const auto& l : lines())
            text += l + "\n";
        return text;
    }
    bool has(const std::string& part) { return all().find(part) != std::string::npos; }

protected:
    void sink_it_(const spdlog::details::log_msg& m) override {
        lines_.emplace_back(m.payload.data(), m.payload.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

std::shared_ptr<LogCapture> captureOf(PrinterProtocol& protocol) {
    auto sink = std::make_shared<LogCapture>();
    // One sink serves both loggers, which keeps command records and traffic in a single sequence.
    // Changing a logger's sink list is not synchronised with logging, so call this before the link
    // is in use.
    protocol.protocolLogger()->sinks().push_back(sink);
    protocol.io()->ioLogger()->sinks().push_back(sink);
    return sink;
}

std::unique_ptr<PrinterProtocol> linkTo(const std::string& uri) {
    return test::protocolFromUri(uri);
}

// The emulator reports this password as operator number 30, and on the wire it is 1E 00 00 00.
constexpr std::uint32_t kAdminPassword = 30;

// The protocol of the emulator's URI with the query, connected.
std::unique_ptr<PrinterProtocol> connectTo(const Emulator& emu, const std::string& query) {
    auto protocol = linkTo(emu.uri(query));
    // ASSERT_TRUE returns without a value and so cannot stand in a function that returns one. A
    // failed connect is recorded, and the caller still gets the protocol.
    EXPECT_TRUE(protocol->connect());
    return protocol;
}

using ShortStatus = TemplatePasswordCommand<0x10, BaseOperatorNumberResponse>;
using LongStatus = TemplatePasswordCommand<0x11, BaseOperatorNumberResponse>;

// --- Every road a URI opens -------------------------------------------------

struct Road {
    const char* name;
    // An empty query leaves the choice of protocol to the defaults, which select V1.
    const char* query;
    const char* proto;  // as the emulator's journal names it
};

class EmulatorRoads : public ::testing::TestWithParam<Road> {};

TEST_P(EmulatorRoads, BeepAndShortStatus) {
    Emulator emu;
    auto protocol = connectTo(emu, GetParam().query);
    const auto beep = protocol->executeCommand(BeepCommand(kAdminPassword));
    EXPECT_EQ(beep.error, 0);
    EXPECT_EQ(beep.operatorNumber, 30);
    const auto status = protocol->executeCommand(ReadShortStatusCommand(kAdminPassword));
    EXPECT_EQ(status.error, 0);
    EXPECT_EQ(status.mode, 4);  // session closed
    // A wrong password brings the device's own error 79. The link itself worked, otherwise the
    // error would be -1.
    const auto wrong = protocol->executeCommand(BeepCommand(12345));
    EXPECT_EQ(wrong.error, 79);
    protocol->disconnect();

    auto beeps = emu.requests(0x13);
    // Both beeps reached the device, the refused one included. The assertion stops the test before
    // the indexing below could run past the end.
    ASSERT_EQ(beeps.size(), 2u);
    // The command code 13 is followed by the password as four little-endian bytes: 30 is 1E 00 00
    // 00.
    EXPECT_EQ(beeps[0].data, "131E000000");
    EXPECT_EQ(beeps[0].proto, GetParam().proto);
    // The refused beep is journalled as a request but not counted as executed, hence one and not
    // two.
    EXPECT_EQ(emu.executedCount(0x13), 1);
}

TEST_P(EmulatorRoads, RidesOutAFaultyAnswer) {
    Emulator emu;
    // The separator is added only after a non-empty query: V1 gets "timeout=3000", V2 gets
    // "protocol=v2&timeout=3000".
    auto protocol =
        connectTo(emu, std::string(GetParam().query) + (GetParam().query[0] ? "&" : "") + "timeout=3000");
    // "v1plain" counts as V1 here, because only the framing differs and the fault to expect is the
    // same.
    const bool v2 = std::string(GetParam().proto) == "v2";
    // V2 resends the packet after a bad CRC and gets the stored answer; V1 sees error 80 once.
    ASSERT_TRUE(emu.fault(v2 ? "bad_crc" : "busy"));
    const auto first = protocol->executeCommand(BeepCommand(kAdminPassword));
    EXPECT_EQ(first.error, v2 ? 0 : 80);
    const auto second = protocol->executeCommand(BeepCommand(kAdminPassword));
    EXPECT_EQ(second.error, 0);
    // In V2 the resent packet does not run the beep again, so two commands give two executions. In
    // V1 the busy answer means that the first beep never ran, which leaves one.
    EXPECT_EQ(emu.executedCount(0x13), v2 ? 2 : 1);
    if (v2) {
        int repeats = 0;
        for (const auto& e : emu.requests(0x13))
            repeats += e.repeat ? 1 : 0;
        // The journal marks the resent packet as a repeat: three requests for two commands,
        // exactly one of them marked.
        EXPECT_EQ(repeats, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, EmulatorRoads,
                         ::testing::Values(Road{"V1", "", "v1"}, Road{"V2", "protocol=v2", "v2"},
                                           Road{"V1Plain", "plain_transfer=auto", "v1plain"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmulatorTls, BeepOverTls) {
    EmulatorOptions options;
    options.tls = true;
    Emulator emu(options);
    for (const char* query : {"", "protocol=v2"}) {
        auto protocol = connectTo(emu, query);
        EXPECT_EQ(protocol->executeCommand(BeepCommand(kAdminPassword)).error, 0) << query;
        // Both protocols use the same emulator in turn, so the first connection is ended before
        // the next one opens.
        protocol->disconnect();
    }
    // The count runs over both passes of the loop, one beep from each.
    EXPECT_EQ(emu.executedCount(0x13), 2);
}

// --- Both protocols over TCP and a pseudo-terminal ---------------------------

struct LinkCase {
    bool pty;
    bool v2;
};

std::string caseName(const testing::TestParamInfo<LinkCase>& info) {
    // Test names may hold only letters and digits and must differ within the suite. {true, false}
    // becomes "PtyV1".
    return std::string(info.param.pty ? "Pty" : "Tcp") + (info.param.v2 ? "V2" : "V1");
}

class EmulatorLink : public testing::TestWithParam<LinkCase> {
protected:
    EmulatorOptions options(std::vector<std::string> args = {}) const {
        EmulatorOptions o;
        o.pty = GetParam().pty;
        o.args = std::move(args);
        return o;
    }
    std::string query(const std::string& extra = "") const {
        // The protocol is always named, so that extra keys can follow a "&": query("timeout=1500")
        // gives "protocol=v2&timeout=1500" in the V2 case.
        std::string q = GetParam().v2 ? "protocol=v2" : "protocol=v1";
        if (!extra.empty())
            q += "&" + extra;
        return q;
    }
};

TEST_P(EmulatorLink, ShortStatusReachesTheDevice) {
    Emulator emulator(options());
    auto protocol = linkTo(emulator.uri(query()));
    ASSERT_TRUE(protocol->connect());
    const auto answer = protocol->executeCommand(ShortStatus(30));
    EXPECT_EQ(answer.error, 0);
    // The code is checked along with the error, since an answer to some other command could also
    // carry error 0.
    EXPECT_EQ(answer.code, 0x10);
    EXPECT_EQ(answer.operatorNumber, 30);
    const auto requests = emulator.requests(0x10);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].data, "101E000000");
    EXPECT_EQ(requests[0].proto, GetParam().v2 ? "v2" : "v1");
}

TEST_P(EmulatorLink, LostBytesAndDroppedConnection) {
    Emulator emulator(options());
    auto protocol = linkTo(emulator.uri(query("timeout=1500")));
    ASSERT_TRUE(protocol->connect());
    // The second argument is a piece of JSON with the fault's parameters, which is why its quotes
    // are escaped.
    ASSERT_TRUE(emulator.fault("drop", "\"after\": 3"));
    EXPECT_EQ(protocol->executeCommand(ShortStatus(30)).error, -1);
    // Only the TCP case has a connection to lose. Over a pseudo-terminal the next command runs on
    // the link as it stands.
    if (!GetParam().pty) {
        // The device closed the connection: the link is down until it connects again.
        EXPECT_FALSE(protocol->isConnected());
        ASSERT_TRUE(protocol->connect());
    }
    EXPECT_EQ(protocol->executeCommand(ShortStatus(30)).error, 0);
}

TEST_P(EmulatorLink, AnswerInPiecesIsReassembled) {
    Emulator emulator(options());
    auto protocol = linkTo(emulator.uri(query()));
    ASSERT_TRUE(protocol->connect());
    // The answer comes in one-byte pieces 5 ms apart, so no single read can return a whole frame.
    ASSERT_TRUE(emulator.fault("chunked", "\"size\": 1, \"gap_ms\": 5"));
    EXPECT_EQ(protocol->executeCommand(LongStatus(30)).error, 0);
}

TEST_P(EmulatorLink, PerCommandTimeoutFromTheEnvironment) {
    ::setenv("TAVRIX_CMD_TIMEOUTS", "10:600,11:15000", 1);
    Emulator emulator(options());
    // The timeouts are taken from the environment while the protocol is built. The variable is
    // gone again before connect, yet its 600 ms still governs the status command below.
    auto protocol = linkTo(emulator.uri(query("timeout=15000")));
    ::unsetenv("TAVRIX_CMD_TIMEOUTS");
    ASSERT_TRUE(protocol->connect());
    // Codes are decimal in the fault and hexadecimal in the variable: 16 here and "10" there are
    // the same command 0x10. The delay of 2500 ms lies between 600 and 15000, so only the
    // command's own limit can make it fail.
    ASSERT_TRUE(emulator.fault("delay", "\"ms\": 2500, \"codes\": [16]"));
    const auto late = protocol->executeCommand(ShortStatus(30));
    EXPECT_EQ(late.error, -1);
    // The limit of the last command stays in place as the protocol's current timeout after the
    // command has ended.
    EXPECT_EQ(protocol->timeout(), 600);
    // The answer is due 2500 ms after the request, and about 600 ms have already passed. After
    // this pause it is waiting in the input when the next command starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The late answer is dropped; the next command runs with its own timeout.
    EXPECT_EQ(protocol->executeCommand(LongStatus(30)).error, 0);
    EXPECT_EQ(protocol->timeout(), 15000);
}

TEST_P(EmulatorLink, StatisticsLine) {
    const std::uint64_t bits = tvx_tools::LF_CommandLog | tvx_tools::LF_CommandStatistics;
    if ((tvx_tools::loadTimeLogFlags & bits) != bits)
        GTEST_SKIP() << "command statistics off";
    Emulator emulator(options());
    auto protocol = linkTo(emulator.uri(query()));
    // The capture starts before connect, because the V2 synchronisation is logged during it.
    auto log = captureOf(*protocol);
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->executeCommand(ShortStatus(30)).error, 0);
    EXPECT_EQ(protocol->executeCommand(ShortStatus(12345)).error, 79);  // a wrong password
    const auto& stats = protocol->commandStatistics();
    const std::uint64_t syncs = GetParam().v2 ? 1 : 0;  // the synchronisation counts as a command
    // V1 counts the two status commands. V2 counts three, of which two succeed. The refused
    // password is a failed command although the exchange itself went through.
    EXPECT_EQ(stats.totalCommands, 2 + syncs);
    EXPECT_EQ(stats.succeededCommands, 1 + syncs);
    EXPECT_EQ(stats.failedCommands, 1u);
    const std::string expected = "commands total: " + std::to_string(2 + syncs) +
                                 ", succeed: " + std::to_string(1 + syncs) + ", failed: 1, avg. exec time: ";
    // The expected text stops before the average time, which differs from run to run.
    EXPECT_TRUE(log->has(expected)) << log->all();
    EXPECT_TRUE(log->has("command 10 (")) << log->all();
}

TEST_P(EmulatorLink, TwoThreadsDoNotMixFrames) {
    Emulator emulator(options());
    auto protocol = linkTo(emulator.uri(query()));
    ASSERT_TRUE(protocol->connect());
    // Both workers add to this counter, so it has to be atomic.
    std::atomic<int> failures{0};
    auto worker = [&](bool shortStatus) {
        for (int i = 0; i < 40; ++i) {
            // The answers are cut down to their common base, which is enough because only the
            // error and the code are compared.
            const BaseResponse answer =
                shortStatus ? static_cast<BaseResponse>(protocol->executeCommand(ShortStatus(30)))
                            : static_cast<BaseResponse>(protocol->executeCommand(LongStatus(30)));
            // An answer that went to the wrong thread would still have error 0. Its code gives it
            // away: 0x11 where 0x10 was asked for.
            if (answer.error != 0 || answer.code != (shortStatus ? 0x10 : 0x11))
                ++failures;
        }
    };
    std::thread a(worker, true);
    std::thread b(worker, false);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // Exact counts show that no command was lost or run twice while the two threads competed for
    // the link.
    EXPECT_EQ(emulator.executedCount(0x10), 40);
    EXPECT_EQ(emulator.executedCount(0x11), 40);
    // Bytes of two requests interleaved on the wire would reach the emulator as a broken frame,
    // even if later retries hid it from both callers.
    for (const auto& entry : emulator.journal())
        EXPECT_NE(entry.kind, "bad_frame") << entry.line;
}

TEST_P(EmulatorLink, NoPasswordInTheLogAtAllFlags) {
    const std::uint64_t bits =
        tvx_tools::LF_TrafficDump | tvx_tools::LF_CommandLog | tvx_tools::LF_CommandStatistics;
    if ((tvx_tools::loadTimeLogFlags & bits) != bits || (tvx_tools::cachedLogFlags() & bits) != bits)
        GTEST_SKIP() << "log flags off";
    // 0x4D3C2B1A as the administrator's, 0x5E6F7A8B and 0x6A5B4C3D as the
    // device's default passwords in its model parameters.
    Emulator emulator(
        options({"--admin-password", "1295788826", "--profile",
                 R"({"params": {"defaultTaxPassword": 1584364171, "defaultAdminPassword": 1784368189}})"}));
    auto protocol = linkTo(emulator.uri(query()));
    auto log = captureOf(*protocol);
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->executeCommand(ShortStatus(0x4D3C2B1A)).error, 0);
    // The same password goes out again as raw bytes, low byte first, so masking is also tested for
    // a command that has no password field of its own.
    EXPECT_EQ(protocol->executeCommand(ProtocolRiderCommand(Bytes{0x11, 0x1A, 0x2B, 0x3C, 0x4D})).error, 0);
    const auto model = protocol->executeCommand(ProtocolRiderCommand(Bytes{0xF7, 0x01}));
    EXPECT_EQ(model.error, 0);
    // The size is checked first because byte 15 is read below.
    ASSERT_GE(model.data.size(), 23u);
    // 8B is the lowest byte of 0x5E6F7A8B. The secret did cross the link, so its absence from the
    // log comes from masking and not from an answer without it.
    EXPECT_EQ(model.data[15], 0x8B);  // the default tax password came through
    // The protocol is destroyed before the log is read, so records written while it shuts down are
    // searched too.
    protocol.reset();
    const std::string text = log->all();
    EXPECT_NE(text.find("**"), std::string::npos) << text;
    // The pairs follow wire order, low byte first: 0x5E6F7A8B gives 8B 7A 6F 5E, and 0x6A5B4C3D
    // gives 3D 4C 5B 6A.
    for (const char* secret :
         {"1A 2B", "2B 3C", "3C 4D", "8B 7A", "7A 6F", "6F 5E", "3D 4C", "4C 5B", "5B 6A"})
        EXPECT_FALSE(prototest::holdsHex(text, secret)) << secret << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Links, EmulatorLink,
                         testing::Values(LinkCase{false, false}, LinkCase{false, true}, LinkCase{true, false},
                                         LinkCase{true, true}),
                         caseName);

// --- V1 only ---------------------------------------------------------------

class EmulatorV1 : public testing::TestWithParam<bool> {
protected:
    EmulatorOptions options(std::vector<std::string> args = {}) const {
        EmulatorOptions o;
        // The test parameter is true for a pseudo-terminal and false for TCP.
        o.pty = GetParam();
        o.args = std::move(args);
        return o;
    }
};

std::string transportName(const testing::TestParamInfo<bool>& info) {
    return info.param ? "Pty" : "Tcp";
}

TEST_P(EmulatorV1, PendingAnswerAtConnectIsReadAndDropped) {
    Emulator emulator(options());
    // The fault acts on the first ENQ, so it has to be set before connect sends one.
    ASSERT_TRUE(emulator.fault("pending_at_enq"));
    auto protocol = linkTo(emulator.uri());
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->executeCommand(ShortStatus(30)).error, 0);
    // ENQ, the held model answer acknowledged, a new ENQ, NAK, then the request.
    std::vector<std::string> steps;
    for (const auto& e : emulator.journal()) {
        if (e.kind == "request") {
            // The code is written in decimal, so 0x10 appears as "request 16". The walk ends here
            // because only the steps before the first request matter.
            steps.push_back("request " + std::to_string(e.code));
            break;
        }
        if (e.kind == "enq" || e.kind == "ack" || e.kind == "nak")
            steps.push_back(e.dir + " " + e.kind);
    }
    EXPECT_EQ(steps,
              (std::vector<std::string>{"rx enq", "tx ack", "rx ack", "rx enq", "tx nak", "request 16"}));
}

TEST_P(EmulatorV1, BadLrcGarbageAndNakAreReadAgainNotResent) {
    Emulator emulator(options());
    auto protocol = linkTo(emulator.uri("timeout=1200"));
    auto log = captureOf(*protocol);
    ASSERT_TRUE(protocol->connect());
    // Each fault hits a short status, and the recovery uses a long one. The 0x10 requests
    // therefore count the failed commands only: two faults, two requests.
    for (const char* fault : {"bad_lrc", "garbage"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(emulator.fault(fault));
        EXPECT_EQ(protocol->executeCommand(ShortStatus(30)).error, -1);
        // The next command first clears the link with the handshake.
        EXPECT_EQ(protocol->executeCommand(LongStatus(30)).error, 0);
    }
    EXPECT_TRUE(log->has("only 06 or FF expected here, got 33")) << log->all();
    // Each failed status went out once: the driver reads again, it does not resend.
    EXPECT_EQ(emulator.requests(0x10).size(), 2u);
}

TEST_P(EmulatorV1, AckTimeout) {
    Emulator emulator(options());
    // The two limits lie far apart, 400 ms for the ACK and 10000 ms for the answer, so the failure
    // below can be traced to the wait for the ACK.
    auto protocol = linkTo(emulator.uri("timeout=10000&ack_timeout=400"));
    auto log = captureOf(*protocol);
    ASSERT_TRUE(protocol->connect());
    ASSERT_TRUE(emulator.fault("nak"));
    EXPECT_EQ(protocol->executeCommand(ShortStatus(30)).error, -1);
    EXPECT_TRUE(log->has("ack timeout...stopping")) << log->all();
    // The fault is used up by one command, and the link recovers without a reconnect.
    EXPECT_EQ(protocol->executeCommand(ShortStatus(30)).error, 0);
}

TEST_P(EmulatorV1, PlainTransferSwitch) {
    Emulator emulator(options());
    auto protocol = linkTo(emulator.uri("plain_transfer=auto"));
    // The pointer is a view of the object that protocol owns and is valid only as long as protocol
    // is.
    auto* v1 = dynamic_cast<ProtocolV1*>(protocol.get());
    auto log = captureOf(*protocol);
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->executeCommand(ShortStatus(30)).error, 0);
    const auto requests = emulator.requests(0x10);
    ASSERT_EQ(requests.size(), 1u);
    if (GetParam()) {
        // A serial line cannot carry plain transfer.
        EXPECT_FALSE(v1->isPlainTransfer());
        EXPECT_TRUE(log->has("plain transfer does not supported by underlying IO layer"));
        EXPECT_EQ(requests[0].proto, "v1");
    } else {
        EXPECT_TRUE(v1->isPlainTransfer());
        // The switch to plain transfer shows up at the device as one 0xFE request, sent before the
        // status command.
        EXPECT_EQ(emulator.requests(0xFE).size(), 1u);
        EXPECT_EQ(requests[0].proto, "v1plain");
        // A reconnect returns to normal framing, and the switch runs again.
        protocol->disconnect();
        EXPECT_FALSE(v1->isPlainTransfer());
        ASSERT_TRUE(protocol->connect());
        EXPECT_TRUE(v1->isPlainTransfer());
    }
}

TEST_P(EmulatorV1, NoPlainTransferWithoutTheKey) {
    Emulator emulator(options());
    auto protocol = linkTo(emulator.uri());
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->executeCommand(ShortStatus(30)).error, 0);
    // Without the key the driver does not even try the switch, so the device sees no 0xFE at all.
    EXPECT_TRUE(emulator.requests(0xFE).empty());
    // at() throws if the journal holds no such request, which fails the test instead of reading
    // past the end.
    EXPECT_EQ(emulator.requests(0x10).at(0).proto, "v1");
}

INSTANTIATE_TEST_SUITE_P(Links, EmulatorV1, testing::Values(false, true), transportName);

// This plain suite can share its name with the fixture because the parameterised tests are
// registered under "Links/EmulatorV1".
TEST(EmulatorV1, HandshakeDiscardsAHeldAnswer) {
    Emulator emu;
    // The fault takes the held answer's bytes as a hexadecimal string. It is set before connectTo
    // because the handshake there has to meet it.
    ASSERT_TRUE(emu.fault("pending_at_enq", R"("data": "FC0001")"));
    auto protocol = connectTo(emu, "");
    EXPECT_EQ(protocol->executeCommand(BeepCommand(kAdminPassword)).error, 0);
    int enq = 0;
    // The whole journal is counted, the beep included, so the total also shows that the beep sent
    // no ENQ of its own.
    for (const auto& e : emu.journal())
        enq += e.kind == "enq" ? 1 : 0;
    EXPECT_EQ(enq, 2);  // the held answer, then NAK
}

// --- V2 only ---------------------------------------------------------------

class EmulatorV2 : public testing::TestWithParam<bool> {
protected:
    EmulatorOptions options() const {
        EmulatorOptions o;
        o.pty = GetParam();
        return o;
    }
};

TEST_P(EmulatorV2, ResendAfterBadCrcOrStaleIdRunsTheCommandOnce) {
    Emulator emulator(options());
    auto protocol = linkTo(emulator.uri("protocol=v2"));
    ASSERT_TRUE(protocol->connect());
    for (const char* fault : {"bad_crc", "stale_id", "noise"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(emulator.fault(fault));
        // The emulator's counter runs on through all three faults, so each round compares with the
        // value just before it.
        const int before = emulator.executedCount(0x11);
        EXPECT_EQ(protocol->executeCommand(LongStatus(30)).error, 0);
        EXPECT_EQ(emulator.executedCount(0x11), before + 1);
    }
    bool sawRepeat = false;
    // One repeat among the three faults is enough. Noise in front of a good answer can be skipped
    // without a resend, so no repeat is demanded for each.
    for (const auto& e : emulator.requests(0x11))
        sawRepeat = sawRepeat || e.repeat;
    EXPECT_TRUE(sawRepeat);
}

INSTANTIATE_TEST_SUITE_P(Links, EmulatorV2, testing::Values(false, true), transportName);

TEST(EmulatorV2, LateAnswerIsDroppedAndTheRequestSentAgain) {
    Emulator emu;
    auto protocol = connectTo(emu, "protocol=v2&timeout=3000");
    ASSERT_TRUE(emu.fault("stale_id"));
    EXPECT_EQ(protocol->executeCommand(BeepCommand(kAdminPassword)).error, 0);
    // The request went out again, but the device recognised the repeat and did not beep twice.
    EXPECT_EQ(emu.executedCount(0x13), 1);
    EXPECT_EQ(protocol->executeCommand(BeepCommand(kAdminPassword)).error, 0);
    // A new command with the same bytes does run: repeats are told apart by packet, not by
    // content.
    EXPECT_EQ(emu.executedCount(0x13), 2);
}

}  // namespace
}  // namespace tavrix
