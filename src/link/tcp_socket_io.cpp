/*
 * Carries bytes over an Asio TCP socket that is either connected here to a host and port or taken
 * over as a native descriptor. Two flags settle who owns a taken-over descriptor: until
 * confirmAdopted is called, closing the transport hands it back still open, and afterwards it is
 * shut down and closed like a socket made here. Opening starts an asynchronous connect and runs it
 * with the transport's timeout, and cancelOutstanding acts differently during that time. The
 * handle constructor does not repeat the checks of isAdoptableSocket, so a caller has to make them
 * first.
 */
#include "link/tcp_socket_io.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <climits>
#include <cstring>

#include "foundations/log.h"

namespace tvx_tools {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string stripIpLiteralBrackets(const std::string& host) {
    // Only a complete pair is removed: "[::1]" becomes "::1", while "[::1" stays as it is and "[]"
    // becomes empty.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

TcpSocketIO::TcpSocketIO(std::string host_, uint16_t port_)
    : ASIOLayer(getLogger(fmt::format("TcpSocketIO_{}", static_cast<const void*>(this))),
                mergePartialFromFlags()),
      host(std::move(host_)),
      port(port_) {}

TcpSocketIO::TcpSocketIO(uint64_t nativeHandle)
    : ASIOLayer(getLogger(fmt::format("TcpSocketIO_{}", static_cast<const void*>(this))),
                mergePartialFromFlags()) {
    // A failure is logged, not thrown: the object then exists without a socket, and adopted_ stays
    // false so that nothing is handed back later.
    try {
        // The socket keeps its own address family.
        sockaddr_storage local{};
        socklen_t length = sizeof(local);
        const int fd = static_cast<int>(nativeHandle);
        // When the family cannot be read, the socket is taken as IPv4.
        const bool v6 = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                        local.ss_family == AF_INET6;
        ioObject.assign(v6 ? tcp::v6() : tcp::v4(), fd);
    } catch (const std::exception& e) {
        logger->error("unable to make socket from tcpfd: {} -> {}", nativeHandle, e.what());
        return;
    } catch (...) {
        logger->error("unable to make socket from tcpfd: {} -> {}", nativeHandle, "unknown error");
        return;
    }
    adopted_ = true;
    setNoDelay(true);
    setKeepAlive(true);
}

TcpSocketIO::~TcpSocketIO() {
    // Must run here, while virtual calls still reach this class. If closeImpl handled an
    // unconfirmed handle, adopted_ is already false and the check below does nothing.
    close();
    // A handle over which no link was established stays its owner's.
    if (adopted_ && !confirmed_ && ioObject.is_open())
        giveBackHandle();
}

bool TcpSocketIO::isOpen() const {
    return ioObject.is_open();
}

bool TcpSocketIO::supportsPlainTransfer() const {
    return true;
}

bool TcpSocketIO::isAdoptableSocket(uint64_t nativeHandle, std::string& why) {
    // Comes before the cast, which would cut a large value down to some other descriptor:
    // 4294967299 would turn into 3.
    if (nativeHandle > static_cast<uint64_t>(INT_MAX)) {
        why = "not a descriptor number";
        return false;
    }
    const int fd = static_cast<int>(nativeHandle);
    int type = 0;
    socklen_t length = sizeof(type);
    // Also fails for a closed descriptor and for one that is no socket, such as a file.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (type != SOCK_STREAM) {
        why = "not a stream socket";
        return false;
    }
    sockaddr_storage peer{};
    // The call above wrote its own result size into length, so it is set again for the larger
    // structure.
    length = sizeof(peer);
    // A listening socket is a stream socket too, but it has no peer and is turned down here.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        why = std::string("not connected: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::size_t TcpSocketIO::pendingInput(boost::system::error_code& ec) {
    return ioObject.available(ec);
}

// Detaches the descriptor from the Asio socket without closing it; a failure is only logged.
void TcpSocketIO::giveBackHandle() {
    boost::system::error_code ec;
    const auto handle = ioObject.release(ec);
    if (ec)
        logger->error("unable to release tcpfd: {}", ec.message());
    else
        logger->info("tcpfd {} left to its owner", handle);
}

// Unlike closeImpl, this hands the descriptor back even after confirmAdopted. The flags are reset
// whether or not the release worked, and openFlag is cleared directly because close() is not
// involved.
void TcpSocketIO::releaseAdopted() {
    if (!adopted_)
        return;
    if (ioObject.is_open())
        giveBackHandle();
    adopted_ = false;
    confirmed_ = false;
    openFlag = false;
}

void TcpSocketIO::confirmAdopted() {
    if (adopted_)
        confirmed_ = true;
}

void TcpSocketIO::cancelOutstanding() {
    boost::system::error_code ignored;
    // A connect over several endpoints would go on to the next one after a
    // mere cancel; closing the socket ends the whole attempt.
    if (connecting_)
        ioObject.close(ignored);
    else
        ioObject.cancel(ignored);
}

void TcpSocketIO::closeSocket() {
    boost::system::error_code ec;
    ioObject.close(ec);
    if (ec)
        logger->error("{}", ec.message());
}

bool TcpSocketIO::openImpl() {
    // An adopted socket is already connected and passes here without a new connect.
    if (ioObject.is_open())
        return true;

    const std::string address = stripIpLiteralBrackets(host);
    // Starts as an error, so a connect whose handler has not run when the time is up counts as
    // failed.
    boost::system::error_code result = asio::error::operation_aborted;
    // The extra parameters take the endpoint that a connect over several endpoints passes after
    // the error code.
    auto done = [&result](const boost::system::error_code& ec, const auto&...) { result = ec; };

    boost::system::error_code parseError;
    const auto numeric = asio::ip::make_address(address, parseError);
    if (!parseError) {
        ioObject.async_connect(tcp::endpoint(numeric, port),
                               [&result](const boost::system::error_code& ec) { result = ec; });
    } else {
        // Synchronous; a name that does not resolve throws to the caller.
        tcp::resolver resolver(ioContext);
        const auto endpoints = resolver.resolve(address, std::to_string(port));
        asio::async_connect(ioObject, endpoints, done);
    }
    connecting_ = true;
    runFor(timeoutNanos());
    connecting_ = false;

    // The socket must end up closed on failure, since the next call would take an open one for
    // connected.
    if (result || !ioObject.is_open()) {
        closeSocket();
        return false;
    }
    setNoDelay(true);
    setKeepAlive(true);
    return true;
}

// The flag noDelay picks the option; word is only its name in the log. A refused option does not
// make the open fail.
void TcpSocketIO::setBoolOption(const char* word, bool on, bool noDelay) {
    boost::system::error_code ec;
    if (noDelay)
        ioObject.set_option(tcp::no_delay(on), ec);
    else
        ioObject.set_option(asio::socket_base::keep_alive(on), ec);
    if (ec)
        logger->error("unable to set {} {} option for socket: {}", word, on, ec.message());
    logger->info("set socket {} to {}", word, on);
}

void TcpSocketIO::setNoDelay(bool on) {
    setBoolOption("nodelay", on, true);
}

void TcpSocketIO::setKeepAlive(bool on) {
    setBoolOption("keepalive", on, false);
}

void TcpSocketIO::closeImpl() {
    if (adopted_ && !confirmed_) {
        // A failure while the link over the host's socket was being set up:
        // the socket goes back to the host as it was handed in.
        if (ioObject.is_open())
            giveBackHandle();
        adopted_ = false;
        return;
    }
    // Shutdown throws if the peer is already gone; the rest of the exchange is then skipped, but
    // the socket is still closed below.
    try {
        ioObject.shutdown(tcp::socket::shutdown_send);
        // Take what has already arrived, without waiting for more.
        startOperation();
        // One receive, so at most the 256 bytes of drain_. Unread input at the time of closing can
        // make TCP reset the connection instead of ending it normally.
        ioObject.async_receive(asio::buffer(drain_), completion());
        runFor(0);
        ioObject.shutdown(tcp::socket::shutdown_receive);
    } catch (const boost::system::system_error& e) {
        logger->error("{}", e.what());
    }
    closeSocket();
}

}  // namespace tvx_tools
