// The setters that act on the device object: connecting and disconnecting,
// the OFD sender switch, the device passwords and the reconnect switch, also
// in the use-default mode and when the device cannot be reached.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/log_capture.h"
#include "core/impl.h"
#include "device/fdo_sender_service.h"
#include "support/closed_port.h"
#include "support/emulator.h"
#include "tavrix/classic_interface.h"

namespace tavrix {
namespace {

using CI = classic_interface;
using Lines = std::vector<std::string>;

// Gives the tests both sides of a setter: the public property through ci, and through impl the
// stored value and the device object it has to reach.
struct DeviceSetters : ::testing::Test {
    CI ci{"device-setters-test"};
    CI::Impl& impl = *ci.impl();
    std::shared_ptr<testing::CaptureSink> log = testing::capture(impl.logger);
    Lines touched;

    // Recording starts only when a test asks for it, so notifications from its preparation are
    // left out; a second call empties the list and starts again.
    void watchTouched() {
        touched.clear();
        ci.setPropertyTouchedCallback([this](const std::string& n) { touched.push_back(n); });
    }
    Lines traceLines() { return testing::traceLines(log); }
    bool senderRunning() { return impl.device->fdoSender().state().running; }
};

struct DeviceSettersWithEmulator : DeviceSetters {
    test::Emulator emulator;
    // Only names the emulator's address; each test connects by itself. As a member of the derived
    // fixture the emulator is destroyed before ci, so ci may outlive its peer.
    void SetUp() override { ci.Set_ConnectionURI(emulator.uri("timeout=3000")); }
};

// ---- Connected ----------------------------------------------------------------------------------

TEST_F(DeviceSettersWithEmulator, ConnectsOnceAndDisconnects) {
    ci.Set_Connected(true);
    EXPECT_TRUE(ci.Get_Connected());
    EXPECT_TRUE(impl.device->linkConnected());
    EXPECT_EQ(ci.Get_ResultCode(), 0);
    // Connecting runs command 0xFC at least once, so an unchanged count after the second
    // assignment proves that no new connect took place. The Beep then shows that the link still
    // works.
    const int identityReads = emulator.executedCount(0xFC);
    EXPECT_GE(identityReads, 1);
    // Already connected: no second connect.
    ci.Set_Connected(true);
    EXPECT_EQ(emulator.executedCount(0xFC), identityReads);
    EXPECT_EQ(ci.Beep(), 0);

    // Drops the lines of the connect, so the disconnect's own call line is the first one.
    log->clear();
    ci.Set_Connected(false);
    EXPECT_FALSE(ci.Get_Connected());
    EXPECT_FALSE(impl.device->linkConnected());
    EXPECT_EQ(ci.Get_ResultCode(), 0);
    const Lines lines = traceLines();
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines[0], "Set_Connected(`false`)");
    EXPECT_EQ(lines[1], "Set_Connected() ok");
}

TEST_F(DeviceSetters, DisconnectedStaysDisconnectedQuietly) {
    watchTouched();
    ci.Set_Connected(false);
    EXPECT_TRUE(touched.empty());
    EXPECT_EQ(traceLines(), (Lines{"Set_Connected(`false`)", "Set_Connected() ok"}));
}

// Checks that the setter decides by the stored value and the link, not by what the getter shows:
// Get_Connected reads false here, and a comparison with that would skip the disconnect and leave
// the link up.
TEST_F(DeviceSettersWithEmulator, UseDefaultModeStillDisconnects) {
    impl.useDefaultPropertyIfNotSetByUser = true;
    ci.Set_ConnectionURI(emulator.uri("timeout=3000"));
    ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
    // The call has ended: Connected reads its default although the link is up.
    EXPECT_FALSE(ci.Get_Connected());
    EXPECT_TRUE(impl.Connected.value());
    ASSERT_TRUE(impl.device->linkConnected());
    ci.Set_Connected(false);
    EXPECT_FALSE(impl.device->linkConnected());
    EXPECT_FALSE(impl.Connected.value());
    // Even with the stored value false, an up link is taken down.
    impl.useDefaultPropertyIfNotSetByUser = false;
    ci.Set_Connected(true);
    ASSERT_TRUE(impl.device->linkConnected());
    // Puts the stored value out of step with the link on purpose, to show that the link alone is
    // enough reason to disconnect.
    impl.Connected.set(false);
    ci.Set_Connected(false);
    EXPECT_FALSE(impl.device->linkConnected());
}

TEST_F(DeviceSetters, UnreachableDeviceEndsInResultCode) {
    const test::ClosedLoopbackPort closed;
    ASSERT_NE(closed.port(), 0);
    ci.Set_ConnectionURI(closed.uri("timeout=500"));
    log->clear();
    // A failed connect does not throw to the host: Connected stays false, and the reason is found
    // in ResultCode and its description.
    EXPECT_NO_THROW(ci.Set_Connected(true));
    EXPECT_FALSE(ci.Get_Connected());
    EXPECT_NE(ci.Get_ResultCode(), 0);
    EXPECT_FALSE(ci.Get_ResultCodeDescription().empty());
    const Lines lines = traceLines();
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines[0], "Set_Connected(`true`)");
    EXPECT_EQ(lines[1], "Set_Connected() fail");
    // A plain setter afterwards leaves the failure's code.
    const int code = ci.Get_ResultCode();
    ci.Set_AccType(1);
    EXPECT_EQ(ci.Get_ResultCode(), code);
}

// ---- AutoEoD ----------------------------------------------------------------------------------------

TEST_F(DeviceSetters, AutoEoDStartsAndStopsTheSender) {
    watchTouched();
    ci.Set_AutoEoD(true);
    // The sender starts without any connection to a device.
    EXPECT_TRUE(senderRunning());
    EXPECT_EQ(std::count(touched.begin(), touched.end(), "AutoEoD"), 1);
    touched.clear();
    ci.Set_AutoEoD(true);
    EXPECT_TRUE(touched.empty());
    // Stops through the second name, and the single notification still names AutoEoD.
    ci.Set_AutoOFDExchange(false);
    EXPECT_FALSE(senderRunning());
    EXPECT_FALSE(ci.Get_AutoEoD());
    EXPECT_EQ(touched, Lines{"AutoEoD"});
    touched.clear();
    ci.Set_AutoEoD(false);
    EXPECT_TRUE(touched.empty());
}

TEST_F(DeviceSetters, UseDefaultModeStillStopsTheSender) {
    impl.useDefaultPropertyIfNotSetByUser = true;
    ci.Set_AutoEoD(true);
    ASSERT_TRUE(senderRunning());
    (void)ci.AboutBox();  // ends a call: AutoEoD reads its default
    EXPECT_FALSE(ci.Get_AutoEoD());
    // Watching begins only now, so the notification from starting the sender is not counted. The
    // getter already reads false while the stored value is true, and the setter has to go by the
    // stored one, or the sender would keep running.
    watchTouched();
    ci.Set_AutoEoD(false);
    EXPECT_FALSE(senderRunning());
    EXPECT_FALSE(impl.AutoEoD.value());
    EXPECT_EQ(touched, Lines{"AutoEoD"});
}

// ---- Passwords and the reconnect switch --------------------------------------------------------------

TEST_F(DeviceSetters, PasswordsReachTheDeviceObjectEveryTime) {
    // Ties each public setter to the device object's getter and setter for the same password, so
    // one loop can change the device's copy without the property knowing.
    struct Case {
        const char* name;
        void (CI::*set)(unsigned int);
        int (DeviceContext::*held)() const noexcept;
        void (DeviceContext::*overwrite)(int);
    };
    const std::vector<Case> cases = {
        {"Password", &CI::Set_Password, &DeviceContext::operatorPassword,
         &DeviceContext::setOperatorPassword},
        {"SysAdminPassword", &CI::Set_SysAdminPassword, &DeviceContext::sysAdminPassword,
         &DeviceContext::setSysAdminPassword},
        {"SCPassword", &CI::Set_SCPassword, &DeviceContext::scPassword, &DeviceContext::setSCPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        watchTouched();
        (ci.*c.set)(17);
        EXPECT_EQ(((*impl.device).*c.held)(), 17);
        ((*impl.device).*c.overwrite)(99);
        // The property holds 17 already; the device object gets it again.
        (ci.*c.set)(17);
        EXPECT_EQ(((*impl.device).*c.held)(), 17);
        // Two notifications, one per assignment, although the second brought no new value.
        EXPECT_EQ(touched, (Lines{c.name, c.name}));
    }
}

TEST_F(DeviceSetters, ReconnectSwitchReachesTheDeviceObjectEveryTime) {
    ci.Set_ReconnectPort(true);
    EXPECT_TRUE(impl.device->reconnectPort());
    // Makes the device object differ from the property, which still holds true; a setter that
    // skipped equal values would leave it at false.
    impl.device->setReconnectPort(false);
    ci.Set_ReconnectPort(true);
    EXPECT_TRUE(impl.device->reconnectPort());
    ci.Set_ReconnectPort(false);
    EXPECT_FALSE(impl.device->reconnectPort());
}

TEST_F(DeviceSettersWithEmulator, OperatorPasswordGoesOutWithTheNextCommand) {
    ci.Set_Connected(true);
    ASSERT_TRUE(ci.Get_Connected()) << ci.Get_ResultCodeDescription();
    // Set after connecting, so the new password has to take effect on a link already up, without a
    // reconnect.
    ci.Set_Password(14);
    ASSERT_EQ(ci.Beep(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_OperatorNumber(), 14);
    // The disconnected object starts over with the built-in passwords.
    ci.Set_Connected(false);
    EXPECT_EQ(impl.device->operatorPassword(), kDefaultOperatorPassword);
}

}  // namespace
}  // namespace tavrix
