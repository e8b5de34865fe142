// Discounts, charges, their storno and the subtotal of an open receipt, end to
// end through the emulator.

#include "core/texts.h"
#include "test_ops_support.h"

namespace tavrix::test {
namespace {

// The number 1 as four little-endian bytes; it follows the command code in the requests checked
// here.
const std::string kOperator = "01000000";

class Discounts : public OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        // An open receipt with one line of 100.00.
        ASSERT_EQ(impl.device->native()->sale(1000, 10000, 1, 0, 0, 0, 0, "line").error, 0);
        // Moves the mark past the sale, so that sent() returns only what the test itself causes.
        mark();
    }
};

// Runs the four adjustments with the same properties, since their requests differ only in the
// command code: a five-byte sum, four tax bytes and the text padded to 40 bytes.
TEST_F(Discounts, AdjustmentsSendSumTaxesAndText) {
    const std::vector<std::pair<int (classic_interface::*)(), std::string>> adjustments = {
        {&classic_interface::Discount, "86"},
        {&classic_interface::Charge, "87"},
        {&classic_interface::StornoDiscount, "8A"},
        {&classic_interface::StornoCharge, "8B"},
    };
    ci.Set_Summ1(100);
    ci.Set_Tax1(1);
    ci.Set_Tax2(2);
    ci.Set_Tax3(3);
    ci.Set_Tax4(4);
    ci.Set_StringForPrinting("Adj");
    for (const auto& [method, code] : adjustments) {
        SCOPED_TRACE(code);
        mark();
        ASSERT_EQ((ci.*method)(), 0) << ci.Get_ResultCodeDescription();
        EXPECT_EQ(sent(), std::vector<std::string>{code + kOperator + le(100, 5) + "01020304" +
                                                   textField("Adj", 40)});
        EXPECT_EQ(ci.Get_OperatorNumber(), 1);
    }
    // A value the subtotal cannot have, so the check below shows that CheckSubTotal replaced it.
    ci.Set_Summ1(12345);
    mark();
    ASSERT_EQ(ci.CheckSubTotal(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"89" + kOperator});
    // 100.00 - 1.00 + 1.00 + 1.00 - 1.00
    EXPECT_EQ(ci.Get_Summ1(), 10000);
}

TEST_F(Discounts, LongTextIsCutAtOneHundredBytes) {
    ci.Set_Summ1(1);
    ci.Set_StringForPrinting(std::string(150, 'a'));
    ASSERT_EQ(ci.Discount(), 0);
    ASSERT_EQ(sent().size(), 1U);
    EXPECT_EQ(sent().front(),
              "86" + kOperator + le(1, 5) + "00000000" + textField(std::string(100, 'a'), 100));
}

TEST_F(Discounts, LargestSumIsFiveBytes) {
    ci.Set_Summ1(0xFFFFFFFFFFLL);
    // The result is left unchecked, as this test is about the bytes sent: 2^40 - 1 fills all five
    // bytes of the sum and must not spill into the tax byte after it.
    ci.Discount();
    ASSERT_FALSE(sent().empty());
    EXPECT_EQ(sent().front().substr(0, 22), "86" + kOperator + "FFFFFFFFFF" + "00");
}

TEST_F(Discounts, CheckOrder) {
    // The values lie just outside or beyond their fields: 0x10000000000 is 2^40, one more than
    // five bytes hold, and 300 does not fit a tax byte. Each row ends with the property the
    // refusal concerns.
    const std::vector<RefusalCase> cases = {
        {"Summ1 too big", [](classic_interface& c) { c.Set_Summ1(0x10000000000LL); },
         &classic_interface::Discount, "Summ1"},
        {"Summ1 negative", [](classic_interface& c) { c.Set_Summ1(-1); }, &classic_interface::Charge,
         "Summ1"},
        {"Tax2 before Summ1", [](classic_interface& c) { c.Set_Tax2(300); },
         &classic_interface::StornoDiscount, "Tax2"},
        {"Tax4 before Tax2", [](classic_interface& c) { c.Set_Tax4(-1); }, &classic_interface::StornoCharge,
         "Tax4"},
    };
    runRefusalCases(cases);
}

TEST_F(Discounts, DeviceErrorKeepsTheOutputs) {
    ci.Set_Summ1(555);
    ASSERT_EQ(ci.CheckSubTotal(), 0);
    // Cancels the receipt directly on the device, so the next subtotal is refused with a positive
    // code and the host's 777 has to survive.
    ASSERT_EQ(impl.device->native()->cancelCheck().error, 0);
    ci.Set_Summ1(777);
    EXPECT_GT(ci.CheckSubTotal(), 0);
    EXPECT_EQ(ci.Get_Summ1(), 777);
}

}  // namespace
}  // namespace tavrix::test
