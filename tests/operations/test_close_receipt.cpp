// Opening, closing and cancelling classic receipts, end to end through the emulator.

#include <limits>

#include "test_ops_support.h"

namespace tavrix::test {
namespace {

// Password 1, the one these tests use unless they set another, as four bytes with the lowest
// first.
const std::string kOperator = "01000000";

class CloseReceipt : public OpsTest {
protected:
    // A sale receipt of 100.00 in department 1.
    void openReceipt() {
        // Quantity 1000 stands for one piece and the price is in hundredths. The sale goes through
        // the native device object and before mark(), so it does not appear among the requests a
        // test compares.
        ASSERT_EQ(impl.device->native()->sale(1000, 10000, 1, 0, 0, 0, 0, "line").error, 0);
    }
    // Builds the expected request of the short close: password, four sums of five bytes, the
    // discount in two bytes, four zero tax bytes and the text padded to 40. The caller passes sums
    // and discount already in hex.
    std::string close(const std::string& sums, const std::string& discount,
                      const std::string& text = "Thanks") {
        return "85" + kOperator + sums + discount + "00000000" + textField(text, 40);
    }
};

TEST_F(CloseReceipt, CloseCheckSendsTheFourSumsInOrderAndStoresTheChange) {
    openReceipt();
    ci.Set_Summ1(15000);
    ci.Set_Summ2(0);
    ci.Set_Summ3(0);
    ci.Set_Summ4(0);
    ci.Set_StringForPrinting("Thanks");
    // Set by hand so the test can see that a successful close clears it.
    impl.markedItemPending = true;
    mark();
    ASSERT_EQ(ci.CloseCheck(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{close(le(15000, 5) + zeros(15), "0000")});
    // 150.00 was paid for a receipt of 100.00.
    EXPECT_EQ(ci.Get_Change(), 5000);
    EXPECT_EQ(ci.Get_OperatorNumber(), 1);
    EXPECT_FALSE(impl.markedItemPending);
    // The register holds the 100.00 kept, not the 150.00 handed over.
    EXPECT_EQ(cashRegister(241), 10000);

    // Cash and card: Summ1 goes first although Summ4 is checked first.
    openReceipt();
    ci.Set_Summ1(4000);
    ci.Set_Summ2(6000);
    ci.Set_Summ4(1);
    mark();
    // The result is not looked at, since this part is only about the order of the sums in the
    // request.
    ci.CloseCheck();
    ASSERT_FALSE(sent().empty());
    EXPECT_EQ(sent().front(), close(le(4000, 5) + le(6000, 5) + zeros(5) + le(1, 5), "0000"));
}

TEST_F(CloseReceipt, DiscountOnCheckIsRoundedHundredths) {
    // The discount is turned into hundredths and sent as a signed 16-bit number, low byte first.
    // 99.99 gives 9999, which is 0x270F, and -99.99 gives 0xD8F1. Halves round away from zero:
    // 0.125 becomes 13 and -0.005 becomes -1, sent as FFFF.
    const std::vector<std::pair<double, std::string>> discounts = {
        {99.99, "0F27"}, {-99.99, "F1D8"}, {0.125, "0D00"}, {-0.005, "FFFF"}, {0.0, "0000"}};
    ci.Set_Summ1(20000);
    ci.Set_StringForPrinting("Thanks");
    for (const auto& [discount, bytes] : discounts) {
        SCOPED_TRACE(discount);
        openReceipt();
        ci.Set_DiscountOnCheck(discount);
        mark();
        ci.CloseCheck();
        ASSERT_FALSE(sent().empty());
        EXPECT_EQ(sent().front(), close(le(20000, 5) + zeros(15), bytes));
        // A close the device refuses leaves the receipt open. It is cancelled here so that the
        // next round starts with a new one.
        if (state().at("receipt").is_object()) {
            ASSERT_EQ(impl.device->native()->cancelCheck().error, 0);
        }
    }
}

TEST_F(CloseReceipt, CloseCheckExSendsSixteenSums) {
    openReceipt();
    ci.Set_Summ1(10000);
    // The largest value that fits into the five bytes of a sum.
    ci.Set_Summ16(0xFFFFFFFFFFLL);
    ci.Set_StringForPrinting(std::string(150, 'z'));
    mark();
    ci.CloseCheckEx();
    ASSERT_FALSE(sent().empty());
    // Sixteen sums take 80 bytes: the first, fourteen zeros and the last. The text of 150
    // characters is cut to 100.
    EXPECT_EQ(sent().front(), "8E" + kOperator + le(10000, 5) + zeros(5 * 14) + "FFFFFFFFFF" + "0000" +
                                  "00000000" + hexOf(std::string(100, 'z')));
    ci.Set_Summ16(0);
    ci.Set_Summ5(2500);
    ci.Set_Summ1(8000);
    mark();
    ASSERT_EQ(ci.CloseCheckEx(), 0) << ci.Get_ResultCodeDescription();
    // The receipt from the start of the test is still open, so this close settles it: 80.00 +
    // 25.00 - 100.00 leaves 5.00.
    EXPECT_EQ(ci.Get_Change(), 500);
    EXPECT_EQ(cashRegister(4096), 2500);
}

TEST_F(CloseReceipt, CheckOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Values carry over from case to case, and the order of the cases matters. The second one sets
    // nothing and relies on the bad Summ1 and Tax1 of the first. CloseCheck looks at Tax1 and the
    // discount before the sums, while CloseCheckEx takes the sums, then the taxes, then the
    // discount. 99.995 rounds to 10000 hundredths and is refused, though 9999 passes.
    // 0x10000000000 is one more than five bytes can hold.
    runRefusalCases({
        // The two closes check in different orders.
        {"CloseCheck: Tax1 before Summ1",
         [](classic_interface& c) {
             c.Set_Summ1(-1);
             c.Set_Tax1(300);
         },
         &classic_interface::CloseCheck, "Tax1"},
        {"CloseCheckEx: Summ1 before Tax1", [](classic_interface&) {}, &classic_interface::CloseCheckEx,
         "Summ1"},
        {"CloseCheck: discount before the sums",
         [](classic_interface& c) {
             c.Set_Tax1(0);
             c.Set_DiscountOnCheck(99.995);
         },
         &classic_interface::CloseCheck, "discountOnCheck"},
        {"CloseCheck: NaN discount", [nan](classic_interface& c) { c.Set_DiscountOnCheck(nan); },
         &classic_interface::CloseCheck, "discountOnCheck"},
        {"CloseCheck: huge discount", [](classic_interface& c) { c.Set_DiscountOnCheck(1e300); },
         &classic_interface::CloseCheck, "discountOnCheck"},
        {"CloseCheck: Summ4 before Summ1",
         [](classic_interface& c) {
             c.Set_DiscountOnCheck(-99.99);
             c.Set_Summ4(0x10000000000LL);
         },
         &classic_interface::CloseCheck, "Summ4"},
        {"CloseCheckEx: Summ16",
         [](classic_interface& c) {
             c.Set_Summ1(0);
             c.Set_Summ4(0);
             c.Set_Summ16(0x10000000000LL);
         },
         &classic_interface::CloseCheckEx, "Summ16"},
        {"CloseCheckEx: discount after the sums",
         [nan](classic_interface& c) {
             c.Set_Summ16(0);
             c.Set_DiscountOnCheck(nan);
             c.Set_Tax3(-1);
         },
         &classic_interface::CloseCheckEx, "Tax3"},
        {"OpenCheck: CheckType", [](classic_interface& c) { c.Set_CheckType(256); },
         &classic_interface::OpenCheck, "CheckType"},
    });
}

TEST_F(CloseReceipt, OpenCheckAndCancelCheck) {
    ci.Set_CheckType(1);
    mark();
    ASSERT_EQ(ci.OpenCheck(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"8D" + kOperator + "01"});
    EXPECT_EQ(state().at("receipt").at("type").to_number<int>(), 1);
    impl.markedItemPending = true;
    mark();
    ASSERT_EQ(ci.CancelCheck(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"88" + kOperator});
    EXPECT_FALSE(impl.markedItemPending);
    EXPECT_EQ(impl.device->native()->password(), 1U);
    // Nothing to cancel: the device's error, the flag untouched.
    impl.markedItemPending = true;
    // A positive result is the device's own error code, while the driver's own refusals are
    // negative.
    EXPECT_GT(ci.CancelCheck(), 0);
    EXPECT_TRUE(impl.markedItemPending);
}

TEST_F(CloseReceipt, ResetSummary) {
    ci.Set_Password(30);
    mark();
    ASSERT_EQ(ci.ResetSummary(), 0) << ci.Get_ResultCodeDescription();
    // 1E is password 30 in hex.
    EXPECT_EQ(sent(), std::vector<std::string>{"271E000000"});
}

TEST_F(CloseReceipt, SysAdminCancelCheckUsesTheFirstPasswordTheDeviceTakes) {
    openReceipt();
    impl.markedItemPending = true;
    ci.Set_Password(7);
    mark();
    ASSERT_EQ(ci.SysAdminCancelCheck(), 0) << ci.Get_ResultCodeDescription();
    const auto codes = sentCodes();
    // Exactly one cancel: user 1 is accepted at once, so no other password is tried.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x88), 1);
    EXPECT_EQ(sent().back(), "88" + kOperator);  // user 1's password
    EXPECT_FALSE(impl.markedItemPending);
    // The search changes the password on the device object and must put the caller's 7 back.
    EXPECT_EQ(impl.device->native()->password(), 7U);
    EXPECT_TRUE(state().at("receipt").is_null());
}

TEST_F(CloseReceipt, SysAdminCancelCheckTriesTheNextUser) {
    openReceipt();
    // The first two cancels are refused; the third user's password works.
    ASSERT_TRUE(emulator.fault("error", R"("error": 79, "count": 2, "codes": [136])"));
    mark();
    ASSERT_EQ(ci.SysAdminCancelCheck(), 0) << ci.Get_ResultCodeDescription();
    std::vector<std::string> cancels;
    for (const auto& request : sent())
        if (request.substr(0, 2) == "88")
            cancels.push_back(request);
    EXPECT_EQ(cancels, (std::vector<std::string>{"8801000000", "8802000000", "8803000000"}));
}

TEST_F(CloseReceipt, SysAdminCancelCheckGivesUpAfterThirtyUsers) {
    openReceipt();
    // Code 31 is 0x1F, a request made for each user before the cancel. With a count of -1 the
    // fault never runs out, so no user gets as far as 0x88.
    ASSERT_TRUE(emulator.fault("error", R"("error": 79, "count": -1, "codes": [31])"));
    mark();
    EXPECT_EQ(ci.SysAdminCancelCheck(), -8);
    const auto codes = sentCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x88), 0);
    // At least 30 and not exactly, so further requests of this code do not fail the test.
    EXPECT_GE(std::count(codes.begin(), codes.end(), 0x1F), 30);
    EXPECT_EQ(impl.device->native()->password(), 1U);
}

class NoExplicitOpening : public OpsTest {
protected:
    // 141 is 0x8D, the opening command, which this device does not know.
    NoExplicitOpening() : OpsTest({"--profile", R"({"unsupported": [141]})"}) {}
};

TEST_F(NoExplicitOpening, OpenCheckSucceedsWithoutTouchingTheOperator) {
    // The beep leaves 30 as the operator number. The opening then goes out under password 1, so
    // storing an operator from it would be visible.
    ci.Set_Password(30);
    ASSERT_EQ(ci.Beep(), 0);
    ASSERT_EQ(ci.Get_OperatorNumber(), 30);
    ci.Set_Password(1);
    mark();
    // The unsupported command counts as success, although the request was sent.
    EXPECT_EQ(ci.OpenCheck(), 0);
    EXPECT_EQ(sentCodes(), std::vector<int>{0x8D});
    EXPECT_EQ(ci.Get_OperatorNumber(), 30);
}

}  // namespace
}  // namespace tavrix::test
