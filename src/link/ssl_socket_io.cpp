#include "link/ssl_socket_io.h"

#include <fcntl.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/version.h>
#include <mbedtls/x509_crt.h>
#include <netdb.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#if MBEDTLS_VERSION_MAJOR >= 3
#include <psa/crypto.h>
#endif

#include "foundations/log.h"
#include "link/tcp_socket_io.h"

namespace tvx_tools {

namespace {

using Clock = std::chrono::steady_clock;

// Seeds the random generator; the same for every transport.
constexpr unsigned char kPersonalisation[] = "tavrix_ssl_io";
static_assert(sizeof(kPersonalisation) - 1 == 13);

std::string tlsErrorText(int code) {
#if defined(MBEDTLS_ERROR_C)
    char text[256] = {};
    mbedtls_strerror(code, text, sizeof(text));
    return text;
#else
    return fmt::format("-0x{:04X}", static_cast<unsigned>(-code));
#endif
}

bool isWant(int rc) {
    return rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE
#if defined(MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET)
           || rc == MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET
#endif
        ;
}

// Milliseconds left until the deadline, at least 0; a part of a millisecond
// counts as a whole one, so that a wait of this length reaches the deadline.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

Clock::time_point deadlineAfter(int64_t timeoutMs) {
    constexpr int64_t maxMs = 1'000'000'000'000;
    return Clock::now() + std::chrono::milliseconds(timeoutMs < 0       ? 0
                                                    : timeoutMs > maxMs ? maxMs
                                                                        : timeoutMs);
}

// The TCP connection under the TLS session, and the deadline of the
// operation that runs on it (the handshake, a read or a write).
struct Connection {
    int fd = -1;
    Clock::time_point deadline{};

    bool expired() const { return Clock::now() >= deadline; }
};

// Waits until the socket is ready for what the TLS library asked for; false
// once the deadline has passed, whatever is queued, so that a peer that never
// stops sending cannot hold the operation past its timeout.
bool waitReady(const Connection& connection, int want) {
    pollfd p{connection.fd, static_cast<short>(want == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT : POLLIN), 0};
    for (;;) {
        if (connection.expired())
            return false;
        const int rc = ::poll(&p, 1, remainingMs(connection.deadline));
        if (rc > 0)
            return true;
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return true;  // let the next transfer report the error
    }
}

int bioSend(void* context, const unsigned char* data, size_t n) {
    const auto& connection = *static_cast<const Connection*>(context);
    const ssize_t rc = ::send(connection.fd, data, n, MSG_NOSIGNAL);
    if (rc >= 0)
        return static_cast<int>(rc);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    if (errno == EPIPE || errno == ECONNRESET)
        return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_SEND_FAILED;
}

// The TLS library goes on from record to record within one call for as long
// as bytes keep coming (records that carry nothing for the caller, such as
// warning alerts, are taken in silence), without asking for a wait. So the
// receive itself stops at the deadline: past it, it reports "would block",
// the library hands that up, and the wait ends the operation. (What the
// library sends is its own and ends by itself.)
int bioRecv(void* context, unsigned char* data, size_t n) {
    const auto& connection = *static_cast<const Connection*>(context);
    if (connection.expired())
        return MBEDTLS_ERR_SSL_WANT_READ;
    const ssize_t rc = ::recv(connection.fd, data, n, 0);
    if (rc >= 0)
        return static_cast<int>(rc);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return MBEDTLS_ERR_SSL_WANT_READ;
    if (errno == ECONNRESET)
        return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_RECV_FAILED;
}

void tlsDebug(void* context, int, const char* file, int line, const char* text) {
    static_cast<spdlog::logger*>(context)->debug("{}:{}: {}", file, line, text);
}

// Connects a non-blocking TCP socket to host:port within the deadline,
// trying the resolved addresses in turn. Returns the descriptor or -1 with
// the reason in `why`.
int connectWithin(const std::string& host, uint16_t port, Clock::time_point deadline, std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
        why = ::gai_strerror(rc);
        return -1;
    }
    why = "no address";
    int fd = -1;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            do {
                rc = ::poll(&p, 1, remainingMs(deadline));
            } while (rc < 0 && errno == EINTR);
            if (rc == 0) {
                why = "connect timed out";
                ::close(fd);
                fd = -1;
                break;  // the time is up for every further address as well
            }
            int error = 0;
            socklen_t length = sizeof(error);
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            rc = error == 0 ? 0 : -1;
            errno = error;
        }
        if (rc == 0)
            break;
        why = std::strerror(errno);
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(list);
    return fd;
}

}  // namespace

struct SslSocketIO::Tls {
    Tls() {
        mbedtls_ssl_init(&ssl);
        mbedtls_ssl_config_init(&config);
        mbedtls_x509_crt_init(&caChain);
        mbedtls_ctr_drbg_init(&ctrDrbg);
        mbedtls_entropy_init(&entropy);
    }
    ~Tls() {
        if (connection.fd >= 0)
            ::close(connection.fd);
        mbedtls_x509_crt_free(&caChain);
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&config);
        mbedtls_ctr_drbg_free(&ctrDrbg);
        mbedtls_entropy_free(&entropy);
    }
    Tls(const Tls&) = delete;
    Tls& operator=(const Tls&) = delete;

    Connection connection;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context ctrDrbg;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config config;
    mbedtls_x509_crt caChain;
};

SslSocketIO::SslSocketIO(std::string host_, uint16_t port_, std::string caPath_, bool verifyPeer_,
                         std::string cnHost_)
    : IoLayer(getLogger(fmt::format("SslSocketIO_{}", static_cast<const void*>(this))),
              mergePartialFromFlags(), dumpTrafficFromFlags()),
      host(std::move(host_)),
      port(port_),
      caPath(std::move(caPath_)),
      verifyPeer(verifyPeer_),
      cnHost(std::move(cnHost_)) {}

SslSocketIO::~SslSocketIO() {
    close();
}

bool SslSocketIO::supportsPlainTransfer() const {
    return true;
}

bool SslSocketIO::fail(const char* format, int code) {
    logger->error(fmt::runtime(format), tlsErrorText(code));
    tls_.reset();
    return false;
}

bool SslSocketIO::openImpl() {
    if (caPath.empty() && verifyPeer) {
        logger->error("empty/invalid ca_cert path");
        return false;
    }
    const auto deadline = deadlineAfter(timeout());
    tls_ = std::make_unique<Tls>();
    Tls& t = *tls_;

#if MBEDTLS_VERSION_MAJOR >= 3
    if (const psa_status_t status = psa_crypto_init(); status != PSA_SUCCESS) {
        logger->error("psa_crypto_init failed: {}", static_cast<int>(status));
        tls_.reset();
        return false;
    }
#endif

    int rc = mbedtls_ctr_drbg_seed(&t.ctrDrbg, mbedtls_entropy_func, &t.entropy, kPersonalisation,
                                   sizeof(kPersonalisation) - 1);
    if (rc != 0)
        return fail("mbedtls_ctr_drbg_seed failed: {}", rc);

    if (!caPath.empty()) {
        rc = mbedtls_x509_crt_parse_file(&t.caChain, caPath.c_str());
        if (rc < 0)
            return fail("mbedtls_x509_crt_parse failed: {}", rc);
    }

    const std::string address = stripIpLiteralBrackets(host);
    logger->debug("Connecting to ssl://{}:{}...", host, port);
    std::string why;
    t.connection.deadline = deadline;
    t.connection.fd = connectWithin(address, port, deadline, why);
    if (t.connection.fd < 0) {
        logger->error("mbedtls_net_connect failed {}", why);
        tls_.reset();
        return false;
    }

    rc = mbedtls_ssl_config_defaults(&t.config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                     MBEDTLS_SSL_PRESET_DEFAULT);
    if (rc != 0)
        return fail("mbedtls_ssl_config_defaults failed {}", rc);
    // The handshake completes even when the certificate does not verify; the
    // result is checked below, so that "skip" can go on with a warning.
    mbedtls_ssl_conf_authmode(&t.config, MBEDTLS_SSL_VERIFY_OPTIONAL);
    mbedtls_ssl_conf_ca_chain(&t.config, &t.caChain, nullptr);
    mbedtls_ssl_conf_rng(&t.config, mbedtls_ctr_drbg_random, &t.ctrDrbg);
    mbedtls_ssl_conf_dbg(&t.config, tlsDebug, logger.get());

    rc = mbedtls_ssl_setup(&t.ssl, &t.config);
    if (rc != 0)
        return fail("mbedtls_ssl_setup failed {}", rc);
    const std::string serverName = cnHost.empty() ? address : cnHost;
    rc = mbedtls_ssl_set_hostname(&t.ssl, serverName.c_str());
    if (rc != 0)
        return fail("mbedtls_ssl_set_hostname failed {}", rc);

    mbedtls_ssl_set_bio(&t.ssl, &t.connection, bioSend, bioRecv, nullptr);
    while ((rc = mbedtls_ssl_handshake(&t.ssl)) != 0) {
        if (!isWant(rc))
            return fail("mbedtls_ssl_handshake failed {}", rc);
        if (!waitReady(t.connection, rc))
            return fail("mbedtls_ssl_handshake failed {}", MBEDTLS_ERR_SSL_TIMEOUT);
    }

    const uint32_t flags = mbedtls_ssl_get_verify_result(&t.ssl);
    if (flags != 0) {
        if (verifyPeer) {
            char text[512] = {};
            mbedtls_x509_crt_verify_info(text, sizeof(text), "", flags);
            std::string_view info(text);
            while (!info.empty() && (info.back() == '\n' || info.back() == ' '))
                info.remove_suffix(1);
            logger->error("unable to verify peer cert: {}", info);
            tls_.reset();
            return false;
        }
        logger->warn("unable to verify peer cert failed, verification=skip, continue anyway");
    }
    logger->debug("ssl handshake done!");
    return true;
}

void SslSocketIO::closeImpl() {
    tls_.reset();
}

int64_t SslSocketIO::readSome(void* data, std::size_t n) {
    if (!tls_)
        return -1;
    if (n == 0)
        return 0;
    const int64_t ms = timeout();
    if (ms == 0) {
        logger->error("timeout...");
        return -1;
    }
    tls_->connection.deadline = deadlineAfter(ms);
    const std::size_t chunk = n > 0x7fffffff ? 0x7fffffff : n;
    for (;;) {
        const int rc = mbedtls_ssl_read(&tls_->ssl, static_cast<unsigned char*>(data), chunk);
        if (rc > 0)
            return rc;
        if (isWant(rc)) {
            if (waitReady(tls_->connection, rc))
                continue;
            // Timed out: the connection is kept for a later read.
            logger->error("mbedtls_ssl_read failed {}", tlsErrorText(MBEDTLS_ERR_SSL_TIMEOUT));
            return -1;
        }
        if (rc == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
            logger->error("peer closing connection...");
            mbedtls_ssl_close_notify(&tls_->ssl);
            close();
            return -1;
        }
        if (rc == 0) {
            logger->error("peer closed connection");
            close();
            return -1;
        }
        logger->error("mbedtls_ssl_read failed {}", tlsErrorText(rc));
        // Any other failure of a read is fatal to the TLS session (a broken
        // connection, a record with a bad MAC, bytes that are no record): the
        // session cannot carry anything more, so the transport is closed and
        // the next open makes a new connection.
        close();
        return -1;
    }
}

int64_t SslSocketIO::writeSome(const void* data, std::size_t n) {
    if (!tls_)
        return -1;
    if (n == 0)
        return 0;
    tls_->connection.deadline = deadlineAfter(timeout());
    const std::size_t chunk = n > 0x7fffffff ? 0x7fffffff : n;
    for (;;) {
        const int rc = mbedtls_ssl_write(&tls_->ssl, static_cast<const unsigned char*>(data), chunk);
        if (rc > 0)
            return rc;
        if (isWant(rc) && waitReady(tls_->connection, rc))
            continue;
        const bool timedOut = isWant(rc);
        logger->error("mbedtls_ssl_write failed {}", tlsErrorText(timedOut ? MBEDTLS_ERR_SSL_TIMEOUT : rc));
        // A record left half written (timeout) or a broken connection leaves the
        // stream unusable.
        if (timedOut || rc == MBEDTLS_ERR_NET_CONN_RESET || rc == MBEDTLS_ERR_NET_SEND_FAILED)
            close();
        return -1;
    }
}

}  // namespace tvx_tools
