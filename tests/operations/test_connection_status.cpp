// The stores of the status operations: conversions and order of assignment.

#include <gtest/gtest.h>

#include <algorithm>

#include "commands/classic/status_commands.h"
#include "core/impl.h"
#include "operations/status_store.h"

namespace tavrix {
namespace {

// Each test fills a reply structure by hand, passes it to a store function and reads the result
// through the getters, so no device or connection takes part. impl refers into ci, so ci has to be
// declared first.
struct StatusStores : ::testing::Test {
    classic_interface ci{"status-test"};
    classic_interface::Impl& impl = *ci.impl();
};

TEST_F(StatusStores, ShortStatus) {
    ReadShortStatusCommandFields a;
    a.error = 0;
    a.operatorNumber = 30;
    a.flags = 0x3000;
    // The low four bits are the mode and the high four its status: 0x24 gives mode 4 and status 2,
    // and the status reaches both ECRMode8Status and ECRModeStatus.
    a.mode = 0x24;
    a.submode = 3;
    a.operationCount = 0x1234;
    a.batteryVoltage = 200.0f * 5.0f / 255.0f;
    a.supplyVoltage = 216.0f * 24.0f / 216.0f;
    a.fmResultCode = 7;
    a.eklzResultCode = 9;
    std::vector<std::string> changed;
    ci.setPropertyChangedCallback([&](const std::string& n) { changed.push_back(n); });
    storeShortStatus(impl, a);
    EXPECT_EQ(ci.Get_OperatorNumber(), 30);
    EXPECT_EQ(ci.Get_ECRFlags(), 0x3000);
    EXPECT_EQ(ci.Get_ECRMode(), 4);
    EXPECT_EQ(ci.Get_ECRMode8Status(), 2);
    EXPECT_EQ(ci.Get_ECRModeStatus(), 2);
    EXPECT_EQ(ci.Get_ECRAdvancedMode(), 3);
    EXPECT_EQ(ci.Get_QuantityOfOperations(), 0x1234);
    // The voltage is computed in float and then widened, so the expected digits are those of the
    // float; the same sum done in double would give 3.92156862... and fail this exact comparison.
    EXPECT_EQ(ci.Get_BatteryVoltage(), 3.9215686321258545);
    EXPECT_EQ(ci.Get_PowerSourceVoltage(), 24.0);
    EXPECT_EQ(ci.Get_FMResultCode(), 7);
    EXPECT_EQ(ci.Get_EKLZResultCode(), 9);
    // Flag word 0x3000: both sensor-failure bits and the presenter pair.
    EXPECT_TRUE(ci.Get_IsPrinterRightSensorFailure());
    EXPECT_TRUE(ci.Get_PresenterIn());
    EXPECT_TRUE(ci.Get_IsPrinterLeftSensorFailure());
    EXPECT_TRUE(ci.Get_PresenterOut());
    EXPECT_FALSE(ci.Get_ReceiptRibbonIsPresent());
    EXPECT_FALSE(ci.Get_QuantityPointPosition());
    // Operator and flags are stored before the mode.
    auto at = [&](const char* n) { return std::find(changed.begin(), changed.end(), n) - changed.begin(); };
    // at() returns the size of the list for a name that was not notified, so these checks also
    // fail when OperatorNumber or PresenterOut is missing.
    EXPECT_LT(at("OperatorNumber"), at("ECRMode"));
    EXPECT_LT(at("PresenterOut"), at("ECRMode"));
}

// Sets one bit at a time and compares only the first name notified, because a bit can drive more
// than one property: the two bits of 0x3000 above switch four flags.
TEST_F(StatusStores, EveryFlagBit) {
    const char* names[] = {"JournalRibbonIsPresent",
                           "ReceiptRibbonIsPresent",
                           "SlipDocumentIsMoving",
                           "SlipDocumentIsPresent",
                           "PointPosition",
                           "EKLZIsPresent",
                           "JournalRibbonOpticalSensor",
                           "ReceiptRibbonOpticalSensor",
                           "JournalRibbonLever",
                           "ReceiptRibbonLever",
                           "LidPositionSensor",
                           "IsDrawerOpen",
                           "IsPrinterRightSensorFailure",
                           "IsPrinterLeftSensorFailure",
                           "IsEKLZOverflow",
                           "QuantityPointPosition"};
    for (int bit = 0; bit < 16; ++bit) {
        std::vector<std::string> changed;
        ci.setPropertyChangedCallback([&](const std::string& n) { changed.push_back(n); });
        impl.storeECRFlags(static_cast<std::uint16_t>(1U << bit));
        // Clears the word so that the next round starts with no bit set; otherwise the old bit's
        // change could be notified ahead of the new one's.
        impl.storeECRFlags(0);
        // The callback refers to changed, which is destroyed at the end of this round, so it is
        // removed first.
        ci.setPropertyChangedCallback({});
        ASSERT_FALSE(changed.empty());
        EXPECT_EQ(changed.front(), names[bit]) << bit;
    }
}

TEST_F(StatusStores, LongStatus) {
    ReadLongStatusCommandFields a;
    a.error = 0;
    a.operatorNumber = 1;
    a.ecrSoftVersion = "C.1";
    a.ecrBuild = 42;
    a.ecrSoftDate = {15, 6, 24};
    a.mode = 0x18;
    a.portNumber = 2;
    a.fmFlags = 0x41;
    a.date = {21, 12, 26};
    a.time = {9, 5, 3};
    a.serialNumber = 0x123456789ABCULL;
    a.sessionNumber = 17;
    // All 48 bits set mean that no INN is given, and the getter then returns a text instead of
    // digits.
    a.inn = 0xFFFFFFFFFFFFULL;
    storeLongStatus(impl, a);
    EXPECT_EQ(ci.Get_ECRSoftVersion(), "C.1");
    EXPECT_EQ(ci.Get_ECRBuild(), 42);
    EXPECT_EQ(ci.Get_ECRMode(), 8);
    EXPECT_EQ(ci.Get_ECRModeStatus(), 1);
    // 0x18 splits into mode 8 and status 1; joined again, 8 + 16 * 1 = 24 is the constant's value.
    EXPECT_EQ(ci.Get_ECRMode() + 16 * ci.Get_ECRModeStatus(), classic_interface::PM_OpenedDocumentBuy);
    EXPECT_EQ(ci.Get_PortNumber(), 2);
    EXPECT_TRUE(ci.Get_FM1IsPresent());
    EXPECT_FALSE(ci.Get_FM2IsPresent());
    EXPECT_TRUE(ci.Get_IsFMSessionOpen());
    EXPECT_EQ(ci.Get_TimeStr(), "09:05:03");
    EXPECT_EQ(ci.Get_Time(), ci.Get_Date());
    std::tm tm{};
    const std::time_t t = ci.Get_Time();
    localtime_r(&t, &tm);
    // std::tm counts years from 1900 and months from 0, so year 26 of the reply reads as 126 and
    // December as 11.
    EXPECT_EQ(tm.tm_year, 126);
    EXPECT_EQ(tm.tm_mon, 11);
    EXPECT_EQ(tm.tm_mday, 21);
    EXPECT_EQ(tm.tm_hour, 9);
    EXPECT_EQ(ci.Get_SerialNumber(), "20015998343868");
    EXPECT_EQ(ci.Get_SessionNumber(), 17);
    EXPECT_EQ(ci.Get_INN(), "не указан");
    // Zero is printed as a number, unlike all ones. A serial number with 32 bits set is an
    // ordinary number too.
    a.inn = 0;
    a.serialNumber = 0xFFFFFFFFULL;
    storeLongStatus(impl, a);
    EXPECT_EQ(ci.Get_INN(), "0");
    EXPECT_EQ(ci.Get_SerialNumber(), "4294967295");
}

TEST_F(StatusStores, DeviceMetrics) {
    struct Case {
        std::uint8_t major, minor;
        bool cap;
    };
    // The major number decides first: 2.0 has a smaller minor number than 1.2 but must still
    // report the capability.
    for (const Case c : {Case{1, 1, false}, Case{1, 2, true}, Case{2, 0, true}}) {
        GetDeviceModelCommandFields a;
        a.error = 0;
        a.majorProtocolVersion = c.major;
        a.minorProtocolVersion = c.minor;
        a.model = 19;
        a.description = "TAVRIX-01F";
        storeDeviceMetrics(impl, a);
        EXPECT_EQ(ci.Get_CapGetShortECRStatus(), c.cap);
    }
    EXPECT_EQ(ci.Get_UModel(), 19);
    EXPECT_EQ(ci.Get_UDescription(), "TAVRIX-01F");
}

}  // namespace
}  // namespace tavrix
