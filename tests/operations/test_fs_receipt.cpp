// The fiscal-storage receipt against the emulator: item lines with their
// extra requisites, the close with payments and rounding, marking-code checks
// and the item-code requisite. Requests are compared with the reference
// encoder tests/operations/fs_receipt_reference.py, written from the request
// tables; the stored receipt document is read back and walked byte by byte.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <map>

#include "support/param_names.h"
#include "test_ops_support.h"

namespace tavrix::test {
namespace {

namespace json = boost::json;

std::vector<std::string> reference(const json::array& requests) {
    auto lines = pythonLines("tests/operations/fs_receipt_reference.py", json::serialize(requests));
    if (lines.size() != requests.size())
        ADD_FAILURE() << "reference encoder gave " << lines.size() << " lines for " << requests.size();
    return lines;
}

std::string reference(const json::object& request) {
    const auto lines = reference(json::array{request});
    return lines.empty() ? std::string("<no reference>") : lines[0];
}

std::string hexOfBytes(const std::vector<std::uint8_t>& bytes) {
    return hexOf(std::string(bytes.begin(), bytes.end()));
}

// One TLV of a document: its tag and value bytes.
struct RawTlv {
    std::uint16_t tag;
    std::vector<std::uint8_t> value;
};

// The TLVs of a block, in order; a block that does not split whole fails the test.
std::vector<RawTlv> splitTlv(const std::vector<std::uint8_t>& data) {
    std::vector<RawTlv> out;
    std::size_t at = 0;
    while (at + 4 <= data.size()) {
        const auto tag = static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
        const std::size_t length = data[at + 2] | (data[at + 3] << 8);
        if (at + 4 + length > data.size())
            break;
        out.push_back(
            {tag, std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                            data.begin() + static_cast<std::ptrdiff_t>(at + 4 + length))});
        at += 4 + length;
    }
    EXPECT_EQ(at, data.size()) << "TLV block does not split whole";
    return out;
}

std::uint64_t leNumber(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

// The values of a block by tag (a tag that repeats keeps every value).
std::multimap<std::uint16_t, std::vector<std::uint8_t>> byTag(const std::vector<std::uint8_t>& data) {
    std::multimap<std::uint16_t, std::vector<std::uint8_t>> out;
    for (auto& t : splitTlv(data))
        out.emplace(t.tag, std::move(t.value));
    return out;
}

std::vector<std::uint8_t> one(const std::multimap<std::uint16_t, std::vector<std::uint8_t>>& tags,
                              std::uint16_t tag) {
    EXPECT_EQ(tags.count(tag), 1u) << "tag " << tag;
    const auto it = tags.find(tag);
    return it == tags.end() ? std::vector<std::uint8_t>{} : it->second;
}

constexpr std::int64_t kTooMuchMoney = std::int64_t{1} << 40;

// A description of 0xFF46 for the reference encoder.
json::object operationRequest(std::uint32_t password, int type, std::uint64_t quantity, std::uint64_t price,
                              json::value sum, json::value taxSum, int tax, int department, int paymentType,
                              int paymentItem, const std::string& name) {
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

json::object itemTlvRequest(std::uint32_t password, json::array triples) {
    return {{"cmd", "item_tlv"}, {"password", password}, {"tlv_of", std::move(triples)}};
}

class FsReceiptTest : public OpsTest {
protected:
    FsReceiptTest() = default;
    explicit FsReceiptTest(std::vector<std::string> emulatorArgs) : OpsTest(std::move(emulatorArgs)) {}

    void SetUp() override {
        OpsTest::SetUp();
        password = impl.device->native()->password();
    }

    // An ordinary item line with every input valid.
    static void item(classic_interface& c, const std::string& name, double quantity, std::int64_t price) {
        c.Set_CheckType(1);
        c.Set_StringForPrinting(name);
        c.Set_Quantity(quantity);
        c.Set_Price(price);
        c.Set_Summ1Enabled(false);
        c.Set_TaxValueEnabled(false);
        c.Set_Tax1(1);
        c.Set_Department(1);
        c.Set_PaymentTypeSign(4);
        c.Set_PaymentItemSign(1);
        c.Set_MeasureUnit(0);
        c.Set_DivisionalQuantity(false);
    }

    // Sixteen payments and six tax sums, all 0.
    static void clearCloseInputs(classic_interface& c) {
        for (auto setter : {&classic_interface::Set_Summ1,     &classic_interface::Set_Summ2,
                            &classic_interface::Set_Summ3,     &classic_interface::Set_Summ4,
                            &classic_interface::Set_Summ5,     &classic_interface::Set_Summ6,
                            &classic_interface::Set_Summ7,     &classic_interface::Set_Summ8,
                            &classic_interface::Set_Summ9,     &classic_interface::Set_Summ10,
                            &classic_interface::Set_Summ11,    &classic_interface::Set_Summ12,
                            &classic_interface::Set_Summ13,    &classic_interface::Set_Summ14,
                            &classic_interface::Set_Summ15,    &classic_interface::Set_Summ16,
                            &classic_interface::Set_TaxValue1, &classic_interface::Set_TaxValue2,
                            &classic_interface::Set_TaxValue3, &classic_interface::Set_TaxValue4,
                            &classic_interface::Set_TaxValue5, &classic_interface::Set_TaxValue6})
            (c.*setter)(0);
        c.Set_RoundingSumm(0);
        c.Set_TaxType(0);
        c.Set_StringForPrinting("");
    }

    json::object receipt() const { return json::parse(emulator.fsReceipt()).as_object(); }
    json::array openItems() const { return receipt().at("items").as_array(); }

    void setMarking(const std::string& members) {
        ASSERT_TRUE(emulator.controlOk(R"({"cmd": "marking", )" + members + "}"));
    }

    // The requests since the mark with one of the given codes.
    std::vector<std::string> sentOf(std::initializer_list<int> codes) const {
        std::vector<std::string> out;
        const auto all = emulator.requests();
        for (std::size_t i = marked; i < all.size(); ++i)
            for (const int code : codes)
                if (all[i].code == code)
                    out.push_back(all[i].data);
        return out;
    }

    // A stored document's TLV body, read with 0xFF3A and 0xFF3B portions.
    std::vector<std::uint8_t> readDocument(std::uint32_t number) {
        auto& native = impl.device->native();
        const auto head = native->fsDocTLVRequest(number);
        EXPECT_EQ(head.error, 0);
        std::vector<std::uint8_t> body;
        while (body.size() < head.dataLength) {
            const auto portion = native->fsDocTLVRead();
            if (portion.error != 0 || portion.tlv.empty())
                break;
            body.insert(body.end(), portion.tlv.begin(), portion.tlv.end());
        }
        EXPECT_EQ(body.size(), head.dataLength);
        return body;
    }

    std::uint32_t password = 0;
};

// ---------------------------------------------------------------------------
// One whole receipt over both link protocols.

class WholeFsReceipt : public FsReceiptTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        ci.Set_ConnectionURI(emulator.uri(std::string("timeout=3000&protocol=") + GetParam()));
        ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
        ci.Set_WaitForPrintingDelay(0);
        password = impl.device->native()->password();
        mark();
    }
};

TEST_P(WholeFsReceipt, ItemsMarkedGoodsAndCloseReachTheStoredDocument) {
    ci.Set_AutoOpenSession(true);
    const std::string cheese = "\xD0\xA1\xD1\x8B\xD1\x80";  // "Сыр"
    const std::string markCode =
        "010460000000000021ABC\x1D"
        "91EE06";
    const std::string declinedCode =
        "010460000000000021XYZ\x1D"
        "91EE06";

    // An ordinary item: two loaves.
    item(ci, "Bread", 2.0, 4500);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    // A third of a cake at a given sum: the fraction goes as item requisites.
    item(ci, "Cake", 0.0, 30000);
    ci.Set_DivisionalQuantity(true);
    ci.Set_Numerator(1);
    ci.Set_Denominator(3);
    ci.Set_Summ1Enabled(true);
    ci.Set_Summ1(10000);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_TagNumber(), 1294);
    // Cheese by weight, in kilograms.
    item(ci, cheese, 0.35, 80000);
    ci.Set_MeasureUnit(11);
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
    ci.Set_MeasureUnit(0);
    ci.Set_DivisionalQuantity(false);
    ASSERT_EQ(ci.FNCheckItemBarcode2(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_CheckItemLocalResult(), 0x0F);
    EXPECT_EQ(ci.Get_KMServerErrorCode(), 0);
    EXPECT_EQ(ci.Get_KMServerCheckingStatus(), 0x0F);
    EXPECT_EQ(ci.Get_TLVData(), hexToByteVector("BE07010001"));
    ASSERT_EQ(ci.FNAcceptMarkingCode(), 0) << ci.Get_ResultCodeDescription();
    item(ci, "Shoes", 1.0, 12345);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    ci.Set_MarkingType(0x444D);
    ci.Set_GTIN("4600000000000");
    ci.Set_SerialNumber("ABC");
    ASSERT_EQ(ci.FNSendItemCodeData(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_TRUE(impl.markedItemPending);
    ASSERT_EQ(ci.FNSendItemBarcode(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_MarkingType(), 0x444D);
    EXPECT_EQ(ci.Get_MarkingTypeEx(), 1);

    // A code the server declines: checked, then declined; nothing is sold.
    setMarking(R"("server": "declined")");
    ci.Set_BarCode(declinedCode);
    ASSERT_EQ(ci.FNCheckItemBarcode(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_CheckItemLocalResult(), 0x07);
    EXPECT_EQ(ci.Get_KMServerCheckingStatus(), 0x07);
    ASSERT_EQ(ci.FNDeclineMarkingCode(), 0) << ci.Get_ResultCodeDescription();

    // The close: cash and card, 45 kopecks short, allowed by a rounding of 50.
    const std::int64_t subtotal = 9000 + 10000 + 28000 + 12345;
    clearCloseInputs(ci);
    ci.Set_Summ1(40000);
    ci.Set_Summ2(subtotal - 45 - 40000);
    ci.Set_RoundingSumm(50);
    ci.Set_TaxValue3(4667);
    ci.Set_TaxType(1);
    ci.Set_StringForPrinting("Thank you");
    ASSERT_EQ(ci.FNCloseCheckEx(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_FALSE(impl.markedItemPending);

    // What the storage recorded.
    const auto closed = receipt().at("closed").as_array();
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
        itemTlvRequest(password, {json::array{1162, "hex", "444D042F055DB000414243"}}),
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
    EXPECT_EQ(sentOf({0xFF46, 0xFF4D, 0xFF61, 0xFF69, 0xFF67, 0xFF45}), reference(expected));

    // The stored document, read back and walked.
    const auto document = byTag(readDocument(number));
    EXPECT_EQ(leNumber(one(document, 1020)), static_cast<std::uint64_t>(subtotal - 45));
    EXPECT_EQ(leNumber(one(document, 1031)), 40000u);
    EXPECT_EQ(leNumber(one(document, 1081)), static_cast<std::uint64_t>(subtotal - 45 - 40000));
    EXPECT_EQ(leNumber(one(document, 1104)), 4667u);
    EXPECT_EQ(leNumber(one(document, 1055)), 1u);
    std::vector<std::multimap<std::uint16_t, std::vector<std::uint8_t>>> items;
    for (auto [it, end] = document.equal_range(1059); it != end; ++it)
        items.push_back(byTag(it->second));
    ASSERT_EQ(items.size(), 4u);
    const std::vector<std::uint8_t> cheeseCp866{0x91, 0xEB, 0xE0};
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
    EXPECT_EQ(hexOfBytes(one(items[3], 1162)), "444D042F055DB000414243");
    EXPECT_EQ(one(items[3], 2000), std::vector<std::uint8_t>(markCode.begin(), markCode.end()));
}

INSTANTIATE_TEST_SUITE_P(Protocols, WholeFsReceipt, ::testing::Values("v1", "v2"), TextParamName());

// ---------------------------------------------------------------------------
// Exact requests of single commands.

TEST_F(FsReceiptTest, ItemLineFieldsCloseAndMarkingActionsByteForByte) {
    const json::value unset = nullptr;
    const std::vector<OperationCase> cases{
        {"rate 0, one and a half, sums left out",
         [](classic_interface& c) {
             item(c, "A", 1.5, 100);
             c.Set_Tax1(0);
         },
         &classic_interface::FNOperation,
         reference(operationRequest(password, 1, 1500000, 100, unset, unset, 0, 1, 4, 1, "A")),
         [](classic_interface& c) { EXPECT_EQ(c.Get_Tax1(), 0); }},
        {"rate 3 is bit 4, half a millionth rounds up, sum and tax given",
         [](classic_interface& c) {
             item(c, "B", 0.0000005, 100);
             c.Set_Tax1(3);
             c.Set_Summ1Enabled(true);
             c.Set_Summ1(50);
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
             item(c, std::string(140, 'N'), 0.0, 0);
             c.Set_Tax1(6);
             c.Set_Summ1Enabled(true);
             c.Set_Summ1(0);
         },
         &classic_interface::FNOperation,
         reference(operationRequest(password, 1, 0, 0, 0, unset, 32, 1, 4, 1, std::string(140, 'N'))),
         nullptr},
        {"all payments 0 within the rounding, tax system 1",
         [](classic_interface& c) {
             clearCloseInputs(c);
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
    runOperationCases({cases.begin(), cases.begin() + 3});
    // A fractional line ignores Quantity and sends its two requisites after it.
    item(ci, "C", std::nan(""), 0);
    ci.Set_Summ1Enabled(true);
    ci.Set_Summ1(0);
    ci.Set_DivisionalQuantity(true);
    mark();
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), reference(json::array{
                          operationRequest(password, 1, 1000000, 0, 0, unset, 1, 1, 4, 1, "C"),
                          itemTlvRequest(password, {json::array{1293, "vln", 1}}),
                          itemTlvRequest(password, {json::array{1294, "vln", 1}}),
                      }));
    runOperationCases({cases.begin() + 3, cases.end()});
}

TEST_F(FsReceiptTest, CheckWithRequisitesFromPropertiesAndBindingByteForByte) {
    const std::string code =
        "0104600000000000215Ab\x1D"
        "93ABCD";
    const std::string cyrillic = [] {
        std::string s;
        for (int i = 0; i < 200; ++i)
            s += "\xD0\x96";  // "Ж": two bytes in UTF-8, one in Windows-1251
        return s;
    }();
    runOperationCases({
        {"no unit and no fraction: no requisites, TLVData emptied",
         [&](classic_interface& c) {
             c.Set_TLVData({1, 2, 3});
             c.Set_BarCode(code);
             c.Set_ItemStatus(255);
             c.Set_MeasureUnit(0);
             c.Set_DivisionalQuantity(false);
         },
         &classic_interface::FNCheckItemBarcode2,
         reference(json::object{
             {"cmd", "check"}, {"password", password}, {"status", 255}, {"mode", 0}, {"code", code}, {"tlv", ""}}),
         nullptr},
        {"kilograms: the unit and the quantity",
         [](classic_interface& c) {
             c.Set_ItemStatus(2);
             c.Set_MeasureUnit(11);
             c.Set_Quantity(2.5);
         },
         &classic_interface::FNCheckItemBarcode2,
         reference(json::object{
             {"cmd", "check"},
             {"password", password},
             {"status", 2},
             {"mode", 0},
             {"code", code},
             {"tlv_of", json::array{json::array{2108, "byte", 11}, json::array{1023, "fvln6", 2500000}}}}),
         nullptr},
        {"a fraction: one unit, then the fraction's parts",
         [](classic_interface& c) {
             c.Set_ItemStatus(3);
             c.Set_DivisionalQuantity(true);
             c.Set_Numerator(2);
             c.Set_Denominator(7);
         },
         &classic_interface::FNCheckItemBarcode2,
         reference(json::object{
             {"cmd", "check"},
             {"password", password},
             {"status", 3},
             {"mode", 0},
             {"code", code},
             {"tlv_of", json::array{json::array{2108, "byte", 11}, json::array{1023, "fvln6", 1000000},
                                    json::array{1291, "stlv",
                                                json::array{json::array{1293, "vln", 2},
                                                            json::array{1294, "vln", 7}}}}}}),
         nullptr},
        {"the host's own requisites as they are",
         [](classic_interface& c) {
             c.Set_ItemStatus(4);
             c.Set_TLVData(std::vector<std::uint8_t>(200, 0xAB));
         },
         &classic_interface::FNCheckItemBarcode,
         reference(json::object{{"cmd", "check"},
                                {"password", password},
                                {"status", 4},
                                {"mode", 0},
                                {"code", code},
                                {"tlv", hexOf(std::string(200, '\xAB'))}}),
         nullptr},
        {"binding with the optional field",
         [](classic_interface& c) { c.Set_MCOSUSign(true); }, &classic_interface::FNSendItemBarcode,
         reference(json::object{{"cmd", "assign"}, {"password", password}, {"code", code}, {"osu", true}}),
         [](classic_interface& c) { EXPECT_EQ(c.Get_MarkingType(), 17485); }},
        {"a code of 400 UTF-8 bytes is 200 bytes on the wire",
         [&](classic_interface& c) {
             c.Set_MCOSUSign(false);
             c.Set_BarCode(cyrillic);
         },
         &classic_interface::FNSendItemBarcode,
         reference(json::object{{"cmd", "assign"}, {"password", password}, {"code", cyrillic}}), nullptr},
    });
}

TEST_F(FsReceiptTest, FiscalSignKeepsAllThirtyTwoBits) {
    // Receipts until the storage has given one sign below 2^31 and one above.
    bool low = false, high = false;
    for (int i = 0; i < 6 && !(low && high); ++i) {
        item(ci, "Tea", 1.0, 700);
        ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
        clearCloseInputs(ci);
        ci.Set_Summ1(1000);
        ASSERT_EQ(ci.FNCloseCheckEx(), 0) << ci.Get_ResultCodeDescription();
        EXPECT_EQ(ci.Get_Change(), 300);
        const auto closed = receipt().at("closed").as_array();
        const auto& record = closed.back().as_object();
        const auto sign = record.at("fiscal_sign").to_number<std::uint32_t>();
        EXPECT_EQ(static_cast<std::uint32_t>(ci.Get_DocumentNumber()),
                  record.at("number").to_number<std::uint32_t>());
        EXPECT_EQ(ci.Get_FiscalSign(), sign);
        // Kept bit for bit in a 32-bit integer: negative from 2^31 on.
        EXPECT_EQ(impl.FiscalSign.value(), static_cast<std::int32_t>(sign));
        EXPECT_EQ(ci.Get_FiscalSignAsString(), std::to_string(sign));
        (sign >= 0x80000000u ? high : low) = true;
    }
    EXPECT_TRUE(low && high);
}

// ---------------------------------------------------------------------------
// The server part of a check answer, and of a binding answer.

TEST_F(FsReceiptTest, ServerPartStoredAsItsCountAndCodeAllow) {
    struct Case {
        const char* name;
        const char* marking;
        int error, status;
        std::vector<std::uint8_t> tlv;
    };
    const Case cases[] = {
        {"no answer from the server", R"("server_parts": 0)", -1, -1, {}},
        {"only the answer code", R"("server_parts": 1, "server_error": 5)", 5, -1, {}},
        {"the code and the status",
         R"("server_parts": 2, "server_error": 0, "server_status": 12)",
         0,
         12,
         {}},
        // After a row with a status: code 0 alone brings no status with it.
        {"only the answer code 0", R"("server_parts": 1, "server_error": 0)", 0, -1, {}},
        {"status after code 0x20, no block",
         R"("server_parts": 3, "server_error": 32, "server_status": 13)",
         32,
         13,
         {}},
        {"no status after another code",
         R"("server_parts": 3, "server_error": 1, "server_status": 13)",
         1,
         -1,
         {}},
        {"the whole part",
         R"("server_parts": 3, "server_error": 0, "server_status": 15, "server_tlv": "0102030405")",
         0,
         15,
         {1, 2, 3, 4, 5}},
    };
    ci.Set_BarCode("CODE");
    ci.Set_ItemStatus(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setMarking(c.marking);
        ci.Set_TLVData({9, 9});
        ASSERT_EQ(ci.FNCheckItemBarcode(), 0) << ci.Get_ResultCodeDescription();
        EXPECT_EQ(ci.Get_KMServerErrorCode(), c.error);
        EXPECT_EQ(ci.Get_KMServerCheckingStatus(), c.status);
        EXPECT_EQ(ci.Get_TLVData(), c.tlv);
        EXPECT_EQ(ci.Get_TLVDataHex(), hexText(c.tlv));
        EXPECT_EQ(ci.Get_MarkingType2(), 5);
    }
    // A binding answer of three bytes leaves the server part alone.
    setMarking(R"("assign_extended": false, "marking_type_word": 21062, "marking_type_ex": 2)");
    ASSERT_EQ(ci.FNSendItemBarcode(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_MarkingType(), 0x5246);
    EXPECT_EQ(ci.Get_MarkingTypeEx(), 2);
    EXPECT_EQ(ci.Get_KMServerErrorCode(), 0);
    EXPECT_EQ(ci.Get_TLVData(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ci.Get_TLVDataHex(), "01 02 03 04 05");
    // With its check part it replaces it.
    ci.Set_BarCode("CODE2");
    setMarking(R"("assign_extended": true, "server_parts": 1, "server_error": 7)");
    ASSERT_EQ(ci.FNSendItemBarcode(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_KMServerErrorCode(), 7);
    EXPECT_EQ(ci.Get_KMServerCheckingStatus(), -1);
    EXPECT_TRUE(ci.Get_TLVData().empty());
    EXPECT_EQ(ci.Get_TLVDataHex(), "");
}

TEST_F(FsReceiptTest, MarkingStatesStoredInAnswerOrder) {
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "notification", "data": "0102030405"})"));
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "notification", "data": "0607"})"));
    ci.Set_BarCode("CODE");
    ci.Set_ItemStatus(1);
    ASSERT_EQ(ci.FNCheckItemBarcode(), 0);
    ASSERT_EQ(ci.FNAcceptMarkingCode(), 0);
    ASSERT_EQ(ci.FNCheckItemBarcode(), 0);
    mark();
    ASSERT_EQ(ci.FNGetKMServerExchangeStatus(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(ci.FNGetMarkingCodeWorkStatus(), 0) << ci.Get_ResultCodeDescription();
    // The answers as the device sent them: code (2), error (1), then the fields.
    std::vector<std::vector<std::uint8_t>> answers;
    for (const auto& e : emulator.journal())
        if (e.seq > 0 && e.kind == "answer" && (e.code == 0xFF68 || e.code == 0xFF70))
            answers.push_back(hexToByteVector(e.data));
    ASSERT_GE(answers.size(), 2u);
    const auto& exchange = answers[answers.size() - 2];
    const auto& work = answers.back();
    ASSERT_EQ(exchange.size(), 3u + 13u);
    EXPECT_EQ(ci.Get_MessageState(), exchange[3]);
    EXPECT_EQ(ci.Get_MessageState(), 1);
    EXPECT_EQ(ci.Get_FreeMemorySize(), exchange[15]);
    std::tm when{};
    when.tm_year = exchange[10] + 100;
    when.tm_mon = exchange[11] - 1;
    when.tm_mday = exchange[12];
    when.tm_hour = exchange[13];
    when.tm_min = exchange[14];
    when.tm_isdst = -1;
    const std::int64_t expectedTime = std::mktime(&when);
    EXPECT_EQ(ci.Get_Time(), expectedTime);
    EXPECT_EQ(ci.Get_Date(), expectedTime);
    EXPECT_EQ(ci.Get_MessageNumber(),
              static_cast<std::int64_t>(leNumber({exchange.begin() + 6, exchange.begin() + 10})));
    ASSERT_EQ(work.size(), 3u + 8u);
    EXPECT_EQ(ci.Get_MCCheckStatus(), work[3]);
    EXPECT_EQ(ci.Get_MCCheckStatus(), 1);  // a code waits for its acceptance
    EXPECT_EQ(ci.Get_MCNotificationStatus(), work[4]);
    EXPECT_EQ(ci.Get_MCCommandFlags(), work[5]);
    EXPECT_EQ(ci.Get_MCCheckResultSavedCount(), work[6]);
    EXPECT_EQ(ci.Get_MCCheckResultSavedCount(), 1);
    EXPECT_EQ(ci.Get_MCRealizationCount(), work[7]);
    EXPECT_EQ(ci.Get_MCStorageSize(), work[8]);
    EXPECT_EQ(ci.Get_MessageCount(), 2);
}

// ---------------------------------------------------------------------------
// The order of the checks, and refusals that leave the current item empty.

TEST_F(FsReceiptTest, ItemLineRefusalsNameThePropertyAndSendNothing) {
    // One good line opens the receipt.
    item(ci, "Good", 1.0, 100);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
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
             c.Set_MeasureUnit(256);
             c.Set_CheckType(0);
         }),
         &classic_interface::FNOperation, "CheckType"},
    });
    // The storage's current item is as the good line left it, and Tax1 as the host set it.
    const auto items = openItems();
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
             c.Set_ItemStatus(0);
             c.Set_BarCode(std::string(300, 'C'));
         }),
         &classic_interface::FNCheckItemBarcode, "BarCode"},
        {"unit beyond a byte", check([](auto& c) { c.Set_MeasureUnit(256); }),
         &classic_interface::FNCheckItemBarcode2, "MeasureUnit"},
        {"quantity with a unit", check([](auto& c) {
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
    EXPECT_EQ(ci.Get_TLVData(), (std::vector<std::uint8_t>{7, 7}));
}

TEST_F(FsReceiptTest, DeviceErrorOnTheLineKeepsTheMarkAndSendsNoRequisites) {
    item(ci, "Good", 1.0, 100);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    ci.Set_MarkingType(0x444D);
    ci.Set_GTIN("4600000000000");
    ci.Set_SerialNumber("ABC");
    ASSERT_EQ(ci.FNSendItemCodeData(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_TRUE(impl.markedItemPending);
    // The emulated device takes departments up to 16 only.
    item(ci, "Other", 1.0, 100);
    ci.Set_Department(17);
    ci.Set_MeasureUnit(11);
    ci.Set_Tax1(2);
    mark();
    EXPECT_EQ(ci.FNOperation(), 51);
    EXPECT_TRUE(sentOf({0xFF4D}).empty());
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
    EXPECT_EQ(sentOf({0xFF46, 0xFF4D}),
              reference(json::array{
                  itemTlvRequest(password, {json::array{2108, "byte", 11}}),
                  operationRequest(password, 1, 500000, 1000, unset, unset, 1, 1, 4, 1, "Cheese")}));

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
        ASSERT_EQ(ci.FNSendItemCodeData(), 0) << ci.Get_ResultCodeDescription();
        item(ci, name, 1.0, 500);
        ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    };
    markedLine("Shoes");
    markedLine("[\xD0\x9C] Boots");
    item(ci, "Socks", 1.0, 100);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    ci.Set_EnableVortillMarkCompatibility(false);
    markedLine("Hat");
    std::vector<std::string> names;
    for (const auto& i : openItems())
        names.push_back(std::string(i.at("name_hex").as_string()));
    EXPECT_EQ(names, (std::vector<std::string>{hexOf("Cheese"), hexOf("Cake"), hexOf(prefixed + "Shoes"),
                                               hexOf(prefixed + "Boots"), hexOf("Socks"), hexOf("Hat")}));
    EXPECT_EQ(openItems()[2].at("tags").as_array().size(), 1u);
}

TEST_F(FsReceiptTagsFirst, RefusedLineLeavesNoRequisiteWaitingForIt) {
    item(ci, "Good", 1.0, 100);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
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
             c.Set_MeasureUnit(256);
             c.Set_CheckType(0);
         }),
         &classic_interface::FNOperation, "TagValueInt"},
    });
    const auto state = receipt();
    EXPECT_TRUE(state.at("held_tags").as_array().empty());
    EXPECT_EQ(state.at("items").as_array().size(), 1u);
    EXPECT_EQ(ci.Get_TagNumber(), 0);
}

// ---------------------------------------------------------------------------
// The item-code requisite.

TEST_F(FsReceiptTest, ItemCodeLayoutsByMarkingType) {
    item(ci, "Goods", 1.0, 100);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    struct Case {
        const char* name;
        int type;
        const char* gtin;
        std::string serial;
        std::string barcode;
        std::string value;  // hex of the requisite's value
        bool marked;
    };
    const std::string gtinBytes = "042F055DB000";  // 4,600,000,000,000 in six bytes
    const Case cases[] = {
        {"goods: kind, number, serial", 0x444D, "4600000000000", "ABC", "", "444D" + gtinBytes + "414243",
         true},
        {"type 3 pads the serial with blanks to 13", 3, "4600000000000", "ABCDE", "",
         "444D" + gtinBytes + "4142434445" + hexOf(std::string(8, ' ')), true},
        {"type 5 cuts the serial to 24", 5, "4600000000000", "0123456789ABCDEFGHIJKLMNOPQRST", "",
         "444D" + gtinBytes + hexOf("0123456789ABCDEFGHIJKLMN"), true},
        {"type 5 fills the serial with zero bytes to 24", 5, "4600000000000", "AB", "",
         "444D" + gtinBytes + "4142" + zeros(22), true},
        {"type 0x1520 keeps the serial", 0x1520, "4600000000000", "ABCDEFGHIJKLMNOP", "",
         "444D" + gtinBytes + hexOf("ABCDEFGHIJKLMNOP"), true},
        {"a number 0 writes no number bytes", 0x444D, "0", "XY", "", "444D5859", true},
        {"a blank and a sign before the number", 0x444D, " +12", "Z", "", "444D00000000000C5A", true},
        {"serial in CP866", 0x444D, "1", "\xD0\x94", "", "444D00000000000184", true},
        {"fur: serial padded with blanks to 20", 2, "", "AB", "", "5246" + hexOf("AB" + std::string(18, ' ')),
         true},
        {"unknown code: cut to 30", 0, "", "", std::string(40, 'K'), "0000" + hexOf(std::string(30, 'K')),
         false},
        {"unknown code: zero bytes up to 30", 0, "", "", "ABC", "0000414243" + zeros(27), false},
        {"numeric kind: the number in six bytes", 0x450D, "", "", "4600000000000", "450D" + gtinBytes, false},
        {"other kind of marked goods", 0xC514, "", "", "XYZ", "C51458595A", true},
        {"other kind", 0x1234, "", "", "Q", "123451", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ci.Set_MarkingType(c.type);
        ci.Set_GTIN(c.gtin);
        ci.Set_SerialNumber(c.serial);
        ci.Set_BarCode(c.barcode);
        mark();
        ASSERT_EQ(ci.FNSendItemCodeData(), 0) << ci.Get_ResultCodeDescription();
        const std::string tlv = "8A04" + le(c.value.size() / 2, 2) + c.value;
        EXPECT_EQ(hexOfBytes(ci.Get_TLVData()), tlv);
        EXPECT_EQ(sent(), std::vector<std::string>{reference(
                              json::object{{"cmd", "item_tlv"}, {"password", password}, {"tlv", tlv}})});
        EXPECT_EQ(impl.markedItemPending, c.marked);
    }
    // The example of the layout table, whole.
    ci.Set_MarkingType(0x444D);
    ci.Set_GTIN("4600000000000");
    ci.Set_SerialNumber("ABC");
    ASSERT_EQ(ci.FNSendItemCodeData(), 0);
    EXPECT_EQ(ci.Get_TLVData(), hexToByteVector("8A040B00444D042F055DB000414243"));
    EXPECT_EQ(ci.Get_TLVDataHex(), "8A 04 0B 00 44 4D 04 2F 05 5D B0 00 41 42 43");
}

TEST_F(FsReceiptTest, ItemCodeRefusalsChangeNothing) {
    item(ci, "Goods", 1.0, 100);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    const auto with = [](int type, const char* gtin, const char* serial, const char* barcode) {
        return [=](classic_interface& c) {
            c.Set_TLVData({5, 5});
            c.Set_MarkingType(type);
            c.Set_GTIN(gtin);
            c.Set_SerialNumber(serial);
            c.Set_BarCode(barcode);
        };
    };
    runRefusalCases({
        {"no GTIN", with(0x444D, "", "ABC", ""), &classic_interface::FNSendItemCodeData, "GTIN"},
        {"no serial", with(3, "1", "", ""), &classic_interface::FNSendItemCodeData, "SerialNumber"},
        {"no GTIN and no serial", with(5, "", "", ""), &classic_interface::FNSendItemCodeData, "GTIN"},
        {"GTIN of 2 to the 48th", with(0x444D, "281474976710656", "ABC", ""),
         &classic_interface::FNSendItemCodeData, "GTIN"},
        {"fur without a serial", with(2, "1", "", ""), &classic_interface::FNSendItemCodeData,
         "SerialNumber"},
        {"numeric kind beyond six bytes", with(0x4508, "", "", "281474976710656"),
         &classic_interface::FNSendItemCodeData, "BarCode"},
    });
    EXPECT_EQ(ci.Get_TLVData(), (std::vector<std::uint8_t>{5, 5}));
    // Text that holds no number fails as the number conversion fails.
    for (const auto& wrong : {with(0x444D, "ABC", "S", ""), with(0x490E, "", "", "x")}) {
        wrong(ci);
        mark();
        EXPECT_EQ(ci.FNSendItemCodeData(), -8);
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(ci.Get_TLVData(), (std::vector<std::uint8_t>{5, 5}));
    }
    EXPECT_TRUE(openItems()[0].at("tags").as_array().empty());
}

TEST_F(FsReceiptTest, ItemCodeDropsTheStructuredTagUnderConstruction) {
    item(ci, "Goods", 1.0, 100);
    ASSERT_EQ(ci.FNOperation(), 0) << ci.Get_ResultCodeDescription();
    ci.Set_TagNumber(1223);
    ASSERT_EQ(ci.FNBeginSTLVTag(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_NE(impl.stlvRoot, nullptr);
    ci.Set_MarkingType(0x1234);
    ci.Set_BarCode("Q");
    ASSERT_EQ(ci.FNSendItemCodeData(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(impl.stlvRoot, nullptr);
    EXPECT_TRUE(impl.stlvNodes.empty());
    // A requisite too long for one command over the first protocol: the
    // requisite and the reset builder stay, nothing is sent.
    ASSERT_EQ(ci.FNBeginSTLVTag(), 0);
    ci.Set_BarCode(std::string(250, 'L'));
    mark();
    EXPECT_EQ(ci.FNSendItemCodeData(), -42);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(ci.Get_TLVData().size(), 4u + 2u + 250u);
    EXPECT_EQ(impl.stlvRoot, nullptr);
}

}  // namespace
}  // namespace tavrix::test
