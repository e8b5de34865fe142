// Secrets in the traffic dump with merged partial transfers: answers that
// arrive byte by byte, and late answers that arrive during the next command.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "commands/base_command.h"
#include "foundations/log.h"
#include "link/printer_protocol.h"
#include "link/protocol_v1.h"
#include "link/protocol_v2.h"
#include "test_protocol_peer.h"

namespace tavrix {
namespace {

using prototest::Bytes;
using prototest::PeerConnection;

// A transport over one end of a socket pair, with the dump on and partial
// transfers merged.
class SocketPairIo : public tvx_tools::IoLayer {
public:
    explicit SocketPairIo(int fd) : IoLayer(tvx_tools::getLogger("SocketPairIo"), true, true), fd_(fd) {}
    ~SocketPairIo() override {
        // Closing here, and not in the base destructor, matters because virtual calls made from a
        // base destructor no longer reach this class. The descriptor goes last, after the layer
        // has finished with it.
        close();
        ::close(fd_);
    }
    std::int64_t writeSome(const void* data, std::size_t n) override {
        // With MSG_NOSIGNAL a write to a closed peer returns an error. Without it SIGPIPE would
        // end the whole test process.
        const ssize_t r = ::send(fd_, data, n, MSG_NOSIGNAL);
        return r < 0 ? -1 : r;
    }
    std::int64_t readSome(void* data, std::size_t n) override {
        pollfd p{fd_, POLLIN, 0};
        // A result of 0 means that nothing arrived within the layer's current timeout, which is
        // kept apart from -1 for a broken link.
        const int ready = ::poll(&p, 1, static_cast<int>(timeout()));
        if (ready == 0)
            return 0;
        if (ready < 0)
            return -1;
        const ssize_t r = ::recv(fd_, data, n, 0);
        // On a stream socket recv gives 0 when the peer has closed. It becomes -1 here, since 0
        // already stands for a timeout.
        return r <= 0 ? -1 : r;
    }
    bool clearInput() override {
        std::uint8_t scratch[256];
        // MSG_DONTWAIT makes recv fail at once on an empty queue, which ends the loop instead of
        // blocking it.
        while (::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
        }
        return true;
    }

protected:
    bool openImpl() override { return true; }
    void closeImpl() override {}

private:
    int fd_;
};

struct Pair {
    Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
    // Only the device's end is closed here. fds[0] belongs to SocketPairIo, and closing it twice
    // could hit a descriptor opened in between.
    ~Pair() { ::close(fds[1]); }
    int fds[2] = {-1, -1};
};

class DumpCapture : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::string text() {
        // base_sink holds this same mutex while it calls sink_it_, so the text can be copied while
        // another thread logs.
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& m) override {
        // The payload is a view without a terminating zero, so its size has to be passed along.
        text_.append(m.payload.data(), m.payload.size());
        text_ += '\n';
    }
    void flush_() override {}

private:
    std::string text_;
};

void sendByteByByte(PeerConnection& c, const Bytes& bytes) {
    for (const auto b : bytes) {
        c.send({b});
        // The pause lets the reader pick up one byte before the next is sent, so the answer comes
        // as many partial transfers for the dump to merge.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// 0x4D3C2B1A as the operator password, 0x7C6B5A49 as the tax password in the answer.
const Bytes kFiscalAnswer{0x69, 0x00, 0x49, 0x5A, 0x6B, 0x7C, 0x01, 0x02, 0x03, 0x04, 0x05};
// Each entry is two neighbouring bytes of a password in little-endian order: 0x4D3C2B1A travels as
// 1A 2B 3C 4D. Searching for pairs also finds a password that is masked only in part.
const char* const kSecrets[] = {"1A 2B", "2B 3C", "3C 4D", "49 5A", "5A 6B", "6B 7C"};

void expectNoSecret(const std::string& dump) {
    for (const char* secret : kSecrets)
        EXPECT_FALSE(prototest::holdsHex(dump, secret)) << secret << "\n" << dump;
    // An empty dump would pass the loop above, so a mask must be present as well.
    EXPECT_NE(dump.find("**"), std::string::npos) << dump;
}

bool dumpOn() {
    return (tvx_tools::cachedLogFlags() & tvx_tools::LF_TrafficDump) != 0;
}

TEST(ProtocolDump, V1AnswersInPiecesAndALateAnswer) {
    if (!dumpOn())
        GTEST_SKIP() << "dump switched off";
    Pair pair;
    // The device's script runs in step with the three commands below: a whole answer, a cut one,
    // then the held answer followed by a short one. A changed command order needs the same change
    // here.
    std::thread device([&] {
        PeerConnection c(pair.fds[1]);
        c.nextV1Request();
        sendByteByByte(c, PeerConnection::v1Answer(kFiscalAnswer));
        c.readByte();  // ACK
        c.nextV1Request();
        const Bytes full = PeerConnection::v1Answer(kFiscalAnswer);
        c.send(Bytes(full.begin(), full.begin() + 6));  // the rest comes late
        // 0x05 is ENQ: the driver asks for the link state again, and the device replies with the
        // complete held answer instead of a plain state byte.
        EXPECT_EQ(c.readByte(3000), 0x05);
        // The held answer at the handshake, in chunks.
        sendByteByByte(c, full);
        c.readByte();  // ACK
        c.nextV1Request();
        c.answerV1({0x10, 0x00});
        c.readByte();
    });
    auto protocol = std::make_unique<ProtocolV1>(std::make_unique<SocketPairIo>(pair.fds[0]));
    // The limit is short because the second command has to run into it.
    protocol->setTimeout(400);
    auto dump = std::make_shared<DumpCapture>();
    // The sink is attached before connect so that the handshake bytes are captured too.
    protocol->io()->ioLogger()->sinks().push_back(dump);
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->executeCommand(PasswordCommand(0x69, 0x4D3C2B1A)).error, 0);
    EXPECT_EQ(protocol->executeCommand(PasswordCommand(0x69, 0x4D3C2B1A)).error, -1);
    EXPECT_EQ(protocol->executeCommand(PasswordCommand(0x10, 0x4D3C2B1A)).error, 0);
    // Destroying the protocol closes its socket end, so a device thread still waiting in a read
    // sees the end of the stream and join can return.
    protocol.reset();
    device.join();
    expectNoSecret(dump->text());
}

TEST(ProtocolDump, V2AnswersInPiecesAndALateAnswer) {
    if (!dumpOn())
        GTEST_SKIP() << "dump switched off";
    Pair pair;
    std::thread device([&] {
        PeerConnection c(pair.fds[1]);
        auto r = c.nextV2Request();
        sendByteByByte(c, PeerConnection::v2Packet(r.id, kFiscalAnswer));
        r = c.readV2Packet();  // not answered in time
        // The id is kept so that the old answer can be sent while the driver is already waiting
        // for the third command's packet.
        const std::uint16_t lateId = r.id;
        r = c.readV2Packet(3000);
        c.send({0x00, 0x01});  // noise, then the late answer in chunks
        sendByteByByte(c, PeerConnection::v2Packet(lateId, kFiscalAnswer));
        // This packet carries the id of the request now waiting, so it is the one that completes
        // the command. The one before it still bears the previous id.
        c.send(PeerConnection::v2Packet(r.id, {0x10, 0x00}));
        c.readByte();
    });
    auto protocol = std::make_unique<ProtocolV2>(std::make_unique<SocketPairIo>(pair.fds[0]));
    protocol->setTimeout(400);
    auto dump = std::make_shared<DumpCapture>();
    protocol->io()->ioLogger()->sinks().push_back(dump);
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->executeCommand(PasswordCommand(0x69, 0x4D3C2B1A)).error, 0);
    EXPECT_EQ(protocol->executeCommand(PasswordCommand(0x69, 0x4D3C2B1A)).error, -1);
    // The third command reads through the noise and the late packet, sent at 2 ms a byte, before
    // its own answer arrives, so it gets more time than the 400 ms that made the second one fail.
    protocol->setTimeout(3000);
    EXPECT_EQ(protocol->executeCommand(PasswordCommand(0x10, 0x4D3C2B1A)).error, 0);
    protocol.reset();
    device.join();
    expectNoSecret(dump->text());
}

}  // namespace
}  // namespace tavrix
