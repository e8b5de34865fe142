// The TCP transport against loopback peers made in the test.
#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include "link/io_layer.h"
#include "link/tcp_socket_io.h"
#include "test_io_helpers.h"

using namespace tvx_tools;
using iotest::Listener;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

namespace {

// A connected transport and the peer's accepted socket.
struct Connected {
    // Fatal assertions cannot be used in a constructor, so failure shows in the members: without a
    // listener io and log stay null, and without a connection peer stays -1. Tests check peer
    // before they touch io.
    explicit Connected(int family = AF_INET, const char* host = "127.0.0.1") : listener(family) {
        if (!listener.ok())
            return;
        io = std::make_unique<TcpSocketIO>(host, listener.port());
        log = iotest::capture(io->ioLogger());
        io->setTimeout(3000);
        if (io->open())
            peer = listener.accept();
    }
    // This body runs before the members are destroyed, so the peer's end closes before the
    // transport does.
    ~Connected() {
        if (peer >= 0)
            ::close(peer);
    }
    Listener listener;
    std::unique_ptr<TcpSocketIO> io;
    std::shared_ptr<iotest::CaptureSink> log;
    int peer = -1;
};

// Makes a single read, so the result may be shorter than n. A timeout and a failure both come back
// as an empty vector.
std::vector<uint8_t> readFrom(IoLayer& io, std::size_t n) {
    std::vector<uint8_t> buffer(n);
    const int64_t rc = io.read(buffer.data(), n);
    buffer.resize(rc > 0 ? static_cast<std::size_t>(rc) : 0);
    return buffer;
}

}  // namespace

TEST(TcpSocketIO, ExchangesBytesWithTheLoopbackPeer) {
    Connected c;
    ASSERT_GE(c.peer, 0);
    EXPECT_TRUE(c.io->isOpen());
    EXPECT_TRUE(c.io->supportsPlainTransfer());
    const std::vector<uint8_t> request = {0x02, 0x05, 0x10, 0x1E, 0x00};
    EXPECT_EQ(c.io->write(request.data(), request.size()), 5);
    EXPECT_EQ(iotest::readExact(c.peer, 5), request);
    ASSERT_TRUE(iotest::sendAll(c.peer, {0x06, 0x02, 0x03}));
    std::vector<uint8_t> answer(3);
    std::size_t done = 0;
    EXPECT_TRUE(c.io->readAll(answer.data(), 3, done));
    EXPECT_EQ(answer, (std::vector<uint8_t>{0x06, 0x02, 0x03}));
    // Options are set on every connect, no-delay first.
    const auto lines = c.log->texts(info);
    const auto noDelay = std::find(lines.begin(), lines.end(), "set socket nodelay to true");
    const auto keepAlive = std::find(lines.begin(), lines.end(), "set socket keepalive to true");
    ASSERT_NE(noDelay, lines.end());
    ASSERT_NE(keepAlive, lines.end());
    // Both iterators point into the same local copy of the lines, so comparing them compares the
    // order of logging.
    EXPECT_LT(noDelay, keepAlive);
}

TEST(TcpSocketIO, ReadTimeoutKeepsTheConnection) {
    Connected c;
    ASSERT_GE(c.peer, 0);
    c.io->setTimeout(100);
    uint8_t b = 0;
    EXPECT_EQ(c.io->read(&b, 1), 0);
    EXPECT_TRUE(c.io->isOpen());
    // readAll of 10 that gets 4 before the timeout.
    ASSERT_TRUE(iotest::sendAll(c.peer, {1, 2, 3, 4}));
    uint8_t buffer[10];
    std::size_t done = 0;
    // Ten bytes are wanted and four come: false, with done at 4, and the connection stays up.
    EXPECT_FALSE(c.io->readAll(buffer, 10, done));
    EXPECT_EQ(done, 4u);
    EXPECT_TRUE(c.io->isOpen());
    // A later read still gets data.
    ASSERT_TRUE(iotest::sendAll(c.peer, {9}));
    c.io->setTimeout(3000);
    // There is room for four bytes but one is sent: read returns what has arrived and does not
    // wait to fill the buffer.
    EXPECT_EQ(readFrom(*c.io, 4), std::vector<uint8_t>{9});
}

TEST(TcpSocketIO, ZeroTimeoutTakesOnlyWhatHasArrived) {
    Connected c;
    ASSERT_GE(c.peer, 0);
    c.io->setTimeout(0);
    uint8_t buffer[8];
    EXPECT_EQ(c.io->read(buffer, sizeof(buffer)), 0);
    ASSERT_TRUE(iotest::sendAll(c.peer, {7, 8}));
    // The next read does not wait at all, so both bytes must have arrived before it starts.
    iotest::waitDelivered(c.peer);
    EXPECT_EQ(c.io->read(buffer, sizeof(buffer)), 2);
    EXPECT_TRUE(c.io->isOpen());
}

TEST(TcpSocketIO, PeerCloseFailsTheReadAndClosesThenReopens) {
    Connected c;
    ASSERT_GE(c.peer, 0);
    ::close(c.peer);
    // Keeps the destructor from closing this descriptor number a second time, when it might
    // already belong to another socket.
    c.peer = -1;
    uint8_t b = 0;
    // The end of the stream counts as a failure, -1, and not as a timeout, 0. It also closes the
    // transport, so the read after it gets only a warning.
    EXPECT_EQ(c.io->read(&b, 1), -1);
    EXPECT_TRUE(c.log->hasPart(err, "read problem: "));
    EXPECT_FALSE(c.io->isOpen());
    EXPECT_EQ(c.io->read(&b, 1), -1);
    EXPECT_TRUE(c.log->has(warn, "read() called, but IO closed"));
    // The next open connects anew.
    EXPECT_TRUE(c.io->open());
    // The listener has stayed open all along, so the new connection waits in its queue until it is
    // accepted here.
    c.peer = c.listener.accept();
    ASSERT_GE(c.peer, 0);
    ASSERT_TRUE(iotest::sendAll(c.peer, {0x15}));
    EXPECT_EQ(readFrom(*c.io, 1), std::vector<uint8_t>{0x15});
}

TEST(TcpSocketIO, ClearInputDiscardsWaitingBytes) {
    Connected c;
    ASSERT_GE(c.peer, 0);
    EXPECT_TRUE(c.io->clearInput());  // nothing waiting
    EXPECT_FALSE(c.log->hasPart(warn, "bytes in recv buffer"));
    ASSERT_TRUE(iotest::sendAll(c.peer, {1, 2, 3, 4, 5}));
    // All five bytes must be there before the clear, or the logged count would be smaller.
    iotest::waitDelivered(c.peer);
    EXPECT_TRUE(c.io->clearInput());
    EXPECT_TRUE(c.log->has(warn, "5 bytes in recv buffer, clearing now"));
    c.io->setTimeout(50);
    uint8_t b = 0;
    EXPECT_EQ(c.io->read(&b, 1), 0);
}

TEST(TcpSocketIO, ClearInputOnAnUnopenedSocketFails) {
    // The socket is never opened, so nothing is ever sent to port 1.
    TcpSocketIO io("127.0.0.1", 1);
    auto log = iotest::capture(io.ioLogger());
    EXPECT_FALSE(io.clearInput());
    EXPECT_EQ(log->texts(err).size(), 1u);
}

TEST(TcpSocketIO, CloseIsGracefulAndDrainsUnreadData) {
    Connected c;
    ASSERT_GE(c.peer, 0);
    ASSERT_TRUE(iotest::sendAll(c.peer, std::vector<uint8_t>(100, 0x55)));
    iotest::waitDelivered(c.peer);
    // On Linux, closing a socket that still holds unread data resets the connection. The 100 bytes
    // must be drained first, or the peer's recv below would fail instead of returning 0.
    c.io->close();
    EXPECT_FALSE(c.io->isOpen());
    // The peer sees an orderly end of the stream.
    uint8_t b = 0;
    pollfd p{c.peer, POLLIN, 0};
    // Bounds the wait, since the recv after it would block for as long as no end of stream came.
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    EXPECT_EQ(::recv(c.peer, &b, 1, 0), 0);
}

TEST(TcpSocketIO, IPv6LiteralWithBrackets) {
    Connected c(AF_INET6, "[::1]");
    // Checked before peer: without IPv6 the constructor returned early, and peer at -1 would look
    // like a failure instead of a skip.
    if (!c.listener.ok())
        GTEST_SKIP() << "no IPv6 loopback";
    ASSERT_GE(c.peer, 0);
    EXPECT_EQ(c.io->write("\x05", 1), 1);
    EXPECT_EQ(iotest::readExact(c.peer, 1), std::vector<uint8_t>{0x05});
}

TEST(TcpSocketIO, IPv6LiteralWithoutBrackets) {
    Connected c(AF_INET6, "::1");
    if (!c.listener.ok())
        GTEST_SKIP() << "no IPv6 loopback";
    EXPECT_GE(c.peer, 0);
}

TEST(TcpSocketIO, HostNameIsResolved) {
    // The listener is IPv4 only. Where localhost also resolves to ::1, the connect has to get as
    // far as 127.0.0.1.
    Connected c(AF_INET, "localhost");
    ASSERT_GE(c.peer, 0);
    ASSERT_TRUE(iotest::sendAll(c.peer, {0x42}));
    EXPECT_EQ(readFrom(*c.io, 1), std::vector<uint8_t>{0x42});
}

TEST(TcpSocketIO, UnresolvableNameThrowsFromOpen) {
    // The .invalid domain is reserved and never resolves.
    TcpSocketIO io("no-such-host.invalid", 7778);
    // A failed lookup leaves open() as an exception, whereas a refused connection makes it return
    // false.
    EXPECT_THROW(io.open(), boost::system::system_error);
    EXPECT_FALSE(io.isOpen());
}

TEST(TcpSocketIO, RefusedPortFailsTheOpen) {
    uint16_t port = 0;
    {
        // Borrows a free port number: the listener is gone at the end of the block, so a connect
        // to that port is refused.
        Listener closed;
        port = closed.port();
    }
    TcpSocketIO io("127.0.0.1", port);
    auto log = iotest::capture(io.ioLogger());
    EXPECT_FALSE(io.open());
    EXPECT_FALSE(io.isOpen());
    EXPECT_TRUE(log->has(warn, "open() false"));
}

TEST(TcpSocketIO, ConnectIsBoundedByTheTimeout) {
    // A listener whose backlog is full drops further connection requests, so
    // the connect gets no answer.
    Listener full(AF_INET, 0);
    ASSERT_TRUE(full.ok());
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because the connects that find the queue full would otherwise hold up this
        // loop.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(full.port());
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        fillers.push_back(fd);
    }
    // Gives the filler connections time to take up the queue before the transport tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TcpSocketIO io("127.0.0.1", full.port());
    io.setTimeout(300);
    // The result is kept so that the fillers are closed before the test can leave through the
    // skip.
    const bool opened = io.open();
    for (int fd : fillers)
        ::close(fd);
    if (opened)
        GTEST_SKIP() << "the system accepted beyond the backlog";
    EXPECT_FALSE(io.isOpen());
}

TEST(TcpSocketIO, AdoptsAConnectedSocket) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(listener.port());
    // The kernel completes the connection from the listener's queue, so this blocking connect
    // returns before accept() is called and one thread is enough.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);

    // From here fd is left to the transport; the test itself closes only the peer's end.
    auto io = IoLayer::createFromURI("tcpfd://" + std::to_string(fd));
    auto* tcp = dynamic_cast<TcpSocketIO*>(io.get());
    ASSERT_NE(tcp, nullptr);
    EXPECT_TRUE(io->isOpen());  // before any open
    // An adopted socket brings no host or port with it, so there is no address to connect to
    // again.
    EXPECT_EQ(tcp->hostName(), "");
    EXPECT_EQ(tcp->portNumber(), 0);
    // Opening an already open transport succeeds and keeps the socket: the byte written next
    // arrives at the same peer.
    EXPECT_TRUE(io->open());
    EXPECT_EQ(io->write("\x10", 1), 1);
    EXPECT_EQ(iotest::readExact(peer, 1), std::vector<uint8_t>{0x10});
    // Once closed, an adopted socket cannot reconnect.
    io->close();
    EXPECT_FALSE(io->isOpen());
    ::close(peer);
}

TEST(TcpSocketIO, AdoptingConstructorReportsABadHandle) {
    // The number is far above the descriptors a test process has open. The constructor must not
    // throw but leave the transport closed.
    TcpSocketIO io(uint64_t{987654});
    EXPECT_FALSE(io.isOpen());
}
