// Finding and reading fiscal documents and unloading notifications through
// the emulator over both link protocols: the answer layout of each document
// type, the fiscal-barcode text, a document as text, as JSON (checked by
// Python's json) and as TLV bytes against what the emulator holds, and
// notifications read in several blocks and confirmed.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <boost/crc.hpp>

#include "core/texts.h"
#include "support/param_names.h"
#include "test_ops_support.h"

namespace tavrix::test {
namespace {

// Drives the driver object ci against an emulated device and checks a call from two sides: the
// request bytes that went out and the properties it left behind. A test first puts a document or
// notification into the emulator, seeds some properties with marker values, calls mark() and then
// the method; sent() and sentCodes() give the requests since that mark, so a forgotten mark()
// mixes in earlier traffic. Numbers travel low byte first, which is why password 1 is written
// 01000000. Result 0 is success; the positive results expected here are the device's own codes,
// the negative ones the driver's.
const std::string kPw = "01000000";

// The parameter reaches nothing but the connection address, so one set of expected requests serves
// both protocols: sent() must give the same command bytes whatever framing carries them.
class FsDocuments : public OpsTest, public ::testing::WithParamInterface<const char*> {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without a
    // connection. The mark comes last to keep the requests of Connect() out of what sent()
    // returns.
    void SetUp() override {
        ci.Set_ConnectionURI(emulator.uri(std::string("timeout=3000&protocol=") + GetParam()));
        ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
        mark();
    }
    // A fatal assertion leaves only the function it stands in: after a refused line the test
    // counts as failed, but the caller still goes on to its next statement.
    void control(const std::string& line) { ASSERT_TRUE(emulator.controlOk(line)) << emulator.control(line); }
    // members is the inside of a JSON object without the braces. The check is an EXPECT because a
    // fatal ASSERT cannot be used in a function that returns a value; number 0 stands for a
    // refused document.
    std::uint32_t add(int type, const std::string& members) {
        const auto number = emulator.fsAddDocument(type, members);
        EXPECT_NE(number, 0u) << members;
        return number;
    }
    // The TLV bytes the emulator holds for a document, as upper-case hex.
    std::string heldTlv(std::uint32_t number) const {
        // c_str() points into the temporary parsed value. The std::string to be returned is built
        // from it before that temporary dies at the end of the statement.
        return boost::json::parse(emulator.fsDocument(number)).at("tlv").as_string().c_str();
    }
    // Runs Python over a file holding the text; true when json.load reads it
    // as strict UTF-8.
    bool pythonAcceptsJson(const std::string& text) const {
        // Bad JSON or a byte that is not UTF-8 raises an exception in Python, which then exits
        // with a status other than 0. With errors='strict' a bad byte is refused instead of being
        // replaced.
        return runPythonProgramOn(
                   "import json,sys; json.load(open(sys.argv[1], encoding='utf-8', "
                   "errors='strict'))",
                   text)
                   .status == 0;
    }
};

// The string is built from a pair of iterators, so zero bytes inside the data do not cut it short.
std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    return hexOf(std::string(bytes.begin(), bytes.end()));
}

// Rows of one document type differ in the remainder of the answer, whose length decides which
// fields FNFindDocument reads. The rows share one ci, so a value left by one row is the background
// against which the next shows a reset.
TEST_P(FsDocuments, FindDocumentByTypeLayout) {
    struct Case {
        const char* name;
        int type;
        std::string members;
        int result;
        std::function<void(classic_interface&)> stored;
    };
    // A row gives the JSON members of the document, the expected result and a check of the
    // properties special to its type; nullptr means there are none to check.
    const std::vector<Case> cases = {
        {"registration, long", 1,
         R"("fields": {"inn": "7700000000", "rnm": "RNM1", "tax_systems": 3, "work_mode": 4, "work_mode_ex": 9,)"
         R"( "ofd_inn": "7704211201", "extended": true})",
         0,
         [](classic_interface& c) {
             // Texts of this answer are not trimmed.
             EXPECT_EQ(c.Get_INN(), "7700000000  ");
             // The number is 20 characters wide, so 4 letters are followed by 16 blanks; the INN
             // is 12 wide, so 10 digits are followed by 2.
             EXPECT_EQ(c.Get_KKTRegistrationNumber(), "RNM1" + std::string(16, ' '));
             EXPECT_EQ(c.Get_TaxType(), 3);
             EXPECT_EQ(c.Get_WorkMode(), 4);
             EXPECT_EQ(c.Get_WorkModeEx(), 9);
             EXPECT_EQ(c.Get_INNOFD(), "7704211201  ");
         }},
        // A remainder of 12 bytes, not 13: no extended fields.
        {"registration, short", 1, R"("fields": {"extended": false}, "tail": "000000000000000000000000")", 0,
         [](classic_interface& c) {
             // The row before left 9 and 7704211201 here, so 0 and an empty text prove that the
             // short form resets these properties instead of skipping them.
             EXPECT_EQ(c.Get_WorkModeEx(), 0);
             EXPECT_EQ(c.Get_INNOFD(), "");
         }},
        {"session opening", 2, R"("fields": {"session_number": 7})", 0,
         [](classic_interface& c) { EXPECT_EQ(c.Get_SessionNumber(), 7); }},
        {"session closing keeps INN", 5, R"("fields": {"session_number": 65535})", 0,
         [](classic_interface& c) {
             // 65535 is two bytes of FF; read as a signed 16-bit number it would come out as -1.
             EXPECT_EQ(c.Get_SessionNumber(), 65535);
             EXPECT_EQ(c.Get_INN(), "untouched");
         }},
        {"receipt", 3, R"("fields": {"operation_type": 2, "sum": 1099511627775})", 0,
         [](classic_interface& c) {
             EXPECT_EQ(c.Get_OperationType(), 2);
             // 1099511627775 is 2^40 - 1, five bytes of FF, so a sum cut to 32 bits would fail
             // here.
             EXPECT_EQ(c.Get_Summ1(), 1099511627775LL);
         }},
        {"strict form", 4, R"("fields": {"operation_type": 3, "sum": 5})", 0,
         [](classic_interface& c) { EXPECT_EQ(c.Get_Summ1(), 5); }},
        {"correction", 31, R"("fields": {"operation_type": 1, "sum": 77})", 0,
         [](classic_interface& c) { EXPECT_EQ(c.Get_Summ1(), 77); }},
        {"fiscal mode closing", 6, R"("fields": {"inn": "123456789012", "rnm": "R6"})", 0,
         [](classic_interface& c) {
             // Twelve digits fill the whole field, so no blanks follow, unlike the 10-digit INN of
             // the first row.
             EXPECT_EQ(c.Get_INN(), "123456789012");
             EXPECT_EQ(c.Get_KKTRegistrationNumber(), "R6" + std::string(18, ' '));
         }},
        {"re-registration, reason byte", 11, R"("fields": {"reason_code": 4, "extended": false})", 0,
         [](classic_interface& c) {
             EXPECT_EQ(c.Get_RegistrationReasonCode(), 4);
             EXPECT_EQ(c.Get_WorkModeEx(), 0);
             EXPECT_EQ(c.Get_INNOFD(), "");
             EXPECT_EQ(c.Get_RegistrationReasonCodeEx(), 0);
         }},
        {"re-registration, extended", 11,
         R"("fields": {"extended": true, "work_mode_ex": 2, "ofd_inn": "7704211201", "reason_code_ex": 100000})",
         0,
         [](classic_interface& c) {
             // The extended form reports its reason through RegistrationReasonCodeEx, and the
             // plain reason goes back to 0 although the row before left 4. 100000 needs more than
             // 16 bits.
             EXPECT_EQ(c.Get_RegistrationReasonCode(), 0);
             EXPECT_EQ(c.Get_WorkModeEx(), 2);
             EXPECT_EQ(c.Get_INNOFD(), "7704211201  ");
             EXPECT_EQ(c.Get_RegistrationReasonCodeEx(), 100000);
         }},
        {"re-registration, other remainder", 11, R"("fields": {"extended": false}, "tail": "0102")", 0,
         [](classic_interface& c) {
             // A remainder that fits neither form is not an error: the result is 0, and both
             // reason codes are reset, the extended one from 100000.
             EXPECT_EQ(c.Get_RegistrationReasonCode(), 0);
             EXPECT_EQ(c.Get_RegistrationReasonCodeEx(), 0);
         }},
        {"settlements with time", 21, R"("fields": {"count": 4000000000, "first": "2024-03-05 09:07"})", 0,
         [](classic_interface& c) {
             // The count is unsigned on the device but the property is a signed 32-bit number:
             // 4000000000 is stored as 4000000000 - 4294967296 = -294967296.
             EXPECT_EQ(c.Get_DocumentCount(), static_cast<std::int32_t>(4000000000U));
             EXPECT_EQ(c.Get_Time2(), localTime(2024, 3, 5, 9, 7));
             EXPECT_EQ(c.Get_Date2(), c.Get_Time2());
         }},
        {"settlements without time", 21,
         R"("fields": {"count": 2, "first": "2024-03-05 09:07", "with_time": false})", 0,
         [](classic_interface& c) {
             // An answer without a time gives local midnight, in both properties.
             EXPECT_EQ(c.Get_Time2(), localTime(2024, 3, 5, 0, 0));
             EXPECT_EQ(c.Get_Date2(), c.Get_Time2());
         }},
        {"operator confirmation", 7, "", -12, nullptr},
        {"correction strict form", 41, "", -12, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The common members follow the row's own ones. The comma is added only when the row has
        // some, since a leading comma would make the JSON invalid for the rows with an empty text.
        const std::uint32_t number = add(c.type, c.members + (c.members.empty() ? "" : ", ") +
                                                     R"("fiscal_sign": 3123456789, "ticket": false)");
        // Marker values: the INN shows which types leave it alone, and true for the ticket flag
        // makes the false expected below a real store.
        ci.Set_INN("untouched");
        ci.Set_OFDTicketReceived(true);
        ci.Set_DocumentNumber(static_cast<std::int32_t>(number));
        mark();
        EXPECT_EQ(ci.FNFindDocument(), c.result) << ci.Get_ResultCodeDescription();
        // The document number goes out in four bytes after the password. Just the first request is
        // compared; later ones are not looked at here.
        EXPECT_EQ(sent().front(), "FF0A" + kPw + le(number, 4));
        // The common outputs are stored whatever the type.
        EXPECT_FALSE(ci.Get_OFDTicketReceived());
        EXPECT_EQ(ci.Get_DocumentType(), c.type);
        EXPECT_EQ(ci.Get_DocumentNumber(), static_cast<std::int32_t>(number));
        // 3123456789 does not fit a signed 32-bit property and appears as -1171510507; the string
        // property beside it keeps the unsigned value.
        EXPECT_EQ(ci.Get_FiscalSign(), static_cast<std::int32_t>(3123456789U));
        EXPECT_EQ(ci.Get_FiscalSignAsString(), "3123456789");
        // Types 7 and 41 are answered by the device but end in -12 in the driver, after the common
        // outputs have been stored.
        if (c.result == -12) {
            EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::resultText(-12));
        }
        // An empty std::function converts to false; calling it would throw std::bad_function_call.
        if (c.stored)
            c.stored(ci);
    }
}

TEST_P(FsDocuments, FiscalBarcodeText) {
    struct Case {
        std::uint64_t sum;
        std::string text;
    };
    // Sums are in hundredths: 150075 becomes 1500.75, and 5 must gain its leading zeros to read
    // 0.05 and not 0.5.
    const Case cases[] = {
        {150075, "s=1500.75"},
        {5, "s=0.05"},
        {0, "s=0.00"},
    };
    for (const auto& c : cases) {
        const auto number = add(3, R"("when": "2024-03-05 09:07", "fiscal_sign": 3123456789, "fields": )"
                                   R"({"operation_type": 1, "sum": )" +
                                       std::to_string(c.sum) + "}");
        ci.Set_DocumentNumber(static_cast<std::int32_t>(number));
        mark();
        ASSERT_EQ(ci.FNReadFiscalBarcode(), 0) << ci.Get_ResultCodeDescription();
        // Two requests are needed because the text joins two answers: FF01 is the status request,
        // which reports the storage's serial number used as fn, and FF0A finds the document
        // itself.
        EXPECT_EQ(sent(), (std::vector<std::string>{"FF01" + kPw, "FF0A" + kPw + le(number, 4)}));
        // t is the document's date and time without seconds, i its number, fp the unsigned fiscal
        // sign and n the operation type given above.
        EXPECT_EQ(ci.Get_BarCode(), "t=20240305T0907&" + c.text + "&fn=9999078900001234&i=" +
                                        std::to_string(number) + "&fp=3123456789&n=1");
    }
    // Not a receipt: refused naming DocumentType, BarCode unchanged.
    const auto closing = add(5, "");
    ci.Set_DocumentNumber(static_cast<std::int32_t>(closing));
    ci.Set_BarCode("before");
    EXPECT_EQ(ci.FNReadFiscalBarcode(), -9);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::invalidProperty("DocumentType"));
    EXPECT_EQ(ci.Get_BarCode(), "before");
}

// The same document is read in three ways. First the test itself requests the TLV bytes and
// collects the blocks, then FNGetDocumentAsString does both steps inside one call, once for plain
// text and once for JSON.
TEST_P(FsDocuments, DocumentAsTextJsonAndTlvBytes) {
    // A receipt with an item (STLV 1059), a text holding every byte value and a sum.
    std::string name;
    for (int b = 0; b < 256; ++b)
        name += static_cast<char>(b);
    // Three records, each a two-byte tag, a two-byte length and the value, low byte first: 0604 is
    // tag 1030 with 256 bytes, FC03 is tag 1020 with 3 bytes holding 1000, and 1E04 is tag 1054
    // with the single byte 1.
    const std::string tlv =
        "0604" + le(name.size(), 2) + hexOf(name) + "FC03" + "0300" + "E80300" + "1E04" + "0100" + "01";
    const auto number = add(3, R"("tlv": ")" + tlv + R"(")");
    const std::string held = heldTlv(number);

    // TLV bytes, block by block, driven by the host.
    ci.Set_DocumentNumber(static_cast<std::int32_t>(number));
    // Stale bytes that the request has to clear, so that a caller who joins blocks does not start
    // with old data.
    ci.Set_TLVData({1, 2, 3});
    mark();
    ASSERT_EQ(ci.FNRequestFiscalDocumentTLV(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FF3A" + kPw + le(number, 4)});
    EXPECT_EQ(ci.Get_DocumentType(), 3);
    // The held text has two hexadecimal digits for a byte, while DataLength counts bytes.
    EXPECT_EQ(ci.Get_DataLength(), static_cast<std::int32_t>(held.size() / 2));
    EXPECT_TRUE(ci.Get_TLVData().empty());
    // The hexadecimal twin spells every TLVData the readers assign.
    EXPECT_EQ(ci.Get_TLVDataHex(), "");
    std::string collected;
    // The size of a block is the device's choice, so the loop runs by length. The fatal checks
    // inside also end it: an error or an empty block would otherwise repeat without end.
    while (collected.size() < held.size()) {
        mark();
        ASSERT_EQ(ci.FNReadFiscalDocumentTLV(), 0) << ci.Get_ResultCodeDescription();
        EXPECT_EQ(sent(), std::vector<std::string>{"FF3B" + kPw});
        ASSERT_FALSE(ci.Get_TLVData().empty());
        EXPECT_EQ(ci.Get_TLVDataHex(), hexText(ci.Get_TLVData()));
        collected += hexBytes(ci.Get_TLVData());
    }
    EXPECT_EQ(collected, held);
    // One read past the last block gives a device error. FNGetDocumentAsString depends on this
    // answer to know that the document is complete.
    EXPECT_GT(ci.FNReadFiscalDocumentTLV(), 0);

    // Plain text, with and without tag numbers.
    ci.Set_ShowTagNumber(false);
    mark();
    ASSERT_EQ(ci.FNGetDocumentAsString(), 0) << ci.Get_ResultCodeDescription();
    // The long status, the request, then blocks until the answer with an error; no ticket.
    const auto codes = sentCodes();
    // Fatal, because the lines below index codes and sent() and start an iterator at the third
    // entry.
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes[0], 0x11);
    EXPECT_EQ(sent()[1], "FF3A" + kPw + le(number, 4));
    EXPECT_TRUE(std::all_of(codes.begin() + 2, codes.end(), [](int code) { return code == 0xFF3B; }));
    const std::string plain = ci.Get_StringForPrinting();
    // Searching backwards from position 0 can match only at the start, so 0 means that the text
    // begins with this title.
    EXPECT_EQ(plain.rfind("КАССОВЫЙ ЧЕК\n", 0), 0u) << plain;
    EXPECT_NE(plain.find("\n"), std::string::npos) << plain;
    ci.Set_ShowTagNumber(true);
    ASSERT_EQ(ci.FNGetDocumentAsString(), 0);
    // With tag numbers on, a requisite's line starts with its number and a comma.
    EXPECT_NE(ci.Get_StringForPrinting().find("\n1040,"), std::string::npos) << ci.Get_StringForPrinting();

    // JSON: valid UTF-8 JSON whatever bytes the text held, with the document
    // type as its tag and every requisite as a child.
    impl.dataPresentation = 1;
    ASSERT_EQ(ci.FNGetDocumentAsString(), 0) << ci.Get_ResultCodeDescription();
    const std::string json = ci.Get_StringForPrinting();
    EXPECT_TRUE(pythonAcceptsJson(json)) << json;
    // value must stay alive as long as children, which is a reference into it.
    const auto value = boost::json::parse(json);
    EXPECT_EQ(value.at("tag").to_number<int>(), 3);
    const auto& children = value.at("value").as_array();
    std::vector<int> tags;
    for (const auto& child : children)
        tags.push_back(child.at("tag").to_number<int>());
    // The children keep the order of the stored TLV. The emulator puts 1012, 1040 and 1077 in
    // front of the three records given above.
    EXPECT_EQ(tags, (std::vector<int>{1012, 1040, 1077, 1030, 1020, 1054}));
    // The text's ASCII part comes through as it is held.
    std::string ascii;
    // The 95 printable ASCII characters, 0x20 to 0x7E, which must stay together as one run.
    for (int b = 0x20; b < 0x7F; ++b)
        ascii += static_cast<char>(b);
    // Guards the index below; the fourth child is tag 1030, the text with every byte value.
    ASSERT_EQ(children.size(), 6u);
    const auto& text = children[3].at("value").as_string();
    // A search and not an equality, since the bytes outside the ASCII run may be spelled
    // differently in JSON.
    EXPECT_NE(std::string(text.data(), text.size()).find(ascii), std::string::npos);
    EXPECT_NE(plain.find(ascii), std::string::npos);
    impl.dataPresentation = 0;
}

TEST_P(FsDocuments, UnknownTagAndDeviceErrors) {
    // 3930 is 0x3039 with the low byte first, which is 12345; the length is 1 and the value AA.
    const auto number = add(3, R"("tlv": "39300100AA")");  // tag 12345 is not in the tag table
    ci.Set_DocumentNumber(static_cast<std::int32_t>(number));
    ci.Set_StringForPrinting("before");
    EXPECT_EQ(ci.FNGetDocumentAsString(), -8);
    EXPECT_EQ(ci.Get_StringForPrinting(), "before");
    ci.Set_DocumentNumber(999999);
    // The device's code 8 for a number it does not hold is passed on unchanged, by this method and
    // by FNFindDocument.
    EXPECT_EQ(ci.FNGetDocumentAsString(), 8);
    EXPECT_EQ(ci.FNFindDocument(), 8);
}

TEST_P(FsDocuments, RegistrationTlvTicketAndSize) {
    ci.Set_TagNumber(1018);
    ci.Set_RegistrationNumber(1);
    ci.Set_TLVData({1, 2, 3});
    mark();
    ASSERT_EQ(ci.FNRequestRegistrationTLV(), 0) << ci.Get_ResultCodeDescription();
    // The registration number takes one byte and comes before the two-byte tag: 1018 is 0x03FA,
    // sent as FA03.
    EXPECT_EQ(sent(), std::vector<std::string>{"FF0E" + kPw + "01" + "FA03"});
    // The answer is itself a TLV record: tag 1018, length 0C00, which is 12, and the INN filled up
    // with two blanks.
    EXPECT_EQ(hexBytes(ci.Get_TLVData()), "FA030C00" + hexOf("7700000000  "));
    EXPECT_EQ(ci.Get_TLVDataHex(), "FA 03 0C 00 37 37 30 30 30 30 30 30 30 30 20 20");

    // An OFD sign with zero bytes inside is kept byte for byte.
    const std::string sign = "00112233445566778899AABBCCDDEEFF0000";
    const auto number = add(3, R"("when": "2024-03-05 09:07", "ticket": ")" + sign + R"(")");
    ci.Set_DocumentNumber(static_cast<std::int32_t>(number));
    mark();
    ASSERT_EQ(ci.FNGetOFDTicketByDocNumber(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FF3C" + kPw + le(number, 4)});
    // The size is checked apart from the content: a text cut at its first zero byte would be
    // empty, as the sign begins with 00.
    EXPECT_EQ(ci.Get_FiscalSignOFD().size(), 18u);
    EXPECT_EQ(hexOf(ci.Get_FiscalSignOFD()), sign);
    EXPECT_EQ(ci.Get_Date(), ci.Get_Time());
    EXPECT_EQ(ci.Get_DocumentNumber(), static_cast<std::int32_t>(number));

    // 70000 needs more than two bytes, and 513 is 0x0201, whose two different bytes would show a
    // wrong byte order.
    control(R"({"cmd": "fs_info", "document_size": 70000, "notification_size": 513})");
    mark();
    ASSERT_EQ(ci.FNGetDocumentSize(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"FF75" + kPw});
    EXPECT_EQ(ci.Get_DocumentSize(), 70000);
    EXPECT_EQ(ci.Get_NotificationSize(), 513);
}

TEST_P(FsDocuments, NotificationsInSeveralBlocksAndConfirmed) {
    std::string data;
    // 7 and 256 have no common factor, so these 250 bytes all differ, and a block put in the wrong
    // place cannot go unnoticed.
    for (int i = 0; i < 250; ++i)
        data += static_cast<char>(i * 7);
    data[0] = 0x00;
    data[1] = 0x1F;
    data[2] = static_cast<char>(0xAB);
    control(R"({"cmd": "notification", "data": ")" + hexOf(data) + R"("})");
    mark();
    ASSERT_EQ(ci.FNBeginReadNotifications(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FF71" + kPw});
    EXPECT_EQ(ci.Get_NotificationCount(), 1);
    EXPECT_EQ(ci.Get_NotificationSize(), 250);
    const std::int64_t number = ci.Get_NotificationNumber();

    // Blocks are placed by their reported offset and not appended, so a wrong DataOffset spoils
    // the comparison at the end.
    std::string assembled(250, '\0');
    std::vector<int> offsets;
    // The end of the notification is learned from a result other than 0; its properties are then
    // not examined.
    while (true) {
        mark();
        const int result = ci.FNReadNotificationBlock();
        if (result != 0)
            break;
        EXPECT_EQ(sent().front(), "FF72" + kPw);
        const std::string block = ci.Get_DataBlock();
        EXPECT_EQ(ci.Get_DataBlockSize(), static_cast<std::int32_t>(block.size()));
        EXPECT_EQ(ci.Get_NotificationNumber(), number);
        offsets.push_back(ci.Get_DataOffset());
        assembled.replace(static_cast<std::size_t>(ci.Get_DataOffset()), block.size(), block);
        if (offsets.size() == 1) {
            // The first bytes 00, 1F and AB show that the text pads to two digits, uses capitals
            // and does not stop at a zero byte.
            EXPECT_EQ(ci.Get_DataBlockHex().substr(0, 8), "00 1F AB");
        }
    }
    // 250 bytes come as blocks of 100, 100 and 50.
    EXPECT_EQ(offsets, (std::vector<int>{0, 100, 200}));
    EXPECT_EQ(assembled, data);

    boost::crc_ccitt_type crc;
    crc.process_bytes(data.data(), data.size());
    // The number's low 32 bits and the checksum's low 16 bits go out.
    ci.Set_NotificationNumber(number + 4294967296LL);
    // The surplus 65536 lies just above the 16 bits sent, as the surplus on the number lies above
    // its 32 bits. The checksum covers the whole notification, not a single block.
    ci.Set_CheckSum(crc.checksum() + 65536ULL);
    mark();
    ASSERT_EQ(ci.FNConfirmNotificationRead(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FF73" + kPw + le(static_cast<std::uint64_t>(number), 4) +
                                               le(crc.checksum(), 2)});
    // Confirming removed the only notification, so there is none left to begin.
    EXPECT_EQ(ci.FNBeginReadNotifications(), 8);
}

TEST_P(FsDocuments, NotificationNumbersAboveTwoToThe31AndABlockShorterThanAnnounced) {
    const std::string data = "0102030405060708090A";
    control(R"({"cmd": "notification", "number": 4000000000, "data": ")" + data + R"("})");
    // The next one announces its 10 bytes but carries 6.
    control(R"({"cmd": "notification", "data": ")" + data + R"(", "cut": 4})");
    ASSERT_EQ(ci.FNBeginReadNotifications(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_NotificationCount(), 2);
    EXPECT_EQ(ci.Get_NotificationNumber(), 4000000000LL);
    EXPECT_EQ(ci.Get_NotificationSize(), 10);
    // Clears what FNBeginReadNotifications stored, so the number expected below must come from the
    // block's own answer.
    ci.Set_NotificationNumber(0);
    ASSERT_EQ(ci.FNReadNotificationBlock(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_NotificationNumber(), 4000000000LL);
    EXPECT_EQ(ci.Get_DataOffset(), 0);
    EXPECT_EQ(ci.Get_DataBlockSize(), 10);
    EXPECT_EQ(ci.Get_DataBlockHex(), "01 02 03 04 05 06 07 08 09 0A");

    // The checksum is taken over the ten bytes themselves, not over their hexadecimal spelling.
    const auto bytes = hexToByteVector(data);
    boost::crc_ccitt_type crc;
    crc.process_bytes(bytes.data(), bytes.size());
    ci.Set_CheckSum(crc.checksum());
    mark();
    ASSERT_EQ(ci.FNConfirmNotificationRead(), 0) << ci.Get_ResultCodeDescription();
    // 4000000000 is 0xEE6B2800, low byte first 00286BEE.
    EXPECT_EQ(sent(), std::vector<std::string>{"FF73" + kPw + "00286BEE" + le(crc.checksum(), 2)});

    ASSERT_EQ(ci.FNBeginReadNotifications(), 0) << ci.Get_ResultCodeDescription();
    // Confirming the first notification moves reading on to the second, whose number follows the
    // first.
    EXPECT_EQ(ci.Get_NotificationNumber(), 4000000001LL);
    ci.Set_NotificationNumber(7);
    // The answer ends inside its block: nothing is stored.
    EXPECT_EQ(ci.FNReadNotificationBlock(), -9);
    // The marker 7 and the ten bytes of the previous notification are still there, so the length
    // is checked before any property is written.
    EXPECT_EQ(ci.Get_NotificationNumber(), 7);
    EXPECT_EQ(ci.Get_DataBlockSize(), 10);
    EXPECT_EQ(ci.Get_DataBlockHex(), "01 02 03 04 05 06 07 08 09 0A");
}

// Runs the whole suite once for v1 and once for v2, with TextParamName supplying the name of the
// parameter in the test's name.
INSTANTIATE_TEST_SUITE_P(Protocols, FsDocuments, ::testing::Values("v1", "v2"), TextParamName());

}  // namespace
}  // namespace tavrix::test
