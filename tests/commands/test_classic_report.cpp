// Report, session and document commands: requests to bytes, answers to fields.
#include <gtest/gtest.h>

#include "commands/classic/report_commands.h"
#include "test_classic_support.h"
#include "wire/exceptions.h"

namespace tavrix::test {
namespace {

// One row for each command whose request carries nothing but its code and, in most cases, the
// password. A field added to such a command by mistake makes its request longer than the row
// allows.
TEST(ClassicReportCommands, CommandsWithoutFields) {
    struct Case {
        Bytes actual;
        std::uint8_t code;
        bool password;
    };
    // The flag tells whether the password follows the code. Only the 0x61 row has it false, and
    // its constructor takes no password either.
    const Case cases[] = {
        {InterruptTestCommand(kPassword).toBytes(), 0x2B, true},
        {PrintOperationRegCommand(kPassword).toBytes(), 0x2C, true},
        {PrintReportWithoutCleaningCommand(kPassword).toBytes(), 0x40, true},
        {PrintReportWithCleaningCommand(kPassword).toBytes(), 0x41, true},
        {PrintDepartmentReportCommand(kPassword).toBytes(), 0x42, true},
        {PrintTaxReportCommand(kPassword).toBytes(), 0x43, true},
        {PrintCashierReportCommand(kPassword).toBytes(), 0x44, true},
        {PrintClicheCommand(kPassword).toBytes(), 0x52, true},
        {PrintTrailerCommand(kPassword).toBytes(), 0x54, true},
        {InitFmCommand().toBytes(), 0x61, false},
        {GetLastFmRecordDateCommand(kPassword).toBytes(), 0x63, true},
        {GetRangeDatesAndSessionsCommand(kPassword).toBytes(), 0x64, true},
        {InterruptFullReportCommand(kPassword).toBytes(), 0x68, true},
        {ContinuePrintCommand(kPassword).toBytes(), 0xB0, true},
        {PrintZReportInBufferCommand(kPassword).toBytes(), 0xC6, true},
        {PrintZReportFromBufferCommand(kPassword).toBytes(), 0xC7, true},
        {OpenSessionCommand(kPassword).toBytes(), 0xE0, true},
        {BeginDocumentCommand(kPassword).toBytes(), 0xE2, true},
        {EndDocumentCommand(kPassword).toBytes(), 0xE3, true},
    };
    for (const auto& c : cases) {
        // Gives five expected bytes for a command with a password and a single one without. The
        // code is also the failure label, turned into int so that it prints as a number.
        EXPECT_EQ(c.actual, c.password ? cat({Bytes{c.code}, kPw}) : Bytes{c.code}) << int(c.code);
    }
}

TEST(ClassicReportCommands, CommandsWithFields) {
    struct Case {
        const char* name;
        Bytes actual;
        Bytes expected;
    };
    // The title has a fixed field of 30 bytes: "X" gets 29 zeros and 31 letters lose the last one,
    // so the two-byte number always starts at the same offset. The three fiscalization values have
    // different widths: four bytes, five for 1234567890 (D2 02 96 49 00) and six for 1000000000
    // (00 CA 9A 3B 00 00). Dates go out as day, month and two-digit year in plain binary, so
    // 31.01.24 is 1F 01 18. Session 300 is 0x012C and is sent as 2C 01.
    const Case cases[] = {
        {"title X", PrintDocumentHeaderCommand(kPassword, "X", 0x0102).toBytes(),
         cat({hx("18"), kPw, hx("58"), zeros(29), hx("02 01")})},
        {"title cut at 30", PrintDocumentHeaderCommand(kPassword, std::string(31, 'T'), 1).toBytes(),
         cat({hx("18"), kPw, Bytes(30, 'T'), hx("01 00")})},
        {"test run", TestCommand(kPassword, 5).toBytes(), cat({hx("19"), kPw, hx("05")})},
        {"finish document", FinishDocumentCommand(kPassword, 1).toBytes(), cat({hx("53"), kPw, hx("01")})},
        {"FM sums", GetFmRecordsSummCommand(kPassword, 0).toBytes(), cat({hx("62"), kPw, hx("00")})},
        {"fiscalization", FiscalizationCommand(kPassword, 0x11223344, 1234567890, 1000000000).toBytes(),
         cat({hx("65"), kPw, hx("44 33 22 11"), hx("D2 02 96 49 00"), hx("00 CA 9A 3B 00 00")})},
        {"dates",
         FiscalReportOnDateRangeCommand(kPassword, 1, DeviceDate{1, 1, 24}, DeviceDate{31, 1, 24}).toBytes(),
         cat({hx("66"), kPw, hx("01 01 01 18 1F 01 18")})},
        {"sessions", FiscalReportOnSessionRangeCommand(kPassword, 0, 1, 300).toBytes(),
         cat({hx("67"), kPw, hx("00 01 00 2C 01")})},
        {"fiscalization parameters", ReadFiscalizationParametrsCommand(kPassword, 2).toBytes(),
         cat({hx("69"), kPw, hx("02")})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Not every answer here has an operator byte after the error byte. The range, fiscalization and
// fiscalization parameter answers begin with their own data at once, and reading an operator there
// would shift all later fields by one.
TEST(ClassicReportCommands, Answers) {
    const auto header = readFrom(PrintDocumentHeaderCommand(kPassword, "", 0), hx("18 00 1E 09 00"));
    EXPECT_EQ(header.operatorNumber, 0x1E);
    EXPECT_EQ(header.documentNumber, 9);

    // The first sum is eight bytes wide and the other three are six. Each group has its own
    // leading digit (0, 1, 2, 3), so a wrong width pulls in a byte of the neighbouring group and
    // is easy to recognise.
    const auto sums = readFrom(GetFmRecordsSummCommand(kPassword, 0),
                               hx("62 00 1E 01 02 03 04 05 06 07 08 11 12 13 14 15 16 21 22 23 24 25 26 "
                                  "31 32 33 34 35 36"));
    EXPECT_EQ(sums.summ1, 0x0807060504030201u);
    EXPECT_EQ(sums.summ2, 0x161514131211u);
    EXPECT_EQ(sums.summ3, 0x262524232221u);
    EXPECT_EQ(sums.summ4, 0x363534333231u);

    // The record type byte is read as a yes or no value: 02 counts as true, so the test is against
    // zero and not against 1. The date 0F 06 18 is 15.06.24.
    const auto last = readFrom(GetLastFmRecordDateCommand(kPassword), hx("63 00 1E 02 0F 06 18"));
    EXPECT_TRUE(last.lastRecordType);
    EXPECT_EQ(last.date, (DeviceDate{15, 6, 24}));
    // The same answer with type byte 00, which must read as false.
    EXPECT_FALSE(readFrom(GetLastFmRecordDateCommand(kPassword), hx("63 00 1E 00 0F 06 18")).lastRecordType);

    // Both dates come first and both numbers after them; they are not grouped by session. The last
    // four bytes 01 00 2C 01 give 1 and 0x012C = 300.
    const auto range =
        readFrom(GetRangeDatesAndSessionsCommand(kPassword), hx("64 00 01 01 18 1F 01 18 01 00 2C 01"));
    EXPECT_EQ(range.firstSessionDate, (DeviceDate{1, 1, 24}));
    EXPECT_EQ(range.lastSessionDate, (DeviceDate{31, 1, 24}));
    EXPECT_EQ(range.firstSessionNumber, 1);
    EXPECT_EQ(range.lastSessionNumber, 300);

    // 01 and 0F are single bytes, 2C 01 is the two-byte session number and the last three bytes
    // are the date. The zeros given to the command play no part in the expected fields.
    const auto fiscal = readFrom(FiscalizationCommand(kPassword, 0, 0, 0), hx("65 00 01 0F 2C 01 01 02 18"));
    EXPECT_EQ(fiscal.registrationNumber, 1);
    EXPECT_EQ(fiscal.registrationsLeft, 15);
    EXPECT_EQ(fiscal.sessionNumber, 300);
    EXPECT_EQ(fiscal.date, (DeviceDate{1, 2, 24}));

    // The first three fields have the same widths as in the fiscalization request above, 4, 5 and
    // 6 bytes, and use the same numbers. Their boundaries matter: the five-byte value ends in 00
    // and the six-byte one starts with 00, followed by 05 00 for the session.
    const auto parameters = readFrom(ReadFiscalizationParametrsCommand(kPassword, 1),
                                     hx("69 00 44 33 22 11 D2 02 96 49 00 00 CA 9A 3B 00 00 05 00 01 02 18"));
    EXPECT_EQ(parameters.taxPassword, 0x11223344u);
    EXPECT_EQ(parameters.rnm, 1234567890u);
    EXPECT_EQ(parameters.inn, 1000000000u);
    EXPECT_EQ(parameters.sessionNumber, 5);
    EXPECT_EQ(parameters.date, (DeviceDate{1, 2, 24}));

    // The answer holds only the code and error 0x4A. Fields after the error byte are not read, so
    // the last session number stays 0.
    const auto refused = readFrom(GetRangeDatesAndSessionsCommand(kPassword), hx("64 4A"));
    EXPECT_EQ(refused.error, 0x4A);
    EXPECT_EQ(refused.lastSessionNumber, 0);
    // The data stop at 2C, the low byte of the session number. Half a number is an error, not a
    // session 0x2C.
    EXPECT_THROW(readFrom(FiscalizationCommand(kPassword, 0, 0, 0), hx("65 00 01 0F 2C")),
                 OutOfRangeException);
}

}  // namespace
}  // namespace tavrix::test
