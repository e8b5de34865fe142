// Item lines of a classic receipt and the automatic day opening, end to end
// through the emulator.

#include <cmath>
#include <limits>

#include "test_ops_support.h"

namespace tavrix::test {
namespace {

// Compares the bytes that item operations send with expected frames built as hex. SetUp() fills in
// one valid item, a test changes the properties it is about, mark() starts a new recording, and
// sent() or sentCodes() shows what the call sent. line() builds the expected frame from the same
// defaults, so the two must change together. The session tests look at order instead: status 0x10,
// opening 0xE0, then the item, and what a refused opening or item leaves behind. The constant is
// password 1 as four little-endian bytes.
const std::string kOperator = "01000000";

class ReceiptItems : public OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        ci.Set_Quantity(1.0);
        ci.Set_Price(10000);
        ci.Set_Department(1);
        ci.Set_StringForPrinting("Milk");
    }
    // Goes to the native driver, not through ci, so the properties under test stay as they are. A
    // failed ASSERT here leaves only this helper, and the calling test runs on.
    void cancel() { ASSERT_EQ(impl.device->native()->cancelCheck().error, 0); }
    // The part before the text is 20 bytes: code 1, password 4, quantity 5, price 5, department 1,
    // taxes 4. The department is fixed at 01, as SetUp() sets it.
    std::string line(const std::string& code, std::uint64_t thousandths, std::uint64_t price,
                     const std::string& taxes = "00000000", const std::string& text = "Milk") {
        return code + kOperator + le(thousandths, 5) + le(price, 5) + "01" + taxes + textField(text, 40);
    }
};

TEST_F(ReceiptItems, EachItemCommandSendsItsLine) {
    ci.Set_Tax1(1);
    ci.Set_Tax2(2);
    ci.Set_Tax3(3);
    ci.Set_Tax4(4);
    // 1.2345 is 1234.5 thousandths and goes up to 1235; cutting off or rounding half to even would
    // give 1234.
    ci.Set_Quantity(1.2345);
    const std::vector<std::pair<int (classic_interface::*)(), std::string>> items = {
        {&classic_interface::Sale, "80"},
        {&classic_interface::Buy, "81"},
        {&classic_interface::ReturnSale, "82"},
        {&classic_interface::ReturnBuy, "83"},
    };
    for (const auto& [method, code] : items) {
        SCOPED_TRACE(code);
        mark();
        ASSERT_EQ((ci.*method)(), 0) << ci.Get_ResultCodeDescription();
        EXPECT_EQ(sent(), std::vector<std::string>{line(code, 1235, 10000, "01020304")});
        EXPECT_EQ(ci.Get_OperatorNumber(), 1);
        // Ends the receipt, so that the next of the four item kinds starts one of its own.
        cancel();
    }
    ASSERT_EQ(ci.Sale(), 0);
    ci.Set_Quantity(0.5);
    mark();
    ASSERT_EQ(ci.Storno(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{line("84", 500, 10000, "01020304")});
    // The sale adds 1.235 * 10000 = 12350 and the storno takes off 0.5 * 10000 = 5000, which
    // leaves 7350.
    EXPECT_EQ(state().at("receipt").at("subtotal").to_number<std::int64_t>(), 12350 - 5000);
}

TEST_F(ReceiptItems, QuantitiesBecomeRoundedThousandths) {
    // 0.0004 is 0.4 thousandths and becomes 0, while 0.0005 is exactly the half and becomes 1. The
    // last value is the largest with three decimals below 10000000, where CheckOrderAndRanges
    // expects a refusal.
    const std::vector<std::pair<double, std::uint64_t>> quantities = {
        {0.0, 0}, {0.0004, 0}, {0.0005, 1}, {1.2345, 1235}, {9999999.999, 9999999999ULL}};
    ci.Set_Price(1);
    for (const auto& [quantity, thousandths] : quantities) {
        SCOPED_TRACE(quantity);
        ci.Set_Quantity(quantity);
        mark();
        // The result is left unchecked and only the first command compared, because the subject is
        // the encoding and not whether the device accepts the item.
        ci.Sale();
        ASSERT_FALSE(sent().empty());
        EXPECT_EQ(sent().front(), line("80", thousandths, 1));
    }
}

TEST_F(ReceiptItems, TextIsCutAtOneHundredBytesAndPaddedToForty) {
    ci.Set_StringForPrinting(std::string(120, 'x'));
    mark();
    ASSERT_EQ(ci.Sale(), 0);
    ASSERT_EQ(sent().size(), 1U);
    EXPECT_EQ(sent().front(),
              line("80", 1000, 10000, "00000000", "").substr(0, 2 * 20) + hexOf(std::string(100, 'x')));
    ci.Set_StringForPrinting("");
    mark();
    ASSERT_EQ(ci.Sale(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{line("80", 1000, 10000, "00000000", "")});
}

TEST_F(ReceiptItems, LargestPriceIsAccepted) {
    // The largest value of five bytes. The quantity of one thousandth keeps the item's amount
    // small beside such a price.
    ci.Set_Price(0xFFFFFFFFFFLL);
    ci.Set_Quantity(0.001);
    mark();
    ci.Sale();
    ASSERT_FALSE(sent().empty());
    EXPECT_EQ(sent().front(), line("80", 1, 0xFFFFFFFFFFULL));
}

TEST_F(ReceiptItems, CheckOrderAndRanges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The cases build on each other: what one sets is still there in the next. "Tax4 before Tax1"
    // needs the Tax1 of -1 left by the case before it, and the last case needs the NaN quantity,
    // so they can't be reordered freely.
    runRefusalCases({
        {"Quantity negative", [](classic_interface& c) { c.Set_Quantity(-0.001); }, &classic_interface::Sale,
         "Quantity"},
        {"Quantity 10000000", [](classic_interface& c) { c.Set_Quantity(10000000.0); },
         &classic_interface::Buy, "Quantity"},
        {"Quantity NaN", [nan](classic_interface& c) { c.Set_Quantity(nan); }, &classic_interface::ReturnSale,
         "Quantity"},
        {"Quantity infinite", [inf](classic_interface& c) { c.Set_Quantity(inf); },
         &classic_interface::ReturnBuy, "Quantity"},
        {"Quantity minus infinite", [inf](classic_interface& c) { c.Set_Quantity(-inf); },
         &classic_interface::Storno, "Quantity"},
        {"Price beyond five bytes",
         [](classic_interface& c) {
             // Replaces the infinite quantity of the previous case, so that Price is the only bad
             // input. 0x10000000000 is one more than five bytes hold.
             c.Set_Quantity(1.0);
             c.Set_Price(0x10000000000LL);
         },
         &classic_interface::Sale, "Price"},
        {"Price negative", [](classic_interface& c) { c.Set_Price(-1); }, &classic_interface::Sale, "Price"},
        {"Department 256",
         [](classic_interface& c) {
             c.Set_Price(1);
             c.Set_Department(256);
         },
         &classic_interface::Sale, "Department"},
        {"Tax1 before Department and Price",
         [](classic_interface& c) {
             // Department is still 256 here, so three inputs are bad at once and the one named
             // shows which is checked first.
             c.Set_Price(-1);
             c.Set_Tax1(-1);
         },
         &classic_interface::Sale, "Tax1"},
        {"Tax4 before Tax1", [](classic_interface& c) { c.Set_Tax4(256); }, &classic_interface::Storno,
         "Tax4"},
        // Price is read before Quantity.
        {"Price before Quantity",
         [](classic_interface& c) {
             // Clears the bad taxes and department left by earlier cases; otherwise one of them
             // would be named before Price is reached.
             c.Set_Tax1(0);
             c.Set_Tax4(0);
             c.Set_Department(1);
             c.Set_Price(-1);
             c.Set_Quantity(-0.001);
         },
         &classic_interface::Sale, "Price"},
        {"Price beyond five bytes before Quantity NaN",
         [nan](classic_interface& c) {
             c.Set_Price(0x10000000000LL);
             c.Set_Quantity(nan);
         },
         &classic_interface::Storno, "Price"},
        {"Quantity alone once Price fits", [](classic_interface& c) { c.Set_Price(1); },
         &classic_interface::ReturnBuy, "Quantity"},
    });
}

TEST_F(ReceiptItems, WithoutAutoOpenSessionNoStatusIsRead) {
    mark();
    ASSERT_EQ(ci.Sale(), 0);
    EXPECT_EQ(sentCodes(), std::vector<int>{0x80});
}

TEST_F(ReceiptItems, AutoOpenSessionWithTheDayOpen) {
    // Opened before mark(), so an 0xE0 in the recording below could come only from Sale().
    ASSERT_EQ(impl.device->native()->openSession().error, 0);
    ci.Set_AutoOpenSession(true);
    mark();
    ASSERT_EQ(ci.Sale(), 0);
    EXPECT_EQ(sentCodes(), (std::vector<int>{0x10, 0x80}));
    // Return and storno never ask for the status.
    cancel();
    mark();
    ASSERT_EQ(ci.ReturnBuy(), 0);
    ASSERT_EQ(ci.Storno(), 0);
    EXPECT_EQ(sentCodes(), (std::vector<int>{0x83, 0x84}));
}

TEST_F(ReceiptItems, AutoOpenSessionOpensAClosedDayAndWaits) {
    ci.Set_AutoOpenSession(true);
    mark();
    ASSERT_EQ(ci.Sale(), 0) << ci.Get_ResultCodeDescription();
    const auto codes = sentCodes();
    // The least that can be there: status, opening, at least one status poll, and the sale.
    ASSERT_GE(codes.size(), 4U);
    EXPECT_EQ(codes.front(), 0x10);
    EXPECT_EQ(codes.back(), 0x80);
    const auto open = std::find(codes.begin(), codes.end(), 0xE0);
    ASSERT_NE(open, codes.end());
    // The wait polls the status after the opening.
    EXPECT_NE(std::find(open, codes.end(), 0x10), codes.end());
    EXPECT_TRUE(state().at("session_open").as_bool());
    // The driver record went into table 25 before the opening.
    const auto record = controlJson(R"({"cmd": "table", "table": 25, "row": 1, "field": 1})").at("value");
    ASSERT_TRUE(record.is_string()) << emulator.control(
        R"({"cmd": "table", "table": 25, "row": 1, "field": 1})");
    EXPECT_EQ(std::string(record.as_string()).substr(0, 17), "tavrix 1.6.0.427 ");
}

TEST_F(ReceiptItems, AutoOpenSessionGoesOnWhenTheDeviceLacksTheOpening) {
    // Code 224 is 0xE0, the opening command. Error 55 is passed over and the sale is still sent,
    // whereas error 51 in the next test ends it.
    ASSERT_TRUE(emulator.fault("error", R"("error": 55, "codes": [224])"));
    ci.Set_AutoOpenSession(true);
    mark();
    EXPECT_EQ(ci.Sale(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sentCodes().back(), 0x80);
}

TEST_F(ReceiptItems, AutoOpenSessionFailureEndsTheSale) {
    ASSERT_TRUE(emulator.fault("error", R"("error": 51, "codes": [224])"));
    ci.Set_AutoOpenSession(true);
    mark();
    EXPECT_EQ(ci.Sale(), 51);
    const auto codes = sentCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x80), 0);
}

TEST_F(ReceiptItems, AnOpenedDayStaysOpenWhenTheItemIsRefused) {
    ci.Set_AutoOpenSession(true);
    ci.Set_Quantity(-1.0);
    // The item is checked only after the automatic opening, so the refusal with -9 does not undo
    // or prevent it.
    EXPECT_EQ(ci.Sale(), -9);
    EXPECT_TRUE(state().at("session_open").as_bool());
}

// A device that takes commands of 300 bytes.
class LongCommands : public OpsTest {
protected:
    LongCommands() : OpsTest({"--profile", "vortill"}) {}
};

TEST_F(LongCommands, ItemTextFillsTheRoomLeftInTheCommand) {
    ci.Set_Quantity(1);
    ci.Set_Price(100);
    ci.Set_StringForPrinting(std::string(200, 'q'));
    mark();
    ASSERT_EQ(ci.Sale(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(sent().size(), 1U);
    // Not cut at 100 bytes: the device takes commands of 300 bytes.
    EXPECT_EQ(sent().front().size(), 2U * (20 + 200));
    // Discounts keep the fixed limit of 100 bytes.
    ci.Set_Summ1(1);
    mark();
    ASSERT_EQ(ci.Discount(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent().front().size(), 2U * (14 + 100));
}

}  // namespace
}  // namespace tavrix::test
