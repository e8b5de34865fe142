// The numbered driver functions: switches of the driver object, of the link
// and of the device.

#include "test_ops_support.h"

namespace tavrix::test {
namespace {

class DriverFunctions : public OpsTest {
protected:
    // Number and value go in before the call, since SetDeviceFunction takes its input from these
    // two properties. The driver's result code comes back, 0 on success.
    int set(int function, int value) {
        ci.Set_DeviceFunctionNumber(function);
        ci.Set_ValueOfFunctionInteger(value);
        return ci.SetDeviceFunction();
    }
    // The value property is preloaded with -100, so a call that reports success without storing a
    // value shows up. A failure is folded into the same integer: result -12 gives 988.
    int get(int function) {
        ci.Set_DeviceFunctionNumber(function);
        ci.Set_ValueOfFunctionInteger(-100);
        const int result = ci.GetDeviceFunction();
        return result == 0 ? ci.Get_ValueOfFunctionInteger() : 1000 + result;
    }
    // Asks the emulator over its control channel, so the stored cell is checked independently of
    // what the driver reports.
    std::int64_t skipPrintingCell() const {
        return controlJson(R"({"cmd": "table", "table": 17, "row": 1, "field": 7})")
            .at("value")
            .to_number<std::int64_t>();
    }
};

TEST_F(DriverFunctions, SkipAllPrintingLivesInTheSettingsTable) {
    ASSERT_EQ(set(0, 5), 0) << ci.Get_ResultCodeDescription();
    // The input 5 ends up as 2 in the table and reads back as 1, so the three numbers differ on
    // purpose.
    EXPECT_EQ(skipPrintingCell(), 2);
    EXPECT_EQ(get(0), 1);
    ASSERT_EQ(set(0, 0), 0);
    EXPECT_EQ(skipPrintingCell(), 0);
    EXPECT_EQ(get(0), 0);
}

TEST_F(DriverFunctions, DriverObjectSwitches) {
    // Function 2 keeps the number as given, while function 5 reduces it to a flag: 3 goes in and 1
    // comes back.
    ASSERT_EQ(set(2, 7), 0);
    EXPECT_EQ(impl.dataPresentation, 7);
    EXPECT_EQ(get(2), 7);
    ASSERT_EQ(set(5, 3), 0);
    EXPECT_TRUE(impl.skipRequisitePrint);
    EXPECT_EQ(get(5), 1);
    ASSERT_EQ(set(1, 0), 0);
    EXPECT_FALSE(impl.autoReadDetailedErrorDescription);
    EXPECT_EQ(get(1), 0);
    // The device has the error-text command.
    ASSERT_EQ(set(1, 1), 0);
    EXPECT_EQ(get(1), 1);
    ASSERT_EQ(set(6, 1), 0);
    EXPECT_TRUE(impl.useDefaultPropertyIfNotSetByUser);
    ASSERT_EQ(set(6, 0), 0);
    EXPECT_FALSE(impl.useDefaultPropertyIfNotSetByUser);
    EXPECT_EQ(get(6), 0);
}

TEST_F(DriverFunctions, PlainTransferOnTheFirstProtocol) {
    EXPECT_EQ(get(3), 0);
    mark();
    ASSERT_EQ(set(3, 1), 0) << ci.Get_ResultCodeDescription();
    // Only the first request after mark() is pinned; whatever follows it is left open.
    EXPECT_EQ(sent().front(), "FE0500000000");
    EXPECT_EQ(get(3), 1);
    // A further command has to succeed while the switch is on, which shows that both ends still
    // understand each other.
    EXPECT_EQ(ci.Beep(), 0);
    ASSERT_EQ(set(3, 0), 0);
    EXPECT_EQ(get(3), 0);
}

TEST_F(DriverFunctions, BlockingModeCanBeSetButNotRead) {
    mark();
    ASSERT_EQ(set(4, 1), 0);
    ASSERT_EQ(set(4, 0), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"FE0700000000", "FE0800000000"}));
    EXPECT_EQ(get(4), 1000 - 12);
}

TEST_F(DriverFunctions, UnknownNumbers) {
    // -1 and 7 lie directly outside the range 0 to 6 used by the tests above.
    for (const int function : {-1, 7, 100}) {
        EXPECT_EQ(set(function, 1), -12) << function;
        EXPECT_EQ(get(function), 1000 - 12) << function;
    }
}

class DriverFunctionsV2 : public OpsTest {
protected:
    void SetUp() override {
        ci.Set_ConnectionURI(emulator.uri("timeout=3000&protocol=v2"));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // connection.
        ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
    }
};

TEST_F(DriverFunctionsV2, PlainTransferIsOnlyForTheFirstProtocol) {
    ci.Set_DeviceFunctionNumber(3);
    ASSERT_EQ(ci.GetDeviceFunction(), 0);
    EXPECT_EQ(ci.Get_ValueOfFunctionInteger(), 0);
    ci.Set_ValueOfFunctionInteger(1);
    // Reading function 3 works here and gives 0; only switching it on is refused.
    EXPECT_EQ(ci.SetDeviceFunction(), -8);
}

class DriverFunctionsWithoutErrorTexts : public OpsTest {
protected:
    DriverFunctionsWithoutErrorTexts() : OpsTest({"--profile", R"({"params": {"flags": 8}})"}) {}
};

TEST_F(DriverFunctionsWithoutErrorTexts, ErrorTextsNeedTheCommand) {
    ci.Set_DeviceFunctionNumber(1);
    ci.Set_ValueOfFunctionInteger(1);
    EXPECT_EQ(ci.SetDeviceFunction(), 55);
    // A failed call must leave the switch off.
    EXPECT_FALSE(impl.autoReadDetailedErrorDescription);
}

TEST(DriverFunctionsIdle, ErrorTextsWhileDisconnected) {
    classic_interface ci("ops-idle");
    // Cleared directly, so the true value at the end can only come from the call. Connect() is not
    // called, and the setting is accepted without a device.
    ci.impl()->autoReadDetailedErrorDescription = false;
    ci.Set_DeviceFunctionNumber(1);
    ci.Set_ValueOfFunctionInteger(1);
    EXPECT_EQ(ci.SetDeviceFunction(), 0);
    EXPECT_TRUE(ci.impl()->autoReadDetailedErrorDescription);
}

}  // namespace
}  // namespace tavrix::test
