// Marking codes on the fiscal storage against the emulator: the check of a
// code with the requisites the properties give, the binding, the server part
// of their answers, and the marking states. Requests are compared with the
// reference encoder.
#include <gtest/gtest.h>

#include <ctime>

#include "test_fs_receipt_support.h"

namespace tavrix::test {
namespace {

// The rows run in order on one interface and build on each other: BarCode is set in the first row
// and still expected in the next four, and the unit from the second row is reused by the third.
// Moving or removing a row changes what the later ones send. FNCheckItemBarcode2 builds the
// requisites from the properties, while FNCheckItemBarcode sends the host's TLVData.
TEST_F(FsReceiptTest, CheckWithRequisitesFromPropertiesAndBindingByteForByte) {
    // The literal is split after \x1D because a hex escape takes every hex digit that follows;
    // written in one piece, it would swallow 93ABCD as well.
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
             // Leftover bytes that must not reach the device: the expected request carries an
             // empty tlv.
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
             // DivisionalQuantity is still false from the row before, so the real quantity is
             // sent. It is expected in millionths: 2.5 becomes 2500000.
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
             // Quantity still holds 2.5 and the unit is still 11, yet the expected quantity is
             // 1000000, exactly one unit. The share itself, 2 of 7, travels in the nested tag 1291
             // as 1293 and 1294.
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
             // The fraction properties are still set from the row before, but this method must
             // ignore them and send just these 200 bytes.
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
             // The row before switched the optional field on. It has to be off again, since the
             // expected request has no such field.
             c.Set_MCOSUSign(false);
             c.Set_BarCode(cyrillic);
         },
         &classic_interface::FNSendItemBarcode,
         reference(json::object{{"cmd", "assign"}, {"password", password}, {"code", cyrillic}}), nullptr},
    });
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
    // server_parts tells the emulator how much of the part to send: the code, then the status,
    // then the block. A status is expected only with code 0 or 0x20; with code 1 it stays -1
    // although the row configures 13. The row with the whole part has to stay last, because the
    // binding checks below expect its code 0 and its five bytes to be still there.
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
        // Marker bytes, so that a row without a block shows that the check empties TLVData.
        ci.Set_TLVData({9, 9});
        ASSERT_EQ(ci.FNCheckItemBarcode(), 0) << ci.Get_ResultCodeDescription();
        EXPECT_EQ(ci.Get_KMServerErrorCode(), c.error);
        EXPECT_EQ(ci.Get_KMServerCheckingStatus(), c.status);
        EXPECT_EQ(ci.Get_TLVData(), c.tlv);
        EXPECT_EQ(ci.Get_TLVDataHex(), hexText(c.tlv));
        // The same value is expected in every row, even with no answer from the server, so it does
        // not depend on the server part.
        EXPECT_EQ(ci.Get_MarkingType2(), 5);
    }
    // A binding answer of three bytes leaves the server part alone.
    setMarking(R"("assign_extended": false, "marking_type_word": 21062, "marking_type_ex": 2)");
    // The word 21062 configured above is 0x5246, the kind that MarkingType must return.
    ASSERT_EQ(ci.FNSendItemBarcode(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_MarkingType(), 0x5246);
    EXPECT_EQ(ci.Get_MarkingTypeEx(), 2);
    EXPECT_EQ(ci.Get_KMServerErrorCode(), 0);
    EXPECT_EQ(ci.Get_TLVData(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ci.Get_TLVDataHex(), "01 02 03 04 05");
    // With its check part it replaces it.
    ci.Set_BarCode("CODE2");
    // The stored part now has five bytes of TLV and code 0. An answer with only code 7 must
    // replace all of it, which leaves the status at -1 and TLVData empty.
    setMarking(R"("assign_extended": true, "server_parts": 1, "server_error": 7)");
    ASSERT_EQ(ci.FNSendItemBarcode(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_KMServerErrorCode(), 7);
    EXPECT_EQ(ci.Get_KMServerCheckingStatus(), -1);
    EXPECT_TRUE(ci.Get_TLVData().empty());
    EXPECT_EQ(ci.Get_TLVDataHex(), "");
}

// Brings the storage to a known state, asks for both states and compares each property with the
// byte of the raw answer it comes from. Where the preparation fixes the result, the plain number
// is checked too, so a property read from the wrong byte is less likely to pass unnoticed.
TEST_F(FsReceiptTest, MarkingStatesStoredInAnswerOrder) {
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "notification", "data": "0102030405"})"));
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "notification", "data": "0607"})"));
    ci.Set_BarCode("CODE");
    ci.Set_ItemStatus(1);
    // The order of these three calls decides the states read later: the first check is accepted
    // and counts as one saved result, the second is left waiting for its acceptance.
    ASSERT_EQ(ci.FNCheckItemBarcode(), 0);
    ASSERT_EQ(ci.FNAcceptMarkingCode(), 0);
    ASSERT_EQ(ci.FNCheckItemBarcode(), 0);
    mark();
    ASSERT_EQ(ci.FNGetKMServerExchangeStatus(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(ci.FNGetMarkingCodeWorkStatus(), 0) << ci.Get_ResultCodeDescription();
    // The answers as the device sent them: code (2), error (1), then the fields.
    std::vector<std::vector<std::uint8_t>> answers;
    // Keeps only the device's answers to the two state commands, in the order they were sent.
    for (const auto& e : emulator.journal())
        if (e.seq > 0 && e.kind == "answer" && (e.code == 0xFF68 || e.code == 0xFF70))
            answers.push_back(hexToByteVector(e.data));
    // Without two answers the index size() - 2 below would wrap around, as the size is unsigned.
    ASSERT_GE(answers.size(), 2u);
    // The exchange status was requested first and the work status second, so they are the last two
    // answers in that order.
    const auto& exchange = answers[answers.size() - 2];
    const auto& work = answers.back();
    ASSERT_EQ(exchange.size(), 3u + 13u);
    EXPECT_EQ(ci.Get_MessageState(), exchange[3]);
    EXPECT_EQ(ci.Get_MessageState(), 1);
    EXPECT_EQ(ci.Get_FreeMemorySize(), exchange[15]);
    std::tm when{};
    // The device sends the year counted from 2000 while tm_year counts from 1900, hence + 100: a
    // byte of 25 becomes 125. Months start at 1 in the answer and at 0 in tm_mon.
    when.tm_year = exchange[10] + 100;
    when.tm_mon = exchange[11] - 1;
    when.tm_mday = exchange[12];
    when.tm_hour = exchange[13];
    when.tm_min = exchange[14];
    // Lets mktime work out whether daylight saving applies; a fixed 0 could shift the expected
    // time by an hour. The seconds stay 0 from the initialisation, as the answer has none.
    when.tm_isdst = -1;
    const std::int64_t expectedTime = std::mktime(&when);
    EXPECT_EQ(ci.Get_Time(), expectedTime);
    // Date and Time are both expected to hold the full moment, not a day and a time of day.
    EXPECT_EQ(ci.Get_Date(), expectedTime);
    // The end of the range is exclusive: these are the four bytes 6 to 9, low byte first.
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
    // Two messages, the notifications queued at the start of the test.
    EXPECT_EQ(ci.Get_MessageCount(), 2);
}

}  // namespace
}  // namespace tavrix::test
