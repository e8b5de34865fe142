// The connection properties and ConnectionURI kept in step: changes of the
// separate properties rebuild the URI (keeping the scheme and the query keys
// the properties do not cover), a new URI is spread back over the
// properties, serial ports keep the form in which they were written, and the
// rebuilt URI reaches the device over TCP, TLS and a serial pseudo-terminal.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/log_capture.h"
#include "core/impl.h"
#include "support/emulator.h"
#include "tavrix/classic_interface.h"

namespace tavrix {
namespace {

using CI = classic_interface;
using Lines = std::vector<std::string>;

// Each test gets a new object, so it starts from the defaults; inside one test the changes add up.
// The member order matters: impl is bound from ci and log from impl.logger, and C++ initialises
// members in the order they are declared, so ci has to stay first.
struct UriSync : ::testing::Test {
    CI ci{"uri-sync-test"};
    // Borrowed from ci, which owns it. The tests use it to reach ComPath and to set a property
    // directly, without going through its setter.
    CI::Impl& impl = *ci.impl();
    // The captured lines read "level|text", for example "warning|...", and the tests compare whole
    // lines, level included.
    std::shared_ptr<testing::CaptureSink> log = testing::capture(impl.logger);
};

// ---- Properties -> URI -----------------------------------------------------------------------

TEST_F(UriSync, PropertyChangesRebuildTheUri) {
    // One setter call and the full text expected after it. Since the steps share one object, uri
    // holds the effect of the earlier steps too.
    struct Step {
        const char* what;
        std::function<void(CI&)> change;
        const char* uri;
    };
    // The order of the rows is part of the test, because each expected text builds on the rows
    // above. Baud index 7 has no rate, so "baudrate=" stays empty; the tcp rows drop the key, and
    // "back to serial" shows COM3 and the empty rate again, since the properties kept their values
    // meanwhile. The unused address is stored in the same way and appears once UseIPAddress is
    // true. Moving or inserting a row changes the texts expected below it.
    const std::vector<Step> steps = {
        {"com number", [](CI& c) { c.Set_ComNumber(3); },
         "serial://COM3?timeout=15000&protocol=v1&baudrate=4800"},
        {"baud rate", [](CI& c) { c.Set_BaudRate(6); },
         "serial://COM3?timeout=15000&protocol=v1&baudrate=115200"},
        {"protocol", [](CI& c) { c.Set_ProtocolType(1); },
         "serial://COM3?timeout=15000&protocol=v2&baudrate=115200"},
        {"timeout", [](CI& c) { c.Set_Timeout(-5); }, "serial://COM3?timeout=-5&protocol=v2&baudrate=115200"},
        {"port number", [](CI& c) { c.Set_PortNumber(9); },
         "serial://COM3?timeout=-5&protocol=v2&baudrate=115200"},
        {"baud index outside the table", [](CI& c) { c.Set_BaudRate(7); },
         "serial://COM3?timeout=-5&protocol=v2&baudrate="},
        {"tcp", [](CI& c) { c.Set_ConnectionType(CI::TConnectionType::Tcp); },
         "tcp://192.168.137.111:7778?timeout=-5&protocol=v2"},
        {"computer name used", [](CI& c) { c.Set_ComputerName("till-7"); },
         "tcp://till-7:7778?timeout=-5&protocol=v2"},
        {"address unused", [](CI& c) { c.Set_IPAddress("10.0.0.5"); },
         "tcp://till-7:7778?timeout=-5&protocol=v2"},
        {"address used", [](CI& c) { c.Set_UseIPAddress(true); },
         "tcp://10.0.0.5:7778?timeout=-5&protocol=v2"},
        {"tcp port", [](CI& c) { c.Set_TCPPort(5555); }, "tcp://10.0.0.5:5555?timeout=-5&protocol=v2"},
        {"protocol any other", [](CI& c) { c.Set_ProtocolType(7); },
         "tcp://10.0.0.5:5555?timeout=-5&protocol=v1"},
        {"no uri form", [](CI& c) { c.Set_ConnectionType(static_cast<CI::TConnectionType>(3)); },
         "invalid://invalid?timeout=-5&protocol=v1"},
        {"back to serial", [](CI& c) { c.Set_ConnectionType(CI::TConnectionType::Local); },
         "serial://COM3?timeout=-5&protocol=v1&baudrate="},
        {"negative com number", [](CI& c) { c.Set_ComNumber(-3); },
         "serial://COM-3?timeout=-5&protocol=v1&baudrate="},
    };
    for (const Step& s : steps) {
        // Runs on the fixture's object and not on a new one, which is what lets the steps build on
        // each other.
        s.change(ci);
        EXPECT_EQ(ci.Get_ConnectionURI(), s.uri) << s.what;
        // Every rebuilt text reads back as a URI.
        EXPECT_FALSE(getUriScheme(ci.Get_ConnectionURI()).empty()) << s.what;
    }
}

TEST_F(UriSync, RebuildNotifiesAndLogs) {
    // touched records each assignment that is announced, changed the ones reported as a new value;
    // the callbacks push the property names in the order they arrive.
    Lines changed, touched;
    ci.setPropertyChangedCallback([&](const std::string& n) { changed.push_back(n); });
    ci.setPropertyTouchedCallback([&](const std::string& n) { touched.push_back(n); });
    ci.Set_ComNumber(12);
    // The order is checked as well: the number first, then the path derived from it, and the URI
    // last, once both are up to date.
    EXPECT_EQ(touched, (Lines{"ComNumber", "ComPath", "ConnectionURI"}));
    // ComNumber and ComPath are missing here although both now hold a new value: after a host's
    // setter call only the rebuilt URI is reported as changed.
    EXPECT_EQ(changed, Lines{"ConnectionURI"});
    EXPECT_EQ(impl.ComPath.value(), "COM12");
    // The same value again: the text is rebuilt and touched, not changed.
    changed.clear();
    // Both lists have to be emptied before each step, or the names of the previous step would be
    // compared again.
    touched.clear();
    ci.Set_ComNumber(12);
    EXPECT_EQ(touched, (Lines{"ComNumber", "ComPath", "ConnectionURI"}));
    EXPECT_TRUE(changed.empty());
    // ConnectionType is the library's own assignment: changed and touched.
    changed.clear();
    touched.clear();
    ci.Set_ConnectionType(CI::TConnectionType::Tcp);
    EXPECT_EQ(changed, (Lines{"ConnectionType", "ConnectionURI"}));
    EXPECT_EQ(touched, (Lines{"ConnectionType", "ConnectionURI"}));
    // The flag is gathered over the whole log, so the debug line may stand anywhere among the
    // others. The line must match completely, including the rebuilt URI.
    bool debugLine = false;
    for (const auto& l : log->lines())
        debugLine |= l == "debug|updated ConnectionURI:tcp://192.168.137.111:7778?timeout=15000&protocol=v1";
    EXPECT_TRUE(debugLine);
}

TEST_F(UriSync, WarningOnlyForTypesWithoutUriForm) {
    ci.Set_ConnectionType(CI::TConnectionType::Tcp);
    ci.Set_ConnectionType(CI::TConnectionType::Local);
    ci.Set_ConnectionType(CI::TConnectionType::Emulator);
    // Counted rather than just looked for, so that a warning for Tcp or Local would show up as 2
    // or 3.
    int warnings = 0;
    for (const auto& l : log->lines())
        warnings += l == "warning|ConnectionType out of range. only [Local, Tcp] are valid";
    EXPECT_EQ(warnings, 1);
    // The warning does not reject the value: the type is stored as 5 all the same.
    EXPECT_EQ(static_cast<int>(ci.Get_ConnectionType()), 5);
}

// ---- URI -> properties -----------------------------------------------------------------------

struct Parsed {
    // Numeric value of the connection type: 0 is Local and 6 is Tcp in the cases below.
    int type;
    // Index into the baud table and not the rate itself: 1 is 4800, 2 is 9600, 3 is 19200 and 6 is
    // 115200.
    int baud;
    // Holds the decoded name: "my%20port" in the URI becomes "my port" here.
    std::string comPath;
    int port;
    std::string address;
    // 0 is v1 and 1 is v2. Other spellings give 0, as "V2" does below.
    int protocol;
    int timeout;
};

// Takes one snapshot of the properties a URI can set. The values are matched to the fields of
// Parsed by position, and several are plain ints, so the two orders must be changed together; the
// compiler would not notice a swap.
Parsed parsed(CI& ci) {
    auto& impl = *ci.impl();
    return {static_cast<int>(ci.Get_ConnectionType()),
            ci.Get_BaudRate(),
            impl.ComPath.value(),
            ci.Get_TCPPort(),
            ci.Get_IPAddress(),
            ci.Get_ProtocolType(),
            ci.Get_Timeout()};
}

TEST_F(UriSync, UriSpreadsOverTheProperties) {
    // Because the state carries over, a row also shows what happens to a value its URI leaves out.
    // A missing timeout keeps the last one (30000 stays), while a missing port goes back to 7778,
    // a missing protocol to 0 and a missing baud rate to index 1. Bad values differ too: "9600abc"
    // is read as 9600, "1200" leaves index 2 from the row before, "fast" gives 1 and "slow" gives
    // 15000.
    struct Case {
        const char* uri;
        Parsed expected;
    };
    // Each case starts where the one before ended.
    const std::vector<Case> cases = {
        {"serial://COM5", {0, 1, "COM5", 7778, "192.168.137.111", 0, 15000}},
        {"tcp://10.1.2.3:5555?protocol=v2&timeout=30000", {6, 1, "COM5", 5555, "10.1.2.3", 1, 30000}},
        {"tcp://host.example", {6, 1, "COM5", 7778, "host.example", 0, 30000}},
        {"tcp://[::1]:4000", {6, 1, "COM5", 4000, "[::1]", 0, 30000}},
        {"serial://COM1?baudrate=9600abc&protocol=V2&timeout=-5", {0, 2, "COM1", 4000, "[::1]", 0, -5}},
        {"serial://COM1?baudrate=1200", {0, 2, "COM1", 4000, "[::1]", 0, -5}},
        {"serial://COM1?baudrate=fast&timeout=slow", {0, 1, "COM1", 4000, "[::1]", 0, 15000}},
        {"serial:///dev/ttyUSB0?baudrate=115200", {0, 6, "/dev/ttyUSB0", 4000, "[::1]", 0, 15000}},
        {"serial://ttyACM1", {0, 1, "ttyACM1", 4000, "[::1]", 0, 15000}},
        {"serial://my%20port", {0, 1, "my port", 4000, "[::1]", 0, 15000}},
        // The network schemes give the connection type and address too.
        {"tls://10.9.9.9:8443?ca_path=/etc/ca.pem&protocol=v2&timeout=1000",
         {6, 1, "my port", 8443, "10.9.9.9", 1, 1000}},
        {"ssl://dev.local?cn_host=dev", {6, 1, "my port", 7778, "dev.local", 0, 1000}},
        {"https://dev.local", {6, 1, "my port", 7778, "dev.local", 0, 1000}},
        // The handle-adopting and stub schemes leave the connection alone.
        {"tcpfd://17?protocol=v2&timeout=70", {6, 1, "my port", 7778, "dev.local", 1, 70}},
        {"stub://x", {6, 1, "my port", 7778, "dev.local", 0, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        ci.Set_ConnectionURI(c.uri);
        // The text is kept exactly as given. Spreading it over the properties must not start a
        // rebuild, which would add the default keys and reorder the query.
        EXPECT_EQ(ci.Get_ConnectionURI(), c.uri);
        const Parsed p = parsed(ci);
        EXPECT_EQ(p.type, c.expected.type);
        EXPECT_EQ(p.baud, c.expected.baud);
        EXPECT_EQ(p.comPath, c.expected.comPath);
        EXPECT_EQ(p.port, c.expected.port);
        EXPECT_EQ(p.address, c.expected.address);
        // The host goes into both ComputerName and IPAddress, so a later rebuild finds the same
        // host whichever of the two UseIPAddress selects.
        EXPECT_EQ(ci.Get_ComputerName(), p.address);
        EXPECT_EQ(p.protocol, c.expected.protocol);
        EXPECT_EQ(p.timeout, c.expected.timeout);
    }
    // The parser never sets these.
    EXPECT_FALSE(ci.Get_UseIPAddress());
    EXPECT_EQ(ci.Get_ComNumber(), 0);
    EXPECT_EQ(ci.Get_PortNumber(), 0);
}

TEST_F(UriSync, TextThatIsNoUriChangesNothing) {
    // A known good state, set before the callback is installed so that its own notifications are
    // not counted.
    ci.Set_ConnectionURI("tcp://10.1.2.3:5555");
    Lines touched;
    ci.setPropertyTouchedCallback([&](const std::string& n) { touched.push_back(n); });
    // In turn: no scheme, no text at all, an empty scheme, and a raw space in the host.
    for (const char* text : {"not a uri", "", "://x", "tcp://a b"}) {
        ci.Set_ConnectionURI(text);
        EXPECT_EQ(ci.Get_ConnectionURI(), "tcp://10.1.2.3:5555") << text;
    }
    // A rejected text is not even reported as touched, so a host sees the rejection only by
    // reading the property back.
    EXPECT_TRUE(touched.empty());
    EXPECT_EQ(ci.Get_TCPPort(), 5555);
    // The same text again: touched, not changed, and parsed again.
    Lines changed;
    ci.setPropertyChangedCallback([&](const std::string& n) { changed.push_back(n); });
    // Puts the port out of step with the text on purpose. Setting the property directly leaves
    // ConnectionURI as it was, whereas Set_TCPPort would have rebuilt it, and the same text could
    // then not be assigned again.
    impl.TCPPort.set(1);
    // Drops whatever the direct assignment reported, so that only the effect of the setter is
    // compared.
    changed.clear();
    touched.clear();
    ci.Set_ConnectionURI("tcp://10.1.2.3:5555");
    // The URI is announced before the properties parsed from it.
    EXPECT_EQ(touched.front(), "ConnectionURI");
    // Only the port differs from what the text says, so it alone is reported; the equal URI is
    // parsed but does not count as changed.
    EXPECT_EQ(changed, Lines{"TCPPort"});
    EXPECT_EQ(ci.Get_TCPPort(), 5555);
}

// ---- Round trips: what the host wrote survives a rebuild --------------------------------------

TEST_F(UriSync, RebuildKeepsSchemeAndForeignKeys) {
    // rebuilt is the text after the URI has been loaded and change has run.
    struct Case {
        const char* uri;
        std::function<void(CI&)> change;
        const char* rebuilt;
    };
    // The rebuilt query starts with timeout, protocol and, for serial, baudrate; the foreign keys
    // follow in the order they were written. Their text is carried over raw: "%2Fopt" stays
    // escaped and "flag" gets no equals sign. A covered key given twice collapses to its first
    // value, so "timeout=1&timeout=2" becomes "timeout=1".
    const std::vector<Case> cases = {
        {"tls://10.0.0.1:8443?ca_path=/etc/ca.pem&verification=skip&cn_host=kkt",
         [](CI& c) { c.Set_TCPPort(9443); },
         "tls://10.0.0.1:9443?timeout=15000&protocol=v1&ca_path=/etc/ca.pem&verification=skip&cn_host=kkt"},
        {"tls://10.0.0.1:8443?ca_path=/etc/ca.pem&protocol=v2&timeout=900",
         [](CI& c) {
             // The URI has filled both names with the same host, so this first rebuild changes
             // nothing in the address; the next setter does. The foreign ca_path has to survive
             // both rebuilds in a row.
             c.Set_UseIPAddress(true);
             c.Set_IPAddress("10.0.0.2");
         },
         "tls://10.0.0.2:8443?timeout=900&protocol=v2&ca_path=/etc/ca.pem"},
        {"ssl://kkt.local:7778?ca_path=%2Fopt%2Fca%20dir%2Fca.pem&flag", [](CI& c) { c.Set_Timeout(500); },
         "ssl://kkt.local:7778?timeout=500&protocol=v1&ca_path=%2Fopt%2Fca%20dir%2Fca.pem&flag"},
        {"https://kkt.local:443?ca_path=/ca.pem", [](CI& c) { c.Set_ProtocolType(1); },
         "https://kkt.local:443?timeout=15000&protocol=v2&ca_path=/ca.pem"},
        {"tcp://kkt.local:7000?keepalive=1&timeout=1&timeout=2", [](CI& c) { c.Set_TCPPort(7001); },
         "tcp://kkt.local:7001?timeout=1&protocol=v1&keepalive=1"},
        {"serial://COM2?baudrate=9600&parity=even&stopbits=2", [](CI& c) { c.Set_BaudRate(3); },
         "serial://COM2?timeout=15000&protocol=v1&baudrate=19200&parity=even&stopbits=2"},
        // Another transport family starts from a fresh text.
        {"tls://10.0.0.1:8443?ca_path=/etc/ca.pem",
         [](CI& c) { c.Set_ConnectionType(CI::TConnectionType::Local); },
         "serial://my-port?timeout=15000&protocol=v1&baudrate=4800"},
        {"serial://COM2?parity=odd", [](CI& c) { c.Set_ConnectionType(CI::TConnectionType::Tcp); },
         "tcp://192.168.137.111:7778?timeout=15000&protocol=v1"},
        // A handle-adopting URI sets no connection type; the rebuilt text
        // follows the type the object has (serial here).
        {"tcpfd://17", [](CI& c) { c.Set_TCPPort(7778); },
         "serial://my-port?timeout=15000&protocol=v1&baudrate=4800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        // A new object for each case, since a timeout or foreign key left over from the row before
        // would show up in the rebuilt text.
        CI fresh{"uri-sync-roundtrip"};
        fresh.impl()->ComPath.set("my-port");
        fresh.Set_ConnectionURI(c.uri);
        c.change(fresh);
        EXPECT_EQ(fresh.Get_ConnectionURI(), c.rebuilt);
    }
}

TEST_F(UriSync, SerialPortsKeepTheirForm) {
    struct Case {
        const char* uri;
        const char* comPath;
        const char* rebuilt;
    };
    // What is kept is the port name, not each character of the URI: "serial:COM4" comes back with
    // the two slashes. Slashes in a path stay plain, while a space, a question mark or a colon is
    // escaped again.
    const std::vector<Case> cases = {
        {"serial://COM3", "COM3", "serial://COM3?timeout=15000&protocol=v1&baudrate=4800"},
        {"serial:COM4", "COM4", "serial://COM4?timeout=15000&protocol=v1&baudrate=4800"},
        {"serial://ttyUSB0", "ttyUSB0", "serial://ttyUSB0?timeout=15000&protocol=v1&baudrate=4800"},
        {"serial:///dev/ttyUSB0", "/dev/ttyUSB0",
         "serial:///dev/ttyUSB0?timeout=15000&protocol=v1&baudrate=4800"},
        {"serial:///dev/ttyS2", "/dev/ttyS2", "serial:///dev/ttyS2?timeout=15000&protocol=v1&baudrate=4800"},
        {"serial:///dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
         "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
         "serial:///dev/serial/by-id/usb-FTDI_FT232R-if00-port0?timeout=15000&protocol=v1&baudrate=4800"},
        {"serial:///dev/odd%20name%3F", "/dev/odd name?",
         "serial:///dev/odd%20name%3F?timeout=15000&protocol=v1&baudrate=4800"},
        {"serial://a%3Ab", "a:b", "serial://a%3Ab?timeout=15000&protocol=v1&baudrate=4800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        ci.Set_ConnectionURI(c.uri);
        EXPECT_EQ(impl.ComPath.value(), c.comPath);
        // Assigns the value the property already has. That is enough to start a rebuild, so the
        // text can be checked without any property changing.
        ci.Set_Timeout(15000);
        EXPECT_EQ(ci.Get_ConnectionURI(), c.rebuilt);
        // And the rebuilt text names the same port again.
        ci.Set_ConnectionURI(ci.Get_ConnectionURI());
        EXPECT_EQ(impl.ComPath.value(), c.comPath);
    }
    // A COM number always gives the COM form.
    ci.Set_ComNumber(7);
    // ComPath held "a:b" from the last row; the number replaces it completely.
    EXPECT_EQ(ci.Get_ConnectionURI(), "serial://COM7?timeout=15000&protocol=v1&baudrate=4800");
}

// ---- The rebuilt URI reaches the device -------------------------------------------------------

test::EmulatorOptions tlsOptions() {
    test::EmulatorOptions options;
    options.tls = true;
    return options;
}

test::EmulatorOptions ptyOptions() {
    test::EmulatorOptions options;
    options.pty = true;
    return options;
}

TEST(UriSyncDevice, RebuiltTlsUriStillConnectsOverTls) {
    test::Emulator emulator(tlsOptions());
    CI ci{"uri-sync-tls"};
    // The extra query sets the timeout inside the URI, so it has to pass through the properties
    // and the rebuilds below.
    ci.Set_ConnectionURI(emulator.uri("timeout=3000"));
    // Fatal on purpose: with another scheme the rest would prove nothing about TLS.
    ASSERT_EQ(getUriScheme(ci.Get_ConnectionURI()), "ssl");
    // A plain TCP link to the TLS port could not talk to the device.
    ci.Set_TCPPort(ci.Get_TCPPort());
    // A second rebuild, this time with a real change, so the scheme and ca_path must last through
    // two of them before the connection is made.
    ci.Set_ProtocolType(1);
    EXPECT_EQ(getUriScheme(ci.Get_ConnectionURI()), "ssl");
    EXPECT_NE(ci.Get_ConnectionURI().find("ca_path="), std::string::npos);
    // Stops here on failure, since Beep and Disconnect need an open link.
    ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription() << " " << ci.Get_ConnectionURI();
    EXPECT_EQ(ci.Beep(), 0);
    EXPECT_EQ(ci.Disconnect(), 0);
}

TEST(UriSyncDevice, RebuiltSerialPathConnectsOverAPty) {
    test::Emulator emulator(ptyOptions());
    CI ci{"uri-sync-pty"};
    ci.Set_ConnectionURI(emulator.uri());
    // Copied before the setters run, so the expected text below is built from the path as the URI
    // delivered it.
    const std::string path = ci.impl()->ComPath.value();
    // rfind with position 0 can only match at the start, so the result 0 means that the path
    // begins with "/dev/".
    ASSERT_EQ(path.rfind("/dev/", 0), 0U) << path;
    ci.Set_BaudRate(6);
    ci.Set_Timeout(3000);
    // The path brings its own leading slash, which gives the three slashes of the absolute form.
    EXPECT_EQ(ci.Get_ConnectionURI(), "serial://" + path + "?timeout=3000&protocol=v1&baudrate=115200");
    ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Beep(), 0);
    // Read from the emulator's own count: the 0 returned by Beep would not show on its own that
    // the command was executed at the other end of the pseudo-terminal.
    EXPECT_EQ(emulator.executedCount(0x13), 1);
    EXPECT_EQ(ci.Disconnect(), 0);
}

}  // namespace
}  // namespace tavrix
