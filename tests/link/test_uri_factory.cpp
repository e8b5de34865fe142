// Connection URIs to transports: every scheme and key, and the bad inputs.
#include <gtest/gtest.h>

#include <variant>

#include "foundations/log.h"
#include "link/io_layer.h"
#include "link/serial_io.h"
#include "link/ssl_socket_io.h"
#include "link/stub_io_layer.h"
#include "link/tcp_socket_io.h"
#include "link/uri.h"
#include "test_io_helpers.h"

using namespace tvx_tools;
using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::warn;

namespace {

// The expected results are separate types so that the parameterised test can pick its checks by
// type. This one is empty because only the class of the returned transport matters for a stub.
struct Stub {};
// The host is expected percent-decoded but with IPv6 brackets kept: `%6Cocalhost` gives
// `localhost`, while `[::1]` stays `[::1]`.
struct Tcp {
    std::string host;
    uint16_t port;
};
// caPath and cnHost stay empty when the query lacks ca_path and cn_host. verify is false only for
// the exact values `skip` and `ignore`; `no` and `Skip` leave the check on.
struct Tls {
    std::string host;
    uint16_t port;
    std::string caPath;
    bool verify;
    std::string cnHost;
};
// Data bits and flow control have no field here, since the test expects 8 bits and NoFlowControl
// from every serial row.
struct Serial {
    std::string port;
    int32_t baud;
    StopBits stop;
    Parity parity;
};
using Expected = std::variant<Stub, Tcp, Tls, Serial>;

// A row passes only if both the transport and the log lines match. For tcpfd rows the lines are
// not compared, so an empty list there does not mean that the factory is silent.
struct Case {
    std::string uri;
    Expected expected;
    // Log lines of the factory's diagnostic loggers, level and text, in order.
    std::vector<std::pair<spdlog::level::level_enum, std::string>> lines;
};

// Rows pin the fallbacks as well as the good values. A missing, empty or too large port becomes
// 7778 with one error line, but 0 is kept as given and https without a port takes 443 silently. Of
// two baudrate keys the first wins (19200, not 9600), and key names are case-sensitive, so
// `Baudrate` counts as absent.
const std::vector<Case> kCases = {
    {"", Stub{}, {}},
    {"stub", Stub{}, {}},
    {"COM1", Stub{}, {{err, "io_url looks bad: COM1"}}},
    {"tcp://h o:1", Stub{}, {{err, "io_url looks bad: tcp://h o:1"}}},
    {"TCP://10.0.0.5:5555",
     Stub{},
     {{debug, "io_url looks good: TCP://10.0.0.5:5555"},
      {err, "invalid uri scheme: TCP, returning stub iolayer"}}},
    {"udp://10.0.0.5:5555",
     Stub{},
     {{debug, "io_url looks good: udp://10.0.0.5:5555"},
      {err, "invalid uri scheme: udp, returning stub iolayer"}}},
    {"tcp://10.0.0.5:5555?timeout=3000&protocol=v2", Tcp{"10.0.0.5", 5555}, {}},
    {"tcp://device.local", Tcp{"device.local", 7778}, {{err, "Empty/bad port value. Using default `7778`"}}},
    {"tcp://10.0.0.5:70000", Tcp{"10.0.0.5", 7778}, {{err, "Empty/bad port value. Using default `7778`"}}},
    // The last port number and the first one past it.
    {"tcp://10.0.0.5:65535", Tcp{"10.0.0.5", 65535}, {}},
    {"tcp://10.0.0.5:65536", Tcp{"10.0.0.5", 7778}, {{err, "Empty/bad port value. Using default `7778`"}}},
    {"ssl://10.0.0.5:65535", Tls{"10.0.0.5", 65535, "", true, ""}, {}},
    {"ssl://10.0.0.5:65536",
     Tls{"10.0.0.5", 7778, "", true, ""},
     {{err, "Empty/bad port value. Using default `7778`"}}},
    {"tcp://10.0.0.5:", Tcp{"10.0.0.5", 7778}, {{err, "Empty/bad port value. Using default `7778`"}}},
    {"tcp://10.0.0.5:0", Tcp{"10.0.0.5", 0}, {}},
    {"tcp://[::1]:7000", Tcp{"[::1]", 7000}, {}},
    {"tcp://%6Cocalhost:7000", Tcp{"localhost", 7000}, {}},
    {"https://ofd.example", Tls{"ofd.example", 443, "", true, ""}, {}},
    {"ssl://ofd.example",
     Tls{"ofd.example", 7778, "", true, ""},
     {{err, "Empty/bad port value. Using default `7778`"}}},
    {"ssl://10.1.1.1:8443?ca_path=/etc/ca.pem&cn_host=kkt.example",
     Tls{"10.1.1.1", 8443, "/etc/ca.pem", true, "kkt.example"},
     {}},
    {"tls://h:1?verification=skip", Tls{"h", 1, "", false, ""}, {}},
    {"tls://h:1?verification=ignore", Tls{"h", 1, "", false, ""}, {}},
    {"tls://h:1?verification=no", Tls{"h", 1, "", true, ""}, {}},
    {"tls://h:1?verification=Skip", Tls{"h", 1, "", true, ""}, {}},
    {"tls://h:1?ca_path=%2Ftmp%2Fmy+ca.pem", Tls{"h", 1, "/tmp/my ca.pem", true, ""}, {}},
    {"serial://COM3",
     Serial{"COM3", 4800, OneStop, NoParity},
     {{warn, "Empty baudrate, using default: 4800 "}}},
    {"serial:COM3?baudrate=115200", Serial{"COM3", 115200, OneStop, NoParity}, {}},
    {"serial:///dev/ttyUSB0?baudrate=9600", Serial{"/dev/ttyUSB0", 9600, OneStop, NoParity}, {}},
    {"serial://ttyACM0?baudrate=abc",
     Serial{"ttyACM0", 4800, OneStop, NoParity},
     {{err, "Empty/bad baudrate `abc`"}, {warn, "Using default `4800`"}}},
    {"serial://COM1?baudrate=99999999999",
     Serial{"COM1", 4800, OneStop, NoParity},
     {{err, "Empty/bad baudrate `99999999999`"}, {warn, "Using default `4800`"}}},
    {"serial://COM1?baudrate=1234", Serial{"COM1", 1234, OneStop, NoParity}, {}},
    {"serial://COM1?baudrate=19200&baudrate=9600", Serial{"COM1", 19200, OneStop, NoParity}, {}},
    {"serial://COM1?Baudrate=19200",
     Serial{"COM1", 4800, OneStop, NoParity},
     {{warn, "Empty baudrate, using default: 4800 "}}},
    {"serial://COM1?baudrate=9600&parity=even", Serial{"COM1", 9600, OneStop, EvenParity}, {}},
    {"serial://COM1?baudrate=9600&parity=odd", Serial{"COM1", 9600, OneStop, OddParity}, {}},
    {"serial://COM1?baudrate=9600&parity=space", Serial{"COM1", 9600, OneStop, SpaceParity}, {}},
    {"serial://COM1?baudrate=9600&parity=mark", Serial{"COM1", 9600, OneStop, MarkParity}, {}},
    {"serial://COM1?baudrate=9600&parity=none", Serial{"COM1", 9600, OneStop, NoParity}, {}},
    {"serial://COM1?baudrate=9600&parity=Even",
     Serial{"COM1", 9600, OneStop, NoParity},
     {{err, "Bad parity `Even`"}, {err, "Using default `none`"}}},
    {"serial://COM1?baudrate=9600&stopbits=1", Serial{"COM1", 9600, OneStop, NoParity}, {}},
    {"serial://COM1?baudrate=9600&stopbits=one", Serial{"COM1", 9600, OneStop, NoParity}, {}},
    {"serial://COM1?baudrate=9600&stopbits=2", Serial{"COM1", 9600, TwoStop, NoParity}, {}},
    {"serial://COM1?baudrate=9600&stopbits=two", Serial{"COM1", 9600, TwoStop, NoParity}, {}},
    {"serial://COM1?baudrate=9600&stopbits=1.5", Serial{"COM1", 9600, OneAndHalfStop, NoParity}, {}},
    {"serial://COM1?baudrate=9600&stopbits=one-half", Serial{"COM1", 9600, OneAndHalfStop, NoParity}, {}},
    {"serial://COM1?baudrate=9600&stopbits=3",
     Serial{"COM1", 9600, OneStop, NoParity},
     {{err, "Bad stopbits `3`"}, {err, "Using default `one`"}}},
    {"tcpfd://abc", Stub{}, {}},
    {"tcpfd://99999999999", Stub{}, {}},
    {"tcpfd://", Stub{}, {}},
};

// Log checks depend on this flag: without it the diagnostic loggers write nothing, and comparing
// lines would fail for rows that expect some.
bool componentDebugOn() {
    return (cachedLogFlags() & LF_ComponentDebug) != 0;
}

class UriFactory : public ::testing::TestWithParam<Case> {
protected:
    // Runs once for the whole suite, so all rows share the two sinks. The handle returned by
    // capture() ends with each statement, so the raw pointers hold only while something else owns
    // the sinks.
    static void SetUpTestSuite() {
        factoryLog_ = iotest::capture(uriFactoryLogger()).get();
        hostPortLog_ = iotest::capture(uriHostPortLogger()).get();
    }
    // Without clearing, records left by an earlier row would be counted against the current one.
    void SetUp() override {
        factoryLog_->clear();
        hostPortLog_->clear();
    }
    // The lines of both diagnostic loggers, without the "looks good" line
    // unless the case lists it.
    static std::vector<std::pair<spdlog::level::level_enum, std::string>> lines(bool keepGood) {
        std::vector<std::pair<spdlog::level::level_enum, std::string>> out;
        // Host and port records come first, then those of the factory, whatever the real order in
        // time. A row expecting lines from both loggers must list them in this order.
        for (auto* sink : {hostPortLog_, factoryLog_})
            for (const auto& r : sink->records())
                if (keepGood || r.text.rfind("io_url looks good", 0) != 0)
                    out.emplace_back(r.level, r.text);
        return out;
    }
    static iotest::CaptureSink* factoryLog_;
    static iotest::CaptureSink* hostPortLog_;
};

// Null until SetUpTestSuite has run, so SetUp and lines() may be used only after it.
iotest::CaptureSink* UriFactory::factoryLog_ = nullptr;
iotest::CaptureSink* UriFactory::hostPortLog_ = nullptr;

}  // namespace

TEST_P(UriFactory, BuildsTheTransportWithItsSettings) {
    const Case& c = GetParam();
    const auto io = IoLayer::createFromURI(c.uri);
    ASSERT_NE(io, nullptr);
    // Building a transport must not open it, which is why the table can name hosts and devices
    // that do not exist.
    EXPECT_FALSE(io->isOpen());
    // A failed ASSERT inside the lambda returns from the lambda only, so the log comparison below
    // still runs.
    std::visit(
        [&](const auto& want) {
            using T = std::decay_t<decltype(want)>;
            // `want` is a const reference, so T needs the decay to equal the plain type. With if
            // constexpr the branches not taken are discarded, which lets each one use fields that
            // the other types lack.
            if constexpr (std::is_same_v<T, Stub>) {
                EXPECT_NE(dynamic_cast<StubIoLayer*>(io.get()), nullptr);
            } else if constexpr (std::is_same_v<T, Tcp>) {
                auto* tcp = dynamic_cast<TcpSocketIO*>(io.get());
                ASSERT_NE(tcp, nullptr);
                EXPECT_EQ(tcp->hostName(), want.host);
                EXPECT_EQ(tcp->portNumber(), want.port);
            } else if constexpr (std::is_same_v<T, Tls>) {
                auto* tls = dynamic_cast<SslSocketIO*>(io.get());
                ASSERT_NE(tls, nullptr);
                EXPECT_EQ(tls->hostName(), want.host);
                EXPECT_EQ(tls->portNumber(), want.port);
                EXPECT_EQ(tls->caFile(), want.caPath);
                EXPECT_EQ(tls->verifiesPeer(), want.verify);
                EXPECT_EQ(tls->certificateHost(), want.cnHost);
            } else {
                auto* serial = dynamic_cast<SerialIO*>(io.get());
                ASSERT_NE(serial, nullptr);
                EXPECT_EQ(serial->port(), want.port);
                EXPECT_EQ(serial->baud(), want.baud);
                EXPECT_EQ(serial->dataBits(), 8);
                EXPECT_EQ(serial->stop(), want.stop);
                EXPECT_EQ(serial->parityMode(), want.parity);
                EXPECT_EQ(serial->flow(), NoFlowControl);
            }
        },
        c.expected);
    if (!componentDebugOn())
        return;  // the diagnostic loggers are off
    // Refused descriptors do log a line, and RefusalIsLoggedAndNeverThrows checks it instead.
    if (c.uri.rfind("tcpfd", 0) == 0)
        return;
    const bool keepGood = !c.lines.empty() && c.lines.front().second.rfind("io_url looks good", 0) == 0;
    EXPECT_EQ(lines(keepGood), c.lines) << c.uri;
}

// Each row becomes its own test, numbered by its position from 0, so inserting a row shifts the
// numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Table, UriFactory, ::testing::ValuesIn(kCases));

// Each descriptor fails for its own reason: a pipe is no socket, one socket has no peer, one is of
// datagram type, and one number is closed. The fcntl loop then shows that refusal left the open
// ones open; closedNumber is left out because it is meant to be closed.
TEST(UriFactoryTcpfd, RefusesAnythingButAConnectedStreamSocket) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
    const int datagram = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Duplicated and closed last, so that none of the descriptors above can be given the same
    // number.
    const int closedNumber = ::dup(pipeFds[0]);
    ::close(closedNumber);
    for (const int fd : {pipeFds[0], unconnected, datagram, closedNumber, 0}) {
        const auto io = IoLayer::createFromURI("tcpfd://" + std::to_string(fd));
        EXPECT_NE(dynamic_cast<StubIoLayer*>(io.get()), nullptr) << fd;
    }
    // Nothing of the process was closed or taken over.
    for (const int fd : {pipeFds[0], pipeFds[1], unconnected, datagram})
        EXPECT_NE(::fcntl(fd, F_GETFD), -1) << fd;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::close(unconnected);
    ::close(datagram);
}

TEST(UriFactoryTcpfd, RefusalIsLoggedAndNeverThrows) {
    EXPECT_NO_THROW(IoLayer::createFromURI("tcpfd://abc"));
    // This is 2 to the power 64, one more than an unsigned 64-bit integer holds, so the conversion
    // has to cope with overflow.
    EXPECT_NO_THROW(IoLayer::createFromURI("tcpfd://18446744073709551616"));
    if (!componentDebugOn())
        return;
    auto sink = iotest::capture(uriFactoryLogger());
    // The call is repeated because the earlier one ran before this sink was attached.
    IoLayer::createFromURI("tcpfd://abc");
    EXPECT_TRUE(sink->hasPart(err, "tcpfd `abc` is not a connected stream socket"));
}

TEST(UriHelpers, QueryValuesAndDeviceNames) {
    // Covers decoding (`a+b%21` becomes `a b!`), a key without a value, and a repeated key, where
    // the first value is returned.
    const std::string text = "serial://COM3?baudrate=9600&note=a+b%21&flag&baudrate=1200";
    const auto uri = parseConnectionUri(text);
    ASSERT_TRUE(uri.has_value());
    EXPECT_EQ(getQueryParam(*uri, "baudrate"), "9600");
    EXPECT_EQ(getQueryParam(*uri, "note"), "a b!");
    EXPECT_EQ(getQueryParam(*uri, "flag"), "");
    // A missing key and a key without a value both give an empty string, so callers cannot tell
    // them apart.
    EXPECT_EQ(getQueryParam(*uri, "missing"), "");
    EXPECT_EQ(getQueryParam(*uri, "BAUDRATE"), "");
    EXPECT_EQ(uriDeviceName(*uri), "COM3");

    // The device name is found with or without `//` after the scheme, and a path keeps its leading
    // slash. Brackets are removed here, whereas uriHost below keeps them.
    for (const auto& [in, device] :
         std::vector<std::pair<std::string, std::string>>{{"serial:COM3", "COM3"},
                                                          {"serial:///dev/ttyS0", "/dev/ttyS0"},
                                                          {"tcp://[::1]:1", "::1"},
                                                          {"tcpfd://12", "12"}}) {
        const auto parsed = parseConnectionUri(in);
        ASSERT_TRUE(parsed.has_value()) << in;
        EXPECT_EQ(uriDeviceName(*parsed), device) << in;
    }
    // Text without a scheme does not parse. The factory turns both of these inputs into a stub,
    // but logs an error only for `COM1`.
    EXPECT_FALSE(parseConnectionUri("COM1").has_value());
    EXPECT_FALSE(parseConnectionUri("").has_value());

    const std::string v6 = "tcp://[::1]:7001";
    const auto parsedV6 = parseConnectionUri(v6);
    EXPECT_EQ(uriHost(*parsedV6), "[::1]");
    // Presence and validity are reported separately, although the factory answers an absent and an
    // out-of-range port with the same default.
    const auto port = uriPort(*parsedV6);
    EXPECT_TRUE(port.present && port.valid);
    EXPECT_EQ(port.value, 7001);
}

TEST(UriFactoryIPv6, BracketedLiteralConnects) {
    // A real listener is used, and the test is skipped where the machine has no IPv6 loopback.
    iotest::Listener listener(AF_INET6);
    if (!listener.ok())
        GTEST_SKIP() << "no IPv6 loopback";
    auto io = IoLayer::createFromURI("tcp://[::1]:" + std::to_string(listener.port()));
    io->setTimeout(3000);
    // Opening before accept works in a single thread, because the kernel completes the connection
    // while it waits in the listen queue.
    EXPECT_TRUE(io->open());
    // Accepting a peer proves that the connection reached this listener.
    const int peer = listener.accept();
    EXPECT_GE(peer, 0);
    if (peer >= 0)
        ::close(peer);
}
