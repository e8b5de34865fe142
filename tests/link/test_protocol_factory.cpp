// Protocol selection from the connection URI, the protocol keys, the URI
// queries, and the per-command timeouts from the environment.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundations/log.h"
#include "link/protocol_factory.h"
#include "link/protocol_v1.h"
#include "link/protocol_v2.h"
#include "link/stub_io_layer.h"
#include "link/uri.h"

namespace tavrix {
namespace {

std::unique_ptr<PrinterProtocol> fromUri(const std::string& uri) {
    // The stub transport stands in for a real link, so the protocol is only built and configured,
    // and the addresses in the tests need not exist.
    return getProtocolFromString(uri, std::make_unique<tvx_tools::StubIoLayer>());
}

struct V1Case {
    std::string uri;
    std::int64_t timeout;
    // Comes from enq_mode: 10 gives 1, while "true" is not a number and gives 0.
    std::int32_t checkState;
    // Follows the general timeout unless ack_timeout holds a number: timeout=5000 alone gives
    // 5000, and ack_timeout=x gives 15000.
    std::int64_t ackTimeout;
    bool plainAuto;
    bool plain;
};

TEST(ProtocolSelection, V1Settings) {
    // Unreadable numbers fall back to the default, so timeout=abc gives 15000, but timeout=0 is
    // kept as 0. Values are matched by case: protocol=V2 still selects V1, and plain_transfer=ON
    // leaves plain transfer off. Unknown keys for V1, such as byte_timeout, change nothing, and a
    // bare "COM1" gets all the defaults.
    const V1Case cases[] = {
        {"tcp://10.0.0.1:7778", 15000, 0, 15000, false, false},
        {"tcp://10.0.0.1:7778?timeout=5000&enq_mode=1", 5000, 1, 5000, false, false},
        {"tcp://10.0.0.1:7778?timeout=0", 0, 0, 0, false, false},
        {"tcp://10.0.0.1:7778?timeout=abc&enq_mode=10", 15000, 1, 15000, false, false},
        {"tcp://10.0.0.1:7778?enq_mode=true", 15000, 0, 15000, false, false},
        {"tcp://10.0.0.1:7778?enq_mode=0&ack_timeout=500", 15000, 0, 500, false, false},
        {"tcp://10.0.0.1:7778?ack_timeout=20000", 15000, 0, 20000, false, false},
        {"tcp://10.0.0.1:7778?ack_timeout=x", 15000, 0, 15000, false, false},
        {"tcp://10.0.0.1:7778?plain_transfer=auto", 15000, 0, 15000, true, false},
        {"tcp://10.0.0.1:7778?plain_transfer=on", 15000, 0, 15000, false, true},
        {"tcp://10.0.0.1:7778?plain_transfer=force", 15000, 0, 15000, false, true},
        {"tcp://10.0.0.1:7778?plain_transfer=yes", 15000, 0, 15000, false, false},
        {"tcp://10.0.0.1:7778?plain_transfer=ON", 15000, 0, 15000, false, false},
        {"tcp://10.0.0.1:7778?protocol=V2&timeout=300", 300, 0, 300, false, false},
        {"tcp://10.0.0.1:7778?protocol=v1&byte_timeout=10", 15000, 0, 15000, false, false},
        {"COM1", 15000, 0, 15000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto protocol = fromUri(c.uri);
        // The cast is also the check of the selection, as it gives null for any other protocol.
        auto* v1 = dynamic_cast<ProtocolV1*>(protocol.get());
        ASSERT_NE(v1, nullptr);
        EXPECT_EQ(v1->timeout(), c.timeout);
        EXPECT_EQ(v1->checkStateType(), c.checkState);
        EXPECT_EQ(v1->ackTimeout(), c.ackTimeout);
        EXPECT_EQ(v1->isPlainTransferAuto(), c.plainAuto);
        EXPECT_EQ(v1->isPlainTransfer(), c.plain);
        EXPECT_EQ(v1->protocolContext().protocolVersion, 0);
        EXPECT_EQ(v1->frameSize(), 384u);
    }
}

TEST(ProtocolSelection, V2IgnoresTheV1Keys) {
    auto protocol = fromUri("tcp://10.0.0.1:7778?protocol=v2&timeout=5000&enq_mode=1&plain_transfer=on");
    auto* v2 = dynamic_cast<ProtocolV2*>(protocol.get());
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v2->timeout(), 5000);
    EXPECT_EQ(v2->protocolContext().protocolVersion, 1);
    EXPECT_EQ(v2->frameSize(), 0x20006u);
    // The counter stands at 1 before anything has been sent.
    EXPECT_EQ(v2->packetId(), 1);
}

TEST(ProtocolSelection, LogLinesOfTheKeys) {
    if ((tvx_tools::cachedLogFlags() & tvx_tools::LF_ComponentDebug) == 0)
        GTEST_SKIP() << "component debug off";
    auto protocol = fromUri("tcp://10.0.0.1:7778?ack_timeout=500");
    auto* v1 = dynamic_cast<ProtocolV1*>(protocol.get());
    ASSERT_NE(v1, nullptr);
    // The protocol's own warnings come from the settings: a short ACK limit.
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        std::vector<std::string> lines;
        void sink_it_(const spdlog::details::log_msg& m) override {
            lines.emplace_back(m.payload.data(), m.payload.size());
        }
        void flush_() override {}
    };
    auto sink = std::make_shared<Sink>();
    // The warning for the URI's 500 ms was due while the protocol was being built, before this
    // sink existed, so it is not among the expected lines.
    v1->protocolLogger()->sinks().push_back(sink);
    // 20000 exceeds the default timeout of 15000 and gives the first warning. The later 700 is
    // below 1000 and gives the second. Both are warnings only.
    v1->setAckTimeout(20000);
    v1->setAckTimeout(20000);  // equal: nothing
    v1->setAckTimeout(700);
    const std::vector<std::string> expected{"ACK timeout > timeout", "ack_timeout too short <1 second"};
    EXPECT_EQ(sink->lines, expected);
}

TEST(UriQueries, SchemeHostParamPort) {
    EXPECT_EQ(getUriHost("serial://COM3?baudrate=9600"), "COM3");
    EXPECT_EQ(getUriScheme("serial://COM3?baudrate=9600"), "serial");
    EXPECT_EQ(getUriParam("serial://COM3?baudrate=9600", "baudrate"), "9600");
    EXPECT_EQ(getUriParam("serial://COM3?baudrate=9600", "parity"), "");
    EXPECT_EQ(getUriHost("serial:///dev/ttyS0"), "/dev/ttyS0");
    // Without "://" there is neither scheme nor host, and both queries return an empty string
    // instead of failing.
    EXPECT_EQ(getUriScheme("COM1"), "");
    EXPECT_EQ(getUriHost("COM1"), "");
    EXPECT_FALSE(isConnectUriValid(""));
    EXPECT_TRUE(isConnectUriValid("tcp://10.0.0.1:7778"));

    // A string that is no URI still yields a usable address, made of the default host and port.
    const auto fallback = getUriHostPort("COM1");
    EXPECT_EQ(fallback.host, kDefaultDeviceAddress);
    EXPECT_EQ(fallback.port, 7778);
    const auto noPort = getUriHostPort("tcp://10.1.2.3");
    EXPECT_EQ(noPort.host, "10.1.2.3");
    EXPECT_EQ(noPort.port, 7778);
    // The scheme does not affect the port: https gets 7778, not 443.
    const auto https = getUriHostPort("https://example.com");
    EXPECT_EQ(https.port, 7778);
    // The brackets stay part of the host, and the colons inside them are not taken for the port
    // separator.
    const auto withPort = getUriHostPort("tcp://[::1]:1234");
    EXPECT_EQ(withPort.host, "[::1]");
    EXPECT_EQ(withPort.port, 1234);
    // 70000 is above 65535, the highest port, so the default replaces it.
    EXPECT_EQ(getUriHostPort("tcp://10.1.2.3:70000").port, 7778);
}

// Sets TAVRIX_CMD_TIMEOUTS for one scope.
class EnvTimeouts {
public:
    explicit EnvTimeouts(const char* value) {
        // Null removes the variable, which is not the same case as setting it to blanks.
        if (value)
            ::setenv("TAVRIX_CMD_TIMEOUTS", value, 1);
        else
            ::unsetenv("TAVRIX_CMD_TIMEOUTS");
    }
    // The variable is absent after the scope, whatever it held before, so one case cannot leak
    // into the next.
    ~EnvTimeouts() { ::unsetenv("TAVRIX_CMD_TIMEOUTS"); }
};

TEST(CommandTimeouts, FromTheEnvironment) {
    struct Case {
        const char* value;
        CommandTimeouts expected;
    };
    // Of two entries for one code the last wins, and 1FF45 is cut to its low 16 bits, FF45. Text
    // after the number is ignored, as in "30000ms" or "5:7". One trailing comma is allowed, but an
    // empty entry in the middle, a missing value, a bad code or a number too large empties the
    // whole table, valid entries included.
    const Case cases[] = {
        {nullptr, {}},
        {"   ", {}},
        {"  0A:30000,0B:15000,FF45:333444  ", {{0x0A, 30000}, {0x0B, 15000}, {0xFF45, 333444}}},
        {"0A:30000,0A:100", {{0x0A, 100}}},
        {"0A:30000,", {{0x0A, 30000}}},
        {"0A:30000,,0B:1", {}},
        {"0A", {}},
        {"1FF45:10", {{0xFF45, 10}}},
        {"0A:30000ms", {{0x0A, 30000}}},
        {"0x0A:5:7", {{0x0A, 5}}},
        {"0A:99999999999", {}},
        {"zz:1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        // Built inside the loop, so the variable is removed again before the next case sets its
        // own.
        EnvTimeouts env(c.value);
        EXPECT_EQ(getCommandsTimeoutsFromENV(), c.expected);
    }
}

TEST(CommandTimeouts, ProtocolLooksThemUp) {
    // The variable has to be set before the protocol is built.
    EnvTimeouts env("0A:30000");
    auto protocol = fromUri("tcp://10.0.0.1:7778?timeout=15000");
    EXPECT_EQ(protocol->timeoutForCommand(0x0A), 30000);
    // 0x0B has no entry and uses the general timeout. The lookup happens at each call, so it
    // follows the later setTimeout to 2000.
    EXPECT_EQ(protocol->timeoutForCommand(0x0B), 15000);
    protocol->setTimeout(2000);
    EXPECT_EQ(protocol->timeoutForCommand(0x0B), 2000);
}

}  // namespace
}  // namespace tavrix
