// The device object against the emulator: construction from a URI without
// connecting, reconnecting on demand, roles and passwords, recovery from the
// day-state errors, the busy test, error texts and command batches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "device/device_tables.h"
#include "device_test_support.h"
#include "foundations/messages.h"
#include "link/printer_protocol.h"
#include "wire/exceptions.h"

namespace tavrix::test {
namespace {

// The fault specifications below name commands in decimal: 16 is 0x10, 19 is 0x13, 209 is 0xD1,
// 224 is 0xE0 and 65281 is 0xFF01. A changed constant needs the matching change in those JSON
// strings.
constexpr int kShortStatus = 0x10;
constexpr int kBeep = 0x13;
constexpr int kErrorDescription = 0x6B;
constexpr int kIbmStatus = 0xD1;
constexpr int kOpenSession = 0xE0;
constexpr int kFsStatus = 0xFF01;

// Turns a thrown Exception into its code; 0 means the call returned normally, so a test that
// expects a non-zero code also fails when nothing is thrown. Exceptions of other types pass
// through.
int codeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.code();
    }
    return 0;
}

// The journal spans the life of the emulator, so the count is cumulative: a first connection and
// one reconnection give 2 for "open".
int countEvents(const Emulator& emulator, const std::string& kind) {
    int n = 0;
    for (const auto& e : emulator.journal())
        if (e.kind == kind)
            ++n;
    return n;
}

TEST(ZelvanFiscalPrinter, CreateFromUrlDoesNotConnect) {
    Emulator emulator;
    auto device = ZelvanFiscalPrinter::createFromUrl(emulator.uri());
    EXPECT_FALSE(device->native()->protocol().isConnected());
    // Reconnecting has not been switched on, so native() leaves the link closed and the command
    // reports -1 as its result instead of throwing.
    EXPECT_EQ(device->native()->beep().error, -1);
    EXPECT_EQ(countEvents(emulator, "open"), 0);
    // The protocol context holds a plain pointer back to the device object; what happens to it
    // when the device goes away is tested further down.
    EXPECT_EQ(device->native()->protocol().protocolContext().device, device.get());

    // A URI that names no usable transport still gives a device object; its
    // link just never connects.
    auto unusable = ZelvanFiscalPrinter::createFromUrl("no such scheme");
    // With reconnecting on, native() has a reason to try the link, and the failure must still come
    // back as -1.
    unusable->setReconnectPort(true);
    EXPECT_EQ(unusable->native()->beep().error, -1);
}

TEST(ZelvanFiscalPrinter, ReconnectsAfterTheLinkDrops) {
    Emulator emulator;
    auto device = ZelvanFiscalPrinter::createFromUrl(emulator.uri());
    device->setReconnectPort(true);
    // Nothing has connected explicitly: the accessor opens the link here, which accounts for the
    // first of the two "open" events checked at the end.
    EXPECT_EQ(device->native()->beep().error, 0);
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "drop"})"));
    // The first command after the drop may find the link broken; the accessor
    // then connects again before the next one.
    int error = -1;
    // The error starts at -1 so that the loop is entered, and the loop stops at the first success.
    // Each pass calls native() again, because the reconnection happens in the accessor and not in
    // the command.
    for (int attempt = 0; attempt < 3 && error != 0; ++attempt)
        error = device->native()->beep().error;
    EXPECT_EQ(error, 0);
    // One open for the first beep and one after the drop; a higher count would mean that the
    // device reconnects more often than the link is lost.
    EXPECT_EQ(countEvents(emulator, "open"), 2);
}

TEST(ZelvanFiscalPrinter, NoReconnectWhenSwitchedOff) {
    Emulator emulator;
    auto device = ZelvanFiscalPrinter::createFromUrl(emulator.uri());
    // The bare accessor call is the step under test, since this is where a reconnection would take
    // place. setReconnectPort is not called, so the default setting is what counts.
    device->native();
    EXPECT_FALSE(device->native()->protocol().isConnected());
    EXPECT_EQ(countEvents(emulator, "open"), 0);
}

TEST(ZelvanFiscalPrinter, RoleFollowsThePasswords) {
    Emulator emulator;
    auto device = connectedDevice(emulator);
    EXPECT_EQ(device->userRole(), kRoleSysAdmin);
    // The role is derived from the password value: 30 leaves the system administrator role in
    // force, while 7 below moves the device to the operator role. The native printer's password
    // follows in both cases.
    device->setOperatorPassword(30);
    EXPECT_EQ(device->userRole(), kRoleSysAdmin);
    EXPECT_EQ(device->native()->password(), 30u);
    device->setOperatorPassword(7);
    EXPECT_EQ(device->userRole(), kRoleOperator);
    EXPECT_EQ(device->native()->password(), 7u);
    EXPECT_EQ(device->currentPassword(), 7);
    // Asking for the service centre role changes neither the role nor the password here; both stay
    // as password 7 left them.
    device->setUserRole(kRoleServiceCentre);
    EXPECT_EQ(device->userRole(), kRoleOperator);
    EXPECT_EQ(device->native()->password(), 7u);
    device->native()->beep();
    // Checks what was really sent, not just the value held in the object: two characters are
    // skipped and the next eight must be the hex form of password 7.
    EXPECT_EQ(emulator.requests(kBeep).back().data.substr(2, 8), passwordHex(7));
    EXPECT_EQ(device->operatorName(), "Operator 1");
    EXPECT_EQ(device->sysAdminName(), "SYSADMIN");
    // The current user's name follows the role, so it equals the operator's name and not the
    // administrator's.
    EXPECT_EQ(device->currentUserName(), "Operator 1");
}

TEST(ZelvanFiscalPrinter, TableBackedOperations) {
    Emulator emulator;
    auto device = connectedDevice(emulator);
    EXPECT_EQ(device->readTable8Value(), 1u);
    EXPECT_EQ(device->readTable5Text(1), "CASH");
    device->writeTable5Text(2, "CARD");
    EXPECT_EQ(device->readTable5Text(2), "CARD");
    EXPECT_EQ(device->readTable6Value(1), 2000u);
    // Row 3 takes a value and then a text, each read back through its own accessor.
    device->writeTable6Value(3, 700);
    EXPECT_EQ(device->readTable6Value(3), 700u);
    device->writeTable6Text(3, "VAT 7");
    EXPECT_EQ(device->readTable6Text(3), "VAT 7");
    device->setSysAdminName("ADMIN");
    EXPECT_EQ(device->sysAdminName(), "ADMIN");
}

TEST(ZelvanFiscalPrinter, RecoveryFromAnOverlongSession) {
    Emulator emulator;
    auto device = connectedDevice(emulator);
    // Session closed (mode 4): nothing to recover, no session opened.
    EXPECT_FALSE(device->recoverFromError(22));
    EXPECT_EQ(requestCount(emulator, kOpenSession), 0u);
    // A failing status: no session opened either.
    ASSERT_TRUE(emulator.fault("error", R"("error": 1, "codes": [16])"));
    // The injected error is used up by this one status request, so the next step gets a real
    // status again.
    EXPECT_FALSE(device->recoverFromError(22));
    EXPECT_EQ(requestCount(emulator, kOpenSession), 0u);
    // Open and over 24 hours: the session opening is refused by the device.
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "set", "session_open": true, "session_expired": true})"));
    EXPECT_FALSE(device->recoverFromError(22));
    // The request was sent and refused, so it counts although recovery failed. The count stays at
    // 1 below, which shows that error 5 sends no opening request.
    EXPECT_EQ(requestCount(emulator, kOpenSession), 1u);
    // Any other error is not recovered.
    EXPECT_FALSE(device->recoverFromError(5));
    EXPECT_EQ(requestCount(emulator, kOpenSession), 1u);
}

TEST(ZelvanFiscalPrinter, RecoveryOpensAClosedSession) {
    Emulator emulator(std::vector<std::string>{"--print-busy", "2"});
    auto device = connectedDevice(emulator);
    EXPECT_TRUE(device->recoverFromError(2));
    EXPECT_EQ(requestCount(emulator, kOpenSession), 1u);
    // For error 2 the decision rests on the storage status, asked once, and not on the short
    // status that error 22 uses.
    EXPECT_EQ(requestCount(emulator, kFsStatus), 1u);
    // The session is open now: nothing more to do.
    EXPECT_FALSE(device->recoverFromError(2));
    EXPECT_EQ(requestCount(emulator, kOpenSession), 1u);
    // A failing storage status: no session opened.
    ASSERT_TRUE(emulator.fault("error", R"("error": 1, "codes": [65281])"));
    EXPECT_FALSE(device->recoverFromError(2));
    // Still the one request from the first recovery.
    EXPECT_EQ(requestCount(emulator, kOpenSession), 1u);
}

TEST(ZelvanFiscalPrinter, RecoveryFailsWhenTheSessionDoesNotOpen) {
    Emulator emulator;
    auto device = connectedDevice(emulator);
    ASSERT_TRUE(emulator.fault("error", R"("error": 8, "codes": [224])"));
    EXPECT_FALSE(device->recoverFromError(2));
    EXPECT_EQ(requestCount(emulator, kOpenSession), 1u);
    // The short status is not asked at all: the opening failed with 8, so there is no printing to
    // wait for.
    EXPECT_EQ(requestCount(emulator, kShortStatus), 0u);
}

TEST(ZelvanFiscalPrinter, WaitWhilePrintingPollsTheStatus) {
    Emulator emulator(std::vector<std::string>{"--print-busy", "3"});
    auto device = connectedDevice(emulator);
    ASSERT_EQ(device->native()->openSession().error, 0);  // a print: busy for three commands
    // Taken after the session opening so that just the polls made by the wait itself are measured.
    const auto before = requestCount(emulator, kShortStatus);
    EXPECT_EQ(device->waitWhilePrinting(), 0);
    EXPECT_GE(requestCount(emulator, kShortStatus), before + 2);
    // A failing status ends the wait with its error.
    ASSERT_TRUE(emulator.fault("error", R"("error": 3, "codes": [16])"));
    // The wait returns the device's error as a number, whereas isPrinterBusy throws it as an
    // exception.
    EXPECT_EQ(device->waitWhilePrinting(), 3);
}

TEST(ZelvanFiscalPrinter, BusyTest) {
    {
        Emulator emulator;
        auto device = connectedDevice(emulator);
        EXPECT_FALSE(device->isPrinterBusy());
        EXPECT_EQ(requestCount(emulator, kIbmStatus), 1u);
        ASSERT_TRUE(emulator.fault("error", R"("error": 5, "codes": [209])"));
        EXPECT_EQ(codeOf([&] { device->isPrinterBusy(); }), 5);
    }
    {
        // A device that rejects 0xD1 as unsupported is not an error for the busy test: the call
        // must not throw and answers "not busy".
        Emulator emulator(std::vector<std::string>{"--profile", R"({"unsupported": [209]})"});
        auto device = connectedDevice(emulator);
        EXPECT_FALSE(device->isPrinterBusy());
    }
    {
        // With this profile 0xD1 is not sent at all, so the busy state has to come from another
        // command; the session opening prints and thereby makes the device busy.
        Emulator emulator(std::vector<std::string>{"--profile", "vortill", "--print-busy", "2"});
        auto device = connectedDevice(emulator);
        EXPECT_FALSE(device->isPrinterBusy());
        ASSERT_EQ(device->native()->openSession().error, 0);
        EXPECT_TRUE(device->isPrinterBusy());
        EXPECT_EQ(requestCount(emulator, kIbmStatus), 0u);
    }
}

TEST(ZelvanFiscalPrinter, ErrorTextsAreAskedOncePerCode) {
    Emulator emulator;
    auto device = connectedDevice(emulator);
    // Zero, negative codes and codes above one byte (256 + 80 is 336) get the built-in text
    // without a request, as the zero count below proves.
    EXPECT_EQ(device->errorDescription(0), describeResultCode(0, getMessageLanguage()));
    EXPECT_EQ(device->errorDescription(-9), describeResultCode(-9, getMessageLanguage()));
    EXPECT_EQ(device->errorDescription(256 + 80), describeResultCode(256 + 80, getMessageLanguage()));
    EXPECT_EQ(requestCount(emulator, kErrorDescription), 0u);
    const std::string text = device->errorDescription(80);
    EXPECT_FALSE(text.empty());
    // The second call must be served from the remembered text, which keeps the request count at 1.
    EXPECT_EQ(device->errorDescription(80), text);
    EXPECT_EQ(requestCount(emulator, kErrorDescription), 1u);
    // A device without the error-text capability: built-in texts once the
    // capabilities are known.
    Emulator old(std::vector<std::string>{"--profile", "legacy"});
    auto legacy = connectedDevice(old);
    // Called for its effect, with the result dropped: it makes the capabilities known before the
    // text is asked for.
    legacy->deviceProperties();
    EXPECT_EQ(legacy->errorDescription(80), describeResultCode(80, getMessageLanguage()));
    EXPECT_EQ(requestCount(old, kErrorDescription), 0u);
}

TEST(ZelvanFiscalPrinter, PlainTransferOnlyOnTheFirstProtocol) {
    Emulator emulator;
    auto v1 = connectedDevice(emulator);
    v1->switchPlainTransfer(true);
    EXPECT_EQ(v1->native()->beep().error, 0);
    v1->switchPlainTransfer(false);
    EXPECT_EQ(v1->native()->beep().error, 0);
    auto v2 = connectedDevice(emulator, "protocol=v2");
    // On the second protocol the switch is refused with an exception of code 51 instead of being
    // ignored.
    EXPECT_EQ(codeOf([&] { v2->switchPlainTransfer(true); }), 51);
}

TEST(ZelvanFiscalPrinter, KeptNativePrinterOutlivesTheDeviceObject) {
    Emulator emulator;
    std::shared_ptr<NativeFiscalPrinter> kept;
    {
        auto device = connectedDevice(emulator);
        kept = device->native();
        EXPECT_NE(kept->protocol().protocolContext().device, nullptr);
    }
    // The context's pointer must be cleared by the time the device is gone; otherwise the print
    // below would follow a dangling pointer through the kept printer.
    EXPECT_EQ(kept->protocol().protocolContext().device, nullptr);
    // Text commands read the device limits through the context: still safe.
    EXPECT_EQ(kept->printBasicLine(2, "after the device object").error, 0);
}

// A receipt item that asks the renderer for a few beeps.
class BeepItem : public receipt::item::Abstract {
public:
    explicit BeepItem(int count) : count_(count) {}
    // Defined after BeepRenderer, because the cast in it needs the complete type.
    void accept(receipt::IRenderer& renderer) override;
    int count_;
};

// Collects commands for the batch: an item's accept calls back into beeps, which adds one command
// per beep, so two items of two beeps give four commands. The password is read from the context
// when the command is created.
class BeepRenderer : public receipt::InContextRenderer {
public:
    using InContextRenderer::InContextRenderer;
    void render(barcodes::BasicBarcode&) override {}
    void beeps(int count) {
        for (int i = 0; i < count; ++i)
            addCommand(
                std::make_unique<BeepCommand>(static_cast<std::uint32_t>(context()->currentPassword())));
    }
};

void BeepItem::accept(receipt::IRenderer& renderer) {
    // The cast is unchecked, so a BeepItem may be given to a BeepRenderer and to no other
    // renderer.
    static_cast<BeepRenderer&>(renderer).beeps(count_);
}

TEST(ZelvanFiscalPrinter, BatchRunsUnderOneLock) {
    Emulator emulator;
    auto device = connectedDevice(emulator);
    BeepRenderer renderer(device.get());
    std::vector<std::shared_ptr<receipt::item::Abstract>> items = {std::make_shared<BeepItem>(2),
                                                                   std::make_shared<BeepItem>(2)};
    // Delaying four beeps by 150 ms each holds the batch open long enough for the other thread to
    // try to get in between.
    ASSERT_TRUE(emulator.fault("delay", R"("ms": 150, "count": 4, "codes": [19])"));
    // Fetched before the thread starts, so that the thread competes for the printer itself and
    // does not go through the device accessor.
    std::shared_ptr<NativeFiscalPrinter> printer = device->native();
    std::atomic<bool> started{false};
    std::thread other([&] {
        while (!started.load())
            std::this_thread::yield();
        // Waits until the first beep has reached the emulator, so the status request is made while
        // the batch is already running.
        while (emulator.requests(kBeep).empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        printer->readShortStatus();
    });
    started = true;
    device->runCommandBatch(items, renderer);
    other.join();
    std::vector<int> order;
    for (const auto& r : emulator.requests())
        if (r.code == kBeep || r.code == kShortStatus)
            order.push_back(r.code);
    // The status must come last. If the lock were released between commands, 0x10 could appear
    // among the beeps.
    EXPECT_EQ(order, (std::vector<int>{kBeep, kBeep, kBeep, kBeep, kShortStatus}));
}

TEST(ZelvanFiscalPrinter, BatchRecoversAndRepeatsTheCommand) {
    Emulator emulator;
    auto device = connectedDevice(emulator);
    BeepRenderer renderer(device.get());
    std::vector<std::shared_ptr<receipt::item::Abstract>> items = {std::make_shared<BeepItem>(2)};
    ASSERT_TRUE(emulator.fault("error", R"("error": 2, "codes": [19])"));
    device->runCommandBatch(items, renderer);
    EXPECT_EQ(requestCount(emulator, kOpenSession), 1u);
    // Three requests for two beeps: the first fails with error 2, is repeated once the session is
    // open, and the second follows. The emulator executed two of them, so no beep was lost or
    // doubled.
    EXPECT_EQ(requestCount(emulator, kBeep), 3u);
    EXPECT_EQ(emulator.executedCount(kBeep), 2);
}

TEST(ZelvanFiscalPrinter, BatchStopsAtAnUnrecoverableError) {
    Emulator emulator;
    auto device = connectedDevice(emulator);
    BeepRenderer renderer(device.get());
    std::vector<std::shared_ptr<receipt::item::Abstract>> items = {std::make_shared<BeepItem>(3)};
    ASSERT_TRUE(emulator.fault("error", R"("error": 5, "codes": [19])"));
    EXPECT_EQ(codeOf([&] { device->runCommandBatch(items, renderer); }), 5);
    // Error 5 has no recovery: the failed command is not repeated and the two beeps after it are
    // not sent.
    EXPECT_EQ(requestCount(emulator, kBeep), 1u);
}

}  // namespace
}  // namespace tavrix::test
