// Printing and graphics commands: requests to bytes, device-dependent layouts,
// the upload check and the two-dimensional barcode answer.
#include <gtest/gtest.h>

#include "commands/classic/print_commands.h"
#include "test_classic_support.h"
#include "wire/exceptions.h"

namespace tavrix::test {
namespace {

// Checks command encoding and decoding in memory against hand-written hexadecimal, with no
// emulator or link. A command holds only its arguments; the context passed when it is encoded
// supplies the device and the link limits, so one object can yield different bytes. The tests
// start with encoding without a context, go on to flags, padding and text length under fake
// devices, and end with validation and answers. Texts and data are padded or cut by the command,
// so the expected sizes here fix those rules.
TEST(ClassicPrintCommands, RequestBytes) {
    // The name is printed on failure, which tells apart rows that share one assertion.
    struct Case {
        const char* name;
        Bytes actual;
        Bytes expected;
    };
    // Ten different values, so a swapped or lost byte shows.
    const Bytes line10 = hx("01 02 03 04 05 06 07 08 09 0A");
    // Short texts are padded with zeros: "ABC" with 37 to make 40, a bold "ABCDE" with 15 to make
    // 20. A bold text of 70 is cut to 64. Two-byte numbers go low byte first, so 300 becomes 2C
    // 01.
    const Case cases[] = {
        {"basic line", PrintBasicLineCommand(kPassword, 2, "ABC").toBytes(),
         cat({hx("17"), kPw, hx("02 41 42 43"), zeros(37)})},
        {"bold line 5", PrintBoldLineCommand(kPassword, 2, "ABCDE").toBytes(),
         cat({hx("12"), kPw, hx("02"), text("ABCDE"), zeros(15)})},
        {"bold line 70", PrintBoldLineCommand(kPassword, 2, std::string(70, 'b')).toBytes(),
         cat({hx("12"), kPw, hx("02"), Bytes(64, 'b')})},
        {"line with font", PrintBasicLineWithFontCommand(kPassword, 2, 3, "Z").toBytes(),
         cat({hx("2F"), kPw, hx("02 03"), text("Z"), zeros(39)})},
        {"cut", CutCheckCommand(kPassword, 1).toBytes(), cat({hx("25"), kPw, hx("01")})},
        {"feed", FeedDocumentCommand(kPassword, 2, 5).toBytes(), cat({hx("29"), kPw, hx("02 05")})},
        {"print 512", PrintGraphics512Command(kPassword, 1, 0x0120, 2, 3, 4).toBytes(),
         cat({hx("4D"), kPw, hx("01 00 20 01 02 03 04")})},
        {"load 512", LoadGraphics512Command(kPassword, 10, 5, 1, 1, line10).toBytes(),
         cat({hx("4E"), kPw, hx("0A 05 00 01 00 01"), line10})},
        {"barcode", PrintBarcodeCommand(kPassword, classic::toBytes5(4600000000001)).toBytes(),
         cat({hx("C2"), kPw, hx("01 B0 5D 05 2F")})},
        {"print ex, no device", PrintGraphicsExCommand(kPassword, 1, 200, 1).toBytes(),
         cat({hx("C3"), kPw, hx("01 00 C8 00 01")})},
        {"load ex", LoadGraphicsExCommand(kPassword, 7, line10).toBytes(),
         cat({hx("C4"), kPw, hx("07 00"), line10})},
        {"barcode line, no device", PrintBarcodeLineCommand(kPassword, 80, 2, line10).toBytes(),
         cat({hx("C5"), kPw, hx("50 00 02"), line10})},
        {"upload", UploadDataCommand(kPassword, 0, 1, hx("AA BB")).toBytes(),
         cat({hx("DD"), kPw, hx("00 01 AA BB")})},
        {"2D barcode", Print2DBarcodeCommand(kPassword, 0x43, 300, 0, 1, 2, 3, 4, 5, 1).toBytes(),
         cat({hx("DE"), kPw, hx("43 2C 01 00 01 02 03 04 05 01")})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

// The flags byte is left out only when a device is known and lacks the feature bit. With no device
// in the context it is sent, as in the rows without a device above.
TEST(ClassicPrintCommands, GraphicsFlagsFollowTheDevice) {
    FakeDevice without(0, 0, 48);
    FakeDevice with(kBitGraphicsFlags, 0, 48);
    const ProtocolContext withoutCtx{0, &without};
    const ProtocolContext withCtx{0, &with};
    const ProtocolContext noDevice{};
    const PrintGraphicsExCommand print(kPassword, 1, 2, 9);
    EXPECT_EQ(print.toBytes(&withoutCtx), cat({hx("C3"), kPw, hx("01 00 02 00")}));
    EXPECT_EQ(print.toBytes(&withCtx), cat({hx("C3"), kPw, hx("01 00 02 00 09")}));
    EXPECT_EQ(print.toBytes(&noDevice), cat({hx("C3"), kPw, hx("01 00 02 00 09")}));

    // Ten bytes are filled with 38 zeros to the 48 that both fake devices were given.
    const Bytes line10(10, 0xF0);
    const PrintBarcodeLineCommand shortLine(kPassword, 3, 9, line10);
    EXPECT_EQ(shortLine.toBytes(&withCtx), cat({hx("C5"), kPw, hx("03 00 09"), line10, zeros(38)}));
    EXPECT_EQ(shortLine.toBytes(&withoutCtx), cat({hx("C5"), kPw, hx("03 00"), line10, zeros(38)}));
    // Data longer than 48 bytes goes out whole: the width is a minimum, not a limit.
    const Bytes line60(60, 0x0F);
    EXPECT_EQ(PrintBarcodeLineCommand(kPassword, 3, 9, line60).toBytes(&withCtx),
              cat({hx("C5"), kPw, hx("03 00 09"), line60}));
}

// The last argument of requestAfterHead is the number of bytes ahead of the command. Raising it
// from 2 to 4 shrinks the whole command from 252 to 250.
TEST(ClassicPrintCommands, LineTextsTakeTheDeviceRule) {
    FakeDevice device(kBitLongCommands, 0);
    const ProtocolContext context{0, &device};
    const std::string longText(300, 'x');
    // 254 minus the two framing bytes and the bytes of the command before the text.
    EXPECT_EQ(requestAfterHead(PrintBasicLineCommand(kPassword, 2, longText), &context, 2).size(), 252u);
    EXPECT_EQ(requestAfterHead(PrintBoldLineCommand(kPassword, 2, longText), &context, 2).size(), 252u);
    EXPECT_EQ(requestAfterHead(PrintBasicLineWithFontCommand(kPassword, 2, 1, longText), &context, 4).size(),
              250u);
    // With 210 bytes ahead, 44 of the 254 remain. Code, password and flags take 6, leaving 38,
    // fewer than the 40 a short line is padded to, so even "x" is refused.
    EXPECT_THROW(requestAfterHead(PrintBasicLineCommand(kPassword, 2, "x"), &context, 210),
                 OutOfRangeException);
}

// A device that takes longer commands than the link's frame carries: the
// text takes the smaller room, counted after the link's head bytes.
TEST(ClassicPrintCommands, LineTextsFitTheLinksFrame) {
    FakeDevice device(kBitLongCommands, 300);
    const std::string longText(300, 'x');
    const PrintBasicLineWithFontCommand line(kPassword, 2, 1, longText);
    struct Case {
        const char* name;
        ProtocolContext context;
        std::size_t requestBytes;  // the command, code first
    };
    // The head is taken from the device's limit but not from the link's, and the smaller result
    // wins: 300 - 2 = 298 against 254 gives 254, and 300 - 4 = 296 against 65533 gives 296. A link
    // limit of 0 means none, leaving 298.
    const Case cases[] = {
        {"first protocol: 254 data bytes", {0, &device, 2, 254}, 254},
        {"first protocol, plain transfer", {0, &device, 1, 254}, 254},
        {"second protocol: the device's 300 less the head", {1, &device, 4, 65533}, 296},
        {"no link bound", {0, &device, 2, 0}, 298},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(requestAfterHead(line, &c.context, c.context.headBytes).size(), c.requestBytes);
        // Seven bytes stand before the text: code, four of password, flags and font. A command of
        // 254 bytes therefore leaves 247 for text, below the 255 asked for.
        EXPECT_EQ(PrintBasicLineWithFontCommand::textRoom(&c.context, 255), c.requestBytes - 7);
    }
    // A device without bit 23 keeps the caller's width.
    FakeDevice plain(0, 300);
    const ProtocolContext plainContext{0, &plain, 2, 254};
    // The answer stays 255 although the link's limit of 254 would leave less, so neither limit is
    // applied here.
    EXPECT_EQ(PrintBasicLineWithFontCommand::textRoom(&plainContext, 255), 255u);
}

// The two limits are tested one at a time: 64 bytes in block 127 pass, one byte more fails, and
// block 128 fails even with a single byte.
TEST(ClassicPrintCommands, UploadCheck) {
    const ProtocolContext context{};
    EXPECT_TRUE(UploadDataCommand(kPassword, 0, 127, Bytes(64, 1)).validate(&context));
    EXPECT_FALSE(UploadDataCommand(kPassword, 0, 127, Bytes(65, 1)).validate(&context));
    EXPECT_FALSE(UploadDataCommand(kPassword, 0, 128, Bytes(1, 1)).validate(&context));
    // An empty text is valid for a line command.
    EXPECT_TRUE(PrintBasicLineCommand(kPassword, 0, "").validate(&context));
}

// The answer has two accepted lengths: the operator number alone, or with nine more bytes after
// it. In the short form the remaining fields read as zero.
TEST(ClassicPrintCommands, Print2DBarcodeAnswer) {
    const Print2DBarcodeCommand command(kPassword, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const auto shortAnswer = readFrom(command, hx("DE 00 1E"));
    EXPECT_EQ(shortAnswer.operatorNumber, 0x1E);
    EXPECT_EQ(shortAnswer.byte1, 0);
    EXPECT_EQ(shortAnswer.value2, 0);
    // Five single bytes, then two numbers low byte first, so 34 12 reads as 0x1234.
    const auto full = readFrom(command, hx("DE 00 1E 01 02 03 04 05 34 12 78 56"));
    EXPECT_EQ(full.byte1, 1);
    EXPECT_EQ(full.byte5, 5);
    EXPECT_EQ(full.value1, 0x1234);
    EXPECT_EQ(full.value2, 0x5678);
    // Three of the nine extra bytes fit neither form, so reading throws instead of filling the
    // rest with zeros.
    EXPECT_THROW(readFrom(command, hx("DE 00 1E 01 02 03")), OutOfRangeException);

    const auto line = readFrom(PrintBasicLineCommand(kPassword, 0, ""), hx("17 00 1E"));
    EXPECT_EQ(line.operatorNumber, 0x1E);
}

}  // namespace
}  // namespace tavrix::test
