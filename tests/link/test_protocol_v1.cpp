// ProtocolV1 against a scripted device on a loopback TCP socket: frames, the
// ENQ handshake, re-reads, timeouts, plain transfer and secret masking.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "commands/base_command.h"
#include "commands/service_commands.h"
#include "foundations/log.h"
#include "link/printer_protocol.h"
#include "link/protocol_factory.h"
#include "link/protocol_v1.h"
#include "support/link_protocol.h"
#include "test_protocol_peer.h"

namespace tavrix {
namespace {

using prototest::Bytes;
using prototest::PeerConnection;
using prototest::ScriptedPeer;

// Gives the test the concrete type for the V1-only checks. release() passes ownership on through
// the cast; the query must not select another protocol, as the cast would then give null.
std::unique_ptr<ProtocolV1> makeV1(ScriptedPeer& peer, const std::string& query = "") {
    const std::string uri = peer.uri(query);
    auto protocol = test::protocolFromUri(uri);
    return std::unique_ptr<ProtocolV1>(dynamic_cast<ProtocolV1*>(protocol.release()));
}

// The comparison with bits, in place of a non-zero test, matters because callers pass several
// flags at once and need all of them set.
bool logFlags(std::uint64_t bits) {
    return (tvx_tools::loadTimeLogFlags & bits) == bits && (tvx_tools::cachedLogFlags() & bits) == bits;
}

TEST(ProtocolV1Frames, LrcAndFrameBytes) {
    // 01 ^ FC = FD is the check byte of a one-byte command, and 03 ^ FC ^ 00 ^ 01 = FE that of a
    // three-byte answer; the first byte is the length in both.
    EXPECT_EQ(lrc(Bytes{0x01, 0xFC}.data(), 2), 0xFD);
    EXPECT_EQ(lrc(Bytes{0x03, 0xFC, 0x00, 0x01}.data(), 4), 0xFE);
}

TEST(ProtocolV1Exchange, RequestFrameAndAnswerWithFiller) {
    Bytes firstFrame;
    ScriptedPeer peer([&](PeerConnection& c, int) {
        // This first wait also serves the ENQ from connect(). The copy is taken before the answer
        // goes out, so it ends with the request frame and holds no ACK yet.
        c.nextV1Request();
        firstFrame = c.received();
        c.answerV1({0xFC, 0x00, 0x01});
        c.nextV1Request();
        c.answerV1({0x13, 0x00, 0x1E}, true);
        c.readByte();  // until the driver closes
    });
    auto protocol = makeV1(peer);
    ASSERT_TRUE(protocol->connect());
    const auto model = protocol->executeCommand(BaseCommand(0xFC));
    EXPECT_EQ(model.error, 0);
    EXPECT_EQ(model.code, 0xFC);
    const auto beep = protocol->executeCommand(TemplatePasswordCommand<0x13, BaseOperatorNumberResponse>(30));
    EXPECT_EQ(beep.error, 0);
    EXPECT_EQ(beep.operatorNumber, 0x1E);
    // Closing the driver's side ends the script's last read at once, and finish() joins the
    // thread, so firstFrame is no longer being written when it is compared.
    protocol.reset();
    peer.finish();
    // The connect handshake, then the frame of FC.
    EXPECT_EQ(firstFrame, (Bytes{0x05, 0x02, 0x01, 0xFC, 0xFD}));
}

TEST(ProtocolV1Handshake, PendingAnswerIsReadAcknowledgedAndDropped) {
    ScriptedPeer peer([&](PeerConnection& c, int) {
        EXPECT_EQ(c.readByte(), 0x05);
        // 06 instead of NAK in reply to ENQ announces an answer that is still waiting: 06 02 03 FC
        // 00 01 FE. The driver has to clear it first, or it would be taken for the answer to the
        // next command.
        c.send(PeerConnection::v1Answer({0xFC, 0x00, 0x01}));
        EXPECT_EQ(c.readByte(), 0x06);  // the pending answer is acknowledged
        EXPECT_EQ(c.readByte(), 0x05);  // and a new ENQ follows
        c.send({0xFF, 0x15});           // a filler before the NAK
        c.nextV1Request();
        c.answerV1({0x10, 0x00});
        c.readByte();
    });
    auto protocol = makeV1(peer);
    ASSERT_TRUE(protocol->connect());
    EXPECT_TRUE(protocol->isLinkInSync());
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x10)).error, 0);
}

TEST(ProtocolV1Exchange, BadLrcAndBadFirstByteAreReadAgainWithoutResend) {
    std::atomic<int> requests{0};
    ScriptedPeer peer([&](PeerConnection& c, int) {
        c.nextV1Request();
        ++requests;
        Bytes bad = PeerConnection::v1Answer({0x10, 0x00});
        // The right LRC of 02 10 00 is 12; the flipped bit sends 13. The driver has to go on
        // reading and may not send the request again.
        bad.back() ^= 0x01;
        c.send(bad);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        c.send({0x15});  // not 06 or FF: logged and read again
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        c.answerV1({0x10, 0x00});
        // The next command starts with a handshake: the link was out of step.
        const int b = c.readByte();
        // answerV1 has taken the ACK, so a repeated request would show up here as 02. Reading 05
        // proves both that nothing was resent and that the errors cost the link its synchronised
        // state.
        EXPECT_EQ(b, 0x05);
        c.send({0x15});
        c.nextV1Request();
        ++requests;
        c.answerV1({0x11, 0x00});
        c.readByte();
    });
    auto protocol = makeV1(peer);
    auto log = iotest::capture(protocol->protocolLogger());
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x10)).error, 0);
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x11)).error, 0);
    EXPECT_EQ(requests.load(), 2);
    EXPECT_TRUE(log->has(spdlog::level::err, "only 06 or FF expected here, got 15"));
}

TEST(ProtocolV1Exchange, AckTimeoutEndsTheCommand) {
    ScriptedPeer peer([&](PeerConnection& c, int) {
        c.nextV1Request();
        c.readByte(3000);  // no answer at all
    });
    // The two limits lie far apart, so that the command ends by the shorter one: 300 ms for the
    // ACK against 15 s for the whole command.
    auto protocol = makeV1(peer, "timeout=15000&ack_timeout=300");
    auto log = iotest::capture(protocol->protocolLogger());
    EXPECT_EQ(protocol->ackTimeout(), 300);
    ASSERT_TRUE(protocol->connect());
    const auto answer = protocol->executeCommand(BaseCommand(0x10));
    EXPECT_EQ(answer.error, -1);
    EXPECT_EQ(answer.code, 0x10);
    EXPECT_TRUE(log->has(spdlog::level::warn, "ack timeout...stopping"));
    EXPECT_FALSE(protocol->isLinkInSync());
}

TEST(ProtocolV1Exchange, LostBytesFailAtTheDeadlineAndTheNextCommandHandshakes) {
    std::atomic<int> enqBeforeSecond{0};
    ScriptedPeer peer([&](PeerConnection& c, int) {
        c.nextV1Request();
        Bytes partial = PeerConnection::v1Answer({0x10, 0x00, 0x01, 0x02});
        // Keeps 06 02 04 10: the length announces four data bytes and one arrives, so the driver
        // waits for the rest until its 400 ms are over.
        partial.resize(4);  // the rest is lost
        c.send(partial);
        // Counting from here leaves out the ENQ of connect(), so that the expected 1 is the
        // handshake before the second command.
        const int before = c.enqCount;
        c.nextV1Request();
        enqBeforeSecond = c.enqCount - before;
        c.answerV1({0x10, 0x00});
        c.readByte();
    });
    auto protocol = makeV1(peer, "timeout=400");
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x10)).error, -1);
    EXPECT_TRUE(protocol->isConnected());  // the link failure does not close the transport
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x10)).error, 0);
    EXPECT_EQ(enqBeforeSecond.load(), 1);
}

TEST(ProtocolV1Exchange, GarbageBeforeTheHandshakeReplyIsSkipped) {
    ScriptedPeer peer([&](PeerConnection& c, int) {
        EXPECT_EQ(c.readByte(), 0x05);
        c.send({0x33, 0x44});  // garbage: a new ENQ follows
        int b;
        while ((b = c.readByte()) != 0x05 && b >= 0) {
        }
        c.send({0x15});
        c.readByte();
    });
    auto protocol = makeV1(peer);
    EXPECT_TRUE(protocol->connect());
}

TEST(ProtocolV1Exchange, DroppedConnection) {
    ScriptedPeer peer([&](PeerConnection& c, int index) {
        if (index > 0)
            return;
        c.nextV1Request();
        c.close();
    });
    auto protocol = makeV1(peer, "timeout=2000");
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x10)).error, -1);
    // Unlike a timeout, which leaves the transport open, a link closed by the device is reported
    // as not connected.
    EXPECT_FALSE(protocol->isConnected());
    // Not connected: nothing is sent, the answer keeps -1.
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x11)).error, -1);
}

TEST(ProtocolV1Exchange, TooLongFrameIsRefusedBeforeSending) {
    ScriptedPeer peer([&](PeerConnection& c, int) {
        c.nextV1Request();
        c.answerV1({0x10, 0x00});
        c.readByte();
    });
    auto protocol = makeV1(peer);
    auto log = iotest::capture(protocol->protocolLogger());
    ASSERT_TRUE(protocol->connect());
    // One byte above the limit of 254. The refusal comes before ENQ or STX is sent, which is why
    // the link is still in sync and the shortened frame goes out without a new handshake.
    Bytes frame(255, 0x00);
    frame[0] = 0x10;
    const auto refused = protocol->executeCommand(ProtocolRiderCommand(frame));
    EXPECT_EQ(refused.error, 126);
    EXPECT_TRUE(log->has(spdlog::level::err, "too large data to transfer asked 255 while max 254"));
    EXPECT_TRUE(protocol->isLinkInSync());
    frame.resize(254);
    EXPECT_EQ(protocol->executeCommand(ProtocolRiderCommand(frame)).error, 0);
    protocol.reset();
    peer.finish();
    const Bytes got = peer.connection(0)->received();
    // ENQ, then exactly one frame of 254 data bytes.
    ASSERT_EQ(got.size(), 1u + 1 + 1 + 254 + 1 + 1);
    EXPECT_EQ(got[2], 254);
}

TEST(ProtocolV1Handshake, EnforcedModeSendsEnqBeforeEveryCommand) {
    std::atomic<int> enq{0};
    ScriptedPeer peer([&](PeerConnection& c, int) {
        for (int i = 0; i < 3; ++i) {
            c.nextV1Request();
            c.answerV1({0x10, 0x00});
        }
        // Read after the third answer, while the script still runs. In the default mode the ENQ of
        // connect() is enough as long as the link stays in sync; here every command adds its own.
        enq = c.enqCount.load();
        c.readByte();
    });
    auto protocol = makeV1(peer, "enq_mode=1");
    ASSERT_TRUE(protocol->connect());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(protocol->executeCommand(BaseCommand(0x10)).error, 0);
    protocol.reset();
    peer.finish();
    EXPECT_EQ(enq.load(), 4);  // connect and three commands
}

TEST(ProtocolV1PlainTransfer, ForcedFromTheStart) {
    ScriptedPeer peer([&](PeerConnection& c, int) {
        // No handshake at all: the first bytes are the plain frame.
        EXPECT_EQ(c.read(2), (Bytes{0x01, 0xFC}));
        // A plain frame is just a length byte and the data: 03, then FC 00 01. STX, LRC and ACK
        // are gone, so the script uses raw reads and sends in place of the V1 helpers.
        c.send({0x03, 0xFC, 0x00, 0x01});
        EXPECT_EQ(c.read(2), (Bytes{0x01, 0x10}));  // no ACK and no ENQ in between
        c.send({0x02, 0x10, 0x00});
        c.readByte();
    });
    auto protocol = makeV1(peer, "plain_transfer=on");
    EXPECT_TRUE(protocol->isPlainTransfer());
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0xFC)).error, 0);
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x10)).error, 0);
}

TEST(ProtocolV1PlainTransfer, AutomaticSwitchAfterEveryConnect) {
    ScriptedPeer peer([&](PeerConnection& c, int) {
        const Bytes command = c.nextV1Request();
        EXPECT_EQ(command, (Bytes{0xFE, 0x05, 0x00, 0x00, 0x00, 0x00}));
        // The switch command and its answer still use full V1 framing, including the ACK that
        // answerV1 takes. Plain frames start with the command after it; if the ACK were missing,
        // the next two-byte read would be shifted.
        c.answerV1({0xFE, 0x00});
        EXPECT_EQ(c.read(2), (Bytes{0x01, 0x10}));
        c.send({0x02, 0x10, 0x00});
        c.readByte();
    });
    auto protocol = makeV1(peer, "plain_transfer=auto");
    auto log = iotest::capture(protocol->protocolLogger());
    ASSERT_TRUE(protocol->connect());
    EXPECT_TRUE(protocol->isPlainTransfer());
    EXPECT_TRUE(log->has(spdlog::level::info, "successfully switched to plain transfer mode!"));
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x10)).error, 0);
    protocol->disconnect();
    EXPECT_FALSE(protocol->isPlainTransfer());  // a disconnect returns to normal framing
}

TEST(ProtocolV1PlainTransfer, RefusedSwitchKeepsNormalFraming) {
    ScriptedPeer peer([&](PeerConnection& c, int) {
        c.nextV1Request();
        // The second byte is the error code, and a non-zero one refuses the switch. connect()
        // succeeds all the same, since normal framing still works.
        c.answerV1({0xFE, 0x37});
        c.nextV1Request();
        c.answerV1({0x10, 0x00});
        c.readByte();
    });
    auto protocol = makeV1(peer, "plain_transfer=auto");
    auto log = iotest::capture(protocol->protocolLogger());
    ASSERT_TRUE(protocol->connect());
    EXPECT_FALSE(protocol->isPlainTransfer());
    EXPECT_TRUE(log->hasPart(spdlog::level::err, "failed to switch to plain transfer: "));
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x10)).error, 0);
}

TEST(ProtocolV1Concurrency, TwoThreadsNeverMixFrames) {
    std::atomic<int> badFrames{0};
    ScriptedPeer peer([&](PeerConnection& c, int) {
        for (;;) {
            const Bytes request = c.nextV1Request(3000);
            if (request.empty())
                return;
            // PasswordCommand with a one-byte code takes 1 + 4 = 5 bytes. Interleaved writes from
            // the two threads would change the length or break the LRC.
            if (!c.lrcOk || request.size() != 5)
                ++badFrames;
            // Echo the code and the password's low byte as the operator number.
            if (!c.answerV1({request[0], 0x00, request[1]}))
                return;
        }
    });
    auto protocol = makeV1(peer);
    ASSERT_TRUE(protocol->connect());
    std::atomic<int> mismatches{0};
    auto worker = [&](std::uint16_t code, std::uint32_t password) {
        for (int i = 0; i < 100; ++i) {
            const auto answer = protocol->executeCommand(PasswordCommand(code, password));
            BaseOperatorNumberResponse parsed;
            (void)parsed;
            // The threads use different codes, 10 and 11, so an answer delivered to the wrong
            // thread is seen by its code.
            if (answer.error != 0 || answer.code != code)
                ++mismatches;
        }
    };
    std::thread a(worker, 0x10, 1);
    std::thread b(worker, 0x11, 2);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(badFrames.load(), 0);
}

TEST(ProtocolV1Secrets, PasswordsNeverReachTheDump) {
    // With the dump switched off there would be nothing to search, and the search for secrets
    // would pass without proving anything.
    if (!logFlags(tvx_tools::LF_TrafficDump | tvx_tools::LF_CommandLog))
        GTEST_SKIP() << "log flags switched off";
    ScriptedPeer peer([&](PeerConnection& c, int) {
        c.nextV1Request();  // 0x10 with the password
        c.answerV1({0x10, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05});
        c.nextV1Request();  // 0x65 with a new tax password
        c.answerV1({0x65, 0x00});
        c.nextV1Request();  // 0x69: the answer carries the tax password
        c.answerV1({0x69, 0x00, 0x5A, 0x6B, 0x7C, 0x4D, 0x01, 0x02});
        c.readByte();
    });
    auto protocol = makeV1(peer);
    auto dump = iotest::capture(protocol->io()->ioLogger());
    auto log = iotest::capture(protocol->protocolLogger());
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->executeCommand(PasswordCommand(0x10, 0x4D3C2B1A)).error, 0);
    EXPECT_EQ(protocol->executeCommand(PasswordCommand(0x65, 0x4D3C2B1A)).error, 0);
    const auto fiscal = protocol->executeCommand(PasswordCommand(0x69, 0x4D3C2B1A));
    EXPECT_EQ(fiscal.error, 0);
    protocol.reset();
    std::string all;
    // The break after each record keeps bytes of two records from joining into a match.
    for (const auto& r : dump->records())
        all += r.text + "\n";
    for (const auto& r : log->records())
        all += r.text + "\n";
    // The password 4D3C2B1A travels low byte first as 1A 2B 3C 4D; 5A 6B 7C 4D comes back in the
    // answer to 69. Searching for neighbouring pairs also finds a leak of just part of a password.
    for (const char* secret : {"1A 2B", "2B 3C", "3C 4D", "5A 6B", "6B 7C", "7C 4D"})
        EXPECT_FALSE(prototest::holdsHex(all, secret)) << secret << "\n" << all;
    // 02 is STX, 05 the length and 10 the code. The five masked bytes are the four of the password
    // and the LRC, which as an XOR over the frame would tell something about them.
    EXPECT_NE(all.find("-> 02 05 10 ** ** ** ** **"), std::string::npos) << all;  // the LRC too
    std::cout << all;
}

}  // namespace
}  // namespace tavrix
