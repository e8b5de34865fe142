// The fiscal-storage receipt against the emulator: item lines with their
// extra requisites and the close with payments and rounding, in a whole
// receipt with marked goods and as single commands. Requests are compared
// with the reference encoder; the stored receipt document is read back and
// walked byte by byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "support/param_names.h"
#include "test_fs_receipt_support.h"

namespace tavrix::test {
namespace {

// One TLV of a document: its tag and value bytes.
struct RawTlv {
    // Tag and length are both stored low byte first, so 23 04 on the wire is tag 0x0423, or 1059.
    std::uint16_t tag;
    // The value alone, without the four header bytes. For a nested tag such as 1059 it is itself a
    // TLV block and can go through splitTlv again.
    std::vector<std::uint8_t> value;
};

// The TLVs of a block, in order; a block that does not split whole fails the test.
std::vector<RawTlv> splitTlv(const std::vector<std::uint8_t>& data) {
    std::vector<RawTlv> out;
    std::size_t at = 0;
    // A header takes four bytes, two of tag and two of length. One to three bytes left over end
    // the loop with `at` short of the size, which the check after the loop reports.
    while (at + 4 <= data.size()) {
        const auto tag = static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
        const std::size_t length = data[at + 2] | (data[at + 3] << 8);
        // A length that runs past the block must not be read. Leaving here keeps `at` on the
        // header of the broken TLV, so the check below fails instead of the iterators going out of
        // range.
        if (at + 4 + length > data.size())
            break;
        out.push_back(
            {tag, std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                            data.begin() + static_cast<std::ptrdiff_t>(at + 4 + length))});
        at += 4 + length;
    }
    // EXPECT is used because ASSERT needs a function that returns void. The TLVs split so far are
    // still returned after a failure, and an empty block passes with an empty list.
    EXPECT_EQ(at, data.size()) << "TLV block does not split whole";
    return out;
}

// The values of a block by tag (a tag that repeats keeps every value).
std::multimap<std::uint16_t, std::vector<std::uint8_t>> byTag(const std::vector<std::uint8_t>& data) {
    // A multimap is needed because a receipt document holds one 1059 block per item line. Equal
    // keys keep their insertion order, so the items come back in the order they were stored.
    std::multimap<std::uint16_t, std::vector<std::uint8_t>> out;
    // The loop variable is a non-const reference so that the value can be moved out of the
    // temporary vector, which lives until the loop ends.
    for (auto& t : splitTlv(data))
        out.emplace(t.tag, std::move(t.value));
    return out;
}

// Value of a tag expected exactly once. A missing tag fails the test and yields an empty vector,
// so the caller's comparison can still run without dereferencing end(). With a repeated tag the
// failure is recorded and one of the values is returned.
std::vector<std::uint8_t> one(const std::multimap<std::uint16_t, std::vector<std::uint8_t>>& tags,
                              std::uint16_t tag) {
    EXPECT_EQ(tags.count(tag), 1u) << "tag " << tag;
    const auto it = tags.find(tag);
    return it == tags.end() ? std::vector<std::uint8_t>{} : it->second;
}

// 2^40 is the first amount that no longer fits in five bytes. The refusal tables put it into sums,
// prices, taxes and payments to get the upper bound refused.
constexpr std::int64_t kTooMuchMoney = std::int64_t{1} << 40;

// A description of 0xFF46 for the reference encoder.
json::object operationRequest(std::uint32_t password, int type, std::uint64_t quantity, std::uint64_t price,
                              json::value sum, json::value taxSum, int tax, int department, int paymentType,
                              int paymentItem, const std::string& name) {
    // Values are given as they go to the device, not as the host sets them. Quantity is in
    // millionths (2.0 is 2000000), and tax is a bit, not a rate number (rate 3 is 4). A null sum
    // or tax sum means that the host left it out, which differs from an explicit 0.
    return {{"cmd", "operation"},
            {"password", password},
            {"type", type},
            {"quantity", quantity},
            {"price", price},
            {"sum", sum},
            {"tax_sum", taxSum},
            {"tax", tax},
            {"department", department},
            {"payment_type", paymentType},
            {"payment_item", paymentItem},
            {"name", name}};
}

// Each triple is a tag, the kind of encoding and the value, for example 1293, "vln", 1. The driver
// sends every requisite in a request of its own, so the expected lists call this once per tag.
json::object itemTlvRequest(std::uint32_t password, json::array triples) {
    return {{"cmd", "item_tlv"}, {"password", password}, {"tlv_of", std::move(triples)}};
}

// ---------------------------------------------------------------------------
// One whole receipt over both link protocols.

class WholeFsReceipt : public FsReceiptTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        // The test parameter, "v1" or "v2", goes into the connection string, so the same receipt
        // runs once over each link protocol.
        ci.Set_ConnectionURI(emulator.uri(std::string("timeout=3000&protocol=") + GetParam()));
        // A fatal failure in SetUp keeps the test body from running, so the receipt is not
        // attempted on a device that did not connect.
        ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
        ci.Set_WaitForPrintingDelay(0);
        // The expected requests carry the password of the connected device, so it can be read only
        // after Connect.
        password = impl.device->native()->password();
        // Requests are collected from this point on, which keeps those of the connection out of
        // the later comparison.
        mark();
    }
};

// The calls below run in the same order as the entries of `expected`. A step added here needs its
// request there, and a change of price or quantity also changes the subtotal and the `sold` table.
TEST_P(WholeFsReceipt, ItemsMarkedGoodsAndCloseReachTheStoredDocument) {
    ci.Set_AutoOpenSession(true);
    // The name is given in UTF-8, two bytes a letter, and is expected in the stored document as
    // three CP866 bytes, 91 EB E0.
    const std::string cheese = "\xD0\xA1\xD1\x8B\xD1\x80";  // "Сыр"
    // The literal is split after \x1D because a hex escape takes every hex digit that follows.
    // Joined, the 91EE06 would become part of the escape instead of text after the separator.
    const std::string markCode =
        "010460000000000021ABC\x1D"
        "91EE06";
    const std::string declinedCode =
        "010460000000000021XYZ\x1D"
        "91EE06";

    // An ordinary item: two loaves.
    item(ci, "Bread", 2.0, 4500);
    // Two at 4500 make 9000, the first part of the subtotal used at the close.
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    // A third of a cake at a given sum: the fraction goes as item requisites.
    item(ci, "Cake", 0.0, 30000);
    // With this switch on, the Quantity of 0.0 is not used. The line goes out with quantity
    // 1000000, one whole, and the third follows as two requisites, 1293 for the numerator and 1294
    // for the denominator.
    ci.Set_DivisionalQuantity(true);
    ci.Set_Numerator(1);
    ci.Set_Denominator(3);
    ci.Set_Summ1Enabled(true);
    // The line carries one whole at 30000, so the price of a third has to be given outright: 30000
    // / 3 = 10000.
    ci.Set_Summ1(10000);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    // TagNumber is left at the last requisite sent. 1293 goes first and 1294 second, so 1294
    // remains.
    EXPECT_EQ(ci.Get_TagNumber(), 1294);
    // Cheese by weight, in kilograms.
    item(ci, cheese, 0.35, 80000);
    // The unit is not a field of the line. It goes out after it as a one-byte requisite, tag 2108.
    ci.Set_MeasureUnit(11);
    // Rate 3 travels as bit 1 << (3 - 1) = 4 in the request, yet both the property afterwards and
    // tag 1199 in the stored item must still read 3.
    ci.Set_Tax1(3);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_Tax1(), 3);
    EXPECT_EQ(ci.Get_TagNumber(), 2108);

    // Marked shoes: the code checked with the server, accepted, the item sold,
    // its item code written and the code bound to it.
    setMarking(R"("server": "accepted")");
    ci.Set_BarCode(markCode);
    ci.Set_ItemStatus(1);
    ci.Set_CheckItemMode(0);
    // The cheese line used unit 11. With the unit at 0 and the fraction switch off, the expected
    // check request has an empty TLV field.
    ci.Set_MeasureUnit(0);
    ci.Set_DivisionalQuantity(false);
    ASSERT_EQ(ci.FNCheckItemBarcode2(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_CheckItemLocalResult(), 0x0F);
    EXPECT_EQ(ci.Get_KMServerErrorCode(), 0);
    EXPECT_EQ(ci.Get_KMServerCheckingStatus(), 0x0F);
    // The check request itself went out with an empty TLV field, so this value is what the call
    // left behind. It matters later: the second check sends the property as it stands, and its
    // expected request carries these same bytes.
    EXPECT_EQ(ci.Get_TLVData(), hexToByteVector("BE07010001"));
    ASSERT_EQ(ci.FNAcceptMarkingCode(), 0) << ci.Get_ResultCodeDescription();
    item(ci, "Shoes", 1.0, 12345);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    // These three properties make up the value of tag 1162: the type as 44 4D, the GTIN as a
    // six-byte number with the high byte first (4600000000000 is 04 2F 05 5D B0 00), then the
    // serial number as text, 41 42 43.
    ci.Set_MarkingType(0x444D);
    ci.Set_GTIN("4600000000000");
    ci.Set_SerialNumber("ABC");
    ASSERT_EQ(ci.FNSendItemCodeData(), 0) << ci.Get_ResultCodeDescription();
    // Sending the item code raises this flag even though the shoes line is already sold. On a
    // device that marks names, the flag is what prefixes the next line.
    EXPECT_TRUE(impl.markedItemPending);
    // BarCode has not been touched since the check, so the binding request carries markCode. It
    // has to come before BarCode is set to the declined code below.
    ASSERT_EQ(ci.FNSendItemBarcode(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_MarkingType(), 0x444D);
    EXPECT_EQ(ci.Get_MarkingTypeEx(), 1);

    // A code the server declines: checked, then declined; nothing is sold.
    setMarking(R"("server": "declined")");
    ci.Set_BarCode(declinedCode);
    // This variant takes TLVData from the host, so it sends the bytes left by the earlier
    // FNCheckItemBarcode2. ItemStatus and CheckItemMode also keep their values from that check.
    ASSERT_EQ(ci.FNCheckItemBarcode(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_CheckItemLocalResult(), 0x07);
    EXPECT_EQ(ci.Get_KMServerCheckingStatus(), 0x07);
    ASSERT_EQ(ci.FNDeclineMarkingCode(), 0) << ci.Get_ResultCodeDescription();

    // The close: cash and card, 45 kopecks short, allowed by a rounding of 50.
    const std::int64_t subtotal = 9000 + 10000 + 28000 + 12345;
    // Summ1 serves both as the given sum of a line and as the first payment. The inputs are
    // cleared first so that values left from the lines do not count as payments.
    clearCloseInputs(ci);
    ci.Set_Summ1(40000);
    // The card pays 59345 - 45 - 40000 = 19300. Cash and card together make 59300, which the
    // recorded total must equal, not the subtotal.
    ci.Set_Summ2(subtotal - 45 - 40000);
    ci.Set_RoundingSumm(50);
    ci.Set_TaxValue3(4667);
    ci.Set_TaxType(1);
    ci.Set_StringForPrinting("Thank you");
    ASSERT_EQ(ci.FNCloseCheckEx(), 0) << ci.Get_ResultCodeDescription();
    // The close must drop the flag, or the item code of this receipt would mark the first line of
    // the next one.
    EXPECT_FALSE(impl.markedItemPending);

    // What the storage recorded.
    const auto closed = receipt().at("closed").as_array();
    // Fatal, because the next line takes element 0.
    ASSERT_EQ(closed.size(), 1u);
    const auto& record = closed[0].as_object();
    EXPECT_EQ(record.at("total").to_number<std::int64_t>(), subtotal - 45);
    EXPECT_EQ(ci.Get_Change(), record.at("change").to_number<std::int64_t>());
    const auto number = record.at("number").to_number<std::uint32_t>();
    const auto sign = record.at("fiscal_sign").to_number<std::uint32_t>();
    EXPECT_EQ(static_cast<std::uint32_t>(ci.Get_DocumentNumber()), number);
    EXPECT_EQ(static_cast<std::uint32_t>(ci.Get_FiscalSign()), sign);
    EXPECT_EQ(ci.Get_FiscalSignAsString(), std::to_string(sign));

    // The requests, byte for byte, against the reference encoder.
    const json::value unset = nullptr;
    // Here the requisites follow their line. The two check requests differ in the TLV field as
    // well as the code, and actions 1 and 0 are the acceptance and the refusal of a code.
    const json::array expected{
        operationRequest(password, 1, 2000000, 4500, unset, unset, 1, 1, 4, 1, "Bread"),
        operationRequest(password, 1, 1000000, 30000, 10000, unset, 1, 1, 4, 1, "Cake"),
        itemTlvRequest(password, {json::array{1293, "vln", 1}}),
        itemTlvRequest(password, {json::array{1294, "vln", 3}}),
        operationRequest(password, 1, 350000, 80000, unset, unset, 4, 1, 4, 1, cheese),
        itemTlvRequest(password, {json::array{2108, "byte", 11}}),
        {{"cmd", "check"},
         {"password", password},
         {"status", 1},
         {"mode", 0},
         {"code", markCode},
         {"tlv", ""}},
        {{"cmd", "action"}, {"password", password}, {"action", 1}},
        operationRequest(password, 1, 1000000, 12345, unset, unset, 1, 1, 4, 1, "Shoes"),
        itemTlvRequest(password, {json::array{1162, "hex", "44F3D2B109936674906B1A"}}),
        {{"cmd", "assign"}, {"password", password}, {"code", markCode}},
        {{"cmd", "check"},
         {"password", password},
         {"status", 1},
         {"mode", 0},
         {"code", declinedCode},
         {"tlv", "BE07010001"}},
        {{"cmd", "action"}, {"password", password}, {"action", 0}},
        {{"cmd", "close"},
         {"password", password},
         {"payments", {40000, subtotal - 45 - 40000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
         {"rounding", 50},
         {"taxes", {0, 0, 4667, 0, 0, 0}},
         {"tax_system", 1},
         {"text", "Thank you"}},
    };
    // Only these command codes are compared, so other traffic, such as reading state back, does
    // not disturb the list. The order among the chosen ones still counts.
    EXPECT_EQ(sentOf({0xFF46, 0xFF4D, 0xFF61, 0xFF69, 0xFF67, 0xFF45}), reference(expected));

    // The stored document, read back and walked.
    const auto document = byTag(readDocument(number));
    EXPECT_EQ(leNumber(one(document, 1020)), static_cast<std::uint64_t>(subtotal - 45));
    EXPECT_EQ(leNumber(one(document, 1031)), 40000u);
    EXPECT_EQ(leNumber(one(document, 1081)), static_cast<std::uint64_t>(subtotal - 45 - 40000));
    EXPECT_EQ(leNumber(one(document, 1104)), 4667u);
    EXPECT_EQ(leNumber(one(document, 1055)), 1u);
    std::vector<std::multimap<std::uint16_t, std::vector<std::uint8_t>>> items;
    // equal_range walks the repeated 1059 blocks in the order they were stored, so items[0] is the
    // bread and items[3] the shoes. Each block is split again into its own tags.
    for (auto [it, end] = document.equal_range(1059); it != end; ++it)
        items.push_back(byTag(it->second));
    // Fatal, because the code below indexes four entries, both by fixed number and in step with
    // `sold`.
    ASSERT_EQ(items.size(), 4u);
    const std::vector<std::uint8_t> cheeseCp866{0x91, 0xEB, 0xE0};
    // Quantity is kept as a count of decimal places and a low-first number. For the cheese, 06 30
    // 57 05 is 0x055730 = 350000 with six places, or 0.35. Whole quantities have no places, so two
    // loaves are 00 02. The cake is one whole here, with its fraction in 1293 and 1294.
    const struct {
        std::vector<std::uint8_t> name;
        std::uint64_t price, sum;
        std::vector<std::uint8_t> quantity;  // FVLN: point byte, then the mantissa
    } sold[] = {
        {{'B', 'r', 'e', 'a', 'd'}, 4500, 9000, {0x00, 0x02}},
        {{'C', 'a', 'k', 'e'}, 30000, 10000, {0x00, 0x01}},
        {cheeseCp866, 80000, 28000, {0x06, 0x30, 0x57, 0x05}},
        {{'S', 'h', 'o', 'e', 's'}, 12345, 12345, {0x00, 0x01}},
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(one(items[i], 1030), sold[i].name);
        EXPECT_EQ(leNumber(one(items[i], 1079)), sold[i].price);
        EXPECT_EQ(leNumber(one(items[i], 1043)), sold[i].sum);
        EXPECT_EQ(one(items[i], 1023), sold[i].quantity);
        EXPECT_EQ(leNumber(one(items[i], 1214)), 4u);
        EXPECT_EQ(leNumber(one(items[i], 1212)), 1u);
    }
    EXPECT_EQ(leNumber(one(items[1], 1293)), 1u);
    EXPECT_EQ(leNumber(one(items[1], 1294)), 3u);
    EXPECT_EQ(leNumber(one(items[2], 2108)), 11u);
    EXPECT_EQ(leNumber(one(items[2], 1199)), 3u);
    EXPECT_EQ(hexOfBytes(one(items[3], 1162)), "44F3D2B109936674906B1A");
    // The code must be stored whole, separator included, so it is compared as bytes.
    EXPECT_EQ(one(items[3], 2000), std::vector<std::uint8_t>(markCode.begin(), markCode.end()));
}

INSTANTIATE_TEST_SUITE_P(Protocols, WholeFsReceipt, ::testing::Values("v1", "v2"), TextParamName());

// ---------------------------------------------------------------------------
// Exact requests of single commands.

TEST_F(FsReceiptTest, ItemLineFieldsCloseAndMarkingActionsByteForByte) {
    const json::value unset = nullptr;
    // Each case holds a title, a setup, the method, the exact expected bytes and an optional check
    // of the results. The first three entries are item lines and the rest start with the close.
    // The calls below split the list at index 3, so a line added at the front moves that index.
    const std::vector<OperationCase> cases{
        {"rate 0, one and a half, sums left out",
         [](classic_interface& c) {
             // 1.5 becomes 1500000 millionths. Rate 0 sets no bit at all, so the tax field is 0,
             // not 1.
             item(c, "A", 1.5, 100);
             c.Set_Tax1(0);
         },
         &classic_interface::FNOperation,
         reference(operationRequest(password, 1, 1500000, 100, unset, unset, 0, 1, 4, 1, "A")),
         [](classic_interface& c) { EXPECT_EQ(c.Get_Tax1(), 0); }},
        {"rate 3 is bit 4, half a millionth rounds up, sum and tax given",
         [](classic_interface& c) {
             // 0.0000005 is half a millionth, and the expected quantity is 1, so the conversion
             // rounds instead of cutting to 0.
             item(c, "B", 0.0000005, 100);
             c.Set_Tax1(3);
             c.Set_Summ1Enabled(true);
             c.Set_Summ1(50);
             // Sum and tax sum each have their own switch. With both on, the request carries 50
             // and 8 where the first case has them left out.
             c.Set_TaxValueEnabled(true);
             c.Set_TaxValue(8);
             c.Set_Department(7);
             c.Set_PaymentTypeSign(1);
             c.Set_PaymentItemSign(33);
         },
         &classic_interface::FNOperation,
         reference(operationRequest(password, 1, 1, 100, 50, 8, 4, 7, 1, 33, "B")),
         [](classic_interface& c) { EXPECT_EQ(c.Get_Tax1(), 3); }},
        {"rate 6 is bit 32, a name over 128 bytes is cut",
         [](classic_interface& c) {
             // The expected description also gets all 140 bytes, so the cut is made by the
             // reference encoder on one side and by the driver on the other, and the two must
             // agree.
             item(c, std::string(140, 'N'), 0.0, 0);
             c.Set_Tax1(6);
             c.Set_Summ1Enabled(true);
             // A given sum of 0 must be sent as 0. It is not the same as a sum left out.
             c.Set_Summ1(0);
         },
         &classic_interface::FNOperation,
         reference(operationRequest(password, 1, 0, 0, 0, unset, 32, 1, 4, 1, std::string(140, 'N'))),
         nullptr},
        {"all payments 0 within the rounding, tax system 1",
         [](classic_interface& c) {
             clearCloseInputs(c);
             // The lines before this close come to 150 + 50 + 0 + 0 = 200. A rounding of 255
             // covers that, so the receipt can close with no payment. A dearer line above would
             // break this case.
             c.Set_RoundingSumm(255);
             c.Set_TaxType(1);
             c.Set_StringForPrinting(std::string(70, 'T'));
         },
         &classic_interface::FNCloseCheckEx,
         reference(json::object{{"cmd", "close"},
                                {"password", password},
                                {"payments", json::array(16, 0)},
                                {"rounding", 255},
                                {"taxes", json::array(6, 0)},
                                {"tax_system", 1},
                                {"text", std::string(70, 'T')}}),
         [](classic_interface& c) {
             EXPECT_EQ(c.Get_Change(), 0);
             EXPECT_EQ(c.Get_FiscalSignAsString(),
                       std::to_string(static_cast<std::uint32_t>(c.Get_FiscalSign())));
         }},
        {"clearing the code buffer", nullptr, &classic_interface::FNMarkingClearBuffer,
         reference(json::object{{"cmd", "action"}, {"password", password}, {"action", 2}}), nullptr},
        {"the notification exchange state", nullptr, &classic_interface::FNGetKMServerExchangeStatus,
         reference(json::object{{"cmd", "plain"}, {"password", password}, {"code", 0xFF68}}), nullptr},
        {"the marking work state", nullptr, &classic_interface::FNGetMarkingCodeWorkStatus,
         reference(json::object{{"cmd", "plain"}, {"password", password}, {"code", 0xFF70}}), nullptr},
    };
    // The fractional line sends three requests, so it is run by hand between the two parts of the
    // list. It has to come before the second part, which begins by closing the receipt.
    runOperationCases({cases.begin(), cases.begin() + 3});
    // A fractional line ignores Quantity and sends its two requisites after it.
    item(ci, "C", std::nan(""), 0);
    ci.Set_Summ1Enabled(true);
    ci.Set_Summ1(0);
    // The NaN passed as Quantity would be refused on an ordinary line, so success shows that it is
    // not read here. Numerator and Denominator are not set in this test, and both are expected as
    // 1.
    ci.Set_DivisionalQuantity(true);
    // sent() below is compared whole, without a filter, so collection has to start right before
    // the call.
    mark();
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), reference(json::array{
                          operationRequest(password, 1, 1000000, 0, 0, unset, 1, 1, 4, 1, "C"),
                          itemTlvRequest(password, {json::array{1293, "vln", 1}}),
                          itemTlvRequest(password, {json::array{1294, "vln", 1}}),
                      }));
    runOperationCases({cases.begin() + 3, cases.end()});
}

TEST_F(FsReceiptTest, FiscalSignKeepsAllThirtyTwoBits) {
    // Receipts until the storage has given one sign below 2^31 and one above.
    bool low = false, high = false;
    // Six receipts at most. The loop stops as soon as both kinds of sign have turned up.
    for (int i = 0; i < 6 && !(low && high); ++i) {
        item(ci, "Tea", 1.0, 700);
        ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
        clearCloseInputs(ci);
        ci.Set_Summ1(1000);
        ASSERT_EQ(ci.FNCloseCheckEx(), 0) << ci.Get_ResultCodeDescription();
        // 1000 paid for one item at 700 leaves 300.
        EXPECT_EQ(ci.Get_Change(), 300);
        const auto closed = receipt().at("closed").as_array();
        // The list of closed receipts grows with each pass, so the last entry is the one just
        // closed.
        const auto& record = closed.back().as_object();
        const auto sign = record.at("fiscal_sign").to_number<std::uint32_t>();
        EXPECT_EQ(static_cast<std::uint32_t>(ci.Get_DocumentNumber()),
                  record.at("number").to_number<std::uint32_t>());
        EXPECT_EQ(ci.Get_FiscalSign(), sign);
        // Kept bit for bit in a 32-bit integer: negative from 2^31 on.
        EXPECT_EQ(impl.FiscalSign.value(), static_cast<std::int32_t>(sign));
        // The text must show the unsigned value. A sign of 0x80000000 is held as -2147483648 but
        // has to read 2147483648.
        EXPECT_EQ(ci.Get_FiscalSignAsString(), std::to_string(sign));
        (sign >= 0x80000000u ? high : low) = true;
    }
    // Without a sign from each half the loop would not have tried both the positive and the
    // negative stored value, so that counts as a failure.
    EXPECT_TRUE(low && high);
}

// ---------------------------------------------------------------------------
// The order of the checks, and refusals that leave the current item empty.

TEST_F(FsReceiptTest, ItemLineRefusalsNameThePropertyAndSendNothing) {
    // One good line opens the receipt.
    item(ci, "Good", 1.0, 100);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    // Builds a setup that fills in a good line first and then spoils it, in that order because
    // item() would overwrite the wrong value. `wrong` is captured by copy, since the returned
    // setup outlives this call.
    const auto with = [](std::function<void(classic_interface&)> wrong) {
        return [wrong](classic_interface& c) {
            item(c, "Bad", 1.0, 100);
            wrong(c);
        };
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    runRefusalCases({
        {"rate 7", with([](auto& c) { c.Set_Tax1(7); }), &classic_interface::FNOperation, "Tax1"},
        {"rate -1", with([](auto& c) { c.Set_Tax1(-1); }), &classic_interface::FNOperation, "Tax1"},
        {"quantity NaN", with([&](auto& c) { c.Set_Quantity(nan); }), &classic_interface::FNOperation,
         "Quantity"},
        {"quantity infinite", with([&](auto& c) { c.Set_Quantity(inf); }), &classic_interface::FNOperation,
         "Quantity"},
        {"quantity negative", with([](auto& c) { c.Set_Quantity(-0.5); }), &classic_interface::FNOperation,
         "Quantity"},
        {"quantity one million", with([](auto& c) { c.Set_Quantity(1000000.0); }),
         &classic_interface::FNOperation, "Quantity"},
        {"payment-item sign", with([](auto& c) { c.Set_PaymentItemSign(256); }),
         &classic_interface::FNOperation, "PaymentItemSign"},
        {"payment-method sign", with([](auto& c) { c.Set_PaymentTypeSign(-1); }),
         &classic_interface::FNOperation, "PaymentTypeSign"},
        {"department", with([](auto& c) { c.Set_Department(300); }), &classic_interface::FNOperation,
         "Department"},
        {"tax value", with([](auto& c) {
             // The switch is needed, because a line with it off leaves the tax sum out.
             c.Set_TaxValueEnabled(true);
             c.Set_TaxValue(-1);
         }),
         &classic_interface::FNOperation, "TaxValue"},
        {"sum", with([](auto& c) {
             c.Set_Summ1Enabled(true);
             c.Set_Summ1(kTooMuchMoney);
         }),
         &classic_interface::FNOperation, "Summ1"},
        {"price", with([](auto& c) { c.Set_Price(kTooMuchMoney); }), &classic_interface::FNOperation,
         "Price"},
        {"operation type 0", with([](auto& c) { c.Set_CheckType(0); }), &classic_interface::FNOperation,
         "CheckType"},
        {"operation type 5", with([](auto& c) { c.Set_CheckType(5); }), &classic_interface::FNOperation,
         "CheckType"},
        {"measure unit beyond a byte", with([](auto& c) { c.Set_MeasureUnit(256); }),
         &classic_interface::FNOperation, "TagValueInt"},
        {"negative measure unit", with([](auto& c) { c.Set_MeasureUnit(-1); }),
         &classic_interface::FNOperation, "TagValueInt"},
        // Several wrong at once: the first in the order of the checks is named.
        {"rate before quantity", with([](auto& c) {
             c.Set_Quantity(-1.0);
             c.Set_Tax1(9);
         }),
         &classic_interface::FNOperation, "Tax1"},
        {"quantity before the signs", with([](auto& c) {
             c.Set_Quantity(-1.0);
             c.Set_PaymentItemSign(256);
         }),
         &classic_interface::FNOperation, "Quantity"},
        {"signs before department", with([](auto& c) {
             c.Set_Department(256);
             c.Set_PaymentTypeSign(256);
         }),
         &classic_interface::FNOperation, "PaymentTypeSign"},
        {"tax value before sum before price", with([](auto& c) {
             c.Set_Price(-1);
             c.Set_Summ1Enabled(true);
             c.Set_Summ1(-1);
             c.Set_TaxValueEnabled(true);
             c.Set_TaxValue(-1);
         }),
         &classic_interface::FNOperation, "TaxValue"},
        {"price before operation type", with([](auto& c) {
             c.Set_CheckType(9);
             c.Set_Price(-1);
         }),
         &classic_interface::FNOperation, "Price"},
        {"requisites after the line: operation type first", with([](auto& c) {
             // Here the line is put together before its requisites, so CheckType is named. The
             // device that takes requisites first is tested below with the same two wrong values
             // and names TagValueInt.
             c.Set_MeasureUnit(256);
             c.Set_CheckType(0);
         }),
         &classic_interface::FNOperation, "CheckType"},
    });
    // The storage's current item is as the good line left it, and Tax1 as the host set it.
    const auto items = openItems();
    // One item means that no refused line was sold, not even those with a bad unit. The unit goes
    // out after the line, so it has to be checked before the line is sent, or the item would be
    // sold without it.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].at("tags").as_array().empty());
    EXPECT_EQ(ci.Get_Tax1(), 1);
}

TEST_F(FsReceiptTest, CloseAndCheckRefusalsNameThePropertyAndSendNothing) {
    const auto close = [](std::function<void(classic_interface&)> wrong) {
        return [wrong](classic_interface& c) {
            clearCloseInputs(c);
            wrong(c);
        };
    };
    // Sets every input the cases spoil, because they share one object and a wrong value from one
    // case would otherwise still be there in the next.
    const auto check = [](std::function<void(classic_interface&)> wrong) {
        return [wrong](classic_interface& c) {
            c.Set_BarCode("CODE");
            c.Set_ItemStatus(1);
            c.Set_CheckItemMode(0);
            c.Set_TLVData({});
            c.Set_MeasureUnit(0);
            c.Set_DivisionalQuantity(false);
            wrong(c);
        };
    };
    // The paired cases pin the order of the close checks: TaxType before the tax sums, tax sums
    // and rounding each before the payments, and the higher number first within a group. With
    // TaxValue1 and TaxValue5 both negative, TaxValue5 is named.
    runRefusalCases({
        {"tax system", close([](auto& c) { c.Set_TaxType(256); }), &classic_interface::FNCloseCheckEx,
         "TaxType"},
        {"sixth tax sum", close([](auto& c) { c.Set_TaxValue6(kTooMuchMoney); }),
         &classic_interface::FNCloseCheckEx, "TaxValue6"},
        {"first tax sum negative", close([](auto& c) { c.Set_TaxValue1(-1); }),
         &classic_interface::FNCloseCheckEx, "TaxValue1"},
        {"rounding", close([](auto& c) { c.Set_RoundingSumm(256); }), &classic_interface::FNCloseCheckEx,
         "RoundingSumm"},
        {"sixteenth payment", close([](auto& c) { c.Set_Summ16(kTooMuchMoney); }),
         &classic_interface::FNCloseCheckEx, "Summ16"},
        {"first payment negative", close([](auto& c) { c.Set_Summ1(-1); }),
         &classic_interface::FNCloseCheckEx, "Summ1"},
        {"tax sums before payments", close([](auto& c) {
             c.Set_Summ3(kTooMuchMoney);
             c.Set_TaxValue2(kTooMuchMoney);
         }),
         &classic_interface::FNCloseCheckEx, "TaxValue2"},
        {"highest tax sum first", close([](auto& c) {
             c.Set_TaxValue1(-1);
             c.Set_TaxValue5(-1);
         }),
         &classic_interface::FNCloseCheckEx, "TaxValue5"},
        {"rounding before payments", close([](auto& c) {
             c.Set_Summ1(-1);
             c.Set_RoundingSumm(-1);
         }),
         &classic_interface::FNCloseCheckEx, "RoundingSumm"},
        {"highest payment first", close([](auto& c) {
             c.Set_Summ2(-1);
             c.Set_Summ9(-1);
         }),
         &classic_interface::FNCloseCheckEx, "Summ9"},
        {"tax system before tax sums", close([](auto& c) {
             c.Set_TaxValue1(-1);
             c.Set_TaxType(-1);
         }),
         &classic_interface::FNCloseCheckEx, "TaxType"},
        {"code of 256 bytes", check([](auto& c) { c.Set_BarCode(std::string(256, 'C')); }),
         &classic_interface::FNCheckItemBarcode, "BarCode"},
        {"planned status 0", check([](auto& c) { c.Set_ItemStatus(0); }),
         &classic_interface::FNCheckItemBarcode, "ItemStatus"},
        {"planned status 5", check([](auto& c) { c.Set_ItemStatus(5); }),
         &classic_interface::FNCheckItemBarcode, "ItemStatus"},
        {"planned status 254", check([](auto& c) { c.Set_ItemStatus(254); }),
         &classic_interface::FNCheckItemBarcode, "ItemStatus"},
        {"check mode 1", check([](auto& c) { c.Set_CheckItemMode(1); }),
         &classic_interface::FNCheckItemBarcode, "CheckItemMode"},
        {"requisites of 256 bytes", check([](auto& c) { c.Set_TLVData(std::vector<std::uint8_t>(256, 1)); }),
         &classic_interface::FNCheckItemBarcode, "TLVData"},
        {"code before status", check([](auto& c) {
             // Both values are wrong, and the code is named even though the status was set first,
             // so the order of the checks decides.
             c.Set_ItemStatus(0);
             c.Set_BarCode(std::string(300, 'C'));
         }),
         &classic_interface::FNCheckItemBarcode, "BarCode"},
        {"unit beyond a byte", check([](auto& c) { c.Set_MeasureUnit(256); }),
         &classic_interface::FNCheckItemBarcode2, "MeasureUnit"},
        {"quantity with a unit", check([](auto& c) {
             // The unit brings the quantity into the check.
             c.Set_MeasureUnit(11);
             c.Set_Quantity(std::numeric_limits<double>::quiet_NaN());
         }),
         &classic_interface::FNCheckItemBarcode2, "Quantity"},
        {"binding a code of 256 bytes", check([](auto& c) { c.Set_BarCode(std::string(256, 'C')); }),
         &classic_interface::FNSendItemBarcode, "BarCode"},
    });
    // A refused FNCheckItemBarcode2 leaves the host's requisites alone.
    ci.Set_TLVData({7, 7});
    ci.Set_MeasureUnit(11);
    ci.Set_Quantity(-1.0);
    EXPECT_EQ(ci.FNCheckItemBarcode2(), -9);
    // An accepted call leaves requisites of its own in TLVData, as the whole receipt shows. A
    // refused one must stop before that step.
    EXPECT_EQ(ci.Get_TLVData(), (std::vector<std::uint8_t>{7, 7}));
}

TEST_F(FsReceiptTest, DeviceErrorOnTheLineKeepsTheMarkAndSendsNoRequisites) {
    item(ci, "Good", 1.0, 100);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    ci.Set_MarkingType(0x444D);
    ci.Set_GTIN("4600000000000");
    ci.Set_SerialNumber("ABC");
    ASSERT_EQ(ci.FNSendItemCodeData(), 0) << ci.Get_ResultCodeDescription();
    // Fatal, because if the flag were not up here, finding it still up after the device error
    // would prove nothing.
    ASSERT_TRUE(impl.markedItemPending);
    // The emulated device takes departments up to 16 only.
    item(ci, "Other", 1.0, 100);
    // 17 fits in a byte and so passes the driver's own check, unlike 256 or 300. The request
    // reaches the device, and the refusal comes from there as 51.
    ci.Set_Department(17);
    ci.Set_MeasureUnit(11);
    ci.Set_Tax1(2);
    mark();
    EXPECT_EQ(ci.FNOperation(), 51);
    // The unit would have followed the line as a requisite. After a failed line it must not go
    // out, since the storage's current item is still the previous one.
    EXPECT_TRUE(sentOf({0xFF4D}).empty());
    // The marked item is not sold yet, so the flag has to last for the retry below, where a
    // successful line clears it.
    EXPECT_TRUE(impl.markedItemPending);
    EXPECT_EQ(ci.Get_Tax1(), 2);
    // Without the capability the name is never marked, and the flag clears.
    ci.Set_Department(1);
    ci.Set_MeasureUnit(0);
    mark();
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(openItems().back().at("name").as_string(), "Other");
    EXPECT_FALSE(impl.markedItemPending);
}

// ---------------------------------------------------------------------------
// A device whose item requisites come before the line (capability bit 23).

class FsReceiptTagsFirst : public FsReceiptTest {
protected:
    // The profile argument picks the emulated device that has this capability. The rest of the
    // fixture is shared.
    FsReceiptTagsFirst() : FsReceiptTest({"--profile", "vortill"}) {}
};

TEST_F(FsReceiptTagsFirst, RequisitesGoFirstAndTheMarkedNameIsPrefixed) {
    const json::value unset = nullptr;
    // "[М] " in Windows-1251.
    const std::string prefixed = "[\xCC] ";
    item(ci, "Cheese", 0.5, 1000);
    ci.Set_MeasureUnit(11);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_TagNumber(), 2108);
    // The same two kinds of request as on the other device, but with the requisite ahead of the
    // line it belongs to.
    EXPECT_EQ(sentOf({0xFF46, 0xFF4D}),
              reference(json::array{
                  itemTlvRequest(password, {json::array{2108, "byte", 11}}),
                  operationRequest(password, 1, 500000, 1000, unset, unset, 1, 1, 4, 1, "Cheese")}));

    // Starts a new collection so that the cheese requests do not appear in the comparison for the
    // cake.
    mark();
    item(ci, "Cake", 0.0, 900);
    ci.Set_DivisionalQuantity(true);
    ci.Set_Numerator(1);
    ci.Set_Denominator(3);
    ci.Set_Summ1Enabled(true);
    ci.Set_Summ1(300);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_TagNumber(), 1294);
    EXPECT_EQ(
        sentOf({0xFF46, 0xFF4D}),
        reference(json::array{itemTlvRequest(password, {json::array{1293, "vln", 1}}),
                              itemTlvRequest(password, {json::array{1294, "vln", 3}}),
                              operationRequest(password, 1, 1000000, 900, 300, unset, 1, 1, 4, 1, "Cake")}));

    // The item code of marked goods marks the next line's name, once.
    const auto markedLine = [&](const std::string& name) {
        ci.Set_MarkingType(0x444D);
        ci.Set_GTIN("4600000000000");
        ci.Set_SerialNumber("ABC");
        // A failed ASSERT leaves only this lambda. The test goes on, and the comparison of names
        // below would then fail as well.
        ASSERT_EQ(ci.FNSendItemCodeData(), 0) << ci.Get_ResultCodeDescription();
        item(ci, name, 1.0, 500);
        ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    };
    markedLine("Shoes");
    // This name already carries the prefix, written in UTF-8. The expected result has it once, in
    // Windows-1251, so the driver must recognise it and not add a second.
    markedLine("[\xD0\x9C] Boots");
    // No item code is sent before this line, so a plain name shows that the boots line used up the
    // flag.
    item(ci, "Socks", 1.0, 100);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    // With the property off, the hat keeps its plain name although its item code was sent just
    // before.
    ci.Set_EnableVortillMarkCompatibility(false);
    markedLine("Hat");
    std::vector<std::string> names;
    for (const auto& i : openItems())
        names.push_back(std::string(i.at("name_hex").as_string()));
    EXPECT_EQ(names, (std::vector<std::string>{hexOf("Cheese"), hexOf("Cake"), hexOf(prefixed + "Shoes"),
                                               hexOf(prefixed + "Boots"), hexOf("Socks"), hexOf("Hat")}));
    // Index 2 is the shoes, after the cheese and the cake. The item code sent ahead of the line
    // must have ended up on that line.
    EXPECT_EQ(openItems()[2].at("tags").as_array().size(), 1u);
}

TEST_F(FsReceiptTagsFirst, RefusedLineLeavesNoRequisiteWaitingForIt) {
    item(ci, "Good", 1.0, 100);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    // Each bad line also has a unit and a fraction, so it has requisites to send ahead of it. If
    // the driver sent them before finding the wrong value, they would reach the storage without a
    // line.
    const auto with = [](std::function<void(classic_interface&)> wrong) {
        return [wrong](classic_interface& c) {
            item(c, "Bad", 1.0, 100);
            c.Set_MeasureUnit(11);
            c.Set_DivisionalQuantity(true);
            wrong(c);
        };
    };
    runRefusalCases({
        {"operation type after the requisites", with([](auto& c) { c.Set_CheckType(0); }),
         &classic_interface::FNOperation, "CheckType"},
        {"price after the requisites", with([](auto& c) { c.Set_Price(-1); }),
         &classic_interface::FNOperation, "Price"},
        {"department after the requisites", with([](auto& c) { c.Set_Department(999); }),
         &classic_interface::FNOperation, "Department"},
        {"requisites before the operation type", with([](auto& c) {
             // The requisites are built before the line on this device, so the bad unit is found
             // before the bad operation type.
             c.Set_MeasureUnit(256);
             c.Set_CheckType(0);
         }),
         &classic_interface::FNOperation, "TagValueInt"},
    });
    const auto state = receipt();
    // Requisites received ahead of a line wait here for it. One left over from a refused line
    // would attach itself to the next item sold.
    EXPECT_TRUE(state.at("held_tags").as_array().empty());
    EXPECT_EQ(state.at("items").as_array().size(), 1u);
    // The good line had no requisites, so 0 shows that no refused line left a tag number behind.
    EXPECT_EQ(ci.Get_TagNumber(), 0);
}

}  // namespace
}  // namespace tavrix::test
