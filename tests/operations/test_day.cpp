// One whole day at a point of sale through the driver, against the emulator:
// the registers the device keeps add up to what the host sold.

#include "support/param_names.h"
#include "test_ops_support.h"

namespace tavrix::test {
namespace {

class WholeDay : public OpsTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        ci.Set_ConnectionURI(emulator.uri(std::string("timeout=3000&protocol=") + GetParam()));
        ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
    }
    // The host's view of a money register.
    std::int64_t hostCashRegister(int number) {
        ci.Set_RegisterNumber(number);
        EXPECT_EQ(ci.GetCashReg(), 0) << ci.Get_ResultCodeDescription();
        return ci.Get_ContentsOfCashRegister();
    }
    void sell(const char* text, double quantity, std::int64_t price) {
        ci.Set_StringForPrinting(text);
        ci.Set_Quantity(quantity);
        ci.Set_Price(price);
        ci.Set_Department(1);
        ci.Set_Tax1(1);
        ASSERT_EQ(ci.Sale(), 0) << ci.Get_ResultCodeDescription();
    }
};

// Day registers of the emulated device (sale receipts, department 1).
constexpr int kDaySalesDepartment1 = 121;
constexpr int kDaySaleDiscounts = 185;
constexpr int kDayCashPayments = 193;
constexpr int kDayCardPayments = 197;
constexpr int kDayTaxTurnover1 = 209;
constexpr int kDrawer = 241;
constexpr int kCashOut = 243;
constexpr int kDailySaleReceipts = 144;
constexpr int kZReports = 159;

TEST_P(WholeDay, RegistersAddUpToWhatWasSold) {
    ci.Set_AutoOpenSession(true);
    ci.Set_WaitForPrintingDelay(0);

    // Two items, the second with a discount of 10.00.
    sell("Bread", 2.0, 4500);
    sell("Cheese", 0.35, 80000);
    ci.Set_Summ1(1000);
    ci.Set_StringForPrinting("Cheese -10.00");
    ASSERT_EQ(ci.Discount(), 0);
    ASSERT_EQ(ci.CheckSubTotal(), 0);
    const std::int64_t total = 2 * 4500 + 28000 - 1000;
    ASSERT_EQ(ci.Get_Summ1(), total);

    // Part cash, part card; the change comes out of the cash.
    ci.Set_Summ1(30000);
    ci.Set_Summ2(16000);
    ci.Set_StringForPrinting("Thank you");
    ASSERT_EQ(ci.CloseCheck(), 0) << ci.Get_ResultCodeDescription();
    const std::int64_t change = 30000 + 16000 - total;
    EXPECT_EQ(ci.Get_Change(), change);

    ci.Set_Summ1(5000);
    ASSERT_EQ(ci.CashOutcome(), 0);
    ASSERT_EQ(ci.WaitForPrinting(), 0);

    // What the device counted.
    EXPECT_EQ(cashRegister(kDaySalesDepartment1), 2 * 4500 + 28000);
    EXPECT_EQ(cashRegister(kDaySaleDiscounts), 1000);
    EXPECT_EQ(cashRegister(kDaySalesDepartment1) - cashRegister(kDaySaleDiscounts), total);
    EXPECT_EQ(cashRegister(kDayCashPayments), 30000 - change);
    EXPECT_EQ(cashRegister(kDayCardPayments), 16000);
    EXPECT_EQ(cashRegister(kDayCashPayments) + cashRegister(kDayCardPayments), total);
    EXPECT_EQ(cashRegister(kDayTaxTurnover1), 2 * 4500 + 28000);
    EXPECT_EQ(cashRegister(kCashOut), 5000);
    EXPECT_EQ(cashRegister(kDrawer), 30000 - change - 5000);
    EXPECT_EQ(operationRegister(kDailySaleReceipts), 1);

    // The host reads the same through the driver.
    EXPECT_EQ(hostCashRegister(kDaySalesDepartment1), cashRegister(kDaySalesDepartment1));
    EXPECT_EQ(hostCashRegister(kDayCardPayments), 16000);
    ASSERT_EQ(ci.ReadCashDrawerSum(), 0);
    EXPECT_EQ(ci.Get_Summ1(), 30000 - change - 5000);

    // The receipt can be printed again; X and Z reports end the day.
    EXPECT_EQ(ci.RepeatDocument(), 0);
    ASSERT_EQ(ci.PrintReportWithoutCleaning(), 0);
    ASSERT_EQ(ci.PrintReportWithCleaning(), 0);
    ASSERT_EQ(ci.WaitForPrinting(), 0);
    EXPECT_EQ(operationRegister(kZReports), 1);
    EXPECT_FALSE(state().at("session_open").as_bool());
    EXPECT_EQ(cashRegister(kDaySalesDepartment1), 0);
    // The drawer keeps its cash over the day's end.
    EXPECT_EQ(cashRegister(kDrawer), 30000 - change - 5000);
}

INSTANTIATE_TEST_SUITE_P(Protocols, WholeDay, ::testing::Values("v1", "v2"), TextParamName());

}  // namespace
}  // namespace tavrix::test
