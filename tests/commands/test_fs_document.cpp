// Fiscal-storage document, TLV and exchange-buffer commands: requests to
// bytes, answers to fields.
#include <gtest/gtest.h>

#include "commands/fs/fs_document_commands.h"
#include "test_fs_support.h"

namespace tavrix::test {
namespace {

// Each request is a two-byte code, high byte first, then the password and the arguments, with
// numbers low byte first.
TEST(FsDocumentCommands, RequestBytes) {
    // The record has tag 0x03F0 and length 2, both low byte first, then the value 41 42. The
    // commands must send it unchanged.
    const Bytes tlv = hx("F0 03 02 00 41 42");
    // Some widths to note: tag 1018 is 0x03FA and becomes FA 03, document 300 takes four bytes as
    // 2C 01 00 00, and data size 600 takes two as 58 02. An empty TLV leaves just code and
    // password. A write block carries its offset in two bytes and its length in one, before the
    // data.
    const RequestCase cases[] = {
        {"find document 7", FindFiscalDocOnNumberCommand(kPassword, 7).toBytes(),
         cat({hx("FF 0A"), kPw, hx("07 00 00 00")})},
        {"registration 2, tag 1018", FsGetRegTagCommand(kPassword, 2, 1018).toBytes(),
         cat({hx("FF 0E"), kPw, hx("02 FA 03")})},
        {"empty TLV", FsDocTLVWriteCommand(kPassword, {}).toBytes(), cat({hx("FF 0C"), kPw})},
        {"TLV", FsDocTLVWriteCommand(kPassword, tlv).toBytes(), cat({hx("FF 0C"), kPw, tlv})},
        {"operation TLV", FsOperationTLVWriteCommand(kPassword, tlv).toBytes(), cat({hx("FF 4D"), kPw, tlv})},
        {"TLV from buffer", FsDocTLVWriteFromBufferCommand(kPassword).toBytes(), cat({hx("FF 64"), kPw})},
        {"document as TLV", FsDocTLVRequestCommand(kPassword, 0x01020304).toBytes(),
         cat({hx("FF 3A"), kPw, hx("04 03 02 01")})},
        {"next TLV portion", FsDocTLVReadCommand(kPassword).toBytes(), cat({hx("FF 3B"), kPw})},
        {"ticket", FsTicketRequestCommand(kPassword, 300).toBytes(),
         cat({hx("FF 3C"), kPw, hx("2C 01 00 00")})},
        {"buffer data", GetFsBufferDataCommand(kPassword).toBytes(), cat({hx("FF 30"), kPw})},
        {"buffer block", GetFsBufferBlockCommand(kPassword, 0x0102, 0x80).toBytes(),
         cat({hx("FF 31"), kPw, hx("02 01 80")})},
        {"start write", StartWriteFsDataCommand(kPassword, 600).toBytes(),
         cat({hx("FF 32"), kPw, hx("58 02")})},
        {"write block", WriteFsDataCommand(kPassword, 0x80, 3, hx("AA BB CC")).toBytes(),
         cat({hx("FF 33"), kPw, hx("80 00 03 AA BB CC")})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Type, ticket, date-time, number 42, fiscal sign 0x12345678.
Bytes commonPart(std::uint8_t type) {
    // These 15 bytes open every successful document answer here. The date and time are one byte
    // each, 18 05 0F 0C 1E for 24-05-15 12:30, and the number and fiscal sign are four bytes each,
    // low byte first.
    return cat({Bytes{type, 0x01}, hx("18 05 0F 0C 1E 2A 00 00 00 78 56 34 12")});
}

// Puts a success head before the body, so the tests below describe only what follows code and
// error.
FindFiscalDocOnNumberCommandFields findAnswer(const Bytes& body) {
    return readFrom(FindFiscalDocOnNumberCommand(kPassword, 42), cat({fsHead(0xFF0A), body}));
}

// 34 bytes shared by registration reports and registration changes: INN in 12, registration number
// in 20, then one byte each for tax systems and work mode.
Bytes registrationPart() {
    return cat({padded("7702000000", 12, ' '), padded("0000000001002292", 20), hx("01 02")});
}

TEST(FsDocumentCommands, FindCommonPart) {
    const auto answer = findAnswer(commonPart(41));  // an unknown type: the common part only
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(answer.documentType, 41);
    EXPECT_EQ(answer.ticketReceived, 1);
    EXPECT_EQ(answer.dateTime, (FsDateTime{24, 5, 15, 12, 30}));
    EXPECT_EQ(answer.documentNumber, 42u);
    EXPECT_EQ(answer.fiscalSign, 0x12345678u);
    EXPECT_TRUE(answer.inn.empty());
    EXPECT_EQ(answer.sum, 0u);

    // A failed answer holds only code and error; the reader must stop there and leave the fields
    // at their defaults.
    const auto failed = readFrom(FindFiscalDocOnNumberCommand(kPassword, 42), hx("FF 0A 08"));
    EXPECT_EQ(failed.error, 8);
    EXPECT_EQ(failed.documentType, 0);
}

TEST(FsDocumentCommands, FindRegistrationReport) {
    // The extended tail is exactly 13 bytes: the extra work mode and a 12-byte INN.
    const Bytes ofd = cat({hx("21"), padded("7704000000", 12, ' ')});
    const auto extended = findAnswer(cat({commonPart(1), registrationPart(), ofd}));
    EXPECT_EQ(extended.inn, "7702000000  ");  // not trimmed
    EXPECT_EQ(extended.rnm, "0000000001002292");
    EXPECT_EQ(extended.taxSystems, 1);
    EXPECT_EQ(extended.workMode, 2);
    EXPECT_EQ(extended.workModeEx, 0x21);
    EXPECT_EQ(extended.ofdInn, "7704000000  ");

    // The tail is recognised by its exact length. With 12 or 14 bytes the report is read as the
    // plain form and the extra fields stay empty, without an error.
    for (const Bytes& tail : {Bytes(ofd.begin(), ofd.end() - 1), cat({ofd, hx("00")})}) {
        const auto plain = findAnswer(cat({commonPart(1), registrationPart(), tail}));
        EXPECT_EQ(plain.workMode, 2) << tail.size();
        EXPECT_EQ(plain.workModeEx, 0) << tail.size();
        EXPECT_TRUE(plain.ofdInn.empty()) << tail.size();
    }
    // Only 4 bytes follow the common part, too few for the 34 of the registration part. This gives
    // -11, unlike the -9 of a receipt cut short in the next test.
    EXPECT_EQ(thrownCode([&] { findAnswer(cat({commonPart(1), text("7702")})); }), -11);
}

TEST(FsDocumentCommands, FindSessionReceiptAndClosingDocuments) {
    // These types carry a two-byte session number. The type is a byte, so it is cast to int to
    // print as a number and not as a character.
    for (std::uint8_t type : {2, 5})
        EXPECT_EQ(findAnswer(cat({commonPart(type), hx("07 00")})).sessionNumber, 7) << int(type);
    for (std::uint8_t type : {3, 4, 31}) {
        // One byte of operation type, then a five-byte sum, low byte first: 10 27 00 00 00 is
        // 0x2710, or 10000.
        const auto receipt = findAnswer(cat({commonPart(type), hx("01 10 27 00 00 00")}));
        EXPECT_EQ(receipt.operationType, 1) << int(type);
        EXPECT_EQ(receipt.sum, 10000u) << int(type);
    }
    // Only two of the five sum bytes are present, so reading raises -9.
    EXPECT_EQ(thrownCode([&] { findAnswer(cat({commonPart(3), hx("01 10 27")})); }), -9);

    // The closing document has the INN and registration number but no tax or mode bytes, so those
    // fields stay 0. The fill used here is dropped from both texts, unlike the spaces in the
    // registration report.
    const auto closing =
        findAnswer(cat({commonPart(6), padded("7702000000", 12), padded("0000000001002292", 20)}));
    EXPECT_EQ(closing.inn, "7702000000");
    EXPECT_EQ(closing.rnm, "0000000001002292");
    EXPECT_EQ(closing.taxSystems, 0);
}

TEST(FsDocumentCommands, FindRegistrationChange) {
    // The part after the registration data decides the form by its length. The extended one has 1
    // + 12 + 4 = 17 bytes and ends in a four-byte reason, which goes to a field of its own.
    const Bytes extendedTail = cat({hx("21"), padded("7704000000", 12), hx("0C 00 00 00")});
    const auto extended = findAnswer(cat({commonPart(11), registrationPart(), extendedTail}));
    EXPECT_EQ(extended.workModeEx, 0x21);
    EXPECT_EQ(extended.ofdInn, "7704000000");
    EXPECT_EQ(extended.reasonCodeEx, 12u);
    EXPECT_EQ(extended.reasonCode, 0);

    // A single byte is the short reason code, and the extended fields keep their defaults.
    const auto reason = findAnswer(cat({commonPart(11), registrationPart(), hx("04")}));
    EXPECT_EQ(reason.reasonCode, 4);
    EXPECT_EQ(reason.workModeEx, 0);
    EXPECT_TRUE(reason.ofdInn.empty());

    // Five bytes fit neither form. The registration part is still kept, and none of the reason or
    // extended fields is filled from the unknown tail.
    const auto other = findAnswer(cat({commonPart(11), registrationPart(), hx("04 05 06 07 08")}));
    EXPECT_EQ(other.workMode, 2);
    EXPECT_EQ(other.reasonCode, 0);
    EXPECT_EQ(other.workModeEx, 0);
    EXPECT_EQ(other.reasonCodeEx, 0u);
}

// A four-byte count and a three-byte date, then optionally hour and minute (09 2D is 9:45).
// Without them the time stays 0:00 and the answer is still valid.
TEST(FsDocumentCommands, FindSettlementsReport) {
    const auto withTime = findAnswer(cat({commonPart(21), hx("03 00 00 00 18 04 01 09 2D")}));
    EXPECT_EQ(withTime.unconfirmedCount, 3u);
    EXPECT_EQ(withTime.firstUnconfirmedDate, (FsDate{24, 4, 1}));
    EXPECT_EQ(withTime.firstUnconfirmedHour, 9);
    EXPECT_EQ(withTime.firstUnconfirmedMinute, 45);

    const auto dateOnly = findAnswer(cat({commonPart(21), hx("03 00 00 00 18 04 01")}));
    EXPECT_EQ(dateOnly.firstUnconfirmedDate, (FsDate{24, 4, 1}));
    EXPECT_EQ(dateOnly.firstUnconfirmedHour, 0);
    EXPECT_EQ(dateOnly.firstUnconfirmedMinute, 0);
}

TEST(FsDocumentCommands, TlvAnswers) {
    // Both values take two bytes, low byte first: 9A 01 is 0x019A, or 410.
    const auto request =
        readFrom(FsDocTLVRequestCommand(kPassword, 1), cat({fsHead(0xFF3A), hx("03 00 9A 01")}));
    EXPECT_EQ(request.documentType, 3);
    EXPECT_EQ(request.dataLength, 410);

    // One record with tag 0x0411, length 16 and its 16 value bytes. The readers hand it over
    // whole, head included, and do not split it.
    const Bytes portion = hx("11 04 10 00 39 39 39 39 30 37 38 39 30 30 30 30 31 32 33 34");
    EXPECT_EQ(readFrom(FsDocTLVReadCommand(kPassword), cat({fsHead(0xFF3B), portion})).tlv, portion);
    // A success head with nothing after it is a valid empty portion, not a short answer.
    const auto empty = readFrom(FsDocTLVReadCommand(kPassword), fsHead(0xFF3B));
    EXPECT_EQ(empty.error, 0);
    EXPECT_TRUE(empty.tlv.empty());
    // Error 0x14 is followed by bytes that look like a portion, and they must still not be read.
    EXPECT_TRUE(readFrom(FsDocTLVReadCommand(kPassword), cat({hx("FF 3B 14"), portion})).tlv.empty());
    EXPECT_EQ(readFrom(FsGetRegTagCommand(kPassword, 1, 1018), cat({fsHead(0xFF0E), portion})).tlv, portion);
}

TEST(FsDocumentCommands, TicketAnswer) {
    Bytes sign;
    // The 18 bytes all differ, so a shift or a swapped order in the sign would show.
    for (int i = 1; i <= 18; ++i)
        sign.push_back(static_cast<std::uint8_t>(i));
    const auto ticket = readFrom(FsTicketRequestCommand(kPassword, 42),
                                 cat({fsHead(0xFF3C), hx("18 05 0F 0D 00"), sign, hx("2A 00 00 00")}));
    EXPECT_EQ(ticket.dateTime, (FsDateTime{24, 5, 15, 13, 0}));
    EXPECT_EQ(Bytes(ticket.ofdFiscalSign.begin(), ticket.ofdFiscalSign.end()), sign);
    EXPECT_EQ(ticket.documentNumber, 42u);
    // The same answer without its last four bytes, the document number, is too short and raises
    // -9.
    EXPECT_EQ(thrownCode([&] {
                  readFrom(FsTicketRequestCommand(kPassword, 42),
                           cat({fsHead(0xFF3C), hx("18 05 0F 0D 00"), sign}));
              }),
              -9);
}

TEST(FsDocumentCommands, ExchangeBufferAnswers) {
    const auto data = readFrom(GetFsBufferDataCommand(kPassword), cat({fsHead(0xFF30), hx("2C 01 80")}));
    EXPECT_EQ(data.dataSize, 300);
    EXPECT_EQ(data.blockSize, 0x80);

    Bytes hundred(100);
    for (std::size_t i = 0; i < hundred.size(); ++i)
        hundred[i] = static_cast<std::uint8_t>(i);
    // The reader needs the block size of the request, as the answer does not state how many bytes
    // follow.
    const GetFsBufferBlockCommand block(kPassword, 0, 100);
    EXPECT_EQ(readFrom(block, cat({fsHead(0xFF31), hundred})).data, hundred);
    // A surplus byte after the requested 100 is left out of the data, while 99 bytes raise -9.
    EXPECT_EQ(readFrom(block, cat({fsHead(0xFF31), hundred, hx("77")})).data, hundred);
    EXPECT_EQ(thrownCode([&] {
                  readFrom(block, cat({fsHead(0xFF31), Bytes(hundred.begin(), hundred.end() - 1)}));
              }),
              -9);
    // With an error in the head the 100 bytes are not expected, so their absence raises nothing.
    EXPECT_TRUE(readFrom(block, hx("FF 31 01")).data.empty());

    EXPECT_EQ(readFrom(StartWriteFsDataCommand(kPassword, 300), cat({fsHead(0xFF32), hx("E0")})).blockSize,
              0xE0);
}

}  // namespace
}  // namespace tavrix::test
