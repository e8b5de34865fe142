// Fiscal-storage status and information commands: requests to bytes, answers to fields.
#include <gtest/gtest.h>

#include "commands/fs/fs_status_commands.h"
#include "test_fs_support.h"

namespace tavrix::test {
namespace {

// Checks commands that query the fiscal storage, first as request bytes and then as decoded
// answers, including failed and shortened ones. Failures arrive in two ways: a device error or a
// foreign code comes back in the error field with the body left unread, while a body that ends too
// early throws, which thrownCode turns into a number. Fixed-width texts and the two forms of the
// registration results get the closest attention, because padding and body length change how they
// are read. statusBody and shortResults build whole bodies whose text field the caller must supply
// at full width.
TEST(FsStatusCommands, RequestBytes) {
    std::array<std::uint8_t, 16> auth{};
    // The bytes run from A0 to AF, all different, so a reordered or shortened block would not
    // match.
    for (std::size_t i = 0; i < auth.size(); ++i)
        auth[i] = static_cast<std::uint8_t>(0xA0 + i);
    const RequestCase cases[] = {
        {"status", GetFsStatusCommand(kPassword).toBytes(), cat({hx("FF 01"), kPw})},
        {"number", GetFsNumberCommand(kPassword).toBytes(), cat({hx("FF 02"), kPw})},
        {"duration", GetFsDurationCommand(kPassword).toBytes(), cat({hx("FF 03"), kPw})},
        {"version", GetFsVersionInfoCommand(kPassword).toBytes(), cat({hx("FF 04"), kPw})},
        {"fiscal results", GetFsFiscalResultsCommand(kPassword).toBytes(), cat({hx("FF 09"), kPw})},
        {"fiscal results of registration 3", GetFsFiscalResults2Command(kPassword, 3).toBytes(),
         cat({hx("FF 4C"), kPw, hx("03")})},
        {"exchange status", GetInfoExchangeStatusCommand(kPassword).toBytes(), cat({hx("FF 39"), kPw})},
        {"without ticket", GetFdWithoutTicketCountCommand(kPassword).toBytes(), cat({hx("FF 3F"), kPw})},
        {"session", GetSessionParametrsCommand(kPassword).toBytes(), cat({hx("FF 40"), kPw})},
        {"token", OrvoGenerateTokenCommand().toBytes(), hx("FF 53")},
        {"free memory", GetFNFreeMemoryCommand(kPassword).toBytes(), cat({hx("FF 63"), kPw})},
        {"random", GetFNRandomSequenceCommand(kPassword).toBytes(), cat({hx("FF 65"), kPw})},
        {"authorise", AuthorizeToFnCommand(kPassword, auth).toBytes(),
         cat({hx("FF 66"), kPw, Bytes(auth.begin(), auth.end())})},
        {"implementation", FSImplementationCommand(kPassword).toBytes(), cat({hx("FF 74"), kPw})},
        {"document size", FSCurrentDocumentSizeCommand(kPassword).toBytes(), cat({hx("FF 75"), kPw})},
    };
    // A mismatch is reported with the case name and does not stop the remaining cases.
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

// The ranges are offsets into the serialised request: the password follows the two-byte code at 2,
// and the 16 bytes of authorisation data follow the password at 6. A change in the request layout
// has to move these ranges too.
TEST(FsStatusCommands, PasswordAndAuthorisationDataAreSecret) {
    std::array<std::uint8_t, 16> auth{};
    SecretRanges secrets;
    AuthorizeToFnCommand(kPassword, auth).requestSecrets(secrets);
    ASSERT_EQ(secrets.size(), 2u);
    EXPECT_EQ(secrets.begin()[0].offset, 2u);
    EXPECT_EQ(secrets.begin()[0].length, 4u);
    EXPECT_EQ(secrets.begin()[1].offset, 6u);
    EXPECT_EQ(secrets.begin()[1].length, 16u);
}

// Five single-byte states, a five-byte date and time, the serial number and a four-byte document
// number. The serial must be 16 bytes long, or the document number behind it is read from the
// wrong place.
Bytes statusBody(const Bytes& serial) {
    return cat({hx("03 01 01 01 08"), hx("18 05 0F 0C 1E"), serial, hx("2A 00 00 00")});
}

TEST(FsStatusCommands, StatusFields) {
    const GetFsStatusCommand command(kPassword);
    const auto answer = readFrom(command, cat({fsHead(0xFF01), statusBody(text("9999078900001234"))}));
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(answer.code, 0xFF01);
    EXPECT_EQ(answer.lifeState, 3);
    EXPECT_EQ(answer.currentDocument, 1);
    EXPECT_EQ(answer.documentData, 1);
    EXPECT_EQ(answer.sessionState, 1);
    EXPECT_EQ(answer.warningFlags, 8);
    // The bytes 18 05 0F 0C 1E are year 24, month 5, day 15, 12 hours and 30 minutes.
    EXPECT_EQ(answer.dateTime, (FsDateTime{24, 5, 15, 12, 30}));
    EXPECT_EQ(answer.serialNumber, "9999078900001234");  // all 16 bytes, no zero byte
    EXPECT_EQ(answer.documentNumber, 42u);

    // Trailing blanks are padding and do not belong to the serial number.
    const auto spaced = readFrom(command, cat({fsHead(0xFF01), statusBody(padded("99990789", 16, ' '))}));
    EXPECT_EQ(spaced.serialNumber, "99990789");
    const auto zeroed = readFrom(command, cat({fsHead(0xFF01), statusBody(padded("99990789", 16))}));
    EXPECT_EQ(zeroed.serialNumber, "99990789");
    // The padding is dropped from the text but still consumed, since the document number behind it
    // is read correctly.
    EXPECT_EQ(zeroed.documentNumber, 42u);
}

// The reader template works without a command object, given the field type and the expected code.
TEST(FsStatusCommands, StatusReaderIsUsableOnARawAnswer) {
    Bytes raw = cat({fsHead(0xFF01), statusBody(text("9999078900001234"))});
    ByteStream stream(raw);
    // Reading has to begin at the code bytes, so the position is set to the start of the answer.
    stream.setPosition(0);
    const auto answer = readAnswerAs<GetFsStatusCommandFields>(stream, 0xFF01);
    EXPECT_EQ(answer.code, 0xFF01);
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(answer.documentNumber, 42u);
}

TEST(FsStatusCommands, ErrorsAndShortAnswers) {
    const GetFsStatusCommand command(kPassword);
    // Only the code and error byte are present, so the body fields keep their defaults.
    const auto deviceError = readFrom(command, hx("FF 01 02"));
    EXPECT_EQ(deviceError.error, 2);
    EXPECT_EQ(deviceError.lifeState, 0);
    EXPECT_TRUE(deviceError.serialNumber.empty());

    // The body is complete and begins with 03, yet lifeState stays 0: once the echoed code
    // differs, nothing after it is decoded. The mismatch is returned as -11 and not thrown.
    const auto otherCode = readFrom(command, cat({fsHead(0xFF02), statusBody(text("9999078900001234"))}));
    EXPECT_EQ(otherCode.error, -11);
    EXPECT_EQ(otherCode.lifeState, 0);

    // Ends inside a number field: -9; inside the serial text field: -11.
    EXPECT_EQ(thrownCode([&] { readFrom(command, cat({fsHead(0xFF01), hx("03 01")})); }), -9);
    // The states and the date are whole, and then only two of the 16 serial bytes follow.
    EXPECT_EQ(thrownCode([&] {
                  readFrom(command, cat({fsHead(0xFF01), hx("03 01 01 01 08 18 05 0F 0C 1E 39 39")}));
              }),
              -11);
    // The counterpart of the two cases above: a complete answer throws nothing, so thrownCode
    // gives 0.
    EXPECT_EQ(thrownCode([&] {
                  readFrom(command, cat({fsHead(0xFF01), statusBody(text("9999078900001234")), hx("")}));
              }),
              0);
}

TEST(FsStatusCommands, NumberDurationVersion) {
    const auto number =
        readFrom(GetFsNumberCommand(kPassword), cat({fsHead(0xFF02), padded("9999078900001234 ", 16, ' ')}));
    EXPECT_EQ(number.serialNumber, "9999078900001234");
    // Five of 16 characters: a text cut short gives -11, as in the status answer.
    EXPECT_EQ(thrownCode([] {
                  readFrom(GetFsNumberCommand(kPassword), cat({fsHead(0xFF02), text("12345")}));
              }),
              -11);

    // A three-byte date without a time, then two single-byte counts, 1E for 30 and 01 for 1.
    const auto duration =
        readFrom(GetFsDurationCommand(kPassword), cat({fsHead(0xFF03), hx("18 05 0F 1E 01")}));
    EXPECT_EQ(duration.validUntil, (FsDate{24, 5, 15}));
    EXPECT_EQ(duration.freeRegistrations, 30);
    EXPECT_EQ(duration.registrationsMade, 1);
    // The last count is missing; it is a number field, hence -9.
    EXPECT_EQ(thrownCode([] {
                  readFrom(GetFsDurationCommand(kPassword), cat({fsHead(0xFF03), hx("18 05 0F 1E")}));
              }),
              -9);

    const auto version = readFrom(GetFsVersionInfoCommand(kPassword),
                                  cat({fsHead(0xFF04), padded("fn_v_1.1", 16, ' '), hx("01")}));
    // The eight characters keep their eight blanks here, whereas the serial number readers strip
    // them.
    EXPECT_EQ(version.softVersion, "fn_v_1.1        ");  // trailing blanks kept
    EXPECT_EQ(version.softType, 1);
}

TEST(FsStatusCommands, ExchangeSessionTokenCounters) {
    // The answer is two state bytes, a two-byte count (05 00), a four-byte document number (0C 00
    // 00 00) and a five-byte date and time.
    const auto exchange = readFrom(GetInfoExchangeStatusCommand(kPassword),
                                   cat({fsHead(0xFF39), hx("02 01 05 00 0C 00 00 00 18 05 0F 0C 1E")}));
    EXPECT_EQ(exchange.exchangeStatus, 2);
    EXPECT_EQ(exchange.messageState, 1);
    EXPECT_EQ(exchange.messageCount, 5);
    EXPECT_EQ(exchange.documentNumber, 12u);
    EXPECT_EQ(exchange.documentDateTime, (FsDateTime{24, 5, 15, 12, 30}));

    EXPECT_EQ(readFrom(GetFdWithoutTicketCountCommand(kPassword), cat({fsHead(0xFF3F), hx("34 12")})).count,
              0x1234);

    // The session and receipt numbers are two bytes each, low byte first: 15 00 is 21.
    const auto session =
        readFrom(GetSessionParametrsCommand(kPassword), cat({fsHead(0xFF40), hx("01 07 00 15 00")}));
    EXPECT_EQ(session.sessionState, 1);
    EXPECT_EQ(session.sessionNumber, 7);
    EXPECT_EQ(session.receiptNumber, 21);

    const auto token = readFrom(OrvoGenerateTokenCommand(), cat({fsHead(0xFF53), text("ABCDE 1234")}));
    // The blank inside the token is part of it and must survive.
    EXPECT_EQ(token.token, "ABCDE 1234");

    // Two four-byte numbers; 00 02 00 00 is 0x200, which would read differently in the other byte
    // order.
    const auto memory =
        readFrom(GetFNFreeMemoryCommand(kPassword), cat({fsHead(0xFF63), hx("01 00 00 00 00 02 00 00")}));
    EXPECT_EQ(memory.first, 1u);
    EXPECT_EQ(memory.second, 0x200u);

    Bytes sixteen;
    // Falling values from F0 to E1 make every byte distinct, so the order is checked as well as
    // the length.
    for (int i = 0; i < 16; ++i)
        sixteen.push_back(static_cast<std::uint8_t>(0xF0 - i));
    const auto random = readFrom(GetFNRandomSequenceCommand(kPassword), cat({fsHead(0xFF65), sixteen}));
    EXPECT_EQ(random.data, sixteen);
    // One byte short of 16. Raw data that runs out gives -9 like a number, not -11 like a text.
    EXPECT_EQ(thrownCode([] {
                  readFrom(GetFNRandomSequenceCommand(kPassword), cat({fsHead(0xFF65), zeros(15)}));
              }),
              -9);

    const auto size = readFrom(FSCurrentDocumentSizeCommand(kPassword),
                               cat({fsHead(0xFF75), hx("10 01 00 00 20 00 00 00")}));
    EXPECT_EQ(size.documentSize, 0x110u);
    EXPECT_EQ(size.secondSize, 0x20u);
}

TEST(FsStatusCommands, ImplementationTakesTheWholeRest) {
    Bytes raw = cat({fsHead(0xFF74), text("FN-1"), hx("00 41 42 43")});
    ByteStream stream(raw);
    stream.setPosition(0);
    const auto answer = FSImplementationCommand(kPassword).readAnswer(stream);
    // The text ends at the zero byte, so 41 42 43 is not part of it.
    EXPECT_EQ(answer.implementation, "FN-1");
    // The bytes behind the zero are consumed all the same and leave nothing unread in the stream.
    EXPECT_EQ(stream.remaining(), 0u);
}

// The registration results: 5 + 12 + 20 + 1 + 1 + 1 + 4 + 4 = 48 bytes in the
// short form, 5 + 12 + 20 + 1 + 1 + 1 + 12 + 4 + 4 + 4 = 64 in the long form.
Bytes shortResults(const Bytes& inn) {
    // The taxpayer text must be exactly 12 bytes, because the total length decides which form the
    // reader assumes. The three bytes 01 02 04 are the tax systems, the work mode and the reason
    // code.
    return cat({hx("18 05 0F 0C 1E"), inn, padded("0000000001002292", 20, ' '), hx("01 02 04"),
                hx("07 00 00 00 78 56 34 12")});
}

TEST(FsStatusCommands, FiscalResultsShortForm) {
    const Bytes body = shortResults(padded("7702000000", 12, ' '));
    // A body of another length would test the wrong form, so the test stops here if the helper's
    // layout has changed.
    ASSERT_EQ(body.size(), 48u);
    // Both commands must decode the same body alike. The braced list also needs one common type,
    // so it compiles only while both return the same answer type.
    for (const auto& answer :
         {readFrom(GetFsFiscalResultsCommand(kPassword), cat({fsHead(0xFF09), body})),
          readFrom(GetFsFiscalResults2Command(kPassword, 1), cat({fsHead(0xFF4C), body}))}) {
        EXPECT_EQ(answer.error, 0);
        EXPECT_FALSE(answer.longForm);
        EXPECT_EQ(answer.dateTime, (FsDateTime{24, 5, 15, 12, 30}));
        EXPECT_EQ(answer.inn, "7702000000");
        EXPECT_EQ(answer.rnm, "0000000001002292");
        EXPECT_EQ(answer.taxSystems, 1);
        EXPECT_EQ(answer.workMode, 2);
        EXPECT_EQ(answer.reasonCode, 4);
        EXPECT_EQ(answer.documentNumber, 7u);
        EXPECT_EQ(answer.fiscalSign, 0x12345678u);
        // This field and the two below exist only in the long form and keep their defaults here.
        EXPECT_EQ(answer.workModeEx, 0);
        EXPECT_EQ(answer.reasonCodeEx, 0u);
        EXPECT_TRUE(answer.ofdInn.empty());
    }
    // Two blanks, ten digits and no zero byte: the digits alone.
    const auto leading = readFrom(GetFsFiscalResultsCommand(kPassword),
                                  cat({fsHead(0xFF09), shortResults(text("  7702000000"))}));
    EXPECT_EQ(leading.inn, "7702000000");
}

TEST(FsStatusCommands, FiscalResultsLongForm) {
    // The long form puts the extended work mode (21) where the short form has its reason code,
    // then adds a second 12-character taxpayer text and a four-byte reason before the document
    // number.
    const Bytes body = cat({hx("18 05 0F 0C 1E"), padded("7702000000", 12, ' '),
                            padded("0000000001002292", 20), hx("01 02 21"), padded(" 7704000000", 12, ' '),
                            hx("0C 00 00 00"), hx("07 00 00 00 78 56 34 12")});
    ASSERT_EQ(body.size(), 64u);
    const auto answer = readFrom(GetFsFiscalResultsCommand(kPassword), cat({fsHead(0xFF09), body}));
    EXPECT_TRUE(answer.longForm);
    EXPECT_EQ(answer.inn, "7702000000");
    EXPECT_EQ(answer.rnm, "0000000001002292");
    EXPECT_EQ(answer.workMode, 2);
    EXPECT_EQ(answer.workModeEx, 0x21);
    // The leading blank and the trailing one are both removed from the 12-character field.
    EXPECT_EQ(answer.ofdInn, "7704000000");
    EXPECT_EQ(answer.reasonCodeEx, 12u);
    // The long form delivers its reason in reasonCodeEx, so the short form's field stays zero.
    EXPECT_EQ(answer.reasonCode, 0);
    EXPECT_EQ(answer.documentNumber, 7u);
    EXPECT_EQ(answer.fiscalSign, 0x12345678u);

    // 49 bytes already count as the long form, which then runs short.
    EXPECT_EQ(thrownCode([&] {
                  // The first 40 bytes fill the fields up to the extended work mode; only nine of
                  // the 49 remain for the next 12-character text, and a short text gives -11.
                  readFrom(GetFsFiscalResultsCommand(kPassword),
                           cat({fsHead(0xFF09), shortResults(padded("1", 12)), hx("00")}));
              }),
              -11);
    // With a device error there is no body to measure, so no form is chosen and the flag stays
    // false.
    const auto failed = readFrom(GetFsFiscalResultsCommand(kPassword), hx("FF 09 01"));
    EXPECT_EQ(failed.error, 1);
    EXPECT_FALSE(failed.longForm);
    EXPECT_TRUE(failed.inn.empty());
}

}  // namespace
}  // namespace tavrix::test
