// The TLS transport against `openssl s_server` with certificates made for
// the test run, directly or through a relay that spoils the server's records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/version.h>
#include <mbedtls/x509_crt.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "link/io_layer.h"
#include "link/ssl_socket_io.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"
#include "test_io_helpers.h"

using namespace tvx_tools;
using spdlog::level::err;
using spdlog::level::warn;

namespace {

// A test CA, a second unrelated CA, and two server certificates signed by the
// first: one for "localhost", one for "other.example".
struct Certificates {
    tavrix::test::TempDir dir{"tavrix_tls_"};
    std::string ca, wrongCa, localCert, localKey, otherCert, otherKey;
    bool ok = false;

    Certificates() {
        ca = dir.file("ca.pem");
        wrongCa = dir.file("wrong_ca.pem");
        localCert = dir.file("localhost.pem");
        localKey = dir.file("localhost.key");
        otherCert = dir.file("other.pem");
        otherKey = dir.file("other.key");
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string script =
            "cd '" + dir.path() + "' && " +  //
            "openssl req -x509 " + ec +
            " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tavrix Test CA' && " +  //
            "openssl req -x509 " + ec +
            " -keyout wrong_ca.key -out wrong_ca.pem -days 2 -subj '/CN=Other CA' && " +
            "printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > local.ext && " +
            "printf 'subjectAltName=DNS:other.example\\nbasicConstraints=CA:FALSE\\n' > other.ext && " +
            "openssl req " + ec + " -keyout localhost.key -out localhost.csr -subj '/CN=localhost' && " +
            "openssl x509 -req -in localhost.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile local.ext -out localhost.pem && " +
            "openssl req " + ec + " -keyout other.key -out other.csr -subj '/CN=other.example' && " +
            "openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile other.ext -out other.pem";
        ok = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
    }
};

// One `openssl s_server` on 127.0.0.1 and an ephemeral port. What the test
// writes to it goes to the client; what the client sends shows in its output.
class TlsServer {
public:
    TlsServer(const std::string& cert, const std::string& key) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(),
                     "-key", key.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        // The first lines name the port it listens on.
        for (;;) {
            const auto chunk = iotest::readExact(stdout_, 1, 5000);
            if (chunk.empty())
                return;
            output_.push_back(static_cast<char>(chunk[0]));
            const auto at = output_.find("ACCEPT 127.0.0.1:");
            if (at != std::string::npos && output_.back() == '\n') {
                port_ = static_cast<uint16_t>(std::stoi(output_.substr(at + 17)));
                return;
            }
        }
    }
    ~TlsServer() {
        if (stdin_ >= 0)
            ::close(stdin_);
        if (stdout_ >= 0)
            ::close(stdout_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    uint16_t port() const { return port_; }
    void send(const std::string& text) { ::write(stdin_, text.data(), text.size()); }
    // Waits until the server's output holds the text.
    bool received(const std::string& text, int timeoutMs = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[4096];
            const ssize_t rc = ::read(stdout_, buffer, sizeof(buffer));
            if (rc <= 0)
                return false;
            output_.append(buffer, static_cast<std::size_t>(rc));
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    uint16_t port_ = 0;
    std::string output_;
};

// A TCP relay between the client and the TLS server, one connection at a
// time. It passes the server's bytes on record by record, so that the test
// can spoil a record or put raw bytes between two records after the
// handshake.
class RecordRelay {
public:
    explicit RecordRelay(uint16_t serverPort) : serverPort_(serverPort), thread_([this] { run(); }) {}
    ~RecordRelay() {
        stop_ = true;
        thread_.join();
    }
    RecordRelay(const RecordRelay&) = delete;
    RecordRelay& operator=(const RecordRelay&) = delete;

    uint16_t port() const { return listener_.port(); }
    // The last byte (a part of the MAC) of the server's next application-data
    // record is flipped on its way to the client.
    void spoilNextRecord() { spoil_ = true; }
    // Bytes sent to the client as they are, between two records of the server.
    void inject(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        injection_ += bytes;
    }

private:
    void run() {
        while (!stop_) {
            const int client = listener_.accept(20);
            if (client < 0)
                continue;
            relay(client);
            ::close(client);
        }
    }

    static int connectTo(uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    // Relays one connection until either side ends it.
    void relay(int client) {
        const int server = connectTo(serverPort_);
        if (server < 0)
            return;
        std::string fromServer;  // bytes of an incomplete record
        while (!stop_) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!injection_.empty() && fromServer.empty()) {
                    iotest::sendAll(client, std::vector<uint8_t>(injection_.begin(), injection_.end()));
                    injection_.clear();
                }
            }
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0)
                continue;
            char buffer[4096];
            if (p[0].revents != 0) {
                const ssize_t rc = ::recv(client, buffer, sizeof(buffer), 0);
                if (rc <= 0)
                    break;
                iotest::sendAll(server, std::vector<uint8_t>(buffer, buffer + rc));
            }
            if (p[1].revents != 0) {
                const ssize_t rc = ::recv(server, buffer, sizeof(buffer), 0);
                if (rc <= 0)
                    break;
                fromServer.append(buffer, static_cast<std::size_t>(rc));
                forwardRecords(client, fromServer);
            }
        }
        ::close(server);
    }

    // Sends every complete record at the front of `pending` to the client.
    void forwardRecords(int client, std::string& pending) {
        constexpr std::size_t header = 5;  // type, version (2), length (2)
        constexpr char applicationData = 0x17;
        while (pending.size() >= header) {
            const std::size_t length =
                header + (static_cast<uint8_t>(pending[3]) << 8 | static_cast<uint8_t>(pending[4]));
            if (pending.size() < length)
                return;
            std::vector<uint8_t> record(pending.begin(),
                                        pending.begin() + static_cast<std::ptrdiff_t>(length));
            pending.erase(0, length);
            if (record[0] == applicationData && length > header && spoil_.exchange(false))
                record.back() ^= 0x01;
            iotest::sendAll(client, record);
        }
    }

    iotest::Listener listener_;
    uint16_t serverPort_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> spoil_{false};
    std::mutex mutex_;
    std::string injection_;
    std::thread thread_;
};

// A warning alert record (user_canceled) in plaintext, as a peer sends it
// before any keys are agreed.
const std::vector<uint8_t> kPlainWarningAlert = {0x15, 0x03, 0x03, 0x00, 0x02, 0x01, 0x5A};

// Sends `burst` over and over on a connected socket until the other side goes
// away or `stop` is set, whole records at a time from the peer's view (a
// short send goes on where it stopped).
void sendEndlessly(int fd, const std::vector<uint8_t>& burst, const std::atomic<bool>& stop) {
    std::size_t offset = 0;
    while (!stop) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t rc =
            ::send(fd, burst.data() + offset, burst.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (rc < 0)
            return;
        offset = (offset + static_cast<std::size_t>(rc)) % burst.size();
    }
}

// A peer that takes the ClientHello and answers it with nothing but plaintext
// warning alerts, as fast as the connection takes them, for every connection.
class AlertingHandshakePeer {
public:
    AlertingHandshakePeer() : thread_([this] { run(); }) {}
    ~AlertingHandshakePeer() {
        stop_ = true;
        thread_.join();
    }
    AlertingHandshakePeer(const AlertingHandshakePeer&) = delete;
    AlertingHandshakePeer& operator=(const AlertingHandshakePeer&) = delete;

    uint16_t port() const { return listener_.port(); }
    // Whether a ClientHello arrived and alerts were sent in answer.
    bool answered() const { return answered_; }

private:
    void run() {
        std::vector<uint8_t> burst;
        for (int i = 0; i < 1024; ++i)
            burst.insert(burst.end(), kPlainWarningAlert.begin(), kPlainWarningAlert.end());
        while (!stop_) {
            const int client = listener_.accept(20);
            if (client < 0)
                continue;
            // The ClientHello is a handshake record (type 0x16).
            const auto hello = iotest::readExact(client, 5);
            if (hello.size() == 5 && hello[0] == 0x16) {
                answered_ = true;
                sendEndlessly(client, burst, stop_);
            }
            ::close(client);
        }
    }

    iotest::Listener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> answered_{false};
    std::thread thread_;
};

// A TLS server of the test's own, on the TLS library, for one connection: it
// completes the handshake with the given certificate, then, until the client
// goes, either sends encrypted warning alerts without end and never a byte of
// application data, or reads nothing at all (its receive buffer is made
// small, so that the client's writes soon have to wait).
class OwnTlsServer {
public:
    enum class AfterHandshake { alerts, readNothing };

    OwnTlsServer(const std::string& cert, const std::string& key, AfterHandshake after) : after_(after) {
        mbedtls_ssl_init(&ssl_);
        mbedtls_ssl_config_init(&config_);
        mbedtls_x509_crt_init(&cert_);
        mbedtls_pk_init(&key_);
        mbedtls_ctr_drbg_init(&drbg_);
        mbedtls_entropy_init(&entropy_);
        ready_ =
            mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, nullptr, 0) == 0 &&
            mbedtls_x509_crt_parse_file(&cert_, cert.c_str()) == 0 &&
#if MBEDTLS_VERSION_MAJOR >= 3
            mbedtls_pk_parse_keyfile(&key_, key.c_str(), nullptr, mbedtls_ctr_drbg_random, &drbg_) == 0 &&
#else
            mbedtls_pk_parse_keyfile(&key_, key.c_str(), nullptr) == 0 &&
#endif
            mbedtls_ssl_config_defaults(&config_, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                        MBEDTLS_SSL_PRESET_DEFAULT) == 0;
        if (ready_) {
            mbedtls_ssl_conf_rng(&config_, mbedtls_ctr_drbg_random, &drbg_);
            ready_ = mbedtls_ssl_conf_own_cert(&config_, &cert_, &key_) == 0 &&
                     mbedtls_ssl_setup(&ssl_, &config_) == 0;
        }
        if (ready_ && after_ == AfterHandshake::readNothing) {
            // Taken over by the accepted connection.
            const int small = 4096;
            ::setsockopt(listener_.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        }
        if (ready_)
            thread_ = std::thread([this] { run(); });
    }
    ~OwnTlsServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        mbedtls_ssl_free(&ssl_);
        mbedtls_ssl_config_free(&config_);
        mbedtls_x509_crt_free(&cert_);
        mbedtls_pk_free(&key_);
        mbedtls_ctr_drbg_free(&drbg_);
        mbedtls_entropy_free(&entropy_);
    }
    OwnTlsServer(const OwnTlsServer&) = delete;
    OwnTlsServer& operator=(const OwnTlsServer&) = delete;

    bool ready() const {
        return ready_;
    }
    uint16_t port() const {
        return listener_.port();
    }
    // Whether the handshake completed and alerts were sent after it.
    bool alerted() const {
        return alerted_;
    }
    // Whether the handshake completed.
    bool shookHands() const {
        return shookHands_;
    }

private:
    static int appendToBatch(void* context, const unsigned char* data, size_t n) {
        auto& batch = *static_cast<std::vector<uint8_t>*>(context);
        batch.insert(batch.end(), data, data + n);
        return static_cast<int>(n);
    }

    // One connection: the handshake, then alerts or silence until the client
    // goes.
    void run() {
        int client = -1;
        while (!stop_ && client < 0)
            client = listener_.accept(20);
        if (client < 0)
            return;
        ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
        mbedtls_net_context net;
        net.fd = client;
        mbedtls_ssl_set_bio(&ssl_, &net, mbedtls_net_send, mbedtls_net_recv, nullptr);
        int rc = 0;
        while (!stop_ && (rc = mbedtls_ssl_handshake(&ssl_)) != 0) {
            if (rc != MBEDTLS_ERR_SSL_WANT_READ && rc != MBEDTLS_ERR_SSL_WANT_WRITE)
                break;
            pollfd p{client, static_cast<short>(rc == MBEDTLS_ERR_SSL_WANT_READ ? POLLIN : POLLOUT), 0};
            ::poll(&p, 1, 20);
        }
        shookHands_ = rc == 0;
        if (after_ == AfterHandshake::readNothing) {
            // Not a byte is read; only the client's going ends the wait.
            while (rc == 0 && !stop_) {
                pollfd p{client, POLLRDHUP, 0};
                if (::poll(&p, 1, 20) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
                    break;
            }
            rc = -1;
        }
        // The alerts are made a batch at a time and sent in one go, so that
        // they come faster than the client can take them.
        std::vector<uint8_t> batch;
        mbedtls_ssl_set_bio(&ssl_, &batch, appendToBatch, mbedtls_net_recv, nullptr);
        while (rc == 0 && !stop_) {
            batch.clear();
            for (int i = 0; i < 256 && rc == 0; ++i)
                rc = mbedtls_ssl_send_alert_message(&ssl_, MBEDTLS_SSL_ALERT_LEVEL_WARNING,
                                                    MBEDTLS_SSL_ALERT_MSG_USER_CANCELED);
            for (std::size_t sent = 0; rc == 0 && !stop_ && sent < batch.size();) {
                pollfd p{client, POLLOUT, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                const ssize_t n = ::send(client, batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    rc = -1;
                sent += n > 0 ? static_cast<std::size_t>(n) : 0;
            }
            alerted_ = alerted_ || rc == 0;
        }
        ::close(client);
    }

    iotest::Listener listener_;
    mbedtls_ssl_context ssl_;
    mbedtls_ssl_config config_;
    mbedtls_x509_crt cert_;
    mbedtls_pk_context key_;
    mbedtls_ctr_drbg_context drbg_;
    mbedtls_entropy_context entropy_;
    AfterHandshake after_;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> alerted_{false};
    std::atomic<bool> shookHands_{false};
    std::thread thread_;
};

class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (iotest::hasTool("openssl"))
            certs_ = new Certificates();
    }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }
    void SetUp() override {
        if (certs_ == nullptr)
            GTEST_SKIP() << "openssl is not installed";
        ASSERT_TRUE(certs_->ok) << "certificates could not be made";
    }
    const Certificates& certs() const { return *certs_; }

    std::unique_ptr<SslSocketIO> make(uint16_t port, const std::string& caPath, bool verify,
                                      const std::string& cnHost = "", const std::string& host = "localhost") {
        auto io = std::make_unique<SslSocketIO>(host, port, caPath, verify, cnHost);
        log = iotest::capture(io->ioLogger());
        io->setTimeout(5000);
        return io;
    }

    // Reads until `text` has arrived or a read fails.
    static std::string readText(IoLayer& io, std::size_t length) {
        std::string text;
        char buffer[256];
        while (text.size() < length) {
            const int64_t rc = io.read(buffer, sizeof(buffer));
            if (rc <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(rc));
        }
        return text;
    }

    std::shared_ptr<iotest::CaptureSink> log;

private:
    static Certificates* certs_;
};

Certificates* TlsTest::certs_ = nullptr;

}  // namespace

TEST_F(TlsTest, VerifiedConnectionCarriesDataBothWays) {
    TlsServer server(certs().localCert, certs().localKey);
    ASSERT_NE(server.port(), 0);
    auto io = make(server.port(), certs().ca, true);
    ASSERT_TRUE(io->open());
    EXPECT_TRUE(io->supportsPlainTransfer());
    EXPECT_TRUE(log->texts(err).empty());
    EXPECT_EQ(io->write("ping-1234\n", 10), 10);
    EXPECT_TRUE(server.received("ping-1234"));
    server.send("hello\n");
    EXPECT_EQ(readText(*io, 6), "hello\n");
}

TEST_F(TlsTest, CertificateOfAnotherCaIsRefused) {
    TlsServer server(certs().localCert, certs().localKey);
    auto io = make(server.port(), certs().wrongCa, true);
    EXPECT_FALSE(io->open());
    EXPECT_TRUE(log->hasPart(err, "unable to verify peer cert: "));
    EXPECT_FALSE(io->isOpen());
}

TEST_F(TlsTest, CertificateForAnotherNameIsRefusedUnlessCnHostNamesIt) {
    TlsServer server(certs().otherCert, certs().otherKey);
    auto io = make(server.port(), certs().ca, true);
    EXPECT_FALSE(io->open());
    EXPECT_TRUE(log->hasPart(err, "unable to verify peer cert: "));

    auto named = make(server.port(), certs().ca, true, "other.example");
    EXPECT_TRUE(named->open());
    EXPECT_TRUE(log->texts(err).empty());
}

TEST_F(TlsTest, SkipModeConnectsWithAWarning) {
    TlsServer server(certs().localCert, certs().localKey);
    auto io = make(server.port(), "", false, "", "127.0.0.1");
    ASSERT_TRUE(io->open());
    EXPECT_TRUE(log->has(warn, "unable to verify peer cert failed, verification=skip, continue anyway"));
    EXPECT_EQ(io->write("skip-ok\n", 8), 8);
    EXPECT_TRUE(server.received("skip-ok"));
}

TEST_F(TlsTest, VerificationWithoutCaFailsBeforeAnyTraffic) {
    iotest::Listener listener;
    auto io = make(listener.port(), "", true, "", "127.0.0.1");
    EXPECT_FALSE(io->open());
    EXPECT_TRUE(log->has(err, "empty/invalid ca_cert path"));
    EXPECT_EQ(listener.accept(200), -1);
}

TEST_F(TlsTest, MissingCaFileFailsTheOpen) {
    iotest::Listener listener;
    auto io = make(listener.port(), certs().dir.file("missing.pem"), true, "", "127.0.0.1");
    EXPECT_FALSE(io->open());
    EXPECT_TRUE(log->hasPart(err, "mbedtls_x509_crt_parse failed: "));
}

TEST_F(TlsTest, RefusedConnectFailsTheOpen) {
    uint16_t port = 0;
    {
        iotest::Listener closed;
        port = closed.port();
    }
    auto io = make(port, certs().ca, true, "", "127.0.0.1");
    EXPECT_FALSE(io->open());
    EXPECT_TRUE(log->hasPart(err, "mbedtls_net_connect failed "));
}

TEST_F(TlsTest, SilentServerCannotHoldTheHandshake) {
    // Accepts the TCP connection (backlog) and never says a word.
    iotest::Listener silent;
    auto io = make(silent.port(), certs().ca, true, "", "127.0.0.1");
    io->setTimeout(300);
    EXPECT_FALSE(io->open());
    EXPECT_TRUE(log->hasPart(err, "mbedtls_ssl_handshake failed "));
    EXPECT_FALSE(io->isOpen());
}

// A peer that answers the ClientHello with an endless stream of warning
// alerts cannot hold the handshake: once the timeout has passed, the wait
// ends whatever is still queued, the open fails and the transport is closed.
// The test passes because the call returns (the watchdog ends a hang).
TEST_F(TlsTest, EndlessAlertsCannotHoldTheHandshake) {
    AlertingHandshakePeer peer;
    auto io = make(peer.port(), certs().ca, true, "", "127.0.0.1");
    io->setTimeout(500);
    bool opened = true;
    {
        tavrix::test::Watchdog watchdog("the TLS handshake against endless alerts");
        opened = io->open();
    }
    EXPECT_FALSE(opened);
    EXPECT_TRUE(peer.answered());
    EXPECT_TRUE(log->hasPart(err, "mbedtls_ssl_handshake failed "))
        << ::testing::PrintToString(log->texts(err));
    EXPECT_TRUE(log->hasPart(err, "timed out")) << ::testing::PrintToString(log->texts(err));
    EXPECT_FALSE(io->isOpen());
}

// The same after the handshake: a server that sends record after record but
// no application data cannot hold a read past its timeout. The read times out
// as a quiet server's does, and the connection is kept.
TEST_F(TlsTest, EndlessAlertsCannotHoldARead) {
    OwnTlsServer server(certs().localCert, certs().localKey, OwnTlsServer::AfterHandshake::alerts);
    ASSERT_TRUE(server.ready());
    auto io = make(server.port(), certs().ca, true);
    ASSERT_TRUE(io->open());
    io->setTimeout(500);
    char buffer[16];
    int64_t rc = 0;
    {
        tavrix::test::Watchdog watchdog("a TLS read against endless alerts");
        rc = io->read(buffer, sizeof(buffer));
    }
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(server.alerted());
    EXPECT_TRUE(log->hasPart(err, "mbedtls_ssl_read failed ")) << ::testing::PrintToString(log->texts(err));
    EXPECT_TRUE(log->hasPart(err, "timed out")) << ::testing::PrintToString(log->texts(err));
    EXPECT_TRUE(io->isOpen());
}

// A write that has to wait ends at a deadline of its own, after the full
// timeout, not at that of the handshake or of the read before it (long past
// here). The server completes the handshake and then reads nothing; the
// client writes until the socket buffers are full and a write has to wait.
// The test passes because the failing write returns (the watchdog ends a
// hang), and not at once.
TEST_F(TlsTest, WriteThatMustWaitEndsAtItsOwnTimeout) {
    using Clock = std::chrono::steady_clock;
    OwnTlsServer server(certs().localCert, certs().localKey, OwnTlsServer::AfterHandshake::readNothing);
    ASSERT_TRUE(server.ready());
    // The handshake and the read after it have the same timeout: once the
    // read has timed out, the handshake's deadline has passed as well.
    constexpr int64_t kBeforeMs = 2000;
    auto io = make(server.port(), certs().ca, true);
    io->setTimeout(kBeforeMs);
    ASSERT_TRUE(io->open());
    char byte = 0;
    ASSERT_EQ(io->read(&byte, 1), -1);
    ASSERT_TRUE(io->isOpen());

    constexpr int64_t kTimeoutMs = 1500;
    constexpr uint64_t kEnough = uint64_t{1} << 30;  // far more than any socket buffer holds
    io->setTimeout(kTimeoutMs);
    const std::vector<char> block(16384, 'w');
    uint64_t written = 0;
    int64_t rc = 0;
    Clock::duration lastCall{};
    {
        tavrix::test::Watchdog watchdog("TLS writes to a server that reads nothing");
        while (written < kEnough) {
            const auto start = Clock::now();
            rc = io->write(block.data(), block.size());
            lastCall = Clock::now() - start;
            if (rc <= 0)
                break;
            written += static_cast<uint64_t>(rc);
        }
    }
    EXPECT_TRUE(server.shookHands());
    EXPECT_EQ(rc, -1);
    EXPECT_GT(written, 0u);
    EXPECT_GE(lastCall, std::chrono::milliseconds(kTimeoutMs / 2))
        << std::chrono::duration_cast<std::chrono::milliseconds>(lastCall).count() << " ms";
    EXPECT_TRUE(log->hasPart(err, "mbedtls_ssl_write failed ")) << ::testing::PrintToString(log->texts(err));
    EXPECT_TRUE(log->hasPart(err, "timed out")) << ::testing::PrintToString(log->texts(err));
    // A record left half written leaves the stream unusable.
    EXPECT_FALSE(io->isOpen());
}

TEST_F(TlsTest, ReadTimeoutKeepsTheConnection) {
    TlsServer server(certs().localCert, certs().localKey);
    auto io = make(server.port(), certs().ca, true);
    ASSERT_TRUE(io->open());
    io->setTimeout(200);
    char buffer[16];
    EXPECT_EQ(io->read(buffer, sizeof(buffer)), -1);
    EXPECT_TRUE(log->hasPart(err, "mbedtls_ssl_read failed "));
    EXPECT_TRUE(io->isOpen());
    io->setTimeout(5000);
    server.send("later\n");
    EXPECT_EQ(readText(*io, 6), "later\n");
}

TEST_F(TlsTest, ZeroTimeoutRefusesReads) {
    TlsServer server(certs().localCert, certs().localKey);
    auto io = make(server.port(), certs().ca, true);
    ASSERT_TRUE(io->open());
    io->setTimeout(0);
    char b = 0;
    EXPECT_EQ(io->read(&b, 1), -1);
    EXPECT_TRUE(log->has(err, "timeout..."));
    EXPECT_TRUE(io->isOpen());
}

TEST_F(TlsTest, CloseNotifyClosesAndReopenMakesANewHandshake) {
    TlsServer server(certs().localCert, certs().localKey);
    auto io = make(server.port(), certs().ca, true);
    ASSERT_TRUE(io->open());
    server.send("q\n");  // the server ends this connection and waits for the next
    char buffer[16];
    EXPECT_EQ(io->read(buffer, sizeof(buffer)), -1);
    // With or without its close notification, depending on the server's TLS library.
    EXPECT_TRUE(log->has(err, "peer closing connection...") || log->has(err, "peer closed connection"));
    EXPECT_FALSE(io->isOpen());
    ASSERT_TRUE(io->open());
    EXPECT_EQ(io->write("again\n", 6), 6);
    EXPECT_TRUE(server.received("again"));
}

// A read that meets a fatal TLS error ends the session: the transport is
// closed, as after the peer's close, and a later open makes a new connection.
TEST_F(TlsTest, FatalErrorOnAReadClosesTheTransport) {
    struct Case {
        const char* name;
        void (*spoil)(RecordRelay&, TlsServer&);
        const char* reason;  // a part of the TLS library's text
    };
    const Case cases[] = {
        {"a record with a bad MAC",
         [](RecordRelay& relay, TlsServer& server) {
             relay.spoilNextRecord();
             server.send("spoilt\n");
         },
         "MAC"},
        {"garbage after the handshake",
         [](RecordRelay& relay, TlsServer&) { relay.inject("garbage, not a TLS record\n"); }, "record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server(certs().localCert, certs().localKey);
        ASSERT_NE(server.port(), 0);
        RecordRelay relay(server.port());
        auto io = make(relay.port(), certs().ca, true);
        ASSERT_TRUE(io->open());
        c.spoil(relay, server);
        char buffer[64];
        EXPECT_EQ(io->read(buffer, sizeof(buffer)), -1);
        EXPECT_TRUE(log->hasPart(err, "mbedtls_ssl_read failed "));
        EXPECT_TRUE(log->hasPart(err, c.reason)) << ::testing::PrintToString(log->texts(err));
        EXPECT_FALSE(io->isOpen());
        EXPECT_EQ(io->read(buffer, sizeof(buffer)), -1);  // nothing is read from a closed transport

        ASSERT_TRUE(io->open());
        server.send("fresh\n");
        EXPECT_EQ(readText(*io, 6), "fresh\n");
        EXPECT_TRUE(io->isOpen());
    }
}

TEST_F(TlsTest, FactoryUriReachesTheServer) {
    TlsServer server(certs().otherCert, certs().otherKey);
    auto io = IoLayer::createFromURI(
        fmt::format("tls://127.0.0.1:{}?ca_path={}&cn_host=other.example", server.port(), certs().ca));
    auto* tls = dynamic_cast<SslSocketIO*>(io.get());
    ASSERT_NE(tls, nullptr);
    io->setTimeout(5000);
    ASSERT_TRUE(io->open());
    EXPECT_EQ(io->write("via-uri\n", 8), 8);
    EXPECT_TRUE(server.received("via-uri"));
}
