// ProtocolV2 against a scripted device on a loopback TCP socket: packets,
// stuffing, CRC, packet numbers, resends and secret masking.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "commands/base_command.h"
#include "commands/service_commands.h"
#include "foundations/log.h"
#include "link/printer_protocol.h"
#include "link/protocol_factory.h"
#include "link/protocol_v2.h"
#include "test_protocol_peer.h"

namespace tavrix {
namespace {

using prototest::Bytes;
using prototest::PeerConnection;
using prototest::ScriptedPeer;

std::unique_ptr<ProtocolV2> makeV2(ScriptedPeer& peer, const std::string& query = "") {
    const std::string uri = peer.uri("protocol=v2" + (query.empty() ? "" : "&" + query));
    auto protocol = getProtocolFromString(uri, getIoLayerFromString(uri));
    return std::unique_ptr<ProtocolV2>(dynamic_cast<ProtocolV2*>(protocol.release()));
}

// The scripted peer's own CRC against the standard check value, and the
// library's against the peer's.
TEST(ProtocolV2Codec, PeerCrcIsTheStandardOne) {
    const std::string check = "123456789";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(check.data());
    // 29B1 is the published check value of CRC-16/CCITT-FALSE for these nine digits. The peer's
    // CRC is checked first because the later tests judge the driver's packets by it.
    EXPECT_EQ(tavrix::test::crc16CcittFalse(bytes, check.size()), 0x29B1);
    EXPECT_EQ(crc16(bytes, check.size()), 0x29B1);
    Bytes all(256);
    // 37 is odd, so i * 37 + 11 taken modulo 256 runs through all 256 byte values once. The step
    // of 17 below tries 16 lengths from 0 to 255, the empty input included.
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (std::size_t n = 0; n <= all.size(); n += 17)
        EXPECT_EQ(crc16(all.data(), n), tavrix::test::crc16CcittFalse(all.data(), n)) << n;
}

TEST(ProtocolV2Codec, CrcAndStuffing) {
    // Length 3, packet number 1 and the command FC. The CRC E67D goes out as 7D E6; the two zero
    // bytes checked next are the body of a synchronisation packet.
    const Bytes body{0x03, 0x00, 0x01, 0x00, 0xFC};
    EXPECT_EQ(crc16(body.data(), body.size()), 0xE67D);
    EXPECT_EQ(crc16(Bytes{0x00, 0x00}.data(), 2), 0x1D0F);
    EXPECT_EQ(PeerConnection::v2Packet(1, {0xFC}), (Bytes{0x8F, 0x03, 0x00, 0x01, 0x00, 0xFC, 0x7D, 0xE6}));
    // Number 8F turns into 9F 81 on the wire while the length stays 3, since length and CRC are
    // taken before stuffing.
    EXPECT_EQ(PeerConnection::v2Packet(0x8F, {0xFC}),
              (Bytes{0x8F, 0x03, 0x00, 0x9F, 0x81, 0x00, 0xFC, 0x26, 0xC6}));

    struct Case {
        Bytes in;
        std::int64_t length;
        Bytes out;
    };
    // The -1 rows are a bare 8F inside or at the start, a 9F with nothing after it, and a 9F
    // followed by an unknown byte. Empty input is valid and gives 0.
    const Case cases[] = {
        {{0x01, 0x9F, 0x81, 0x02}, 3, {0x01, 0x8F, 0x02}},
        {{0x9F, 0x83}, 1, {0x9F}},
        {{0x01, 0x8F}, -1, {}},
        {{0x01, 0x9F}, -1, {}},
        {{0x9F, 0x01}, -1, {}},
        {{0x8F, 0x01}, -1, {}},
        {{}, 0, {}},
    };
    for (const auto& c : cases) {
        Bytes bytes = c.in;
        // unstuff works in place and returns the new length, so it gets a copy of the input. Bytes
        // beyond n are left over after shrinking, so the comparison stops at n.
        const std::int64_t n = unstuff(bytes.data(), bytes.size());
        EXPECT_EQ(n, c.length);
        if (n >= 0) {
            EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + n), c.out);
        }
    }
}

TEST(ProtocolV2Exchange, SyncPacketAndRequestPackets) {
    Bytes head;
    ScriptedPeer peer([&](PeerConnection& c, int) {
        const auto sync = c.readV2Packet();
        EXPECT_TRUE(sync.sync);
        head = c.received();
        c.send(PeerConnection::v2Packet(0, {}));  // the device's number 0: the next request carries 1
        // Marks where the request begins in the received log, so that the raw stuffed bytes can be
        // compared and not just the decoded packet.
        const std::size_t before = c.received().size();
        const auto request = c.readV2Packet();
        const Bytes all = c.received();
        EXPECT_EQ(Bytes(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                  (Bytes{0x8F, 0x03, 0x00, 0x01, 0x00, 0xFC, 0x7D, 0xE6}));
        c.send(Bytes{0x00, 0x11});  // garbage before the start byte is skipped
        c.send(PeerConnection::v2Packet(request.id, {0xFC, 0x00, 0x01}));
        const auto second = c.readV2Packet();
        EXPECT_EQ(second.id, 2);
        // An answer split inside a stuffing pair.
        const Bytes answer = PeerConnection::v2Packet(second.id, {0x10, 0x00, 0x8F});
        // The data byte 8F is sent as 9F 81, and the split lies right behind the 9F. The driver
        // has to remember the open pair until 81 arrives after the pause.
        const auto split = std::find(answer.begin() + 1, answer.end(), 0x9F) + 1;
        c.send(Bytes(answer.begin(), split));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        c.send(Bytes(split, answer.end()));
        c.readByte();
    });
    auto protocol = makeV2(peer);
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->packetId(), 1);
    const auto answer = protocol->executeCommand(BaseCommand(0xFC));
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(protocol->packetId(), 2);
    const auto raw = protocol->executeCommand(ProtocolRiderCommand(Bytes{0x10, 1, 0, 0, 0}));
    EXPECT_EQ(raw.error, 0);
    // The first two answer bytes, code and error, are split off, and the stuffed byte comes back
    // as a plain 8F.
    EXPECT_EQ(raw.data, (Bytes{0x8F}));
    protocol.reset();
    peer.finish();
    // Length 0, so no packet number follows, then the CRC 1D0F low byte first.
    EXPECT_EQ(head, (Bytes{0x8F, 0x00, 0x00, 0x0F, 0x1D}));
}

TEST(ProtocolV2Exchange, StuffedPacketNumber) {
    ScriptedPeer peer([&](PeerConnection& c, int) {
        // Answering the synchronisation with 8E makes the driver use 8F, which equals the start
        // byte and has to be stuffed in the request.
        c.nextV2Request(0x8E);
        const Bytes all = c.received();
        EXPECT_EQ(Bytes(all.end() - 9, all.end()),
                  (Bytes{0x8F, 0x03, 0x00, 0x9F, 0x81, 0x00, 0xFC, 0x26, 0xC6}));
        c.send(PeerConnection::v2Packet(0x8F, {0xFC, 0x00}));
        c.readByte();
    });
    auto protocol = makeV2(peer);
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->packetId(), 0x8F);
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0xFC)).error, 0);
}

TEST(ProtocolV2Exchange, LateAnswerBadCrcAndShortLengthLeadToAResendOfTheSamePacket) {
    std::vector<PeerConnection::Packet> requests;
    ScriptedPeer peer([&](PeerConnection& c, int) {
        auto r = c.nextV2Request(9);  // requests carry 10
        requests.push_back(r);
        c.send(PeerConnection::v2Packet(9, {0x10, 0x00}));  // a late answer to an earlier request
        requests.push_back(c.readV2Packet());
        c.send(PeerConnection::v2Packet(10, {0x10, 0x00}, true));  // bad CRC
        requests.push_back(c.readV2Packet());
        // A length field of 1: no room for the packet number.
        Bytes shortLength{0x8F, 0x01, 0x00, 0x0A};
        // The CRC is right for the three bytes 01 00 0A, so the length is the sole reason to
        // reject this packet.
        const std::uint16_t crc = tavrix::test::crc16CcittFalse(shortLength.data() + 1, 3);
        shortLength.push_back(static_cast<std::uint8_t>(crc));
        shortLength.push_back(static_cast<std::uint8_t>(crc >> 8));
        c.send(shortLength);
        requests.push_back(c.readV2Packet());
        c.send(PeerConnection::v2Packet(10, {0x10, 0x00}));
        c.readByte();
    });
    auto protocol = makeV2(peer);
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x10)).error, 0);
    // The number moves on once per command and not per send: four packets went out with 10, then
    // comes 11. Keeping the number on a resend lets the device's answer match whichever copy it
    // replies to.
    EXPECT_EQ(protocol->packetId(), 11);
    protocol.reset();
    peer.finish();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& r : requests) {
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.id, 10);
        EXPECT_EQ(r.data, (Bytes{0x10}));
    }
}

TEST(ProtocolV2Exchange, PacketNumberWraps) {
    ScriptedPeer peer([&](PeerConnection& c, int) {
        // FFFE makes the first request carry FFFF. The 16-bit number then goes on with 0, which is
        // used like any other number.
        auto r = c.nextV2Request(0xFFFE);
        c.send(PeerConnection::v2Packet(r.id, {0x10, 0x00}));
        r = c.readV2Packet();
        EXPECT_EQ(r.id, 0);
        c.send(PeerConnection::v2Packet(r.id, {0x10, 0x00}));
        c.readByte();
    });
    auto protocol = makeV2(peer);
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->packetId(), 0xFFFF);
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x10)).error, 0);
    EXPECT_EQ(protocol->packetId(), 0);
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x10)).error, 0);
}

TEST(ProtocolV2Exchange, OversizedRequestIsRefusedBeforeSending) {
    ScriptedPeer peer([&](PeerConnection& c, int) {
        c.nextV2Request();
        c.readByte(2000);
    });
    auto protocol = makeV2(peer);
    auto log = iotest::capture(protocol->protocolLogger());
    ASSERT_TRUE(protocol->connect());
    // 65536 bytes do not fit the 16-bit length, which also counts the two bytes of packet number:
    // 65535 - 2 = 65533 is the most.
    Bytes frame(0x10000, 0x00);
    frame[0] = 0x10;
    EXPECT_EQ(protocol->executeCommand(ProtocolRiderCommand(frame)).error, 126);
    EXPECT_TRUE(log->has(spdlog::level::err, "too large data to transfer asked 65536 while max 65533"));
    protocol.reset();
    peer.finish();
    EXPECT_EQ(peer.connection(0)->received().size(), 5u);  // the synchronisation only
}

// The largest body the 16-bit length field carries goes out whole, one byte
// more is refused before anything is sent.
TEST(ProtocolV2Exchange, LengthFieldBoundary) {
    std::vector<PeerConnection::Packet> requests;
    ScriptedPeer peer([&](PeerConnection& c, int) {
        auto r = c.nextV2Request();
        requests.push_back(r);
        c.send(PeerConnection::v2Packet(r.id, {0x10, 0x00}));
        c.readByte(2000);
    });
    auto protocol = makeV2(peer);
    auto log = iotest::capture(protocol->protocolLogger());
    ASSERT_TRUE(protocol->connect());
    Bytes frame(65534, 0x00);
    frame[0] = 0x10;
    EXPECT_EQ(protocol->executeCommand(ProtocolRiderCommand(frame)).error, 126);
    EXPECT_TRUE(log->has(spdlog::level::err, "too large data to transfer asked 65534 while max 65533"));
    // 65533 data bytes and the two number bytes give the length FFFF.
    frame.resize(65533);
    EXPECT_EQ(protocol->executeCommand(ProtocolRiderCommand(frame)).error, 0);
    protocol.reset();
    peer.finish();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].ok);
    EXPECT_EQ(requests[0].data.size(), 65533u);
}

TEST(ProtocolV2Exchange, DeadlineWithoutAnswerGivesUpThePacketNumber) {
    std::vector<std::uint16_t> ids;
    ScriptedPeer peer([&](PeerConnection& c, int) {
        // This request gets no answer; the script just goes on to the next packet. Since that one
        // already carries the next number, silence alone brings no resend within the 300 ms.
        ids.push_back(c.nextV2Request().id);
        const auto second = c.readV2Packet(3000);  // the first is not answered in time
        ids.push_back(second.id);
        c.send(PeerConnection::v2Packet(ids.front(), {0x10, 0x00}));  // its late answer is dropped
        c.send(PeerConnection::v2Packet(second.id, {0x11, 0x00}));
        c.readByte();
    });
    auto protocol = makeV2(peer, "timeout=300");
    ASSERT_TRUE(protocol->connect());
    const auto answer = protocol->executeCommand(BaseCommand(0x10));
    EXPECT_EQ(answer.error, -1);
    EXPECT_EQ(answer.code, 0x10);
    // The next request carries a new number, so a late answer is never taken for its own.
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x11)).error, 0);
    protocol.reset();
    peer.finish();
    ASSERT_EQ(ids.size(), 2u);
    // The cast brings the sum back to 16 bits, as the addition is done in int and would give 65536
    // after FFFF.
    EXPECT_EQ(ids[1], static_cast<std::uint16_t>(ids[0] + 1));
}

TEST(ProtocolV2Secrets, PasswordsNeverReachTheDump) {
    if ((tvx_tools::cachedLogFlags() & tvx_tools::LF_TrafficDump) == 0)
        GTEST_SKIP() << "dump switched off";
    ScriptedPeer peer([&](PeerConnection& c, int) {
        auto r = c.nextV2Request();
        c.send(PeerConnection::v2Packet(r.id, {0x10, 0x00, 0x01, 0x02, 0x03}));
        r = c.readV2Packet();  // 0xFF66 with authorisation data
        c.send(PeerConnection::v2Packet(r.id, {0xFF, 0x66, 0x00}));
        r = c.readV2Packet();  // 0x69: the answer carries the tax password
        c.send(PeerConnection::v2Packet(r.id, {0x69, 0x00, 0x5A, 0x8F, 0x7C, 0x4D, 0x01}));
        c.readByte();
    });
    auto protocol = makeV2(peer);
    auto dump = iotest::capture(protocol->io()->ioLogger());
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->executeCommand(PasswordCommand(0x10, 0x4D3C9F1A)).error, 0);
    // The password's bytes are 1A 9F 3C 4D, and 9F is stuffed to 9F 83. Masking has to follow the
    // stuffed form, or the extra byte would push the last password byte out of the mask.
    Bytes authorize{0xFF, 0x66, 0x1A, 0x9F, 0x3C, 0x4D};
    for (int i = 0; i < 16; ++i)
        authorize.push_back(static_cast<std::uint8_t>(0xA0 + i));
    EXPECT_EQ(protocol->executeCommand(ProtocolRiderCommand(authorize)).error, 0);
    EXPECT_EQ(protocol->executeCommand(PasswordCommand(0x69, 0x4D3C9F1A)).error, 0);
    protocol.reset();
    std::string all;
    for (const auto& r : dump->records())
        all += r.text + "\n";
    // Secrets are searched in their wire form, with 9F sent as 9F 83 and 8F as 9F 81; the A0 and
    // A6 pairs belong to the 16 bytes after the password.
    for (const char* secret : {"1A 9F 83 3C", "3C 4D", "A0 A1", "A6 A7", "5A 9F 81 7C"})
        EXPECT_FALSE(prototest::holdsHex(all, secret)) << secret << "\n" << all;
    EXPECT_NE(all.find("** ** ** ** **"), std::string::npos) << all;
    // Each request with a password is masked from the password to the end of
    // its packet: the bytes after it and the CRC, which would give it away.
    int masked = 0;
    for (const auto& line : dump->dump()) {
        if (line.rfind("-> ", 0) != 0 || line.find("**") == std::string::npos)
            continue;
        ++masked;
        // From the first ** on, each token of the line has to be ** as well. At least six are
        // needed, four password bytes and two CRC bytes, and more when stuffing adds some.
        std::istringstream tokens(line.substr(line.find("**")));
        std::size_t secret = 0;
        for (std::string token; tokens >> token; ++secret)
            EXPECT_EQ(token, "**") << line;
        EXPECT_GE(secret, 4u + 2u) << line;  // the password and the CRC at least
    }
    // The three requests with a password are 10, FF66 and 69, each dumped as one line.
    EXPECT_EQ(masked, 3) << all;
    std::cout << all;
}

// ---- Bounded resends -------------------------------------------------------------

// Noise that looks like packets: start bytes, short lengths, bad CRCs, and
// bytes between them.
Bytes noiseFlood(std::size_t packets) {
    Bytes noise;
    for (std::size_t i = 0; i < packets; ++i) {
        // Each piece is two stray bytes, a start byte, length 5, number 1, the data AA BB i and a
        // CRC field of zeros: 12 bytes. With 800 pieces a single reply is 9600 bytes long.
        const Bytes piece{0x11, 0x22, 0x8F, 0x05, 0x00, 0x01, 0x00, 0xAA, 0xBB, static_cast<std::uint8_t>(i),
                          0x00, 0x00};
        noise.insert(noise.end(), piece.begin(), piece.end());
    }
    return noise;
}

struct UnusableAnswers {
    const char* name;
    // Builds the reply from the request it answers, because the bad-CRC case needs the right
    // packet number to be rejected for the CRC alone.
    std::function<Bytes(const PeerConnection::Packet&)> answer;
};

class ProtocolV2Resends : public ::testing::TestWithParam<UnusableAnswers> {};

TEST_P(ProtocolV2Resends, AreBoundedAndTheNextCommandGoesOutOnce) {
    std::atomic<int> firstRequests{0};
    std::atomic<int> nextRequests{0};
    ScriptedPeer peer([&](PeerConnection& c, int) {
        auto r = c.nextV2Request();
        for (;;) {
            if (!r.ok || r.data.empty())
                return;
            if (r.data[0] == 0x10) {
                ++firstRequests;
                c.send(GetParam().answer(r));
            } else {
                ++nextRequests;
                c.send(PeerConnection::v2Packet(r.id, {0x11, 0x00}));
            }
            r = c.readV2Packet();
        }
    });
    // A deadline far beyond what the resends take: the bound ends the command.
    auto protocol = makeV2(peer, "timeout=30000");
    auto log = iotest::capture(protocol->protocolLogger());
    ASSERT_TRUE(protocol->connect());
    const auto failed = protocol->executeCommand(BaseCommand(0x10));
    EXPECT_EQ(failed.error, -1);
    // An upper limit, not an exact count: one noise flood brings hundreds of bad packets in a
    // single reply, so sends and rejections do not pair up.
    EXPECT_LE(firstRequests.load(), 1 + ProtocolV2::kMaxResends);
    EXPECT_GE(firstRequests.load(), 1);
    EXPECT_TRUE(protocol->isConnected());
    // What is left of the burst is not taken for the next command's answer.
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x11)).error, 0);
    protocol.reset();
    peer.finish();
    // Leftover noise from the first command must not trigger a resend of the second, so the device
    // sees 11 exactly once.
    EXPECT_EQ(nextRequests.load(), 1);
}

// The last argument turns each case's name into the suffix of its test name, so the names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, ProtocolV2Resends,
    ::testing::Values(UnusableAnswers{"NoiseFlood",
                                      [](const PeerConnection::Packet&) { return noiseFlood(800); }},
                      UnusableAnswers{"BadCrc",
                                      [](const PeerConnection::Packet& r) {
                                          return PeerConnection::v2Packet(r.id, {0x10, 0x00}, true);
                                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProtocolV2Resends, BadCrcsMakeExactlyTheBoundOfResends) {
    std::atomic<int> requests{0};
    ScriptedPeer peer([&](PeerConnection& c, int) {
        auto r = c.nextV2Request();
        while (r.ok && !r.data.empty()) {
            ++requests;
            // One bad packet per request, so every send is matched by one rejection and the count
            // is exact: the first send and 10 resends make 11 requests.
            c.send(PeerConnection::v2Packet(r.id, {0x10, 0x00}, true));
            r = c.readV2Packet();
        }
    });
    auto protocol = makeV2(peer, "timeout=30000");
    auto log = iotest::capture(protocol->protocolLogger());
    ASSERT_TRUE(protocol->connect());
    EXPECT_EQ(protocol->executeCommand(BaseCommand(0x10)).error, -1);
    EXPECT_TRUE(log->has(spdlog::level::err, "no usable answer to packet 1 after 10 resends"));
    protocol.reset();
    peer.finish();
    EXPECT_EQ(requests.load(), 1 + ProtocolV2::kMaxResends);
}

TEST(ProtocolV2Resends, SynchronisationAnsweredWithNoiseIsBounded) {
    std::atomic<int> syncs{0};
    ScriptedPeer peer([&](PeerConnection& c, int) {
        for (;;) {
            const auto p = c.readV2Packet(3000);
            // When the driver gives up and closes, the read yields a packet without sync, and the
            // script ends.
            if (!p.sync)
                return;
            ++syncs;
            c.send(noiseFlood(200));
        }
    });
    auto protocol = makeV2(peer, "timeout=30000");
    // The bound also covers the handshake: the counts below allow one synchronisation packet and
    // at most kMaxResends repeats before connect() gives up.
    EXPECT_FALSE(protocol->connect());
    protocol.reset();
    peer.finish();
    EXPECT_GE(syncs.load(), 1);
    EXPECT_LE(syncs.load(), 1 + ProtocolV2::kMaxResends);
}

}  // namespace
}  // namespace tavrix
