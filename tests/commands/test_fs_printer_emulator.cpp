// NativeFiscalPrinter's fiscal-storage, marking-code and notification members
// against the device emulator: the request each member sends, and whole
// exchanges with a fiscal storage that keeps its documents.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "device/tlv/parse.h"
#include "device/tlv/tag_info.h"
#include "foundations/codepage.h"
#include "support/emulator.h"
#include "test_emulator_printer.h"
#include "test_fs_support.h"

namespace tavrix::test {
namespace {

// Drives a connected printer object over a link to an emulated device, with each test run once per
// link type. Results are judged from two sides: the fields decoded from the answers, and the raw
// requests or stored documents that the emulator gives back. Google Test builds a new fixture for
// each test, so the emulator and the connection are not shared between tests, but calls within a
// test build on the device state left by earlier ones. Order therefore matters: a line comes
// before its close, a begin before its generate, and a marking check before its acceptance. The
// emulator's control commands stand in for outside events, such as an arriving ticket.
class FsOnEmulator : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        printer = printerOnLink(emulator.uri(), GetParam());
        // A fatal failure in SetUp makes Google Test skip the test body, so no test runs on a
        // printer that failed to connect.
        ASSERT_EQ(printer->connect().error, 0);
    }

    // The request bytes of the last command of that code the device received.
    Bytes lastRequest(int code) const {
        const auto requests = emulator.requests(code);
        // With no request recorded, back() would be undefined, so an empty result is returned; it
        // then fails the comparison with an expected request.
        return requests.empty() ? Bytes{} : hx(requests.back().data);
    }

    // Members are destroyed in reverse order, so the printer goes first, while the emulator at the
    // other end of its link still exists. Keep this order.
    Emulator emulator;
    std::unique_ptr<NativeFiscalPrinter> printer;
};

// The number 30 as four bytes, low byte first. It follows the command code in the requests that
// carry a password.
const Bytes kAdminPw = {0x1E, 0x00, 0x00, 0x00};

// Turns a five-byte amount into Bytes so that cat() can join it with the other parts of an
// expected request.
Bytes bytesOf(const std::array<std::uint8_t, 5>& b) {
    return Bytes(b.begin(), b.end());
}

// The code finds the request in the emulator's record, while expected holds the whole request,
// including code and password. Two rows may share a code, because each row is checked right after
// its call and only the newest request is read.
struct MemberCase {
    const char* name;
    int code;
    std::function<void(NativeFiscalPrinter&)> call;
    Bytes expected;
};

TEST_P(FsOnEmulator, EveryMemberSendsItsRequest) {
    // Only the low byte of the code is kept, behind a fixed FF: 0xFF61 gives FF 61. The password
    // follows, then the arguments of the row.
    auto with = [](std::uint16_t code, const Bytes& rest = {}) {
        return cat({Bytes{0xFF, static_cast<std::uint8_t>(code)}, kAdminPw, rest});
    };
    // Different marks in the first and last byte show that all 16 bytes are sent and in their
    // order.
    std::array<std::uint8_t, 16> auth{};
    auth[0] = 0xA5;
    auth[15] = 0x5A;
    // Only the first payment is set. The expected request has its 5 bytes and then 75 zeros, so
    // unused payments are still sent, as zeros.
    CloseFsCheckExCommand::Payments payments{};
    payments[0] = fs::toBytes5(20000);
    CloseFsCheckExCommand::TaxSums taxes{};
    // Setting the last sum proves the full width: eleven empty sums make 55 zero bytes before 07
    // 00 00 00 00.
    GenerateFsCorrectionReceipt2Command::Sums sums{};
    sums[11] = fs::toBytes5(7);
    // Five FF bytes mark an amount as not given, which differs from an amount of zero.
    const auto unset = fs::toBytes5(0xFFFFFFFFFF);
    const Bytes code = text("0104601234567890215abcdefghijkl");

    // Numbers travel low byte first: 300 is 2C 01, tag 1018 is FA 03, and quantity 1500000 is 60
    // E3 16 00 00 00. Text uses one byte per letter in Windows-1251, so a four-letter Cyrillic
    // name takes four bytes, and short registration numbers are padded with blanks to 12 and 20.
    // The orvoGenerateToken row skips with() because that request has no password. In the group
    // separator row the literal is split, since the hex escape would otherwise swallow the
    // characters 91ab; its length is 16 + 1 + 4 = 21, or 0x15.
    const MemberCase cases[] = {
        {"getFsStatus", 0xFF01, [](auto& p) { p.getFsStatus(); }, with(0xFF01)},
        {"getFsNumber", 0xFF02, [](auto& p) { p.getFsNumber(); }, with(0xFF02)},
        {"getFsDuration", 0xFF03, [](auto& p) { p.getFsDuration(); }, with(0xFF03)},
        {"getFsVersionInfo", 0xFF04, [](auto& p) { p.getFsVersionInfo(); }, with(0xFF04)},
        {"startKktReport", 0xFF05, [](auto& p) { p.startKktReport(1); }, with(0xFF05, hx("01"))},
        {"generateKktReport", 0xFF06, [](auto& p) { p.generateKktReport("7702000000", "", 1, 2); },
         with(0xFF06, cat({text("7702000000  "), Bytes(20, ' '), hx("01 02")}))},
        {"resetFsState", 0xFF07, [](auto& p) { p.resetFsState(0x16); }, with(0xFF07, hx("16"))},
        {"fnCancelDocument", 0xFF08, [](auto& p) { p.fnCancelDocument(); }, with(0xFF08)},
        {"getFsFiscalResults", 0xFF09, [](auto& p) { p.getFsFiscalResults(); }, with(0xFF09)},
        {"findFiscalDocOnNumber", 0xFF0A, [](auto& p) { p.findFiscalDocOnNumber(7); },
         with(0xFF0A, hx("07 00 00 00"))},
        {"fsDocTLVWrite", 0xFF0C, [](auto& p) { p.fsDocTLVWrite(hx("F0 03 01 00 41")); },
         with(0xFF0C, hx("F0 03 01 00 41"))},
        {"fsGetRegTag", 0xFF0E, [](auto& p) { p.fsGetRegTag(2, 1018); }, with(0xFF0E, hx("02 FA 03"))},
        {"getFsBufferData", 0xFF30, [](auto& p) { p.getFsBufferData(); }, with(0xFF30)},
        {"getFsBufferBlock", 0xFF31, [](auto& p) { p.getFsBufferBlock(0x80, 0x40); }, with(0xFF31, hx("80 00 40"))},
        {"startWriteFsData", 0xFF32, [](auto& p) { p.startWriteFsData(300); }, with(0xFF32, hx("2C 01"))},
        {"writeFsData", 0xFF33, [](auto& p) { p.writeFsData(0, 2, hx("AB CD")); }, with(0xFF33, hx("00 00 02 AB CD"))},
        {"generateNewKktReport", 0xFF34, [](auto& p) { p.generateNewKktReport("1", "2", 3, 4, 5); },
         with(0xFF34, cat({padded("1", 12, ' '), padded("2", 20, ' '), hx("03 04 05")}))},
        {"fnBeginCorrectionReceipt", 0xFF35, [](auto& p) { p.fnBeginCorrectionReceipt(); }, with(0xFF35)},
        {"generateFsCorrectionReceipt", 0xFF36, [](auto& p) { p.generateFsCorrectionReceipt(fs::toBytes5(100), 1); },
         with(0xFF36, hx("64 00 00 00 00 01"))},
        {"fnBeginCalculationStateReport", 0xFF37, [](auto& p) { p.fnBeginCalculationStateReport(); },
         with(0xFF37)},
        {"generateFsCalculationReport", 0xFF38, [](auto& p) { p.generateFsCalculationReport(); }, with(0xFF38)},
        {"getInfoExchangeStatus", 0xFF39, [](auto& p) { p.getInfoExchangeStatus(); }, with(0xFF39)},
        {"fsDocTLVRequest", 0xFF3A, [](auto& p) { p.fsDocTLVRequest(9); }, with(0xFF3A, hx("09 00 00 00"))},
        {"fsDocTLVRead", 0xFF3B, [](auto& p) { p.fsDocTLVRead(); }, with(0xFF3B)},
        {"fsTicketRequest", 0xFF3C, [](auto& p) { p.fsTicketRequest(9); }, with(0xFF3C, hx("09 00 00 00"))},
        {"fnBeginCloseFiscalMode", 0xFF3D, [](auto& p) { p.fnBeginCloseFiscalMode(); }, with(0xFF3D)},
        {"closeFsFiscalMode", 0xFF3E, [](auto& p) { p.closeFsFiscalMode(); }, with(0xFF3E)},
        {"getFdWithoutTicketCount", 0xFF3F, [](auto& p) { p.getFdWithoutTicketCount(); }, with(0xFF3F)},
        {"getSessionParametrs", 0xFF40, [](auto& p) { p.getSessionParametrs(); }, with(0xFF40)},
        {"fnBeginOpenSession", 0xFF41, [](auto& p) { p.fnBeginOpenSession(); }, with(0xFF41)},
        {"fnBeginCloseSession", 0xFF42, [](auto& p) { p.fnBeginCloseSession(); }, with(0xFF42)},
        {"closeFsCheckEx", 0xFF45, [&](auto& p) { p.closeFsCheckEx(payments, 0, taxes, 1, "Спасибо"); },
         with(0xFF45, cat({bytesOf(payments[0]), zeros(75), hx("00"), zeros(30), hx("01"),
                           hx("D1 EF E0 F1 E8 E1 EE")}))},
        {"operateV2", 0xFF46,
         [&](auto& p) { p.operateV2(1, fs::toBytes6(1500000), fs::toBytes5(100), unset, unset, 2, 1, 4, 1, "Хлеб"); },
         with(0xFF46, cat({hx("01 60 E3 16 00 00 00 64 00 00 00 00"), bytesOf(unset), bytesOf(unset),
                           hx("02 01 04 01"), hx("D5 EB E5 E1")}))},
        {"generateFsCorrectionReceipt2", 0xFF4A, [&](auto& p) { p.generateFsCorrectionReceipt2(1, 3, sums, 2); },
         with(0xFF4A, cat({hx("01 03"), zeros(55), hx("07 00 00 00 00"), hx("02")}))},
        {"getFsFiscalResults2", 0xFF4C, [](auto& p) { p.getFsFiscalResults2(1); }, with(0xFF4C, hx("01"))},
        {"fsOperationTLVWrite", 0xFF4D, [](auto& p) { p.fsOperationTLVWrite(hx("BE 04 01 00 31")); },
         with(0xFF4D, hx("BE 04 01 00 31"))},
        {"orvoGenerateToken", 0xFF53, [](auto& p) { p.orvoGenerateToken(); }, hx("FF 53")},
        {"checkMarkingItem", 0xFF61, [&](auto& p) { p.checkMarkingItem(1, 0, code, {}); },
         with(0xFF61, cat({hx("01 00 1F 00"), code}))},
        {"getFNFreeMemory", 0xFF63, [](auto& p) { p.getFNFreeMemory(); }, with(0xFF63)},
        {"fsDocTLVWriteFromBuffer", 0xFF64, [](auto& p) { p.fsDocTLVWriteFromBuffer(); }, with(0xFF64)},
        {"getFNRandomSequence", 0xFF65, [](auto& p) { p.getFNRandomSequence(); }, with(0xFF65)},
        {"authorizeToFn", 0xFF66, [&](auto& p) { p.authorizeToFn(auth); },
         with(0xFF66, Bytes(auth.begin(), auth.end()))},
        {"assignMark", 0xFF67, [&](auto& p) { p.assignMark("0104601234567890215abcdefghijkl", true); },
         with(0xFF67, cat({hx("1F"), code, hx("FF 00 00 00")}))},
        {"assignMark with a group separator", 0xFF67, [](auto& p) { p.assignMark("0104601234567890\x1D" "91ab", false); },
         with(0xFF67, cat({hx("15"), text("0104601234567890"), hx("1D"), text("91ab")}))},
        {"getMarkingItemsNotificationsExchangeState", 0xFF68,
         [](auto& p) { p.getMarkingItemsNotificationsExchangeState(); }, with(0xFF68)},
        {"acceptOrDeclineMarkingCode", 0xFF69, [](auto& p) { p.acceptOrDeclineMarkingCode(2); },
         with(0xFF69, hx("02"))},
        {"getMarkingCheckState", 0xFF70, [](auto& p) { p.getMarkingCheckState(); }, with(0xFF70)},
        {"beginMarkingCodeNotificationLoading", 0xFF71, [](auto& p) { p.beginMarkingCodeNotificationLoading(); },
         with(0xFF71)},
        {"readNotificationBlock", 0xFF72, [](auto& p) { p.readNotificationBlock(); }, with(0xFF72)},
        {"confirmNotificationRead", 0xFF73, [](auto& p) { p.confirmNotificationRead(9, 0xBEEF); },
         with(0xFF73, hx("09 00 00 00 EF BE"))},
        {"fsImplementation", 0xFF74, [](auto& p) { p.fsImplementation(); }, with(0xFF74)},
        {"fsCurrentDocumentSize", 0xFF75, [](auto& p) { p.fsCurrentDocumentSize(); }, with(0xFF75)},
    };
    // All rows use one printer and one emulator, so an earlier row can change how the device
    // answers a later one. The comparison must not depend on those answers.
    for (const auto& c : cases) {
        // Whatever the device answers, the member returns normally or with an
        // answer-layout exception; only the request matters here.
        try {
            c.call(*printer);
        } catch (const Exception&) {
        }
        // This runs after an exception too, because the request was recorded before its answer
        // could be decoded. A mismatch is not fatal, so the remaining rows are still checked.
        EXPECT_EQ(lastRequest(c.code), c.expected) << c.name;
    }
}

TEST_P(FsOnEmulator, TooLongMarkingCodesAreRefusedBeforeSending) {
    const Bytes longCode(256, '1');
    EXPECT_EQ(thrownCode([&] { printer->checkMarkingItem(1, 0, longCode, {}); }), -9);
    // The code is one byte long here, so only the TLV block can cause the refusal.
    EXPECT_EQ(thrownCode([&] { printer->checkMarkingItem(1, 0, hx("31"), longCode); }), -9);
    EXPECT_EQ(thrownCode([&] { printer->assignMark(std::string(400, '1'), false); }), -9);
    // An empty record proves that the exception came before the device received anything, so no
    // half-finished exchange is left on the link.
    EXPECT_TRUE(emulator.requests(0xFF61).empty());
    EXPECT_TRUE(emulator.requests(0xFF67).empty());
    // The link is still usable afterwards.
    EXPECT_EQ(printer->getFsStatus().error, 0);
}

TEST_P(FsOnEmulator, StatusNumberVersionAndExpiry) {
    const auto status = printer->getFsStatus();
    ASSERT_EQ(status.error, 0);
    EXPECT_EQ(status.code, 0xFF01);
    const auto number = printer->getFsNumber();
    ASSERT_EQ(number.error, 0);
    EXPECT_EQ(number.serialNumber.size(), 16u);
    // Two different commands report the serial number, and they must agree.
    EXPECT_EQ(status.serialNumber, number.serialNumber);
    const auto version = printer->getFsVersionInfo();
    ASSERT_EQ(version.error, 0);
    EXPECT_FALSE(version.softVersion.empty());
    EXPECT_EQ(version.softVersion.size(), 16u);  // padded field, blanks kept
    const auto expiry = printer->getFsDuration();
    ASSERT_EQ(expiry.error, 0);
    // The month range catches a date read from the wrong offset without tying the test to one
    // expiry date.
    EXPECT_GE(expiry.validUntil.month, 1);
    EXPECT_LE(expiry.validUntil.month, 12);
    EXPECT_GE(expiry.registrationsMade, 1);
    const auto results = printer->getFsFiscalResults();
    ASSERT_EQ(results.error, 0);
    EXPECT_FALSE(results.inn.empty());
    // The count of registrations made is also the number of the latest one, so asking for it by
    // number must give the same document as the call without a number.
    EXPECT_EQ(printer->getFsFiscalResults2(expiry.registrationsMade).documentNumber, results.documentNumber);
}

// One sale of 1.5 x 100.00 with the sum left to the device, paid 200.00 in cash.
struct ClosedReceipt {
    CloseFsCheckExCommandFields close;
    std::uint32_t documentNumber = 0;
};

// Helper for tests that need a finished document. ASSERT macros need a void function, so a failed
// line is only noted here and the close is still tried; callers must assert close.error before
// they use the other fields.
ClosedReceipt sellBread(NativeFiscalPrinter& printer) {
    // Neither the line sum nor the tax is given. The quantity has six decimals and the price two,
    // so 1500000 and 10000 mean 1.5 at 100.00, and the device works out 15000.
    const auto unset = fs::toBytes5(0xFFFFFFFFFF);
    const auto line =
        printer.operateV2(1, fs::toBytes6(1500000), fs::toBytes5(10000), unset, unset, 0x02, 1, 4, 1, "Хлеб");
    EXPECT_EQ(line.error, 0);
    CloseFsCheckExCommand::Payments payments{};
    payments[0] = fs::toBytes5(20000);
    ClosedReceipt out;
    out.close = printer.closeFsCheckEx(payments, 0, {}, 1, "Спасибо");
    out.documentNumber = out.close.documentNumber;
    return out;
}

TEST_P(FsOnEmulator, ReceiptWithAnOperationLineAndAClose) {
    const auto before = printer->getFsStatus();
    ASSERT_EQ(before.error, 0);
    const auto receipt = sellBread(*printer);
    ASSERT_EQ(receipt.close.error, 0);
    // 20000 paid less the computed 15000 leaves 5000, which also proves that the device filled in
    // the unset sum.
    EXPECT_EQ(receipt.close.change, 5000u);
    EXPECT_GT(receipt.documentNumber, before.documentNumber);
    EXPECT_NE(receipt.close.fiscalSign, 0u);
    // The status names the last document made, so it must now show the receipt just closed.
    EXPECT_EQ(printer->getFsStatus().documentNumber, receipt.documentNumber);
    // Closing again without an open receipt is refused by the device.
    CloseFsCheckExCommand::Payments payments{};
    EXPECT_NE(printer->closeFsCheckEx(payments, 0, {}, 1, "").error, 0);
    // Paying less than the total is refused and leaves the receipt open.
    const auto unset = fs::toBytes5(0xFFFFFFFFFF);
    ASSERT_EQ(
        printer->operateV2(1, fs::toBytes6(1000000), fs::toBytes5(5000), unset, unset, 0, 1, 4, 1, "").error,
        0);
    // One unit at 50.00 costs 5000, so 4999 is short by the smallest possible amount.
    payments[0] = fs::toBytes5(4999);
    EXPECT_EQ(printer->closeFsCheckEx(payments, 0, {}, 1, "").error, 69);
    // The cancel succeeds only if a document is still open, so this confirms that the refused
    // close did not end the receipt.
    EXPECT_EQ(printer->fnCancelDocument().error, 0);
}

TEST_P(FsOnEmulator, DocumentFoundByNumberAndReadAsTlv) {
    const auto receipt = sellBread(*printer);
    ASSERT_EQ(receipt.close.error, 0);

    const auto found = printer->findFiscalDocOnNumber(receipt.documentNumber);
    ASSERT_EQ(found.error, 0);
    EXPECT_EQ(found.documentType, 3);
    EXPECT_EQ(found.documentNumber, receipt.documentNumber);
    EXPECT_EQ(found.fiscalSign, receipt.close.fiscalSign);
    EXPECT_EQ(found.operationType, 1);
    // The stored sum is the price of the goods, 15000, not the 20000 handed over.
    EXPECT_EQ(found.sum, 15000u);
    EXPECT_EQ(found.ticketReceived, 0);

    // Document 1 is the registration report, so the lookup answer has another layout here, with an
    // INN instead of a sum.
    const auto registration = printer->findFiscalDocOnNumber(1);
    ASSERT_EQ(registration.error, 0);
    EXPECT_EQ(registration.documentType, 1);
    // The lookup keeps the INN in its padded 12-character field, while the other call gives the
    // bare 10 digits, hence the cut.
    EXPECT_EQ(registration.inn.substr(0, 10), printer->getFsFiscalResults().inn);
    EXPECT_EQ(printer->findFiscalDocOnNumber(999999).error, 8);

    // The request selects the document and tells its type and total length; the reads that follow
    // take no number and deliver it portion by portion.
    const auto request = printer->fsDocTLVRequest(receipt.documentNumber);
    ASSERT_EQ(request.error, 0);
    EXPECT_EQ(request.documentType, 3);
    Bytes document;
    int portions = 0;
    // The device marks the end with an error, so any error ends the loop. An empty portion or a
    // hundredth one fails the test, so a device that never reports the end cannot hang it.
    for (;;) {
        const auto portion = printer->fsDocTLVRead();
        if (portion.error != 0)
            break;
        ASSERT_FALSE(portion.tlv.empty());
        document.insert(document.end(), portion.tlv.begin(), portion.tlv.end());
        ASSERT_LT(++portions, 100);
    }
    // More than one portion is required, otherwise joining them would not be tested at all.
    EXPECT_GT(portions, 1);
    // The loop cannot tell the normal end from an early failure; comparing with the announced
    // length does. It is fatal because the parser needs the whole document.
    ASSERT_EQ(document.size(), request.dataLength);

    // The blocks are well-formed fiscal-storage TLV: the document number and
    // the item's name are in them.
    const auto list = tlv::parse(document.data(), document.size(), 0, tlv::tagInfo);
    bool number = false;
    bool item = false;
    for (const auto& object : list) {
        if (object->tag() == 1040) {
            const Bytes value = object->value();
            ASSERT_EQ(value.size(), 4u);
            // The value is four bytes, low byte first. Three are combined, which is enough for
            // document numbers below 16777216.
            number =
                (value[0] | (value[1] << 8) | (value[2] << 16)) == static_cast<int>(receipt.documentNumber);
        }
        // The item is a structure with the name inside it, so it is turned into text and searched.
        if (object->tag() == 1059)
            item = tlv::appendText(*object, false).find("Хлеб") != std::string::npos;
    }
    EXPECT_TRUE(number);
    EXPECT_TRUE(item);

    // One parameter of the registration, and the OFD ticket of a confirmed document.
    const auto innTag = printer->fsGetRegTag(1, 1018);
    ASSERT_EQ(innTag.error, 0);
    // A returned block starts with its own tag, low byte first: FA 03 is 1018.
    EXPECT_EQ(Bytes(innTag.tlv.begin(), innTag.tlv.begin() + 2), hx("FA 03"));
    // Error 8 is the answer while the document has no ticket. The control command below supplies
    // one, and the same call then succeeds.
    EXPECT_EQ(printer->fsTicketRequest(receipt.documentNumber).error, 8);
    EXPECT_TRUE(emulator.controlOk(R"({"cmd": "fs_ticket", "number": )" +
                                   std::to_string(receipt.documentNumber) +
                                   R"(, "sign": "0102030405060708090A0B0C0D0E0F101112"})"));
    const auto ticket = printer->fsTicketRequest(receipt.documentNumber);
    ASSERT_EQ(ticket.error, 0);
    EXPECT_EQ(ticket.documentNumber, receipt.documentNumber);
    // The sign given above counts from 01 to 12 hex over 18 bytes, so its first and last bytes
    // show that none was lost or shifted.
    EXPECT_EQ(ticket.ofdFiscalSign[0], 1);
    EXPECT_EQ(ticket.ofdFiscalSign[17], 0x12);
    // The same lookup gave 0 before the ticket arrived.
    EXPECT_EQ(printer->findFiscalDocOnNumber(receipt.documentNumber).ticketReceived, 1);
}

TEST_P(FsOnEmulator, TlvStructuresGoIntoTheDocumentBeingBuilt) {
    EXPECT_EQ(printer->fsDocTLVWrite(hx("F0 03 01 00 41")).error, 2);  // no document begun
    const auto unset = fs::toBytes5(0xFFFFFFFFFF);
    ASSERT_EQ(
        printer->operateV2(1, fs::toBytes6(1000000), fs::toBytes5(100), unset, unset, 0, 1, 4, 1, "A").error,
        0);
    // The operation block needs a line to belong to, so it follows operateV2, and both blocks must
    // be written before the close ends the document. BE 04 01 00 31 is a tag, a length of 1 and
    // one character.
    ASSERT_EQ(printer->fsOperationTLVWrite(hx("BE 04 01 00 31")).error, 0);
    // The length 0C 00 is 12, the number of characters in the address that follows.
    const Bytes email = cat({hx("F0 03 0C 00"), text("a@example.ru")});
    ASSERT_EQ(printer->fsDocTLVWrite(email).error, 0);
    CloseFsCheckExCommand::Payments payments{};
    payments[0] = fs::toBytes5(100);
    const auto close = printer->closeFsCheckEx(payments, 0, {}, 1, "");
    ASSERT_EQ(close.error, 0);
    // The emulator returns the stored document as text with its TLV in hex, so the blocks are
    // searched for in what was kept, not in what was sent.
    const std::string state =
        emulator.control(R"({"cmd": "fs_document", "number": )" + std::to_string(close.documentNumber) + "}");
    EXPECT_NE(state.find(bytesToHex(email)), std::string::npos) << state;
    EXPECT_NE(state.find("BE04010031"), std::string::npos) << state;
}

TEST_P(FsOnEmulator, MarkingCodeCheckedThenAcceptedOrDeclined) {
    const Bytes code = text("0104601234567890215abcdefghijkl");
    const auto checked = printer->checkMarkingItem(1, 0, code, {});
    ASSERT_EQ(checked.error, 0);
    // These are the emulator's default results; the second half of the test changes them through a
    // control command.
    EXPECT_EQ(checked.localResult, 0x0F);
    EXPECT_EQ(checked.serverPartCount, 3);
    EXPECT_EQ(checked.serverError, 0);
    EXPECT_EQ(checked.serverStatus, 0x0F);
    EXPECT_FALSE(checked.serverTlv.empty());
    // The call takes no code: it decides on the one checked last, so it must follow its check
    // directly.
    const auto accepted = printer->acceptOrDeclineMarkingCode(1);
    ASSERT_EQ(accepted.error, 0);
    EXPECT_EQ(accepted.result, 0x0F);

    // A code the server answers with error 0x20: the status, but no TLV.
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "marking", "server_error": 32, "local_result": 3})"));
    const auto refused = printer->checkMarkingItem(1, 0, code, hx("0C 08 01 00 01"));
    ASSERT_EQ(refused.error, 0);
    EXPECT_EQ(refused.localResult, 3);
    // The 32 set in the control command is 0x20, the error that still allows a status.
    EXPECT_EQ(refused.serverError, 0x20);
    EXPECT_EQ(refused.serverStatus, 0x0F);
    EXPECT_TRUE(refused.serverTlv.empty());
    const auto declined = printer->acceptOrDeclineMarkingCode(0);
    ASSERT_EQ(declined.error, 0);
    EXPECT_EQ(declined.result, 0);
    EXPECT_EQ(printer->acceptOrDeclineMarkingCode(0).error, 2);  // nothing checked any more

    const auto state = printer->getMarkingCheckState();
    ASSERT_EQ(state.error, 0);
    EXPECT_EQ(state.checkStatus, 0);
    EXPECT_EQ(state.checkResultSavedCount, 1);  // the accepted code waits for its line
}

// The order is fixed: the code is checked and accepted, then a line is sold, then the code is
// bound to that line, and the close turns it into a notification.
TEST_P(FsOnEmulator, MarkedSaleMakesANotificationThatIsReadAndConfirmed) {
    const std::string code = "0104601234567890215abcdefghijkl";
    ASSERT_EQ(printer->checkMarkingItem(1, 0, text(code), {}).error, 0);
    ASSERT_EQ(printer->acceptOrDeclineMarkingCode(1).error, 0);
    const auto unset = fs::toBytes5(0xFFFFFFFFFF);
    ASSERT_EQ(
        printer->operateV2(1, fs::toBytes6(1000000), fs::toBytes5(100), unset, unset, 0, 1, 4, 33, "M").error,
        0);
    const auto bound = printer->assignMark(code, false);
    ASSERT_EQ(bound.error, 0);
    EXPECT_EQ(bound.markingType, 0x4D44);  // read little-endian from the device's big-endian bytes
    // The code was checked beforehand, so the device adds the result of that check and the answer
    // takes its extended form.
    EXPECT_TRUE(bound.extended);
    EXPECT_EQ(bound.localResult, 0x0F);
    CloseFsCheckExCommand::Payments payments{};
    payments[0] = fs::toBytes5(100);
    ASSERT_EQ(printer->closeFsCheckEx(payments, 0, {}, 1, "").error, 0);

    // A second, longer notification queued behind it: read in several blocks.
    Bytes big(250);
    // The cast keeps the product modulo 256. As 7 is odd, all 250 bytes differ, so a repeated,
    // lost or swapped block cannot go unnoticed.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "notification", "data": ")" + bytesToHex(big) + "\"}"));

    const auto exchange = printer->getMarkingItemsNotificationsExchangeState();
    ASSERT_EQ(exchange.error, 0);
    // One notification comes from the sale and one from the control command.
    EXPECT_EQ(exchange.messageCount, 2);

    // Each pass takes the oldest notification. Confirming removes it, so the count at the start
    // falls from 2 to 1.
    for (int n = 0; n < 2; ++n) {
        const auto begin = printer->beginMarkingCodeNotificationLoading();
        ASSERT_EQ(begin.error, 0);
        EXPECT_EQ(begin.notificationCount, 2 - n);
        Bytes data;
        int blocks = 0;
        while (data.size() < begin.notificationSize) {
            const auto block = printer->readNotificationBlock();
            ASSERT_EQ(block.error, 0);
            EXPECT_EQ(block.notificationNumber, begin.notificationNumber);
            // The block must begin where the collected data ends, which rules out gaps and
            // overlaps.
            EXPECT_EQ(block.dataOffset, data.size());
            ASSERT_EQ(block.data.size(), block.blockSize);
            data.insert(data.end(), block.data.begin(), block.data.end());
            ++blocks;
        }
        // The loop stops at or beyond the announced size, so equality is needed to catch a last
        // block that is too long.
        ASSERT_EQ(data.size(), begin.notificationSize);
        if (n == 0) {
            // The notification names the sold code.
            EXPECT_NE(std::string(data.begin(), data.end()).find(code), std::string::npos);
        } else {
            EXPECT_EQ(data, big);
            EXPECT_EQ(blocks, 3);
        }
        // The checksum covers the whole notification, not the single blocks, so it can be computed
        // only after the last one.
        const std::uint16_t sum = crc16(data.data(), data.size());
        // One flipped bit gives a wrong checksum and error 9. The notification must survive this,
        // because the next line confirms it with the right sum.
        EXPECT_EQ(printer->confirmNotificationRead(begin.notificationNumber, sum ^ 1).error, 9);
        EXPECT_EQ(printer->confirmNotificationRead(begin.notificationNumber, sum).error, 0);
        // The newest request is the accepted one. Only the low byte of the number is filled in,
        // which fits numbers below 256, and the checksum goes low byte first.
        EXPECT_EQ(
            lastRequest(0xFF73),
            cat({hx("FF 73"), kAdminPw, Bytes{static_cast<std::uint8_t>(begin.notificationNumber), 0, 0, 0},
                 Bytes{static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8)}}));
    }
    EXPECT_EQ(printer->getMarkingItemsNotificationsExchangeState().messageCount, 0);
    // With the queue empty there is nothing to load, and the device answers with error 8.
    EXPECT_EQ(printer->beginMarkingCodeNotificationLoading().error, 8);
}

TEST_P(FsOnEmulator, ExchangeBufferCarriesAMessageAndTheOfdReply) {
    const auto receipt = sellBread(*printer);
    ASSERT_EQ(receipt.close.error, 0);
    const auto waiting = printer->getInfoExchangeStatus();
    ASSERT_EQ(waiting.error, 0);
    ASSERT_GE(waiting.messageCount, 1);

    // This call opens the message for reading and gives its total size and the largest block that
    // may be asked for.
    const auto data = printer->getFsBufferData();
    ASSERT_EQ(data.error, 0);
    ASSERT_GT(data.dataSize, 0);
    // A block size of zero would keep the loop below from ever advancing, so it must be fatal
    // here.
    ASSERT_GT(data.blockSize, 0);
    Bytes message;
    while (message.size() < data.dataSize) {
        // The last block is cut to what remains: 300 bytes in blocks of 128 would be read as 128,
        // 128 and 44.
        const auto size =
            static_cast<std::uint8_t>(std::min<std::size_t>(data.blockSize, data.dataSize - message.size()));
        const auto block = printer->getFsBufferBlock(static_cast<std::uint16_t>(message.size()), size);
        ASSERT_EQ(block.error, 0);
        ASSERT_EQ(block.data.size(), size);
        message.insert(message.end(), block.data.begin(), block.data.end());
    }

    // One write can carry at most 255 bytes, because its size is a single byte, so 300 bytes need
    // several writes.
    Bytes reply(300, 0x5A);
    // The total size is announced first, and the answer sets the step for the writes. A step of
    // zero would make the loop endless.
    const auto start = printer->startWriteFsData(static_cast<std::uint16_t>(reply.size()));
    ASSERT_EQ(start.error, 0);
    ASSERT_GT(start.blockSize, 0);
    for (std::size_t offset = 0; offset < reply.size(); offset += start.blockSize) {
        const std::size_t size = std::min<std::size_t>(start.blockSize, reply.size() - offset);
        const Bytes block(reply.begin() + static_cast<std::ptrdiff_t>(offset),
                          reply.begin() + static_cast<std::ptrdiff_t>(offset + size));
        ASSERT_EQ(
            printer->writeFsData(static_cast<std::uint16_t>(offset), static_cast<std::uint8_t>(size), block)
                .error,
            0);
    }
    // Completing the reply settles one waiting message. The count of documents without a ticket
    // must fall with it, so both are compared with the earlier value.
    EXPECT_EQ(printer->getInfoExchangeStatus().messageCount, waiting.messageCount - 1);
    EXPECT_EQ(printer->getFdWithoutTicketCount().count, waiting.messageCount - 1);
}

TEST_P(FsOnEmulator, DocumentPairsAndRegistration) {
    // The reports here are made in two calls: a begin opens the document, and a generate fills it
    // in and returns its number and sign.
    ASSERT_EQ(printer->startKktReport(2).error, 0);
    const auto report = printer->generateNewKktReport("7702000000", "0000000001002292", 1, 0, 4);
    ASSERT_EQ(report.error, 0);
    EXPECT_NE(report.fiscalSign, 0u);
    const auto found = printer->findFiscalDocOnNumber(report.documentNumber);
    EXPECT_EQ(found.documentType, 11);
    // The reason is the last argument given above, and the INN comes back with two blanks because
    // its field is 12 wide.
    EXPECT_EQ(found.reasonCode, 4);
    EXPECT_EQ(found.inn, "7702000000  ");
    // The new report is the second registration, so number 2 can now be used both for its results
    // and for its tags.
    EXPECT_EQ(printer->getFsFiscalResults2(2).error, 0);
    EXPECT_EQ(printer->fsGetRegTag(2, 1037).error, 0);

    EXPECT_EQ(printer->generateFsCalculationReport().error, 2);  // not begun
    ASSERT_EQ(printer->fnBeginCalculationStateReport().error, 0);
    const auto settlements = printer->generateFsCalculationReport();
    ASSERT_EQ(settlements.error, 0);
    // Documents made earlier have no ticket yet, so at least one is unconfirmed. The stored report
    // must repeat the same count and date.
    EXPECT_GE(settlements.unconfirmedCount, 1u);
    const auto settlementsDoc = printer->findFiscalDocOnNumber(settlements.documentNumber);
    EXPECT_EQ(settlementsDoc.documentType, 21);
    EXPECT_EQ(settlementsDoc.unconfirmedCount, settlements.unconfirmedCount);
    EXPECT_EQ(settlementsDoc.firstUnconfirmedDate, settlements.firstUnconfirmedDate);

    ASSERT_EQ(printer->fnBeginCorrectionReceipt().error, 0);
    const auto correction = printer->generateFsCorrectionReceipt(fs::toBytes5(500), 1);
    ASSERT_EQ(correction.error, 0);
    EXPECT_EQ(correction.operatorNumber, 0);
    EXPECT_EQ(printer->findFiscalDocOnNumber(correction.documentNumber).sum, 500u);

    ASSERT_EQ(printer->fnBeginCloseFiscalMode().error, 0);
    const auto closed = printer->closeFsFiscalMode();
    ASSERT_EQ(closed.error, 0);
    // The number equals the 30 sent as the password, while the correction answer above gives 0.
    EXPECT_EQ(closed.operatorNumber, 30);
    EXPECT_EQ(printer->findFiscalDocOnNumber(closed.documentNumber).documentType, 6);
}

// Test names must be unique within a suite. The function calls every link other than V1 "V2", so a
// third link value would need its own name here.
INSTANTIATE_TEST_SUITE_P(Links, FsOnEmulator, ::testing::Values(Link::V1, Link::V2),
                         [](const auto& info) { return info.param == Link::V1 ? "V1" : "V2"; });

}  // namespace
}  // namespace tavrix::test
