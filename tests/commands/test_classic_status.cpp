// Status and device information commands: requests to bytes, answers to fields.
#include <gtest/gtest.h>

#include "commands/classic/status_commands.h"
#include "test_classic_support.h"
#include "wire/exceptions.h"

namespace tavrix::test {
namespace {

// Most requests are the code and the password with at most one byte more. The two error text
// requests and the two model requests carry no password, and 0xF7 is followed by a fixed 01 that
// the caller does not pass.
TEST(ClassicStatusCommands, RequestBytes) {
    // The four money register rows fix the point where the register number changes width. Up to
    // 255 it takes one byte (200 is C8, 255 is FF); from 256 on it takes two, low byte first (256
    // is 00 01, 300 is 2C 01). Sending two bytes for small numbers would change the length of the
    // request.
    const RequestCase cases[] = {
        {"dump request", DumpRequestCommand(kPassword, 4).toBytes(), cat({hx("01"), kPw, hx("04")})},
        {"dump next", DumpNextDataCommand(kPassword).toBytes(), cat({hx("02"), kPw})},
        {"stop dump", InterruptDataStreamCommand(kPassword).toBytes(), cat({hx("03"), kPw})},
        {"short status", ReadShortStatusCommand(kPassword).toBytes(), cat({hx("10"), kPw})},
        {"long status", ReadLongStatusCommand(kPassword).toBytes(), cat({hx("11"), kPw})},
        {"beep", BeepCommand(kPassword).toBytes(), cat({hx("13"), kPw})},
        {"money register 200", CashRegisterRequestCommand(kPassword, 200).toBytes(),
         cat({hx("1A"), kPw, hx("C8")})},
        {"money register 255", CashRegisterRequestCommand(kPassword, 255).toBytes(),
         cat({hx("1A"), kPw, hx("FF")})},
        {"money register 256", CashRegisterRequestCommand(kPassword, 256).toBytes(),
         cat({hx("1A"), kPw, hx("00 01")})},
        {"money register 300", CashRegisterRequestCommand(kPassword, 300).toBytes(),
         cat({hx("1A"), kPw, hx("2C 01")})},
        {"operation register", OperationRegisterRequestCommand(kPassword, 0x91).toBytes(),
         cat({hx("1B"), kPw, hx("91")})},
        {"font", ReadFontParametrsCommand(kPassword, 2).toBytes(), cat({hx("26"), kPw, hx("02")})},
        {"error text", GetErrorDescriptionCommand(0x37).toBytes(), hx("6B 37")},
        {"last error text", ReadLastErrorDescriptionCommand().toBytes(), hx("6B")},
        {"printer status", ReadShortIBMPrinterStatusCommand(kPassword).toBytes(), cat({hx("D1"), kPw})},
        {"model parameters", GetDeviceModelWideCommand().toBytes(), hx("F7 01")},
        {"model", GetDeviceModelCommand().toBytes(), hx("FC")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

// The 14 bytes of a short status after the error byte.
Bytes shortStatusBody() {
    // The operation count is split: its low byte 34 comes after the submode, its high byte 12 only
    // after the two voltage bytes and two zero bytes. The last three bytes are the reserved ones.
    return hx("05 0A 80 24 03 34 FF D8 00 00 12 01 02 03");
}

// Reads a complete status with nothing after the reserved bytes, so each field has a value that
// can be traced to its place in the body.
TEST(ClassicStatusCommands, ShortStatusFields) {
    const auto answer = readFrom(ReadShortStatusCommand(kPassword), cat({hx("10 00"), shortStatusBody()}));
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(answer.code, 0x10);
    EXPECT_EQ(answer.operatorNumber, 5);
    // Flag bytes 0A 80, low byte first.
    EXPECT_EQ(answer.flags, 0x800A);
    EXPECT_EQ(answer.mode, 0x24);
    EXPECT_EQ(answer.submode, 3);
    // Joined from the two separate bytes as 0x12 * 256 + 0x34. A reader that took two adjacent
    // bytes would get 0xFF34.
    EXPECT_EQ(answer.operationCount, 0x1234);
    // The voltages are single raw bytes scaled to volts: 0xFF (255) stands for 5.0 and, on the
    // next line, 0xD8 (216) for 24.0. The two scales differ, so the bytes cannot share one factor.
    EXPECT_FLOAT_EQ(answer.batteryVoltage, 5.0f);
    EXPECT_FLOAT_EQ(answer.supplyVoltage, 24.0f);
    EXPECT_EQ(answer.reserved, (std::array<std::uint8_t, 3>{1, 2, 3}));
    // The body ends with the reserved bytes, so this optional field keeps its default.
    EXPECT_EQ(answer.lastByte, 0);
}

// The byte after the reserved ones is taken only if it is the very last. With one extra byte 77 it
// is stored; with 77 88 neither is, and the field stays 0 without an exception.
TEST(ClassicStatusCommands, ShortStatusLastByteOnlyWhenExactlyOneFollows) {
    const ReadShortStatusCommand command(kPassword);
    EXPECT_EQ(readFrom(command, cat({hx("10 00"), shortStatusBody(), hx("77")})).lastByte, 0x77);
    EXPECT_EQ(readFrom(command, cat({hx("10 00"), shortStatusBody(), hx("77 88")})).lastByte, 0);
}

// Three ways an answer can go wrong, with two different results: a device error or a foreign code
// is reported in the error field, while an answer that ends too early throws.
TEST(ClassicStatusCommands, ShortStatusErrorsLeaveFieldsUnread) {
    const ReadShortStatusCommand command(kPassword);
    // 0x37 is 55 in decimal. The answer has no body, and none is needed once the error is nonzero.
    const auto deviceError = readFrom(command, hx("10 37"));
    EXPECT_EQ(deviceError.error, 55);
    EXPECT_EQ(deviceError.flags, 0);
    // The body is complete and its error byte is 0, but the first byte is 0x11 and not the
    // command's own 0x10. The reader sets error -11, which no device byte can produce, and leaves
    // the fields at their defaults.
    const auto otherCode = readFrom(command, cat({hx("11 00"), shortStatusBody()}));
    EXPECT_EQ(otherCode.error, -11);
    EXPECT_EQ(otherCode.operatorNumber, 0);
    // The operator is there but only the first of the two flag bytes, so the read fails in the
    // middle of a number.
    EXPECT_THROW(readFrom(command, hx("10 00 05 0A")), OutOfRangeException);
}

// The 46 bytes of a long status after the error byte: serial low part 0x0A0B0C0D.
Bytes longStatusBody() {
    // Put together piece by piece so that each field can be changed by itself; the pieces add up
    // to 46 bytes. The serial number here is only the low four bytes. Its high part, if sent,
    // comes after the INN, in the tail that the tests append to this body.
    return cat({hx("1E"),                   // operator
                hx("41 32"),                // version "A.2"
                hx("10 27"),                // build 10000
                hx("0F 06 17"),             // firmware date 15.06.2023
                hx("03"),                   // logical number
                hx("07 00"),                // open document
                hx("02 80"),                // flags
                hx("04 00 01"),             // mode, submode, port
                hx("31 30"),                // FM version "1.0"
                hx("2A 00"),                // FM build
                hx("01 02 18"),             // FM date
                hx("1F 0C 18"),             // date 31.12.2024
                hx("17 3B 3A"),             // time 23:59:58
                hx("05"),                   // FM flags
                hx("0D 0C 0B 0A"),          // serial, low part
                hx("2C 01"),                // session 300
                hx("E8 03"),                // free FM records
                hx("02 0E"),                // registrations, free registrations
                hx("00 CA 9A 3B 00 00")});  // INN 1000000000
}

// The body is used without a tail, so the serial number comes from the low four bytes alone and
// the trailing bytes stay 0.
TEST(ClassicStatusCommands, LongStatusFields) {
    const auto answer = readFrom(ReadLongStatusCommand(kPassword), cat({hx("11 00"), longStatusBody()}));
    ASSERT_EQ(answer.error, 0);
    EXPECT_EQ(answer.operatorNumber, 0x1E);
    // The version is two characters on the wire, 41 32; the reader puts the dot between them.
    EXPECT_EQ(answer.ecrSoftVersion, "A.2");
    EXPECT_EQ(answer.ecrBuild, 10000);
    // Dates are day, month, year in plain binary and not packed decimal: 0F 06 17 is 15, 6, 23.
    EXPECT_EQ(answer.ecrSoftDate, (DeviceDate{15, 6, 23}));
    EXPECT_EQ(answer.logicalNumber, 3);
    EXPECT_EQ(answer.openDocumentNumber, 7);
    EXPECT_EQ(answer.flags, 0x8002);
    EXPECT_EQ(answer.mode, 4);
    EXPECT_EQ(answer.submode, 0);
    EXPECT_EQ(answer.portNumber, 1);
    EXPECT_EQ(answer.fmSoftVersion, "1.0");
    EXPECT_EQ(answer.fmBuild, 42);
    EXPECT_EQ(answer.fmSoftDate, (DeviceDate{1, 2, 24}));
    EXPECT_EQ(answer.date, (DeviceDate{31, 12, 24}));
    // Hours, minutes and seconds are also plain binary: 17 3B 3A is 23, 59, 58.
    EXPECT_EQ(answer.time, (DeviceTime{23, 59, 58}));
    EXPECT_EQ(answer.fmFlags, 5);
    // 0D 0C 0B 0A with the low byte first.
    EXPECT_EQ(answer.serialNumber, 0x0A0B0C0Du);
    EXPECT_EQ(answer.sessionNumber, 300);
    EXPECT_EQ(answer.freeFmRecords, 1000);
    EXPECT_EQ(answer.registrationCount, 2);
    EXPECT_EQ(answer.freeRegistrations, 14);
    // Six bytes on the wire, 00 CA 9A 3B 00 00, the last ones of the fixed body.
    EXPECT_EQ(answer.inn, 1000000000u);
    EXPECT_EQ(answer.trailingByte1, 0);
}

// The length of the tail decides how it is read. The first two bytes are stored one by one as far
// as they are present; the next two, if present, are the high part of the serial number.
TEST(ClassicStatusCommands, LongStatusOptionalTail) {
    const ReadLongStatusCommand command(kPassword);
    struct Case {
        const char* tail;
        std::uint64_t serial;
        std::uint8_t first;
        std::uint8_t second;
    };
    // With 34 12 in the tail the high part is 0x1234, placed above the low 32 bits, which gives
    // 0x12340A0B0C0D. One byte beyond those four changes nothing, but a tail of six clears the
    // serial number and still keeps both trailing bytes.
    const Case cases[] = {
        {"", 0x0A0B0C0D, 0, 0},
        {"01", 0x0A0B0C0D, 1, 0},
        {"01 02", 0x0A0B0C0D, 1, 2},
        {"01 02 34 12", 0x123400000000 | 0x0A0B0C0D, 1, 2},
        {"01 02 34 12 99", 0x123400000000 | 0x0A0B0C0D, 1, 2},
        {"01 02 34 12 99 98", 0, 1, 2},  // a tail of unknown layout: no serial number
    };
    for (const auto& c : cases) {
        // An empty tail string turns into no bytes at all, so the first row is the answer without
        // a tail.
        const auto answer = readFrom(command, cat({hx("11 00"), longStatusBody(), hx(c.tail)}));
        EXPECT_EQ(answer.serialNumber, c.serial) << c.tail;
        EXPECT_EQ(answer.trailingByte1, c.first) << c.tail;
        EXPECT_EQ(answer.trailingByte2, c.second) << c.tail;
        // The INN lies before the tail, so its value must be the same in each row, even where the
        // serial number is cleared.
        EXPECT_EQ(answer.inn, 1000000000u) << c.tail;
    }
    // Three tail bytes end inside the serial number's high part.
    EXPECT_THROW(readFrom(command, cat({hx("11 00"), longStatusBody(), hx("01 02 34")})),
                 OutOfRangeException);
}

// The answer has a fixed part of six bytes after the error byte and then a description of free
// length. There is no operator number.
TEST(ClassicStatusCommands, ModelAnswer) {
    const GetDeviceModelCommand command;
    // The description ends at the first zero: the 41 after it must not appear in the text.
    const auto answer =
        readFrom(command, cat({hx("FC 00 00 00 01 02 10 00"), text("TAVRIX-01"), hx("00 41")}));
    ASSERT_EQ(answer.error, 0);
    EXPECT_EQ(answer.majorType, 0);
    EXPECT_EQ(answer.majorProtocolVersion, 1);
    EXPECT_EQ(answer.minorProtocolVersion, 2);
    EXPECT_EQ(answer.model, 0x10);
    EXPECT_EQ(answer.codePage, 0);
    EXPECT_EQ(answer.description, "TAVRIX-01");
    // An answer that stops after the code page is valid and gives an empty description.
    EXPECT_EQ(readFrom(command, hx("FC 00 00 00 01 02 10 00")).description, "");
    // This one stops inside the fixed part, where bytes are required, so it throws.
    EXPECT_THROW(readFrom(command, hx("FC 00 00 00 01")), OutOfRangeException);
}

Bytes modelParametersBody() {
    // The literals join without a blank between them, so "00" and "0C" touch; the hex helper pairs
    // digits and skips other characters, which makes this harmless as long as each line holds
    // whole pairs. The result is 31 bytes.
    return hx(
        "5A A0 40 07 20 6C 00 00"  // flags
        "0C 18 01 0C 10 00 00"     // widths and digit counts
        "00 00 00 00 1E 00 00 00"  // passwords
        "00 06 FF 00 40 40 B6 03");
}

// The table and field numbers after the fixed part are optional. Each is read if its byte is
// present and is 0 otherwise, so shorter answers stay readable.
TEST(ClassicStatusCommands, ModelParametersOptionalTableNumbers) {
    const GetDeviceModelWideCommand command;
    const auto base = readFrom(command, cat({hx("F7 00"), modelParametersBody()}));
    ASSERT_EQ(base.error, 0);
    // Eight flag bytes, low byte first: 5A A0 40 07 20 6C 00 00.
    EXPECT_EQ(base.flags, 0x6C200740A05Au);
    EXPECT_EQ(base.font1Width, 12);
    EXPECT_EQ(base.font2Width, 24);
    EXPECT_EQ(base.rnmDigitCount, 16);
    EXPECT_EQ(base.defaultAdminPassword, 30u);
    EXPECT_EQ(base.taxFieldNumber, 6);
    EXPECT_EQ(base.maxCmdLength, 255);
    EXPECT_EQ(base.maxDrawLineWidth, 64);
    // B6 03 is 0x03B6 = 950, the last two bytes of the fixed part.
    EXPECT_EQ(base.maxDrawLineCount512, 950);
    EXPECT_EQ(base.FsTableNmb, 0);

    // Three more bytes fill the first three numbers: 0x12 = 18, 0x13 = 19 and 5. The numbers after
    // them keep 0, and the early end is no error.
    const auto three = readFrom(command, cat({hx("F7 00"), modelParametersBody(), hx("12 13 05")}));
    EXPECT_EQ(three.FsTableNmb, 18);
    EXPECT_EQ(three.OfdTableNmb, 19);
    EXPECT_EQ(three.embeddedTableNmb, 5);
    EXPECT_EQ(three.FFDVersionTableNumber, 0);

    // Five bytes fill the fields checked here; the sixth, 99, must not disturb them or make the
    // read fail.
    const auto all = readFrom(command, cat({hx("F7 00"), modelParametersBody(), hx("12 13 05 11 07 99")}));
    EXPECT_EQ(all.FFDVersionTableNumber, 0x11);
    EXPECT_EQ(all.FFDVersionFieldNumber, 7);
}

// Answers with few fields. Whether an operator byte follows the error byte differs: the printer
// and register answers have one, the error text, font and dump answers do not.
TEST(ClassicStatusCommands, SmallAnswers) {
    // The printer state takes eight bytes, low byte first, and the status byte follows as the last
    // one.
    const auto printer =
        readFrom(ReadShortIBMPrinterStatusCommand(kPassword), hx("D1 00 1E 01 02 03 04 05 06 07 08 01"));
    EXPECT_EQ(printer.operatorNumber, 0x1E);
    EXPECT_EQ(printer.printerState, 0x0807060504030201u);
    EXPECT_EQ(printer.statusByte, 1);

    // The text starts right after the error byte and stops at the first zero, so the two filling
    // zeros are not part of it.
    const auto error =
        readFrom(GetErrorDescriptionCommand(0x37), cat({hx("6B 00"), text("No paper"), hx("00 00")}));
    EXPECT_EQ(error.text, "No paper");
    EXPECT_EQ(readFrom(GetErrorDescriptionCommand(0x37), hx("6B 00")).text, "");
    // Without a closing zero the text runs to the end of the answer.
    EXPECT_EQ(readFrom(ReadLastErrorDescriptionCommand(), cat({hx("6B 00"), text("Busy")})).text, "Busy");

    // 40 02 is 0x0240 = 576; the other three values are single bytes.
    const auto font = readFrom(ReadFontParametrsCommand(kPassword, 1), hx("26 00 40 02 0C 18 03"));
    EXPECT_EQ(font.printWidth, 576);
    EXPECT_EQ(font.charWidth, 12);
    EXPECT_EQ(font.charHeight, 24);
    EXPECT_EQ(font.fontCount, 3);

    // A money register holds six bytes, while the operation register below holds two.
    const auto money = readFrom(CashRegisterRequestCommand(kPassword, 241), hx("1A 00 1E 01 02 03 04 05 06"));
    EXPECT_EQ(money.operatorNumber, 0x1E);
    EXPECT_EQ(money.contents, 0x060504030201u);

    const auto operation = readFrom(OperationRegisterRequestCommand(kPassword, 1), hx("1B 00 1E 34 12"));
    EXPECT_EQ(operation.contents, 0x1234);

    EXPECT_EQ(readFrom(DumpRequestCommand(kPassword, 1), hx("01 00 10 00")).blockCount, 16);

    // After the device code 04 and the two-byte block number 03 00, the rest of the answer is the
    // data, whatever its length.
    const auto block = readFrom(DumpNextDataCommand(kPassword), hx("02 00 04 03 00 AA BB CC"));
    EXPECT_EQ(block.deviceCode, 4);
    EXPECT_EQ(block.blockNumber, 3);
    EXPECT_EQ(block.data, hx("AA BB CC"));
    // A block without data is accepted and gives an empty list.
    EXPECT_TRUE(readFrom(DumpNextDataCommand(kPassword), hx("02 00 04 03 00")).data.empty());
}

}  // namespace
}  // namespace tavrix::test
