// Fiscal-storage status, information, reports, registration and correction
// receipts end to end through the emulator over both link protocols: the
// exact request of each method, what it stored, the answer forms chosen by
// length and the order in which inputs are checked.

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "core/texts.h"
#include "test_ops_support.h"

namespace tavrix::test {
namespace {

// Checks the storage methods of ci mostly through tables: an OperationCase prepares inputs, calls
// one method and gives the exact request and the expected properties, while a RefusalCase names
// the property that must be refused. The rows of a table run in order on one connection, so
// property values and emulator state carry over from row to row, and moving a row can break those
// after it. The password opens most requests as four bytes, low byte first. The last fixture
// leaves the tables and changes the process's time zone to check how storage dates become seconds
// since 1970.
const std::string kPw = "01000000";

// Both protocols share the expected requests, as the parameter changes only the connection
// address. A connected ci and a fresh mark are the starting point of every test here.
class FsInfo : public OpsTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        ci.Set_ConnectionURI(emulator.uri(std::string("timeout=3000&protocol=") + GetParam()));
        ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
        ci.Set_WaitForPrintingDelay(0);
        mark();
    }
    // The fatal check ends this helper and not the test that called it; the test is still reported
    // as failed.
    void control(const std::string& line) { ASSERT_TRUE(emulator.controlOk(line)) << emulator.control(line); }
};

// Many rows seed a property that the method must leave alone, since several methods share
// properties such as Time and DocumentNumber. Markers like 77 and -5 are values that the answers
// would not bring.
TEST_P(FsInfo, StatusAndInformationRequestsAndOutputs) {
    // The clock has 30 seconds that the status answer drops, and 513 is 0x0201, so swapped bytes
    // in the session number would be seen.
    control(R"({"cmd": "set", "clock": "2024-03-05 14:07:30", "session_number": 513,)"
            R"( "fs": {"document_data": 1, "warnings": 6, "message_state": 1}})");
    // A sum with its top bit set is stored negative, bit for bit.
    control(R"({"cmd": "fs_info", "non_resettable": [9223372036854775813, 1, 4294967296, 0]})");
    const std::vector<OperationCase> cases = {
        {"FNGetStatus", nullptr, &classic_interface::FNGetStatus, "FF01" + kPw,
         [](classic_interface& c) {
             EXPECT_EQ(c.Get_FNLifeState(), 3);
             EXPECT_EQ(c.Get_FNCurrentDocument(), 0);
             EXPECT_EQ(c.Get_FNDocumentData(), 1);
             EXPECT_EQ(c.Get_FNSessionState(), 0);
             EXPECT_EQ(c.Get_FNWarningFlags(), 6);
             EXPECT_EQ(c.Get_Time(), localTime(2024, 3, 5, 14, 7));
             EXPECT_EQ(c.Get_Date(), c.Get_Time());
             EXPECT_EQ(c.Get_SerialNumber(), "9999078900001234");
             // The storage starts with one document, so the document added in a later row gets
             // number 2.
             EXPECT_EQ(c.Get_DocumentNumber(), 1);
         }},
        {"FNGetSerial", [](classic_interface& c) { c.Set_SerialNumber("x"); },
         &classic_interface::FNGetSerial, "FF02" + kPw,
         [](classic_interface& c) { EXPECT_EQ(c.Get_SerialNumber(), "9999078900001234"); }},
        // The version keeps the blanks it is padded with.
        {"FNGetVersion", nullptr, &classic_interface::FNGetVersion, "FF04" + kPw,
         [](classic_interface& c) {
             // The field is 16 characters: 11 of text and 5 blanks.
             EXPECT_EQ(c.Get_FNSoftVersion(), "fn_emul_1.0     ");
             EXPECT_EQ(c.Get_FNSoftType(), 1);
         }},
        {"FNGetExpirationTime", [](classic_interface& c) { c.Set_Time(77); },
         &classic_interface::FNGetExpirationTime, "FF03" + kPw,
         [](classic_interface& c) {
             EXPECT_EQ(c.Get_Date(), localTime(2026, 12, 31, 0, 0));
             // The expiry answer has a date and no time. Date becomes local midnight, and Time
             // keeps the marker.
             EXPECT_EQ(c.Get_Time(), 77);
             EXPECT_EQ(c.Get_FreeRegistration(), 29);
             EXPECT_EQ(c.Get_RegistrationNumber(), 1);
         }},
        {"FNGetFreeMemoryResource", [](classic_interface& c) { c.Set_DocumentNumber(-5); },
         &classic_interface::FNGetFreeMemoryResource, "FF63" + kPw,
         [](classic_interface& c) { EXPECT_EQ(c.Get_DocumentNumber(), -5); }},
        // CP866 with blanks at both ends: the text without them.
        {"FNGetImplementation", nullptr, &classic_interface::FNGetImplementation, "FF74" + kPw,
         [](classic_interface& c) { EXPECT_EQ(c.Get_FNImplementation(), "Эмулятор ФН Tavrix 1.2"); }},
        // A document waits for the OFD (status bit 1) while a message is being read (state 1).
        {"FNGetInfoExchangeStatus",
         [this](classic_interface&) {
             // Adds the document that the status must report as waiting. It stays in the storage,
             // so the count of unconfirmed documents two rows down is 1 because of it.
             emulator.fsAddDocument(3, R"("when": "2024-02-10 09:45", "ticket": false)");
         },
         &classic_interface::FNGetInfoExchangeStatus, "FF39" + kPw,
         [](classic_interface& c) {
             EXPECT_EQ(c.Get_InfoExchangeStatus(), 2);
             EXPECT_EQ(c.Get_MessageState(), 1);
             EXPECT_EQ(c.Get_MessageCount(), 1);
             // The number and the time describe the first document that is waiting, not the newest
             // one in general.
             EXPECT_EQ(c.Get_DocumentNumber(), 2);
             EXPECT_EQ(c.Get_Time(), localTime(2024, 2, 10, 9, 45));
             EXPECT_EQ(c.Get_Date(), c.Get_Time());
         }},
        {"FNGetUnconfirmedDocCount", [](classic_interface& c) { c.Set_DocumentNumber(9); },
         &classic_interface::FNGetUnconfirmedDocCount, "FF3F" + kPw,
         [](classic_interface& c) { EXPECT_EQ(c.Get_DocumentNumber(), 1); }},
        {"FNGetCurrentSessionParams", nullptr, &classic_interface::FNGetCurrentSessionParams, "FF40" + kPw,
         [](classic_interface& c) {
             EXPECT_EQ(c.Get_FNSessionState(), 0);
             EXPECT_EQ(c.Get_SessionNumber(), 513);
             EXPECT_EQ(c.Get_ReceiptNumber(), 0);
         }},
        {"FNGetNonClearableSumm", nullptr, &classic_interface::FNGetNonClearableSumm, "FEF400000000",
         [](classic_interface& c) {
             // 9223372036854775813 is 2^63 + 5, so the same 64 bits read as signed give
             // -9223372036854775803.
             EXPECT_EQ(c.Get_Summ1(), static_cast<std::int64_t>(9223372036854775813ULL));
             EXPECT_LT(c.Get_Summ1(), 0);
             EXPECT_EQ(c.Get_Summ2(), 1);
             // 4294967296 is 2^32; cut to 32 bits it would be 0.
             EXPECT_EQ(c.Get_Summ3(), 4294967296LL);
             EXPECT_EQ(c.Get_Summ4(), 0);
         }},
        {"FNGetOSUSupportStatus", nullptr, &classic_interface::FNGetOSUSupportStatus, "FE0F02000000",
         [](classic_interface& c) { EXPECT_EQ(c.Get_FNOSUSupportStatus(), 1); }},
    };
    runOperationCases(cases);

    // An answer without a byte after the header leaves the status as it was.
    control(R"({"cmd": "fs_info", "osu_support": null})");
    // The call still succeeds when the answer has no status byte, so the marker is the sole sign
    // that nothing was stored.
    ci.Set_FNOSUSupportStatus(7);
    EXPECT_EQ(ci.FNGetOSUSupportStatus(), 0);
    EXPECT_EQ(ci.Get_FNOSUSupportStatus(), 7);
}

TEST_P(FsInfo, ADeviceErrorStoresNothing) {
    // 0xFF4C for a registration the storage does not hold.
    ci.Set_RegistrationNumber(9);
    ci.Set_INN("kept");
    mark();
    // A positive result is the device's own code, in contrast to the negative ones the driver
    // gives for a refused input or an answer of the wrong length.
    EXPECT_GT(ci.FNGetFiscalizationResultByNumber(), 0);
    // The device's own text of the error follows.
    EXPECT_EQ(sent(), (std::vector<std::string>{"FF4C" + kPw + "09", "6B"}));
    EXPECT_EQ(ci.Get_INN(), "kept");
}

TEST_P(FsInfo, UnconfirmedCountIsZeroExtended) {
    for (int i = 0; i < 3; ++i)
        emulator.fsAddDocument(3, R"("ticket": false)");
    // The same property has two meanings here: after this call DocumentNumber holds the count 3,
    // after the next one the number 2 of the first waiting document.
    ASSERT_EQ(ci.FNGetUnconfirmedDocCount(), 0);
    EXPECT_EQ(ci.Get_DocumentNumber(), 3);
    ASSERT_EQ(ci.FNGetInfoExchangeStatus(), 0);
    EXPECT_EQ(ci.Get_MessageCount(), 3);
    EXPECT_EQ(ci.Get_DocumentNumber(), 2);
}

// The answer's length alone decides the form. The steps build on each other: the long answer fills
// properties that the short one must clear, and the document added between them serves both forms.
TEST_P(FsInfo, RegistrationResultsByAnswerLength) {
    // The long form (64 bytes) fills the extended fields; the short form (48)
    // that follows resets them; 49 bytes are read as the long form and fail.
    control(R"({"cmd": "fs_results", "form": "long"})");
    mark();
    ASSERT_EQ(ci.FNGetFiscalizationResult(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FF09" + kPw});
    EXPECT_EQ(ci.Get_Time(), localTime(2024, 3, 15, 10, 0));
    EXPECT_EQ(ci.Get_Date(), ci.Get_Time());
    // The INN and the registration number come back without their padding here, while
    // FNFindDocument keeps the blanks.
    EXPECT_EQ(ci.Get_INN(), "7700000000");
    EXPECT_EQ(ci.Get_KKTRegistrationNumber(), "0000000001012345");
    EXPECT_EQ(ci.Get_TaxType(), 1);
    EXPECT_EQ(ci.Get_WorkMode(), 0);
    EXPECT_EQ(ci.Get_DocumentNumber(), 1);
    EXPECT_EQ(ci.Get_FiscalSign(), 123456789);
    EXPECT_EQ(ci.Get_FiscalSignAsString(), "123456789");
    EXPECT_EQ(ci.Get_INNOFD(), "7704211201");

    // A registration document made since, with a fiscal sign above 2^31.
    emulator.fsAddDocument(11, R"("fiscal_sign": 3000000000, "when": "2024-07-15 12:00",)"
                               R"("fields": {"work_mode_ex": 5, "reason_code_ex": 70000, "reason_code": 4})");
    ASSERT_EQ(ci.FNGetFiscalizationResult(), 0);
    // 3000000000 - 4294967296 = -1294967296; the unsigned value is kept in the string property.
    EXPECT_EQ(ci.Get_FiscalSign(), -1294967296);
    EXPECT_EQ(ci.Get_FiscalSignAsString(), "3000000000");
    EXPECT_EQ(ci.Get_WorkModeEx(), 5);
    EXPECT_EQ(ci.Get_RegistrationReasonCodeEx(), 70000);
    // The long form does not pass on the plain reason 4 but sets the property to 0 and gives 70000
    // in the extended one.
    EXPECT_EQ(ci.Get_RegistrationReasonCode(), 0);
    EXPECT_EQ(ci.Get_Time(), localTime(2024, 7, 15, 12, 0));

    control(R"({"cmd": "fs_results", "form": "short"})");
    // Number 2 picks the registration added above; it goes out as a single byte.
    ci.Set_RegistrationNumber(2);
    mark();
    ASSERT_EQ(ci.FNGetFiscalizationResultByNumber(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FF4C" + kPw + "02"});
    // The long answers before left an operator INN, work mode 5 and reason 70000, so empty and 0
    // are real resets.
    EXPECT_EQ(ci.Get_INNOFD(), "");
    EXPECT_EQ(ci.Get_WorkModeEx(), 0);
    EXPECT_EQ(ci.Get_RegistrationReasonCodeEx(), 0);
    // The short form is the reverse of the long one: the plain reason arrives and the extended one
    // is 0.
    EXPECT_EQ(ci.Get_RegistrationReasonCode(), 4);
    EXPECT_EQ(ci.Get_FiscalSignAsString(), "3000000000");

    // One extra byte makes 48 into 49. Anything not exactly the short length is tried as the long
    // form, and the INN stays as it was when that fails.
    control(R"({"cmd": "fs_results", "form": "short", "tail": "00"})");
    ci.Set_INN("before");
    EXPECT_EQ(ci.FNGetFiscalizationResult(), -9) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_INN(), "before");
}

// The rows follow the states of the storage: a document that was begun is cancelled or built
// before the next one begins, and the session is opened in the emulator before its closing is
// begun.
TEST_P(FsInfo, ReportsAndRegistrationRequests) {
    // Longer than the 20 characters of the field, so the request shows where it is cut.
    const std::string rnm25 = "1234567890123456789012345";
    const std::vector<OperationCase> cases = {
        {"FNBeginOpenSession", nullptr, &classic_interface::FNBeginOpenSession, "FF41" + kPw, nullptr},
        {"FNCancelDocument", nullptr, &classic_interface::FNCancelDocument, "FF08" + kPw, nullptr},
        {"FNBeginCloseSession",
         [this](classic_interface&) { control(R"({"cmd": "set", "session_open": true})"); },
         &classic_interface::FNBeginCloseSession, "FF42" + kPw, nullptr},
        {"FNCancelDocument 2", nullptr, &classic_interface::FNCancelDocument, "FF08" + kPw, nullptr},
        {"FNBeginCalculationStateReport", nullptr, &classic_interface::FNBeginCalculationStateReport,
         "FF37" + kPw, nullptr},
        {"FNBuildCalculationStateReport", [](classic_interface& c) { c.Set_Time(55); },
         &classic_interface::FNBuildCalculationStateReport, "FF38" + kPw,
         [](classic_interface& c) {
             // The initial document is number 1 and the cancelled openings used up none, so the
             // first document really built is 2; the next two reports become 3 and 4.
             EXPECT_EQ(c.Get_DocumentNumber(), 2);
             // The string must be the fiscal sign read as unsigned. The sign differs from run to
             // run or not, the relation between the two properties holds either way.
             EXPECT_EQ(c.Get_FiscalSignAsString(),
                       std::to_string(static_cast<std::uint32_t>(c.Get_FiscalSign())));
             EXPECT_EQ(c.Get_Time(), 55);
         }},
        {"FNBeginRegistrationReport", [](classic_interface& c) { c.Set_ReportTypeInt(2); },
         &classic_interface::FNBeginRegistrationReport, "FF05" + kPw + "02", nullptr},
        // A 10-digit INN goes out with two blanks, a 25-character number as its first 20.
        {"FNBuildReregistrationReport",
         [&](classic_interface& c) {
             c.Set_INN("7700000000");
             c.Set_KKTRegistrationNumber(rnm25);
             // The INN, tax type and work mode set here are not set again for
             // FNBuildRegistrationReport, whose request two rows later still expects them.
             c.Set_TaxType(3);
             c.Set_WorkMode(0x21);
             // The reason is the last byte of the re-registration request and has no place in the
             // registration request, which ends after the work mode.
             c.Set_RegistrationReasonCode(4);
         },
         &classic_interface::FNBuildReregistrationReport,
         "FF34" + kPw + hexOf("7700000000  ") + hexOf(rnm25.substr(0, 20)) + "03" + "21" + "04",
         [](classic_interface& c) { EXPECT_EQ(c.Get_DocumentNumber(), 3); }},
        {"FNBeginRegistrationReport 0", [](classic_interface& c) { c.Set_ReportTypeInt(0); },
         &classic_interface::FNBeginRegistrationReport, "FF05" + kPw + "00", nullptr},
        {"FNBuildRegistrationReport", [](classic_interface& c) { c.Set_KKTRegistrationNumber("77"); },
         &classic_interface::FNBuildRegistrationReport,
         "FF06" + kPw + hexOf("7700000000  ") + hexOf("77" + std::string(18, ' ')) + "03" + "21",
         [](classic_interface& c) { EXPECT_EQ(c.Get_DocumentNumber(), 4); }},
        {"FNResetState", [](classic_interface& c) { c.Set_RequestType(0); }, &classic_interface::FNResetState,
         "FF07" + kPw + "00", nullptr},
        {"FNBeginCloseFiscalMode", nullptr, &classic_interface::FNBeginCloseFiscalMode, "FF3D" + kPw,
         nullptr},
        // Only the operator number is kept.
        {"FNCloseFiscalMode",
         [](classic_interface& c) {
             // The markers must survive: the closing document's number and sign are not put into
             // these properties.
             c.Set_DocumentNumber(-1);
             c.Set_FiscalSign(-1);
         },
         &classic_interface::FNCloseFiscalMode, "FF3E" + kPw,
         [](classic_interface& c) {
             EXPECT_EQ(c.Get_OperatorNumber(), 1);
             EXPECT_EQ(c.Get_DocumentNumber(), -1);
             EXPECT_EQ(c.Get_FiscalSign(), -1);
         }},
    };
    // Rows run from first to last, as the document numbers and properties above require.
    runOperationCases(cases);
}

// In the table test no document was waiting, so the count is checked here with two. They take
// numbers 2 and 3, which makes the report number 4.
TEST_P(FsInfo, CalculationStateReportCountsTheDocumentsWithoutATicket) {
    emulator.fsAddDocument(3, R"("when": "2024-02-10 09:45", "ticket": false)");
    emulator.fsAddDocument(3, R"("when": "2024-02-12 18:30", "ticket": false)");
    ASSERT_EQ(ci.FNBeginCalculationStateReport(), 0) << ci.Get_ResultCodeDescription();
    ci.Set_Time(55);
    // Date must change and Time must not, so they get different markers.
    ci.Set_Date(56);
    ci.Set_DocumentCount(-1);
    mark();
    ASSERT_EQ(ci.FNBuildCalculationStateReport(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"FF38" + kPw});
    EXPECT_EQ(ci.Get_DocumentNumber(), 4);
    EXPECT_EQ(ci.Get_DocumentCount(), 2);
    // The first of them, at midnight; the time is not touched.
    EXPECT_EQ(ci.Get_Date(), localTime(2024, 2, 10, 0, 0));
    EXPECT_EQ(ci.Get_Time(), 55);
}

// A row leaves its wrong values in place and the next corrects just the one that was refused. That
// way the next name in the checking order comes to light: reason 256, then work mode 300, then tax
// type -1.
TEST_P(FsInfo, CheckOrders) {
    const std::vector<RefusalCase> cases = {
        {"reason before work mode before tax",
         [](classic_interface& c) {
             c.Set_RegistrationReasonCode(256);
             c.Set_WorkMode(300);
             c.Set_TaxType(-1);
         },
         &classic_interface::FNBuildReregistrationReport, "RegistrationReasonCode"},
        {"work mode before tax", [](classic_interface& c) { c.Set_RegistrationReasonCode(1); },
         &classic_interface::FNBuildReregistrationReport, "WorkMode"},
        {"tax", [](classic_interface& c) { c.Set_WorkMode(1); },
         &classic_interface::FNBuildReregistrationReport, "TaxType"},
        {"registration: work mode first", [](classic_interface& c) { c.Set_WorkMode(-1); },
         &classic_interface::FNBuildRegistrationReport, "WorkMode"},
        {"report type", [](classic_interface& c) { c.Set_ReportTypeInt(256); },
         &classic_interface::FNBeginRegistrationReport, "ReportTypeInt"},
        {"request type", [](classic_interface& c) { c.Set_RequestType(-1); },
         &classic_interface::FNResetState, "RequestType"},
        {"registration number", [](classic_interface& c) { c.Set_RegistrationNumber(256); },
         &classic_interface::FNGetFiscalizationResultByNumber, "RegistrationNumber"},
        {"check type before sum",
         [](classic_interface& c) {
             // Both inputs are wrong. The next row repairs the type, and the sum 10000000000,
             // still there, is then the one refused.
             c.Set_CheckType(256);
             // One more than the largest accepted sum, 9999999999. The limit is ten digits,
             // although five bytes would hold up to 1099511627775.
             c.Set_Summ1(10000000000LL);
         },
         &classic_interface::FNBuildCorrectionReceipt, "CheckType"},
        {"ten digits", [](classic_interface& c) { c.Set_CheckType(1); },
         &classic_interface::FNBuildCorrectionReceipt, "Summ1"},
        {"negative sum", [](classic_interface& c) { c.Set_Summ1(-1); },
         &classic_interface::FNBuildCorrectionReceipt, "Summ1"},
        {"tax before the sums",
         [](classic_interface& c) {
             // A valid sign, because a wrong one is refused before the other inputs. The rest is
             // left wrong in several places to be repaired row by row.
             c.Set_CalculationSign(3);
             c.Set_TaxType(256);
             // Replaces the -1 of the row before, which would otherwise be refused once the higher
             // sums are in order and hide the correction type.
             c.Set_Summ1(0);
             c.Set_Summ3(10000000000LL);
             // Summ11 and Summ3 are both wrong; naming Summ11 first shows that the sums are
             // checked from the highest down.
             c.Set_Summ11(-5);
             c.Set_CorrectionType(2);
         },
         &classic_interface::FNBuildCorrectionReceipt2, "TaxType"},
        {"the highest sum first", [](classic_interface& c) { c.Set_TaxType(1); },
         &classic_interface::FNBuildCorrectionReceipt2, "Summ11"},
        {"then the lower", [](classic_interface& c) { c.Set_Summ11(0); },
         &classic_interface::FNBuildCorrectionReceipt2, "Summ3"},
        {"correction type", [](classic_interface& c) { c.Set_Summ3(0); },
         &classic_interface::FNBuildCorrectionReceipt2, "CorrectionType"},
        {"correction type -1", [](classic_interface& c) { c.Set_CorrectionType(-1); },
         &classic_interface::FNBuildCorrectionReceipt2, "CorrectionType"},
        {"open correction", [](classic_interface& c) { c.Set_CheckType(-1); },
         &classic_interface::FNOpenCheckCorrection, "CheckType"},
        {"tag before registration",
         [](classic_interface& c) {
             // Each is one above what its field can hold: two bytes for the tag, one for the
             // registration number.
             c.Set_TagNumber(65536);
             c.Set_RegistrationNumber(256);
         },
         &classic_interface::FNRequestRegistrationTLV, "TagNumber"},
        {"registration of the tag", [](classic_interface& c) { c.Set_TagNumber(1018); },
         &classic_interface::FNRequestRegistrationTLV, "RegistrationNumber"},
    };
    runRefusalCases(cases);

    // A wrong settlement sign is refused before anything, the automatic day
    // opening's status query included.
    ci.Set_AutoOpenSession(true);
    // CorrectionType is still -1 from the table, so the sign is also shown to come before it.
    for (const int sign : {2, 0, -1}) {
        ci.Set_CalculationSign(sign);
        mark();
        EXPECT_EQ(ci.FNBuildCorrectionReceipt2(), -9);
        EXPECT_EQ(ci.Get_ResultCodeDescription(), "Invalid CalculationSign value");
        // No request at all may go out, so a refused call cannot open a day as a side effect.
        EXPECT_TRUE(sent().empty());
    }
}

// Both build methods are taken at the largest sum, and each is preceded by the begin request the
// storage expects.
TEST_P(FsInfo, CorrectionReceipts) {
    control(R"({"cmd": "set", "session_open": true})");
    ci.Set_Password(30);
    // Any answered command that reports the operator would do: the beep made under password 30
    // leaves 30 in OperatorNumber, a value that password 1 cannot produce.
    ASSERT_EQ(ci.Beep(), 0);
    ci.Set_Password(1);
    ASSERT_EQ(ci.Get_OperatorNumber(), 30);
    const std::vector<OperationCase> cases = {
        {"FNBeginCorrectionReceipt", nullptr, &classic_interface::FNBeginCorrectionReceipt, "FF35" + kPw,
         nullptr},
        {"FNBuildCorrectionReceipt",
         [](classic_interface& c) {
             c.Set_CheckType(1);
             // 9999999999 is 0x02540BE3FF, sent in five bytes as FFE30B5402. The sum goes out
             // before the type.
             c.Set_Summ1(9999999999LL);
         },
         &classic_interface::FNBuildCorrectionReceipt, "FF36" + kPw + "FFE30B5402" + "01",
         [](classic_interface& c) {
             // The answer carries no operator number: the property keeps its value.
             EXPECT_EQ(c.Get_OperatorNumber(), 30);
             EXPECT_EQ(c.Get_DocumentNumber(), 2);
             EXPECT_EQ(c.Get_FiscalSignAsString(),
                       std::to_string(static_cast<std::uint32_t>(c.Get_FiscalSign())));
         }},
        {"FNBeginCorrectionReceipt 2", nullptr, &classic_interface::FNBeginCorrectionReceipt, "FF35" + kPw,
         nullptr},
        {"FNBuildCorrectionReceipt2",
         [](classic_interface& c) {
             // The request has the correction type and the sign in one byte each, then twelve sums
             // of five bytes, then the tax type. Summ2 to Summ11 are the 50 zero bytes between the
             // first sum and the last.
             c.Set_CorrectionType(1);
             c.Set_CalculationSign(3);
             c.Set_Summ1(100);
             c.Set_Summ2(0);
             c.Set_Summ3(0);
             c.Set_Summ4(0);
             c.Set_Summ5(0);
             c.Set_Summ6(0);
             c.Set_Summ7(0);
             c.Set_Summ8(0);
             c.Set_Summ9(0);
             c.Set_Summ10(0);
             c.Set_Summ11(0);
             // The largest sum sits in the last place and 100 in the first, so sums sent in
             // reverse order would be noticed.
             c.Set_Summ12(9999999999LL);
             c.Set_TaxType(2);
         },
         &classic_interface::FNBuildCorrectionReceipt2,
         "FF4A" + kPw + "01" + "03" + le(100, 5) + zeros(50) + "FFE30B5402" + "02",
         [](classic_interface& c) { EXPECT_EQ(c.Get_DocumentNumber(), 3); }},
        {"FNOpenCheckCorrection", [](classic_interface& c) { c.Set_CheckType(2); },
         &classic_interface::FNOpenCheckCorrection, "8D" + kPw + "82",
         [](classic_interface& c) { EXPECT_EQ(c.Get_OperatorNumber(), 1); }},
    };
    runOperationCases(cases);
    // The receipt opened by the last row has to be closed before another can be opened.
    ASSERT_EQ(ci.CancelCheck(), 0);
    // The method sets bit 0x80 in the type: 2 went out as 82. A type that already has the bit
    // stays 80, whereas adding would give 0x100, too large for one byte.
    ci.Set_CheckType(0x80);
    mark();
    ASSERT_EQ(ci.FNOpenCheckCorrection(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"8D" + kPw + "80"});
    ASSERT_EQ(ci.CancelCheck(), 0);
}

TEST_P(FsInfo, CorrectionOpensAClosedDayFirst) {
    // The session is closed at this point, so the method has to open it by itself before its own
    // request.
    ci.Set_AutoOpenSession(true);
    mark();
    ASSERT_EQ(ci.FNBeginCorrectionReceipt(), 0) << ci.Get_ResultCodeDescription();
    const auto codes = sentCodes();
    ASSERT_FALSE(codes.empty());
    // The correction request must come last; 0xE0, which opens the day, may stand anywhere before
    // it among the status queries.
    EXPECT_EQ(codes.back(), 0xFF35);
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0xE0), codes.end());
    // Asks the emulator itself, so a request that was sent but had no effect does not pass.
    EXPECT_TRUE(state().at("session_open").as_bool());
}

// Without a name generator GoogleTest numbers the runs, 0 for v1 and 1 for v2.
INSTANTIATE_TEST_SUITE_P(Protocols, FsInfo, ::testing::Values("v1", "v2"));

// FS dates are local times with the daylight-saving rule of their own date.
class FsDates : public OpsTest {
protected:
    // TZ belongs to the whole process, so later tests would otherwise run in the last zone used
    // here. An empty saved_ means the variable was absent, and it is then removed instead of being
    // set to an empty text.
    void TearDown() override {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // The old value is taken on the first call only; a later call would save the zone set by the
    // test itself. It is copied before setenv, which may invalidate the pointer from getenv, and
    // tzset makes the C library take up the change.
    void zone(const char* name) {
        if (!savedTaken_) {
            savedTaken_ = true;
            if (const char* old = std::getenv("TZ"))
                saved_ = std::string(old);
        }
        ::setenv("TZ", name, 1);
        ::tzset();
    }
    std::optional<std::string> saved_;
    // Needed beside saved_, which is empty both before the first call and when TZ was absent.
    bool savedTaken_ = false;
};

// The storage's dates carry no zone, so the driver has to choose the offset. New York is tested in
// both seasons: whatever the season of the run, using the current offset for both dates would put
// one of them an hour off.
TEST_F(FsDates, DateTimesTakeTheRuleOfTheirOwnDate) {
    struct Case {
        const char* zone;
        const char* when;
        std::int64_t expected;  // seconds since 1970 UTC
    };
    const Case cases[] = {
        {"Europe/Moscow", "2024-07-15 12:00", 1721034000},  // UTC+3 all year
        {"Europe/Moscow", "2024-01-15 12:00", 1705309200},
        {"America/New_York", "2024-07-15 12:00", 1721059200},  // EDT, UTC-4
        {"America/New_York", "2024-01-15 12:00", 1705338000},  // EST, UTC-5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.when);
        // The zone changes while the connection stays open, so a zone remembered from Connect()
        // would give wrong times.
        zone(c.zone);
        const auto number = emulator.fsAddDocument(3, std::string(R"("when": ")") + c.when + R"(")");
        ci.Set_DocumentNumber(static_cast<std::int32_t>(number));
        ASSERT_EQ(ci.FNFindDocument(), 0) << ci.Get_ResultCodeDescription();
        // Noon is 09:00 UTC in Moscow and 16:00 UTC in New York in July, a difference of 25200
        // seconds; in January New York is at 17:00 UTC and the difference grows to 28800.
        EXPECT_EQ(ci.Get_Time(), c.expected);
        EXPECT_EQ(ci.Get_Date(), c.expected);
        // The ticket's time is read from a different answer and must follow the same rule.
        ASSERT_EQ(ci.FNGetOFDTicketByDocNumber(), 0);
        EXPECT_EQ(ci.Get_Time(), c.expected);
    }
    // A date alone becomes local midnight of that date in either season.
    zone("America/New_York");
    // The year is given as two digits, 24 for 2024. July midnight in New York is 04:00 UTC,
    // January midnight 05:00 UTC.
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "set", "profile": {"fs": {"validity": [24, 7, 15]}}})"));
    ASSERT_EQ(ci.FNGetExpirationTime(), 0);
    EXPECT_EQ(ci.Get_Date(), 1721016000);  // 2024-07-15 00:00 EDT
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "set", "profile": {"fs": {"validity": [24, 1, 15]}}})"));
    ASSERT_EQ(ci.FNGetExpirationTime(), 0);
    EXPECT_EQ(ci.Get_Date(), 1705294800);  // 2024-01-15 00:00 EST
}

}  // namespace
}  // namespace tavrix::test
