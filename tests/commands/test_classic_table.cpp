// Table, setting and clock commands: requests to bytes, answers to fields.
#include <gtest/gtest.h>

#include "commands/classic/table_commands.h"
#include "test_classic_support.h"
#include "wire/exceptions.h"

namespace tavrix::test {
namespace {

// Holds the request layout of the table, setting and clock commands. The reset 0x16 is the one row
// without a password.
TEST(ClassicTableCommands, RequestBytes) {
    struct Case {
        const char* name;
        Bytes actual;
        Bytes expected;
    };
    // A cell address is the table, a two-byte row with the low byte first, and the field. The
    // value then takes as many bytes as the size argument says. 1000000000 (0x3B9ACA00) is 00 CA
    // 9A 3B in four bytes, only 00 CA in two, has two zeros added in six and vanishes at size 0;
    // no exception is thrown for the lost part. Text is cut or filled with zeros in the same way.
    // Reading sends the address alone: the cell's type and size stay with the command for
    // decoding. The timeout of 500 is sent as the one-byte code 152.
    const Case cases[] = {
        {"exchange 500 ms", SetExchangeOptionsCommand(kPassword, 0, 6, encodeExchangeTimeout(500)).toBytes(),
         cat({hx("14"), kPw, hx("00 06"), Bytes{152}})},
        {"read exchange", GetExchangeOptionsCommand(kPassword, 1).toBytes(), cat({hx("15"), kPw, hx("01")})},
        {"technological reset", ResetSettingsCommand().toBytes(), hx("16")},
        {"number cell 4", WriteTableCommand(kPassword, 1, 2, 3, std::uint32_t{1000000000}, 4).toBytes(),
         cat({hx("1E"), kPw, hx("01 02 00 03"), hx("00 CA 9A 3B")})},
        {"number cell 2", WriteTableCommand(kPassword, 1, 0x0102, 3, std::uint32_t{1000000000}, 2).toBytes(),
         cat({hx("1E"), kPw, hx("01 02 01 03"), hx("00 CA")})},
        {"number cell 6", WriteTableCommand(kPassword, 1, 2, 3, std::uint32_t{1000000000}, 6).toBytes(),
         cat({hx("1E"), kPw, hx("01 02 00 03"), hx("00 CA 9A 3B 00 00")})},
        {"number cell 0", WriteTableCommand(kPassword, 1, 2, 3, std::uint32_t{7}, 0).toBytes(),
         cat({hx("1E"), kPw, hx("01 02 00 03")})},
        {"text cell 5", WriteTableCommand(kPassword, 4, 1, 2, std::string("ABC"), 5).toBytes(),
         cat({hx("1E"), kPw, hx("04 01 00 02"), hx("41 42 43 00 00")})},
        {"text cell 2", WriteTableCommand(kPassword, 4, 1, 2, std::string("ABC"), 2).toBytes(),
         cat({hx("1E"), kPw, hx("04 01 00 02"), hx("41 42")})},
        {"read cell", ReadTableCommand(kPassword, 4, 0x0201, 2, true, 4).toBytes(),
         cat({hx("1F"), kPw, hx("04 01 02 02")})},
        {"point", SetPointPositionCommand(kPassword, 1).toBytes(), cat({hx("20"), kPw, hx("01")})},
        {"time", TimeProgrammCommand(kPassword, DeviceTime{23, 59, 58}).toBytes(),
         cat({hx("21"), kPw, hx("17 3B 3A")})},
        {"date", DateProgrammCommand(kPassword, DeviceDate{31, 12, 24}).toBytes(),
         cat({hx("22"), kPw, hx("1F 0C 18")})},
        {"confirm date", DateConfirmationCommand(kPassword, DeviceDate{1, 2, 25}).toBytes(),
         cat({hx("23"), kPw, hx("01 02 19")})},
        {"init tables", InitTableCommand(kPassword).toBytes(), cat({hx("24"), kPw})},
        {"general clearing", ResetSummaryCommand(kPassword).toBytes(), cat({hx("27"), kPw})},
        {"table structure", TableStructureCommand(kPassword, 17).toBytes(), cat({hx("2D"), kPw, hx("11")})},
        {"field structure", TableFieldStructureCommand(kPassword, 17, 3).toBytes(),
         cat({hx("2E"), kPw, hx("11 03")})},
        {"serial 123", SetSerialNumberCommand(kPassword, "123").toBytes(),
         cat({hx("60"), kPw, hx("31 32 33"), zeros(5)})},
        {"serial cut at 8", SetSerialNumberCommand(kPassword, "1234567890").toBytes(),
         cat({hx("60"), kPw, text("12345678")})},
        {"service password", SetNewSCPasswordCommand(kPassword, 0x0A0B0C0D).toBytes(),
         cat({hx("F3"), kPw, hx("0D 0C 0B 0A")})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

// The answer does not say how wide the cell is or whether it is a number; both come from the
// arguments given to the command. A wrong size there gives a wrong value.
TEST(ClassicTableCommands, ReadNumberCell) {
    // The cell is six bytes wide but the value is taken from the first four, 00 CA 9A 3B. AA BB
    // are nonzero on purpose, to show that they are ignored.
    EXPECT_EQ(readFrom(ReadTableCommand(kPassword, 1, 1, 1, true, 6), hx("1F 00 00 CA 9A 3B AA BB")).value,
              1000000000u);
    EXPECT_EQ(readFrom(ReadTableCommand(kPassword, 1, 1, 1, true, 1), hx("1F 00 2A")).value, 42u);
    // Two bytes, low byte first: 34 12 is 0x1234. The cell also reports that it is a number.
    const auto cell = readFrom(ReadTableCommand(kPassword, 1, 1, 1, true, 2), hx("1F 00 34 12"));
    EXPECT_FALSE(cell.isString);
    EXPECT_EQ(cell.value, 0x1234u);
    // A number cell longer than the answer leaves the reader with the stream's error.
    EXPECT_THROW(readFrom(ReadTableCommand(kPassword, 1, 1, 1, true, 4), hx("1F 00 34 12")),
                 OutOfRangeException);
}

// For text the size is an upper limit and not a required length, unlike for numbers, where a short
// answer throws.
TEST(ClassicTableCommands, ReadTextCell) {
    const ReadTableCommand command(kPassword, 1, 1, 1, false, 10);
    // Two letters and eight zeros fill the ten bytes; the text ends at the first zero.
    const auto zeroEnded = readFrom(command, cat({hx("1F 00 41 42"), zeros(8)}));
    EXPECT_TRUE(zeroEnded.isString);
    EXPECT_EQ(zeroEnded.text, "AB");
    EXPECT_EQ(readFrom(command, hx("1F 00 41 42")).text, "AB");
    // With a size of 3 the fourth byte, 44, is left out although the answer contains it.
    EXPECT_EQ(readFrom(ReadTableCommand(kPassword, 1, 1, 1, false, 3), hx("1F 00 41 42 43 44")).text, "ABC");
    EXPECT_EQ(readFrom(command, hx("1F 00")).text, "");
    // 0x5D is 93. The text is not read after an error and stays empty.
    const auto refused = readFrom(command, hx("1F 5D"));
    EXPECT_EQ(refused.error, 93);
    EXPECT_EQ(refused.text, "");
}

// Builds the fixed name field of the structure answers. The name should have at most 40
// characters, since resize would cut a longer one.
Bytes name40(std::string_view name) {
    Bytes out = text(name);
    out.resize(40, 0);
    return out;
}

TEST(ClassicTableCommands, StructureAnswers) {
    // After the 40 name bytes come the row count in two bytes (01 00) and the field count in one.
    // The name is returned without its filling zeros.
    const auto table = readFrom(TableStructureCommand(kPassword, 1),
                                cat({hx("2D 00"), name40("Type and mode"), hx("01 00 55")}));
    EXPECT_EQ(table.name, "Type and mode");
    EXPECT_EQ(table.rowCount, 1);
    EXPECT_EQ(table.fieldCount, 0x55);

    // The same command reads all field answers below: type and size come from the answer, so
    // nothing about the field has to be known beforehand.
    const TableFieldStructureCommand command(kPassword, 1, 1);
    // Type 0 is a number and size 2 sets the width of both limits: 01 00 is 1 and E8 03 is 1000.
    const auto number = readFrom(command, cat({hx("2E 00"), name40("Number"), hx("00 02 01 00 E8 03")}));
    EXPECT_EQ(number.name, "Number");
    EXPECT_EQ(number.type, 0);
    EXPECT_EQ(number.size, 2);
    EXPECT_EQ(number.minValue, 1u);
    EXPECT_EQ(number.maxValue, 1000u);

    // With size 4 the limits take four bytes each, and FF FF FF FF must be read as unsigned, not
    // as -1.
    const auto four =
        readFrom(command, cat({hx("2E 00"), name40("N4"), hx("00 04 00 00 00 00 FF FF FF FF")}));
    EXPECT_EQ(four.maxValue, 0xFFFFFFFFu);

    // Text fields and number sizes other than 1, 2 and 4 carry no range.
    const auto textField = readFrom(command, cat({hx("2E 00"), name40("Text"), hx("01 02 01 00 E8 03")}));
    EXPECT_EQ(textField.type, 1);
    EXPECT_EQ(textField.minValue, 0u);
    EXPECT_EQ(textField.maxValue, 0u);
    // The range bytes are present and would read as 1 and 2 in three-byte numbers, yet both limits
    // stay 0.
    const auto three = readFrom(command, cat({hx("2E 00"), name40("N3"), hx("00 03 01 00 00 02 00 00")}));
    EXPECT_EQ(three.minValue, 0u);
    EXPECT_EQ(three.maxValue, 0u);

    // A name field cut short is the stream's ordering error.
    EXPECT_THROW(readFrom(command, cat({hx("2E 00"), text("Short")})), Exception);
}

// Turns the ranges into plain pairs of offset and length, which the tests can compare with a
// literal list. Order counts in that comparison, so the password range must come first.
std::vector<std::pair<std::uint32_t, std::uint32_t>> rangesOf(const SecretRanges& ranges) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const SecretRange& range : ranges)
        out.emplace_back(range.offset, range.length);
    return out;
}

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Offsets count from the code byte at 0. Each request here has its password at 1 to 4. In table 2,
// field 1 is treated as a password cell whatever the row, so its value is secret both when written
// and when read.
TEST(ClassicTableCommands, UserPasswordCellsAreSecret) {
    SecretRanges write;
    WriteTableCommand(kPassword, 2, 5, 1, std::uint32_t{1234}, 4).requestSecrets(write);
    // The value starts at 9: 1 code + 4 password + 1 table + 2 row + 1 field.
    EXPECT_EQ(rangesOf(write), (Ranges{{1, 4}, {9, 4}}));
    SecretRanges name;
    // Field 2 of the same table and row is a name, so only the command's own password is reported.
    WriteTableCommand(kPassword, 2, 5, 2, std::string("Name"), 21).requestSecrets(name);
    EXPECT_EQ(rangesOf(name), (Ranges{{1, 4}}));
    SecretRanges other;
    // Field 1 alone is not enough: in table 1 the value is not secret.
    WriteTableCommand(kPassword, 1, 1, 1, std::uint32_t{1}, 1).requestSecrets(other);
    EXPECT_EQ(rangesOf(other), (Ranges{{1, 4}}));

    SecretRanges read;
    ReadTableCommand(kPassword, 2, 30, 1, true, 4).answerSecrets(read);
    // In an answer the value follows the code and the error byte, so it starts at 2. The length 4
    // is the cell size given to the command.
    EXPECT_EQ(rangesOf(read), (Ranges{{2, 4}}));
    SecretRanges readName;
    ReadTableCommand(kPassword, 2, 30, 2, false, 21).answerSecrets(readName);
    EXPECT_TRUE(readName.empty());
    // The new service-centre password is secret as well.
    SecretRanges service;
    SetNewSCPasswordCommand(kPassword, 7).requestSecrets(service);
    // The new password comes directly after the current one, at 5.
    EXPECT_EQ(rangesOf(service), (Ranges{{1, 4}, {5, 4}}));
}

// 0x98 is 152, the code that 500 ms has in the request test above. The answer keeps this code and
// does not turn it back into milliseconds.
TEST(ClassicTableCommands, ExchangeOptionsAnswer) {
    const auto answer = readFrom(GetExchangeOptionsCommand(kPassword, 0), hx("15 00 1E 06 98"));
    EXPECT_EQ(answer.operatorNumber, 0x1E);
    EXPECT_EQ(answer.baudRate, 6);
    EXPECT_EQ(answer.timeout, 152);
}

}  // namespace
}  // namespace tavrix::test
