// Reports, registers, documents, fiscal memory and cash operations end to end
// through the emulator: the exact request of each and what it stored.

#include "core/texts.h"
#include "foundations/messages.h"
#include "test_ops_support.h"

namespace tavrix::test {
namespace {

// Runs each operation through the classic interface and checks three things: the frame sent, the
// properties filled from the answer, and the property named when an input is refused. Some tests
// call the methods directly between mark() and sent(); others hand tables to runOperationCases()
// or runRefusalCases(), whose cases share one interface and inherit the values set before them.
// Reports and fiscal memory also depend on the session state, so the opening and closing steps
// have to stay in their order. The constant is password 1 as four little-endian bytes.
const std::string kOperator = "01000000";

class Reports : public OpsTest {
protected:
    // Uses the native driver, so the opening leaves out the classic interface whose properties the
    // tests check.
    void openSession() { ASSERT_EQ(impl.device->native()->openSession().error, 0); }
};

TEST_F(Reports, EachReportIsOneCommandWithThePassword) {
    openSession();
    // The report with cleaning stands last because it closes the session, and the reports before
    // it run while the session is open.
    const std::vector<std::pair<int (classic_interface::*)(), std::string>> reports = {
        {&classic_interface::PrintReportWithoutCleaning, "40"},
        {&classic_interface::PrintDepartmentReport, "42"},
        {&classic_interface::PrintTaxReport, "43"},
        {&classic_interface::PrintCashierReport, "44"},
        {&classic_interface::PrintOperationReg, "2C"},
        {&classic_interface::PrintZReportInBuffer, "C6"},
        {&classic_interface::PrintZReportFromBuffer, "C7"},
        {&classic_interface::InterruptFullReport, "68"},
        {&classic_interface::InterruptDataStream, "03"},
        {&classic_interface::PrintReportWithCleaning, "41"},
    };
    for (const auto& [method, code] : reports) {
        SCOPED_TRACE(code);
        mark();
        EXPECT_EQ((ci.*method)(), 0) << ci.Get_ResultCodeDescription();
        EXPECT_EQ(sent(), std::vector<std::string>{code + kOperator});
    }
    // The session closing of the fiscal storage is the same report.
    openSession();
    mark();
    EXPECT_EQ(ci.FNCloseSession(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"41" + kOperator});
    // Two closings were made, one by the last report of the table and one by FNCloseSession(), so
    // the register counts 2.
    EXPECT_EQ(operationRegister(159), 2);
}

TEST_F(Reports, InterruptFullReportLeavesTheOperatorNumber) {
    ci.Set_Password(30);
    ASSERT_EQ(ci.PrintReportWithoutCleaning(), 0);
    EXPECT_EQ(ci.Get_OperatorNumber(), 30);
    // Differs from the 30 already stored, so that a call which did store its operator number would
    // show up as 1.
    ci.Set_Password(1);
    ASSERT_EQ(ci.InterruptFullReport(), 0);
    EXPECT_EQ(ci.Get_OperatorNumber(), 30);
}

TEST_F(Reports, ReportFailureKeepsTheOperatorNumber) {
    ci.Set_Password(30);
    ASSERT_EQ(ci.PrintReportWithoutCleaning(), 0);
    // As above, the changed password makes an unwanted update visible: a failed command must leave
    // the 30 of the last successful one.
    ci.Set_Password(1);
    // Z report with the session closed.
    EXPECT_NE(ci.PrintReportWithCleaning(), 0);
    EXPECT_EQ(ci.Get_OperatorNumber(), 30);
}

TEST_F(Reports, Registers) {
    // The value is 2^48 - 1, six bytes of FF, so a read that drops or sign-extends the top bytes
    // would not match.
    ASSERT_TRUE(emulator.controlOk(
        R"({"cmd": "register", "kind": "cash", "number": 255, "value": 281474976710655})"));
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "register", "kind": "cash", "number": 4096, "value": 1234})"));
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "register", "kind": "cash", "number": 241, "value": 50000})"));
    ASSERT_TRUE(
        emulator.controlOk(R"({"cmd": "register", "kind": "operation", "number": 152, "value": 65535})"));
    // The number takes one byte up to 255 and two little-endian bytes above that: 255 is FF, 256
    // is 0001 and 4096 is 0010. The second case has no inputs of its own and reads register 255
    // again, with the number left by the first.
    const std::vector<OperationCase> cases = {
        {"GetCashReg 255", [](classic_interface& c) { c.Set_RegisterNumber(255); },
         &classic_interface::GetCashReg, "1A" + kOperator + "FF",
         [](classic_interface& c) {
             EXPECT_EQ(c.Get_ContentsOfCashRegister(), 0xFFFFFFFFFFFFLL);
             EXPECT_EQ(c.Get_NameCashReg(), nameCashRegister(255, getMessageLanguage()));
             EXPECT_EQ(c.Get_OperatorNumber(), 1);
         }},
        {"GetCashRegEx 255", nullptr, &classic_interface::GetCashRegEx, "1A" + kOperator + "FF",
         [](classic_interface& c) {
             // The same register is named from a different text table than the one GetCashReg()
             // uses, which is why there are two name properties.
             EXPECT_EQ(c.Get_NameCashRegEx(), nameCashRegisterEx(255, getMessageLanguage()));
         }},
        {"GetCashRegEx 256", [](classic_interface& c) { c.Set_RegisterNumber(256); },
         &classic_interface::GetCashRegEx, "1A" + kOperator + "0001",
         [](classic_interface& c) { EXPECT_EQ(c.Get_ContentsOfCashRegister(), 0); }},
        {"GetCashRegEx 4096", [](classic_interface& c) { c.Set_RegisterNumber(4096); },
         &classic_interface::GetCashRegEx, "1A" + kOperator + "0010",
         [](classic_interface& c) {
             // The value seeded above. Had only the low byte of 4096 been sent, register 0 would
             // have been read.
             EXPECT_EQ(c.Get_ContentsOfCashRegister(), 1234);
             EXPECT_EQ(c.Get_NameCashRegEx(), nameCashRegisterEx(4096, getMessageLanguage()));
         }},
        {"GetOperationReg 152", [](classic_interface& c) { c.Set_RegisterNumber(152); },
         &classic_interface::GetOperationReg, "1B" + kOperator + "98",
         [](classic_interface& c) {
             EXPECT_EQ(c.Get_ContentsOfOperationRegister(), 65535);
             EXPECT_EQ(c.Get_NameOperationReg(), nameOperationRegister(152, getMessageLanguage()));
         }},
        {"ReadCashDrawerSum", [](classic_interface& c) { c.Set_RegisterNumber(7); },
         &classic_interface::ReadCashDrawerSum, "1A" + kOperator + "F1",
         [](classic_interface& c) {
             // The sum comes from register 241, sent as F1, although RegisterNumber is 7: this
             // operation uses a fixed number and puts its result into Summ1.
             EXPECT_EQ(c.Get_Summ1(), 50000);
             // The register properties are the last operation's.
             EXPECT_EQ(c.Get_RegisterNumber(), 7);
             EXPECT_EQ(c.Get_ContentsOfOperationRegister(), 65535);
         }},
    };
    runOperationCases(cases);
}

TEST_F(Reports, Documents) {
    const std::vector<OperationCase> cases = {
        {"BeginDocument", nullptr, &classic_interface::BeginDocument, "E2" + kOperator, nullptr},
        {"EndDocument", nullptr, &classic_interface::EndDocument, "E3" + kOperator, nullptr},
        {"FinishDocument 257",
         [](classic_interface& c) {
             // The mode is not checked against a range. Its low byte is sent, so 257, or 0x101,
             // becomes 01.
             c.Set_FinishDocumentMode(static_cast<classic_interface::TFinishDocumentMode>(257));
         },
         &classic_interface::FinishDocument, "53" + kOperator + "01", nullptr},
        {"FinishDocument -1",
         [](classic_interface& c) {
             // The same rule for a negative value: the low byte of -1 is FF.
             c.Set_FinishDocumentMode(static_cast<classic_interface::TFinishDocumentMode>(-1));
         },
         &classic_interface::FinishDocument, "53" + kOperator + "FF", nullptr},
        {"PrintDocumentTitle",
         [](classic_interface& c) {
             c.Set_DocumentNumber(65535);
             // The name field is exactly 30 bytes: 40 characters are cut to 30 and, in the last
             // case, an empty name gives 30 zero bytes. The number follows in two bytes, low byte
             // first, so 7 is sent as 0700.
             c.Set_DocumentName(std::string(40, 'T'));
         },
         &classic_interface::PrintDocumentTitle,
         "18" + kOperator + textField(std::string(30, 'T'), 30) + "FFFF",
         [](classic_interface& c) {
             // The number given by the caller becomes the open document's number, here the largest
             // that two bytes hold.
             EXPECT_EQ(c.Get_OpenDocumentNumber(), 65535);
             EXPECT_EQ(c.Get_OperatorNumber(), 1);
         }},
        {"PrintDocumentTitle empty",
         [](classic_interface& c) {
             c.Set_DocumentNumber(7);
             c.Set_DocumentName("");
         },
         &classic_interface::PrintDocumentTitle, "18" + kOperator + zeros(30) + "0700",
         [](classic_interface& c) { EXPECT_EQ(c.Get_OpenDocumentNumber(), 7); }},
    };
    runOperationCases(cases);
}

TEST_F(Reports, CashInAndOut) {
    openSession();
    // Zero is a valid sum and still takes all five bytes of the field; only negative sums and
    // those beyond five bytes are refused.
    ci.Set_Summ1(0);
    mark();
    ASSERT_EQ(ci.CashIncome(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"50" + kOperator + zeros(5)});
    ci.Set_Summ1(0xFFFFFFFFFFLL);
    mark();
    ASSERT_EQ(ci.CashIncome(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"50" + kOperator + "FFFFFFFFFF"});
    // Taken as the base for the check below, since the test relies only on the next cash operation
    // getting the number after it.
    const int document = ci.Get_OpenDocumentNumber();
    EXPECT_GT(document, 0);
    ci.Set_Summ1(1000);
    mark();
    ASSERT_EQ(ci.CashOutcome(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"51" + kOperator + le(1000, 5)});
    EXPECT_EQ(ci.Get_OpenDocumentNumber(), document + 1);
    EXPECT_EQ(ci.Get_OperatorNumber(), 1);
    // The drawer register after 0, the largest five-byte sum and the payout of 1000. The cash has
    // to come in first for this difference to hold.
    EXPECT_EQ(cashRegister(241), 0xFFFFFFFFFFLL - 1000);
}

TEST_F(Reports, FiscalMemory) {
    // One closed day in the fiscal memory.
    openSession();
    // Closing the only session leaves one entry, which is why the first and last session numbers
    // are equal below.
    ASSERT_EQ(ci.PrintReportWithCleaning(), 0);
    mark();
    ASSERT_EQ(ci.GetRangeDatesAndSessions(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"64" + kOperator});
    EXPECT_EQ(ci.Get_FirstSessionNumber(), ci.Get_LastSessionNumber());
    EXPECT_GT(ci.Get_FirstSessionDate(), 0);
    // The day is kept and used for both ends of the date range, so the test does not depend on the
    // date it runs on.
    const std::int64_t day = ci.Get_FirstSessionDate();

    ci.Set_FirstSessionDate(day);
    ci.Set_LastSessionDate(day);
    ci.Set_ReportType(true);
    mark();
    ASSERT_EQ(ci.FiscalReportForDatesRange(), 0);
    ASSERT_EQ(sent().size(), 1U);
    const std::string dates = sent().front();
    // Twelve hex digits are six bytes: code, four of password and the report type, where true is
    // 01. Two dates of three bytes follow, and they must be equal because both ends are the same
    // day.
    EXPECT_EQ(dates.substr(0, 12), "66" + kOperator + "01");
    EXPECT_EQ(dates.substr(12, 6), dates.substr(18, 6));

    ci.Set_FirstSessionNumber(1);
    // 65535 is the upper limit of the two-byte number and goes out as FFFF. The limits need not be
    // sessions that exist.
    ci.Set_LastSessionNumber(65535);
    ci.Set_ReportType(false);
    mark();
    ASSERT_EQ(ci.FiscalReportForSessionRange(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"67" + kOperator + "00" + "0100" + "FFFF"});

    mark();
    ASSERT_EQ(ci.GetLastFMRecordDate(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"63" + kOperator});
    EXPECT_TRUE(ci.Get_TypeOfLastEntryFM());

    ci.Set_TypeOfSumOfEntriesFM(true);
    mark();
    ASSERT_EQ(ci.GetFMRecordsSum(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"62" + kOperator + "01"});
    EXPECT_EQ(ci.Get_OperatorNumber(), 1);

    // Sets the registration count back to zero, so that the Fiscalization() below becomes number
    // 1.
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "set", "fs": {"registrations_made": 0}})"));
    ci.Set_INN("7700000001");
    // The number is sent as a five-byte integer, so the leading zeros are lost, and reading it
    // back gives "123456789". In the frame it comes after the new password and before the INN,
    // which takes six bytes.
    ci.Set_RNM("0000123456789");
    ci.Set_NewPasswordTI(0x11223344);
    mark();
    ASSERT_EQ(ci.Fiscalization(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"65" + kOperator + "44332211" + le(123456789, 5) +
                                               le(7700000001ULL, 6)});
    EXPECT_EQ(ci.Get_RegistrationNumber(), 1);
    const int session = ci.Get_SessionNumber();

    // Wipes the properties, so that the values checked below can only have come from the device's
    // answer. RegistrationNumber keeps the 1 stored by Fiscalization() and is sent as 01.
    ci.Set_NewPasswordTI(0);
    ci.Set_INN("");
    ci.Set_RNM("");
    mark();
    ASSERT_EQ(ci.GetFiscalizationParameters(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"69" + kOperator + "01"});
    EXPECT_EQ(ci.Get_NewPasswordTI(), 0x11223344U);
    EXPECT_EQ(ci.Get_RNM(), "123456789");
    EXPECT_EQ(ci.Get_INN(), "7700000001");
    EXPECT_EQ(ci.Get_SessionNumber(), session);
}

TEST_F(Reports, RefusedInputsNameTheirPropertyAndSendNothing) {
    // A limit belongs to the operation and not to the property: GetCashReg() refuses register 256,
    // while GetCashRegEx() takes it and refuses only 65536.
    const std::vector<RefusalCase> cases = {
        {"RegisterNumber 256", [](classic_interface& c) { c.Set_RegisterNumber(256); },
         &classic_interface::GetCashReg, "RegisterNumber"},
        {"RegisterNumber 65536", [](classic_interface& c) { c.Set_RegisterNumber(65536); },
         &classic_interface::GetCashRegEx, "RegisterNumber"},
        {"RegisterNumber -1", [](classic_interface& c) { c.Set_RegisterNumber(-1); },
         &classic_interface::GetOperationReg, "RegisterNumber"},
        {"Summ1 negative", [](classic_interface& c) { c.Set_Summ1(-1); }, &classic_interface::CashIncome,
         "Summ1"},
        {"Summ1 too big", [](classic_interface& c) { c.Set_Summ1(0x10000000000LL); },
         &classic_interface::CashOutcome, "Summ1"},
        {"DocumentNumber 65536", [](classic_interface& c) { c.Set_DocumentNumber(65536); },
         &classic_interface::PrintDocumentTitle, "DocumentNumber"},
        {"LastSessionNumber first",
         [](classic_interface& c) {
             // Both ends are out of range and the last one is named, so it is checked first. The
             // next case corrects it to 5 and thereby uncovers the -5 still in FirstSessionNumber.
             c.Set_LastSessionNumber(70000);
             c.Set_FirstSessionNumber(-5);
         },
         &classic_interface::FiscalReportForSessionRange, "LastSessionNumber"},
        {"FirstSessionNumber", [](classic_interface& c) { c.Set_LastSessionNumber(5); },
         &classic_interface::FiscalReportForSessionRange, "FirstSessionNumber"},
        {"LastSessionDate first",
         [](classic_interface& c) {
             // Both dates are refused values, and as with the session numbers the last one is
             // named.
             c.Set_LastSessionDate(0);
             c.Set_FirstSessionDate(0);
         },
         &classic_interface::FiscalReportForDatesRange, "LastSessionDate"},
        {"RegistrationNumber 256", [](classic_interface& c) { c.Set_RegistrationNumber(256); },
         &classic_interface::GetFiscalizationParameters, "RegistrationNumber"},
        // Fiscalization takes plain digits that fit their fields, nothing else.
        {"INN empty",
         [](classic_interface& c) {
             // Both inputs are bad, and naming the INN shows that it is checked before the RNM.
             c.Set_INN("");
             c.Set_RNM("x");
         },
         &classic_interface::Fiscalization, "INN"},
        {"INN blank", [](classic_interface& c) { c.Set_INN(" 123"); }, &classic_interface::Fiscalization,
         "INN"},
        {"INN letters", [](classic_interface& c) { c.Set_INN("123abc"); }, &classic_interface::Fiscalization,
         "INN"},
        {"INN sign", [](classic_interface& c) { c.Set_INN("+123"); }, &classic_interface::Fiscalization,
         "INN"},
        {"INN beyond six bytes", [](classic_interface& c) { c.Set_INN("281474976710656"); },
         &classic_interface::Fiscalization, "INN"},
        {"INN beyond 64 bits", [](classic_interface& c) { c.Set_INN("99999999999999999999999"); },
         &classic_interface::Fiscalization, "INN"},
        {"RNM beyond five bytes",
         [](classic_interface& c) {
             // The largest INN that fits six bytes, one less than the value refused above, so the
             // check moves on to the RNM. That is 2^40, one more than five bytes hold. The INN
             // stays valid for the empty RNM in the next case.
             c.Set_INN("281474976710655");
             c.Set_RNM("1099511627776");
         },
         &classic_interface::Fiscalization, "RNM"},
        {"RNM empty", [](classic_interface& c) { c.Set_RNM(""); }, &classic_interface::Fiscalization, "RNM"},
    };
    runRefusalCases(cases);
}

}  // namespace
}  // namespace tavrix::test
