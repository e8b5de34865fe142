// Both link protocols of the library against the device emulator: two
// independent readings of the wire format must agree.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands/base_command.h"
#include "commands/classic/status_commands.h"
#include "link/printer_protocol.h"
#include "link/protocol_factory.h"
#include "link/protocol_v1.h"
#include "support/emulator.h"
#include "support/link_protocol.h"

namespace tavrix {
namespace {

// Goes out as four bytes, low byte first: 30 is 0x1E, so the field reads 1E 00 00 00 on the wire.
constexpr std::uint32_t kAdminPassword = 30;

// A failed connect is recorded but does not end the test, and the protocol is returned either way.
// The caller declares the emulator before the protocol, so the protocol is destroyed first.
std::unique_ptr<PrinterProtocol> connectTo(const test::Emulator& emu, const std::string& query) {
    const std::string uri = emu.uri(query);
    auto protocol = test::protocolFromUri(uri);
    EXPECT_TRUE(protocol->connect());
    return protocol;
}

// One way of reaching the emulator: the name becomes the test name suffix, and the query goes into
// the connection URI to select the protocol.
struct Road {
    const char* name;
    const char* query;
    const char* proto;  // as the emulator's journal names it
};

class EmulatorRoads : public ::testing::TestWithParam<Road> {};

TEST_P(EmulatorRoads, BeepAndShortStatus) {
    test::Emulator emu;
    auto protocol = connectTo(emu, GetParam().query);
    const auto beep = protocol->executeCommand(BeepCommand(kAdminPassword));
    EXPECT_EQ(beep.error, 0);
    EXPECT_EQ(beep.operatorNumber, 30);
    const auto status = protocol->executeCommand(ReadShortStatusCommand(kAdminPassword));
    EXPECT_EQ(status.error, 0);
    EXPECT_EQ(status.mode, 4);  // session closed
    const auto wrong = protocol->executeCommand(BeepCommand(12345));
    EXPECT_EQ(wrong.error, 79);
    protocol->disconnect();

    // Both beeps reach the journal, the one with the wrong password too, but only the first is
    // executed. Hence two requests and an executed count of 1.
    auto beeps = emu.requests(0x13);
    ASSERT_EQ(beeps.size(), 2u);
    // Command byte 13, then password 30 as 1E 00 00 00.
    EXPECT_EQ(beeps[0].data, "131E000000");
    EXPECT_EQ(beeps[0].proto, GetParam().proto);
    EXPECT_EQ(emu.executedCount(0x13), 1);
}

TEST_P(EmulatorRoads, RidesOutAFaultyAnswer) {
    test::Emulator emu;
    // The ampersand is added only after a non-empty query: V2 gets "protocol=v2&timeout=3000", V1
    // just "timeout=3000".
    auto protocol =
        connectTo(emu, std::string(GetParam().query) + (GetParam().query[0] ? "&" : "") + "timeout=3000");
    const bool v2 = std::string(GetParam().proto) == "v2";
    // V2 resends the packet after a bad CRC and gets the stored answer; V1 sees error 80 once.
    ASSERT_TRUE(emu.fault(v2 ? "bad_crc" : "busy"));
    const auto first = protocol->executeCommand(BeepCommand(kAdminPassword));
    EXPECT_EQ(first.error, v2 ? 0 : 80);
    const auto second = protocol->executeCommand(BeepCommand(kAdminPassword));
    EXPECT_EQ(second.error, 0);
    // In V2 each beep runs once, the resent packet adding nothing, so 2. In V1 the busy answer
    // means the first beep was not executed, so 1.
    EXPECT_EQ(emu.executedCount(0x13), v2 ? 2 : 1);
    if (v2) {
        int repeats = 0;
        for (const auto& e : emu.requests(0x13))
            repeats += e.repeat ? 1 : 0;
        EXPECT_EQ(repeats, 1);
    }
}

// The last argument turns each road's name into the suffix, as in
// Protocols/EmulatorRoads.BeepAndShortStatus/V1Plain.
INSTANTIATE_TEST_SUITE_P(Protocols, EmulatorRoads,
                         ::testing::Values(Road{"V1", "", "v1"}, Road{"V2", "protocol=v2", "v2"},
                                           Road{"V1Plain", "plain_transfer=auto", "v1plain"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmulatorV1, HandshakeDiscardsAHeldAnswer) {
    test::Emulator emu;
    // Must be set before connecting, since the held answer has to be waiting when the handshake
    // sends its first ENQ.
    ASSERT_TRUE(emu.fault("pending_at_enq", R"("data": "FC0001")"));
    auto protocol = connectTo(emu, "");
    EXPECT_EQ(protocol->executeCommand(BeepCommand(kAdminPassword)).error, 0);
    int enq = 0;
    for (const auto& e : emu.journal())
        enq += e.kind == "enq" ? 1 : 0;
    EXPECT_EQ(enq, 2);  // the held answer, then NAK
}

TEST(EmulatorV2, LateAnswerIsDroppedAndTheRequestSentAgain) {
    test::Emulator emu;
    auto protocol = connectTo(emu, "protocol=v2&timeout=3000");
    // Set after connecting, so that the beep is the first command to meet it.
    ASSERT_TRUE(emu.fault("stale_id"));
    EXPECT_EQ(protocol->executeCommand(BeepCommand(kAdminPassword)).error, 0);
    // The request went out twice but ran once; the next beep then raises the count to exactly 2.
    EXPECT_EQ(emu.executedCount(0x13), 1);
    EXPECT_EQ(protocol->executeCommand(BeepCommand(kAdminPassword)).error, 0);
    EXPECT_EQ(emu.executedCount(0x13), 2);
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

TEST(EmulatorTls, BeepOverTls) {
    test::EmulatorOptions options;
    options.tls = true;
    test::Emulator emu(options);
    // Both protocols take turns on one emulator, each disconnecting before the next connects, so
    // the final count of 2 is one beep from each.
    for (const char* query : {"", "protocol=v2"}) {
        auto protocol = connectTo(emu, query);
        EXPECT_EQ(protocol->executeCommand(BeepCommand(kAdminPassword)).error, 0) << query;
        protocol->disconnect();
    }
    EXPECT_EQ(emu.executedCount(0x13), 2);
}

}  // namespace
}  // namespace tavrix
