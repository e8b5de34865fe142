// The serial transport on one end of a socat pseudo-terminal pair, the test
// on the other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <filesystem>

#include "link/io_layer.h"
#include "link/serial_io.h"
#include "support/pty_pair.h"
#include "test_io_helpers.h"

using namespace tvx_tools;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;
using tavrix::test::PtyPair;

namespace {

// Each test gets its own pseudo-terminal pair: a transport built by make() opens pty->device(),
// and the test plays the remote device through pty->peer(). What the transport logs is checked
// through log, so make() has to run before log is used.
struct SerialFixture : ::testing::Test {
    void SetUp() override {
        // A skip or a failed ASSERT in SetUp keeps the test body from running, so the bodies use
        // pty without checking it.
        if (!iotest::hasTool("socat"))
            GTEST_SKIP() << "socat is not installed";
        pty = std::make_unique<PtyPair>();
        ASSERT_TRUE(pty->ok());
    }
    std::unique_ptr<SerialIO> make(Parity parity = NoParity, StopBits stop = OneStop, int32_t dataBits = 8) {
        auto io = std::make_unique<SerialIO>(pty->device(), 115200, dataBits, stop, parity, NoFlowControl);
        // Each call replaces log. In a test that builds two transports, log shows the capture of
        // the one made last.
        log = iotest::capture(io->ioLogger());
        io->setTimeout(3000);
        return io;
    }
    // Waits until the transport sees n bytes waiting.
    static void waitPending(SerialIO& io, std::size_t n) {
        // Polls at most 500 times, 5 ms apart, so about 2.5 s. Giving up is silent, and the
        // caller's next expectation has to catch it.
        boost::system::error_code ec;
        for (int i = 0; i < 500 && io.pendingInput(ec) < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::unique_ptr<PtyPair> pty;
    std::shared_ptr<iotest::CaptureSink> log;
};

}  // namespace

TEST(SerialPortNames, MapToLinuxDevices) {
    EXPECT_EQ(serialDevicePath("COM1"), "/dev/ttyS0");
    // COM numbers start at one and ttyS numbers at zero, so COM12 becomes ttyS11. COM0 would give
    // minus one, and is therefore treated as a plain device name under /dev.
    EXPECT_EQ(serialDevicePath("COM12"), "/dev/ttyS11");
    EXPECT_EQ(serialDevicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(serialDevicePath("/dev/serial/by-id/usb-x"), "/dev/serial/by-id/usb-x");
    EXPECT_EQ(serialDevicePath("COM0"), "/dev/COM0");
    EXPECT_STREQ(comPortPrefix(), "COM");
}

TEST(SerialPortNames, ListHoldsOnlyExistingPorts) {
    for (const auto& port : listSerialPorts()) {
        EXPECT_TRUE(std::filesystem::exists(port)) << port;
        const auto name = std::filesystem::path(port).filename().string();
        // rfind(text, 0) == 0 is a prefix test. The by-id directory is matched on the whole path,
        // because the links in it carry names of their own, not a tty prefix.
        const bool known = port.rfind("/dev/serial/by-id/", 0) == 0 || name.rfind("ttyS", 0) == 0 ||
                           name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
        EXPECT_TRUE(known) << port;
    }
}

TEST(SerialEnums, TextForms) {
    EXPECT_STREQ(toString(SpaceParity), "SpaceParity");
    // The value 1 belongs to no named parity, so this takes the fallback text.
    EXPECT_STREQ(toString(static_cast<Parity>(1)), "Unknown");
    EXPECT_STREQ(toString(OneAndHalfStop), "OneAndHalfStop");
    EXPECT_STREQ(toString(SoftwareControl), "SoftwareControl");
    std::ostringstream out;
    out << MarkParity << ' ' << TwoStop << ' ' << static_cast<FlowControl>(7);
    EXPECT_EQ(out.str(), "MarkParity TwoStop Unknown");
}

TEST_F(SerialFixture, ReadsAndWrites) {
    auto io = make();
    ASSERT_TRUE(io->open());
    EXPECT_TRUE(
        log->has(info, fmt::format("port: {}, baudrate: 115200, stop bits: OneStop, parity NoParity, flow "
                                   "control: NoFlowControl",
                                   pty->device())));
    EXPECT_FALSE(io->supportsPlainTransfer());
    const std::vector<uint8_t> request = {0x05, 0x02, 0x01, 0x10, 0x11};
    EXPECT_EQ(io->write(request.data(), request.size()), 5);
    EXPECT_EQ(iotest::readExact(pty->peer(), 5), request);

    ASSERT_TRUE(iotest::writeAllFd(pty->peer(), {0x06, 0x02, 0x03, 0x00}));
    std::vector<uint8_t> answer(4);
    std::size_t done = 0;
    // The four bytes may come in more than one piece; readAll goes on until the count is reached.
    EXPECT_TRUE(io->readAll(answer.data(), answer.size(), done));
    EXPECT_EQ(answer, (std::vector<uint8_t>{0x06, 0x02, 0x03, 0x00}));
}

TEST_F(SerialFixture, ReadTimeoutKeepsThePortOpen) {
    auto io = make();
    ASSERT_TRUE(io->open());
    // Shortened only now, so that the expected timeouts below cost 100 ms each and not 3 s.
    io->setTimeout(100);
    uint8_t buffer[8];
    // A timeout is 0, as opposed to the -1 of a broken line, and it leaves the port usable.
    EXPECT_EQ(io->read(buffer, sizeof(buffer)), 0);
    EXPECT_TRUE(io->isOpen());
    ASSERT_TRUE(iotest::writeAllFd(pty->peer(), {1, 2, 3, 4}));
    std::size_t done = 0;
    // Eight bytes are wanted and four come: the result is false, but done still tells how many
    // were received.
    EXPECT_FALSE(io->readAll(buffer, 8, done));
    EXPECT_EQ(done, 4u);
    EXPECT_TRUE(io->isOpen());
}

TEST_F(SerialFixture, ClearInputDiscardsWaitingBytes) {
    auto io = make();
    ASSERT_TRUE(io->open());
    // Nothing has been sent yet, so this is the empty case, which must succeed too.
    EXPECT_TRUE(io->clearInput());
    ASSERT_TRUE(iotest::writeAllFd(pty->peer(), {7, 8, 9}));
    // The bytes pass through socat first. Without the wait the clear could run early and report
    // fewer than three.
    waitPending(*io, 3);
    EXPECT_TRUE(io->clearInput());
    EXPECT_TRUE(log->has(warn, "3 bytes in recv buffer, clearing now"));
    // A short read that times out shows that the bytes are really gone, not just reported.
    io->setTimeout(50);
    uint8_t b = 0;
    EXPECT_EQ(io->read(&b, 1), 0);
}

TEST_F(SerialFixture, ClearInputOnAClosedPortFails) {
    auto io = make();
    EXPECT_FALSE(io->clearInput());
    EXPECT_EQ(log->texts(err).size(), 1u);
}

TEST_F(SerialFixture, PortIsOpenedForExclusiveUse) {
    auto first = make();
    ASSERT_TRUE(first->open());
    // From here log belongs to the second transport, so the single error counted below is that of
    // its refused open.
    auto second = make();
    EXPECT_FALSE(second->open());
    EXPECT_EQ(log->texts(err).size(), 1u);
    // The first one is unaffected, and the port is free again after close.
    EXPECT_EQ(first->write("\x01", 1), 1);
    EXPECT_EQ(iotest::readExact(pty->peer(), 1), std::vector<uint8_t>{1});
    first->close();
    EXPECT_TRUE(second->open());
}

TEST_F(SerialFixture, MissingPortFailsTheOpen) {
    // Built by hand because make() always uses the device of the pair; it therefore needs a
    // capture of its own.
    SerialIO io("/dev/tavrix-no-such-port", 9600, 8, OneStop, NoParity, NoFlowControl);
    auto capture = iotest::capture(io.ioLogger());
    EXPECT_FALSE(io.open());
    EXPECT_EQ(capture->texts(err).size(), 1u);
    EXPECT_TRUE(capture->has(warn, "open() false"));
}

TEST_F(SerialFixture, OneAndAHalfStopBitsFailWithAClearLine) {
    auto io = make(NoParity, OneAndHalfStop);
    EXPECT_FALSE(io->open());
    EXPECT_TRUE(log->hasPart(err, "1.5 stop bits are not supported"));
    EXPECT_FALSE(io->isOpen());
    // Ports are opened exclusively, so this open could not succeed if the failed one still held
    // the device.
    auto good = make();
    EXPECT_TRUE(good->open());  // the failed open released the port
}

TEST_F(SerialFixture, BadCharacterSizeFails) {
    // Terminal character sizes run from 5 to 8 bits, so 9 is just past the upper end.
    auto io = make(NoParity, OneStop, 9);
    EXPECT_FALSE(io->open());
    EXPECT_TRUE(log->has(err, "invalid character_size value"));
    auto good = make();
    EXPECT_TRUE(good->open());
}

TEST_F(SerialFixture, SpaceMarkAndUnknownParityOpenWithoutParity) {
    for (const Parity parity : {SpaceParity, MarkParity, static_cast<Parity>(1)}) {
        auto io = make(parity);
        ASSERT_TRUE(io->open());
        // The log names the parity that was asked for, with value 1 shown as Unknown. The trailing
        // comma makes sure that the whole name is matched.
        EXPECT_TRUE(log->hasPart(info, std::string("parity ") + toString(parity) + ","));
        io->close();
    }
}

TEST_F(SerialFixture, BaudRateOption) {
    auto io = make();
    EXPECT_TRUE(io->hasOption("baudrate"));
    // Option names are case-sensitive.
    EXPECT_FALSE(io->hasOption("Baudrate"));
    EXPECT_EQ(io->getOption("baudrate"), 115200);
    EXPECT_EQ(io->getOption("parity"), 0);
    io->setOption("baudrate", 9600);  // closed: stored, applying it fails
    EXPECT_EQ(io->getOption("baudrate"), 9600);
    EXPECT_EQ(log->texts(err).size(), 1u);
    ASSERT_TRUE(io->open());
    EXPECT_TRUE(log->hasPart(info, "baudrate: 9600"));
    // Drops the error from setting the option on the closed port, so that the check for no errors
    // below covers only the change on the open port.
    log->clear();
    io->setOption("baudrate", 115200);
    EXPECT_TRUE(log->has(info, "set option baudrate = 115200"));
    EXPECT_TRUE(log->texts(err).empty());
    EXPECT_EQ(io->getOption("baudrate"), 115200);
    // An unknown name is logged and changes neither the stored rate nor the state of the port.
    io->setOption("Baudrate", 1200);
    EXPECT_TRUE(log->has(err, "unknown option Baudrate"));
    EXPECT_EQ(io->getOption("baudrate"), 115200);
    EXPECT_TRUE(io->isOpen());
}

TEST_F(SerialFixture, VanishedPeerFailsTheReadAndCloses) {
    auto io = make();
    ASSERT_TRUE(io->open());
    pty->closePeer();
    pty->stop();
    uint8_t b = 0;
    // With the other end gone the read fails with -1 instead of timing out with 0, and that
    // failure closes the port.
    EXPECT_EQ(io->read(&b, 1), -1);
    EXPECT_TRUE(log->hasPart(err, "read problem: "));
    EXPECT_FALSE(io->isOpen());
}

TEST_F(SerialFixture, FactoryBuildsTheSerialTransport) {
    // serial:// with an absolute path: an empty host and the path.
    auto viaPath = IoLayer::createFromURI("serial://" + pty->device() + "?baudrate=19200");
    // The factory returns the base type. The cast proves which transport was built and gives
    // access to port() and baud().
    auto* serial = dynamic_cast<SerialIO*>(viaPath.get());
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->port(), pty->device());
    EXPECT_EQ(serial->baud(), 19200);
    EXPECT_TRUE(viaPath->open());
    EXPECT_EQ(viaPath->write("\x42", 1), 1);
    EXPECT_EQ(iotest::readExact(pty->peer(), 1), std::vector<uint8_t>{0x42});
}
