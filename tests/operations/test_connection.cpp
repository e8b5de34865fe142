// Connecting, beeping and reading the status end to end through the device
// emulator over TCP, in both link protocols.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/log_capture.h"
#include "core/impl.h"
#include "support/closed_port.h"
#include "support/emulator.h"
#include "support/param_names.h"
#include "tavrix/classic_interface.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

class EndToEnd : public ::testing::TestWithParam<const char*> {
protected:
    // The test parameter is the protocol name and goes straight into the address.
    std::string uri() const { return emulator.uri(std::string("timeout=3000&protocol=") + GetParam()); }

    // Members are built in this order and destroyed in reverse. The emulator comes first so that
    // it outlives the driver talking to it, and the log comes last because it attaches to the
    // logger inside impl.
    test::Emulator emulator;
    classic_interface ci{"e2e"};
    classic_interface::Impl& impl = *ci.impl();
    std::shared_ptr<testing::CaptureSink> log = testing::capture(impl.logger);
};

TEST_P(EndToEnd, ConnectBeepStatusDisconnect) {
    ci.Set_ConnectionURI(uri());
    ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_TRUE(ci.Get_Connected());
    // Success has a text as well, taken from the same catalogue as the errors under code 0.
    EXPECT_EQ(ci.Get_ResultCodeDescription(), BadCommandResultException(0).what());
    // Connect read the device's identity and logged it.
    EXPECT_EQ(ci.Get_UDescription(), "Tavrix emulated register");
    EXPECT_EQ(ci.Get_UMajorProtocolVersion(), 1);
    EXPECT_EQ(ci.Get_UMinorProtocolVersion(), 14);
    EXPECT_TRUE(ci.Get_CapGetShortECRStatus());
    const auto lines = log->lines();
    // Gives the index of the first line that starts with the prefix, or the number of lines when
    // there is none. A missing line thus sorts behind all others.
    auto find = [&](const std::string& prefix) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
               lines.begin();
    };
    // The three comparisons form a chain. Each proves the order of two lines, and the last one,
    // against the line count, proves that the final line exists and with it the earlier ones. The
    // prefix is spelled as the log writes it.
    EXPECT_LT(find("info|model: "), find("info|desciption: Tavrix emulated register"));
    EXPECT_LT(find("info|desciption: "), find("info|fw_date: 2024-03-15"));
    EXPECT_LT(find("info|fw_date: "), static_cast<long>(lines.size()));

    EXPECT_EQ(ci.Beep(), 0);
    // 0x13 is the beep command, the same code the faults below give as 19.
    EXPECT_EQ(emulator.executedCount(0x13), 1);
    EXPECT_EQ(ci.Get_OperatorNumber(), 1);

    // A closed session makes the mode read 4 in the status, and opening it further down makes it
    // 2.
    ASSERT_TRUE(
        emulator.controlOk(R"({"cmd": "set", "clock": "2026-05-04 10:11:12", "session_open": false})"));
    ASSERT_EQ(ci.GetECRStatus(), 0);
    EXPECT_EQ(ci.Get_SerialNumber(), "17000123");
    EXPECT_EQ(ci.Get_INN(), "7700000000");
    EXPECT_EQ(ci.Get_ECRSoftVersion(), "A.2");
    EXPECT_EQ(ci.Get_ECRBuild(), 1234);
    EXPECT_EQ(ci.Get_FMSoftVersion(), "A.1");
    EXPECT_EQ(ci.Get_ECRMode(), 4);
    // Only hours and minutes are compared, so the seconds between setting the clock and reading it
    // do not matter.
    EXPECT_EQ(ci.Get_TimeStr().substr(0, 5), "10:11");
    EXPECT_EQ(ci.Get_Date(), ci.Get_Time());

    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "set", "session_open": true})"));
    ASSERT_EQ(ci.GetShortECRStatus(), 0);
    EXPECT_EQ(ci.Get_ECRMode(), 2);

    // The serial number from the fiscal-storage settings table.
    ASSERT_EQ(ci.ReadSerialNumber(), 0) << ci.Get_ResultCodeDescription();
    // This replaces the number that the status request stored earlier in the same property.
    EXPECT_EQ(ci.Get_SerialNumber(), "9999078900001234");

    EXPECT_EQ(ci.Disconnect(), 0);
    EXPECT_FALSE(ci.Get_Connected());
}

TEST_P(EndToEnd, DeviceErrorReachesTheHostWithBothTexts) {
    ci.Set_ConnectionURI(uri());
    ASSERT_EQ(ci.Connect(), 0);
    // Without a count the fault strikes once, which is why the last beep of this test succeeds
    // again.
    ASSERT_TRUE(emulator.fault("error", R"("error": 51, "codes": [19])"));
    // Counted before the call so that only the text request caused by this beep is measured.
    const int before = emulator.executedCount(0x6B);
    EXPECT_EQ(ci.Beep(), 51);
    EXPECT_EQ(ci.Get_ResultCode(), 51);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), BadCommandResultException(51).what());
    EXPECT_EQ(emulator.executedCount(0x6B), before + 1);
    EXPECT_FALSE(ci.Get_ErrorDescription().empty());
    EXPECT_TRUE(impl.detailedErrorReadInCall);
    // The quiet scope writes no exit line; the handler logs the failure, the
    // catalogue text and the device's own text.
    const auto lines = log->lines();
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    const auto fail = at("debug|Beep() fail");
    // When the line is missing the index equals the line count. The test must stop here, before
    // the two lines that follow are read by index.
    ASSERT_LT(fail, static_cast<long>(lines.size()));
    EXPECT_EQ(lines[fail + 1], std::string("error|") + BadCommandResultException(51).what());
    EXPECT_EQ(lines[fail + 2], "error|" + ci.Get_ErrorDescription());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "trace|Beep() ok"), 0);
    // An error answered by the device is not a link failure, so the connection stays up.
    EXPECT_TRUE(ci.Get_Connected());
    EXPECT_EQ(ci.Beep(), 0);
}

TEST_P(EndToEnd, LinkFailureIsReportedAndConnectedFollows) {
    ci.Set_ConnectionURI(uri());
    ASSERT_EQ(ci.Connect(), 0);
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "drop"})"));
    const int result = ci.Beep();
    // A lost link gives the driver's own -1 instead of a positive device code, and the connected
    // state drops with it.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ci.Get_ResultCode(), result);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), BadCommandResultException(result).what());
    EXPECT_FALSE(ci.Get_Connected());
}

TEST_P(EndToEnd, DisconnectDoesNotDialADownLinkAgain) {
    ci.Set_ConnectionURI(uri());
    ASSERT_EQ(ci.Connect(), 0);
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "drop"})"));
    ASSERT_EQ(ci.Beep(), -1);
    // Set only after the failed beep, so that the beep could not reconnect. From here on, any
    // request sent by Disconnect would have reason to dial again.
    ci.Set_ReconnectPort(true);
    EXPECT_EQ(ci.Disconnect(), 0);
    EXPECT_FALSE(ci.Get_Connected());
    const auto journal = emulator.journal();
    // The emulator numbers its connections from 1, so a higher number in the journal would be a
    // second dial.
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(), [](const auto& e) { return e.conn > 1; }), 0);
}

TEST_P(EndToEnd, SecondConnectReplacesTheDeviceObject) {
    ci.Set_ConnectionURI(uri());
    ASSERT_EQ(ci.Connect(), 0);
    ASSERT_EQ(ci.Connect(), 0);
    // The first object's link is released: only the second connection stays
    // (the emulator notices the close shortly after).
    std::string open;
    // Polls for up to 100 * 20 ms, about two seconds, and stops as soon as connection 2 is the
    // only one left.
    for (int i = 0; i < 100; ++i) {
        open = emulator.control(R"({"cmd": "connections"})");
        if (open.find("[2]") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Checked again after the loop, because running out of tries also ends it. The last answer is
    // shown on failure.
    EXPECT_NE(open.find("\"connections\": [2]"), std::string::npos) << open;
    EXPECT_EQ(ci.Beep(), 0);
}

// Each test of the fixture runs once per protocol.
INSTANTIATE_TEST_SUITE_P(Protocols, EndToEnd, ::testing::Values("v1", "v2"), test::TextParamName());

// The device's text of an error is read while the device knows command 0x6B.
TEST(ErrorText, DeviceWithoutTheTextCommandIsNotAskedAgain) {
    // 107 is 0x6B, the command that reads the error text.
    test::Emulator emulator(std::vector<std::string>{"--profile", R"({"unsupported": [107]})"});
    classic_interface ci("e2e-no6b");
    ci.Set_ConnectionURI(emulator.uri("timeout=3000"));
    ASSERT_EQ(ci.Connect(), 0);
    EXPECT_TRUE(ci.impl()->autoReadDetailedErrorDescription);  // the capability bit is set
    // The count of -1 keeps the fault alive for both beeps.
    ASSERT_TRUE(emulator.fault("error", R"("error": 51, "codes": [19], "count": -1)"));
    EXPECT_EQ(ci.Beep(), 51);
    EXPECT_EQ(ci.Get_ErrorDescription(), "");
    // The capability bit promises the command, so the driver has to try once to learn that the
    // device lacks it.
    EXPECT_EQ(emulator.requests(0x6B).size(), 1U);
    EXPECT_EQ(ci.Beep(), 51);
    // Still one request after the second error: the refusal was remembered. The beep's own code 51
    // comes back both times and is not replaced by the failed text request.
    EXPECT_EQ(emulator.requests(0x6B).size(), 1U);
}

TEST(ErrorText, CapabilityWithoutTheTextCommandSwitchesTheReadingOff) {
    // The default capability flags without bit 36.
    test::Emulator emulator(
        std::vector<std::string>{"--profile", R"({"params": {"flags": 118884816429146}})"});
    classic_interface ci("e2e-nobit36");
    ci.Set_ConnectionURI(emulator.uri("timeout=3000"));
    ASSERT_EQ(ci.Connect(), 0);
    EXPECT_FALSE(ci.impl()->autoReadDetailedErrorDescription);
    ASSERT_TRUE(emulator.fault("error", R"("error": 51, "codes": [19])"));
    EXPECT_EQ(ci.Beep(), 51);
    // With the bit clear the text is not asked for even once.
    EXPECT_TRUE(emulator.requests(0x6B).empty());
}

TEST(Connection, IdentityReadFailureKeepsTheLink) {
    test::Emulator emulator(std::vector<std::string>{"--profile", "legacy"});
    classic_interface ci("e2e-legacy");
    ci.Set_ConnectionURI(emulator.uri("timeout=3000"));
    // Connect returns the device's error 55 from reading the identity. The link itself is up, so a
    // caller must not take a positive result as not connected.
    EXPECT_EQ(ci.Connect(), 55);
    EXPECT_TRUE(ci.Get_Connected());
    EXPECT_EQ(ci.Beep(), 0);
}

TEST(Connection, NothingListening) {
    const test::ClosedLoopbackPort closed;
    // Port 0 would mean that no port was obtained, and the test would prove nothing.
    ASSERT_NE(closed.port(), 0);
    classic_interface ci("e2e-closed");
    ci.Set_ConnectionURI(closed.uri("timeout=500"));
    EXPECT_EQ(ci.Connect(), -1);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), BadCommandResultException(-1).what());
    EXPECT_FALSE(ci.Get_Connected());
}

TEST(Connection, UriWithoutATransport) {
    // An unknown scheme gives the stub transport, which never connects.
    classic_interface ci("e2e-bad");
    ci.Set_ConnectionURI("nothing://here");
    EXPECT_EQ(ci.Connect(), -1);
    EXPECT_FALSE(ci.Get_Connected());
}

TEST(Connection, DisconnectWithoutConnect) {
    classic_interface ci("e2e-idle");
    // Disconnecting what was never connected is a success.
    EXPECT_EQ(ci.Disconnect(), 0);
    EXPECT_FALSE(ci.Get_Connected());
}

TEST(Connection, ConnectedSetterConnectsAndDisconnects) {
    test::Emulator emulator;
    classic_interface ci("e2e-setter");
    ci.Set_ConnectionURI(emulator.uri("timeout=3000"));
    // The setter returns nothing, so the outcome can only be read back from the connected state
    // and the result code.
    ci.Set_Connected(true);
    EXPECT_TRUE(ci.Get_Connected());
    ci.Set_Connected(false);
    EXPECT_FALSE(ci.Get_Connected());
    const test::ClosedLoopbackPort closed;
    // The new address takes effect with the next connect, since the old link is already closed.
    ci.Set_ConnectionURI(closed.uri("timeout=300"));
    ci.Set_Connected(true);  // the failure answers through ResultCode
    EXPECT_FALSE(ci.Get_Connected());
    EXPECT_EQ(ci.Get_ResultCode(), -1);
}

}  // namespace
}  // namespace tavrix
