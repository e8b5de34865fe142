// Waiting for printing and resetting the device, end to end through the emulator.

#include <chrono>
#include <ctime>
#include <thread>

#include "test_ops_support.h"

namespace tavrix::test {
namespace {

class Waiting : public OpsTest {
protected:
    bool setDevice(const std::string& members) {
        return emulator.controlOk(R"({"cmd": "set", )" + members + "}");
    }
    std::ptrdiff_t count(int code) const {
        const auto codes = sentCodes();
        return std::count(codes.begin(), codes.end(), code);
    }
};

TEST_F(Waiting, IdleDeviceAsksWhetherThePrinterIsBusy) {
    ASSERT_EQ(ci.WaitForPrinting(), 0);
    EXPECT_EQ(sentCodes(), (std::vector<int>{0x10, 0xD1}));
}

TEST_F(Waiting, NoPaper) {
    for (const char* paper : {"passive_absent", "active_absent"}) {
        SCOPED_TRACE(paper);
        ASSERT_TRUE(setDevice(std::string(R"("paper": ")") + paper + "\""));
        EXPECT_EQ(ci.WaitForPrinting(), -34);
    }
}

TEST_F(Waiting, PaperReplacedResumesPrinting) {
    ASSERT_TRUE(setDevice(R"("paper": "after_absent")"));
    ASSERT_EQ(ci.WaitForPrinting(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sentCodes(), (std::vector<int>{0x10, 0xB0}));
    EXPECT_EQ(ci.Get_OperatorNumber(), 1);
}

TEST_F(Waiting, PrintingGoesOnUntilTheTimeLimit) {
    ASSERT_TRUE(setDevice(R"("submode_forced": 5)"));
    ci.Set_WaitForPrintingTimeout(0);
    EXPECT_EQ(ci.WaitForPrinting(), -50);
    EXPECT_EQ(sentCodes(), std::vector<int>{0x10});
    mark();
    ci.Set_WaitForPrintingTimeout(150);
    ci.Set_WaitForPrintingDelay(20);
    EXPECT_EQ(ci.WaitForPrinting(), -50);
    EXPECT_GE(count(0x10), 1);
}

TEST_F(Waiting, PrintingEnds) {
    ASSERT_TRUE(setDevice(R"("submode_forced": 4)"));
    ci.Set_WaitForPrintingDelay(10);
    // Another client ends the printing once the driver has polled twice. The
    // emulator records a request before it answers it, so the second poll may
    // already see the printing ended: the first one never does, and the driver
    // has to ask again.
    const std::size_t before = emulator.requests(0x10).size();
    std::thread finisher([this, before] {
        for (int i = 0; i < 1000 && emulator.requests(0x10).size() < before + 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        setDevice(R"("submode_forced": null)");
    });
    EXPECT_EQ(ci.WaitForPrinting(), 0);
    finisher.join();
    EXPECT_GE(count(0x10), 2);
}

TEST_F(Waiting, ALinkThatFailsEveryPollEndsWithItsCode) {
    ci.Set_ConnectionTimeout(200);
    ci.Set_WaitForPrintingDelay(20);
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "drop"})"));
    EXPECT_EQ(ci.WaitForPrinting(), -1);
}

TEST_F(Waiting, ResetECRActsOnTheModeAndStops) {
    // An open receipt is cancelled, then the open day needs nothing.
    ASSERT_EQ(impl.device->native()->sale(1000, 100, 1, 0, 0, 0, 0, "x").error, 0);
    impl.markedItemPending = true;
    mark();
    ASSERT_EQ(ci.ResetECR(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(count(0x88), 1);
    EXPECT_FALSE(impl.markedItemPending);
    EXPECT_TRUE(state().at("receipt").is_null());
    EXPECT_EQ(sentCodes().back(), 0xD1);

    // A data dump is broken off.
    ci.Set_DeviceCode(2);
    ASSERT_EQ(ci.DampRequest(), 0);
    mark();
    ASSERT_EQ(ci.ResetECR(), 0);
    EXPECT_EQ(count(0x03), 1);

    // A running test is stopped.
    ci.Set_RunningPeriod(1);
    ASSERT_EQ(ci.Test(), 0);
    mark();
    ASSERT_EQ(ci.ResetECR(), 0);
    EXPECT_EQ(count(0x2B), 1);

    // Nothing to do.
    mark();
    ASSERT_EQ(ci.ResetECR(), 0);
    EXPECT_EQ(sentCodes(), (std::vector<int>{0x10, 0xD1}));
}

// The receipt type sits in the mode's high nibble: a buy or a return receipt
// open is closed the same way as a sale receipt.
TEST_F(Waiting, ResetECRCancelsEveryTypeOfOpenReceipt) {
    struct Case {
        const char* what;
        int mode;
        BaseOperatorNumberResponse (NativeFiscalPrinter::*open)(std::uint64_t, std::uint64_t, std::uint8_t,
                                                                std::uint8_t, std::uint8_t, std::uint8_t,
                                                                std::uint8_t, const std::string&);
    };
    const Case cases[] = {
        {"sale", 0x08, &NativeFiscalPrinter::sale},
        {"buy", 0x18, &NativeFiscalPrinter::buy},
        {"sale return", 0x28, &NativeFiscalPrinter::returnSale},
        {"buy return", 0x38, &NativeFiscalPrinter::returnBuy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& native = *impl.device->native();
        ASSERT_EQ((native.*c.open)(1000, 100, 1, 0, 0, 0, 0, "x").error, 0);
        ASSERT_EQ(state().at("mode").as_int64(), c.mode);
        mark();
        ASSERT_EQ(ci.ResetECR(), 0) << ci.Get_ResultCodeDescription();
        EXPECT_EQ(count(0x88), 1);
        EXPECT_TRUE(state().at("receipt").is_null());
    }
}

TEST_F(Waiting, ResetECRConfirmsAWaitingDate) {
    ci.Set_Date(std::time(nullptr));
    ASSERT_EQ(ci.SetDate(), 0) << ci.Get_ResultCodeDescription();
    mark();
    ASSERT_EQ(ci.ResetECR(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(count(0x23), 1);
}

TEST_F(Waiting, ResetECRReportsADeviceError) {
    ASSERT_EQ(impl.device->native()->sale(1000, 100, 1, 0, 0, 0, 0, "x").error, 0);
    ASSERT_TRUE(emulator.fault("error", R"("error": 80, "count": -1, "codes": [136])"));
    EXPECT_EQ(ci.ResetECR(), 80);
}

class WaitingFamilyOne : public OpsTest {
protected:
    WaitingFamilyOne() : OpsTest({"--profile", "vortill"}) {}
};

TEST_F(WaitingFamilyOne, IdleDeviceReturnsAfterOnePoll) {
    ASSERT_EQ(ci.WaitForPrinting(), 0);
    EXPECT_EQ(sentCodes(), std::vector<int>{0x10});
}

}  // namespace
}  // namespace tavrix::test
