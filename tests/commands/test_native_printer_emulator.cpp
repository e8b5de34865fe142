// NativeFiscalPrinter against the device emulator over TCP, with both link
// protocols: each family's commands reach the device as the exact bytes the
// journal shows, and the answers come back with their fields.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "support/emulator.h"
#include "test_classic_support.h"
#include "test_emulator_printer.h"

namespace tavrix::test {
namespace {

// These tests drive NativeFiscalPrinter through a real TCP link to the device emulator and compare
// the exact request bytes in the emulator's journal with hand-built frames. The fixture starts an
// emulator and a connected printer for each test, and every test runs once per link protocol. A
// test calls a printer method, checks the returned fields, then looks up the newest journal entry
// for that command code. Journal data is upper-case hex with no blanks, so expected bytes pass
// through hexOf before the comparison. Device state builds up within a test, so the order of calls
// inside it matters.
std::string hexOf(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class PrinterOnEmulator : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        // The link protocol comes from the test parameter, so the bodies stay the same for V1 and
        // V2. A failed ASSERT here makes gtest skip the test body, so no test runs on an
        // unconnected printer.
        printer = printerOnLink(emulator.uri(), GetParam());
        ASSERT_EQ(printer->connect().error, 0);
    }

    // The data of the last request of that code that reached the device.
    std::string lastRequest(int code) const {
        // The newest entry counts, so look a request up before sending the same code again. With
        // no such request the result is an empty string, which fails the comparison instead of
        // calling back() on an empty list.
        const auto requests = emulator.requests(code);
        return requests.empty() ? std::string{} : requests.back().data;
    }

    // The data of the last answer the device sent for that code.
    std::string lastAnswer(int code) const {
        // The journal is scanned to its end and each match overwrites the one before, which leaves
        // the latest answer, or an empty string if there was none.
        std::string data;
        for (const auto& entry : emulator.journal())
            if (entry.kind == "answer" && entry.code == code)
                data = entry.data;
        return data;
    }

    // Declared before the printer on purpose: members are destroyed in reverse order, so the
    // printer goes while its emulator still exists.
    Emulator emulator;
    std::unique_ptr<NativeFiscalPrinter> printer;
};

// Passwords travel as four bytes, low byte first: 30 becomes 1E 00 00 00. A test that never calls
// setPassword sends this one.
const Bytes kAdminPw = {0x1E, 0x00, 0x00, 0x00};
const Bytes kOperatorPw = {0x01, 0x00, 0x00, 0x00};

TEST_P(PrinterOnEmulator, ShortAndLongStatus) {
    const auto shortStatus = printer->readShortStatus();
    ASSERT_EQ(shortStatus.error, 0);
    EXPECT_EQ(shortStatus.code, 0x10);
    EXPECT_EQ(lastRequest(0x10), hexOf(cat({hx("10"), kAdminPw})));
    const Bytes answer = hx(lastAnswer(0x10));
    // Stops the test before the indexing below, which reads up to byte 12.
    ASSERT_GE(answer.size(), 16u);
    // Bytes 0 and 1 are the echoed command code and the error, so the fields start at index 2.
    EXPECT_EQ(shortStatus.operatorNumber, answer[2]);
    EXPECT_EQ(shortStatus.flags, answer[3] | (answer[4] << 8));
    EXPECT_EQ(shortStatus.mode, answer[5]);
    // The count is split over two separate bytes, low at 7 and high at 12: 05 and 01 there would
    // give 0x0105, or 261.
    EXPECT_EQ(shortStatus.operationCount, answer[7] | (answer[12] << 8));

    const auto longStatus = printer->readLongStatus();
    ASSERT_EQ(longStatus.error, 0);
    EXPECT_EQ(lastRequest(0x11), hexOf(cat({hx("11"), kAdminPw})));
    const Bytes full = hx(lastAnswer(0x11));
    ASSERT_GE(full.size(), 48u);
    // Nothing between the two status requests changes the device, so both must report the same
    // mode.
    EXPECT_EQ(longStatus.mode, shortStatus.mode);
    // The version is two characters on the wire and the driver puts the dot between them: 'A' and
    // '1' would read as "A.1".
    EXPECT_EQ(longStatus.ecrSoftVersion, std::string({char(full[3]), '.', char(full[4])}));
    EXPECT_EQ(longStatus.date, (DeviceDate{full[25], full[26], full[27]}));
    // Only the lowest byte of the number is compared; byte 42 is where the field begins, low byte
    // first.
    EXPECT_EQ(longStatus.inn & 0xFF, full[42]);
    EXPECT_NE(longStatus.serialNumber, 0u);
}

TEST_P(PrinterOnEmulator, SaleAndClose) {
    // Operator 1 from here on, so the expected frames carry kOperatorPw.
    printer->setPassword(1);
    ASSERT_EQ(printer->openSession().error, 0);
    ASSERT_EQ(printer->sale(1000, 12345, 1, 0, 0, 0, 0, "Milk").error, 0);
    // Quantity and price take five bytes each, low byte first: 1000 is 0x03E8 and 12345 is 0x3039.
    // Five single-byte arguments follow, then "Milk" (4D 69 6C 6B) with 36 zeros to fill a 40-byte
    // text field.
    EXPECT_EQ(lastRequest(0x80), hexOf(cat({hx("80"), kOperatorPw, hx("E8 03 00 00 00"), hx("39 30 00 00 00"),
                                            hx("01 00 00 00 00 4D 69 6C 6B"), zeros(36)})));
    const auto subtotal = printer->subTotal();
    ASSERT_EQ(subtotal.error, 0);
    // Quantity counts in thousandths, so 1000 is one piece and the subtotal equals the price.
    EXPECT_EQ(subtotal.subtotal, 12345u);
    const auto close = printer->closeCheck(20000, 0, 0, 0, 0, 0, 0, 0, 0, "");
    ASSERT_EQ(close.error, 0);
    // 20000 paid against 12345 leaves 7655.
    EXPECT_EQ(close.change, 20000u - 12345u);
    // The paid sum 20000 (0x4E20) is the first of four five-byte sums, hence 15 zero bytes for the
    // other three. A two-byte value, four single bytes and an empty 40-byte text follow.
    EXPECT_EQ(lastRequest(0x85), hexOf(cat({hx("85"), kOperatorPw, hx("20 4E 00 00 00"), zeros(15),
                                            hx("00 00"), hx("00 00 00 00"), zeros(40)})));
    // The sale reached the money register of the day.
    EXPECT_EQ(printer->cashRegisterRequest(121).error, 0);
    // This form of the request has a one-byte register number: 121 is 0x79.
    EXPECT_EQ(lastRequest(0x1A), hexOf(cat({hx("1A"), kOperatorPw, hx("79")})));
}

TEST_P(PrinterOnEmulator, CancelledReceiptAndCash) {
    printer->setPassword(1);
    ASSERT_EQ(printer->openSession().error, 0);
    ASSERT_EQ(printer->sale(2000, 500, 1, 0, 0, 0, 0, "Bread").error, 0);
    EXPECT_EQ(printer->cancelCheck().error, 0);
    // Cancelling sends nothing beyond the code and the password.
    EXPECT_EQ(lastRequest(0x88), hexOf(cat({hx("88"), kOperatorPw})));
    const auto cashIn = printer->cashIn(10000);
    ASSERT_EQ(cashIn.error, 0);
    // A five-byte sum again: 10000 is 0x2710.
    EXPECT_EQ(lastRequest(0x50), hexOf(cat({hx("50"), kOperatorPw, hx("10 27 00 00 00")})));
    EXPECT_NE(cashIn.documentNumber, 0);
}

TEST_P(PrinterOnEmulator, XReport) {
    const auto report = printer->printReportWithoutCleaning();
    ASSERT_EQ(report.error, 0);
    // The report names the operator whose password was sent, and no setPassword call precedes it,
    // so that is 30.
    EXPECT_EQ(report.operatorNumber, 30);
    EXPECT_EQ(lastRequest(0x40), hexOf(cat({hx("40"), kAdminPw})));
}

TEST_P(PrinterOnEmulator, TableCellWriteAndRead) {
    ASSERT_EQ(printer->writeTableInt(1, 1, 6, 42, 1).error, 0);
    // The cell address is table (one byte), row (two bytes, low first) and field (one byte): 01,
    // 01 00, 06. The last argument is the value's width, so 42 goes out as the single byte 2A.
    EXPECT_EQ(lastRequest(0x1E), hexOf(cat({hx("1E"), kAdminPw, hx("01 01 00 06 2A")})));
    const auto number = printer->readTable(1, 1, 6, true, 1);
    ASSERT_EQ(number.error, 0);
    EXPECT_EQ(number.value, 42u);
    // The request holds only the cell address. The number-or-text flag and the size are not sent;
    // they govern how the answer is read.
    EXPECT_EQ(lastRequest(0x1F), hexOf(cat({hx("1F"), kAdminPw, hx("01 01 00 06")})));

    ASSERT_EQ(printer->writeTableString(4, 2, 1, "Thank you", 48).error, 0);
    // Nine characters and 39 zeros make up the 48 bytes asked for.
    EXPECT_EQ(lastRequest(0x1E),
              hexOf(cat({hx("1E"), kAdminPw, hx("04 02 00 01"), text("Thank you"), zeros(39)})));
    const auto cell = printer->readTable(4, 2, 1, false, 48);
    ASSERT_EQ(cell.error, 0);
    // The zero padding written above must not come back as part of the text.
    EXPECT_EQ(cell.text, "Thank you");

    const auto structure = printer->tableFieldStructure(1, 6);
    ASSERT_EQ(structure.error, 0);
    // Type 0 and size 1 agree with the one-byte number written to this same field above.
    EXPECT_EQ(structure.type, 0);
    EXPECT_EQ(structure.size, 1);
    EXPECT_EQ(lastRequest(0x2E), hexOf(cat({hx("2E"), kAdminPw, hx("01 06")})));
}

TEST_P(PrinterOnEmulator, PrintedLines) {
    ASSERT_EQ(printer->printBasicLine(2, "Привет").error, 0);
    // The UTF-8 source text is sent in Windows-1251, one byte per letter: six bytes for the word,
    // then 34 zeros to reach 40.
    EXPECT_EQ(lastRequest(0x17), hexOf(cat({hx("17"), kAdminPw, hx("02 CF F0 E8 E2 E5 F2"), zeros(34)})));
    ASSERT_EQ(printer->printBoldLine(2, "BOLD").error, 0);
    // The bold line's text field is half as long: 4 characters and 16 zeros make 20.
    EXPECT_EQ(lastRequest(0x12), hexOf(cat({hx("12"), kAdminPw, hx("02"), text("BOLD"), zeros(16)})));
    ASSERT_EQ(printer->feedDocument(2, 3).error, 0);
    EXPECT_EQ(lastRequest(0x29), hexOf(cat({hx("29"), kAdminPw, hx("02 03")})));
}

TEST_P(PrinterOnEmulator, ModelAndErrors) {
    const auto model = printer->getDeviceModel();
    ASSERT_EQ(model.error, 0);
    // The two model requests carry no password, so the whole frame is the code, plus one parameter
    // byte for 0xF7.
    EXPECT_EQ(lastRequest(0xFC), "FC");
    EXPECT_FALSE(model.description.empty());
    const auto parameters = printer->getDeviceModelWide();
    ASSERT_EQ(parameters.error, 0);
    EXPECT_EQ(lastRequest(0xF7), "F701");
    EXPECT_NE(parameters.maxDrawLineWidth, 0);
    // A wrong password is the device's error, in the answer.
    printer->setPassword(12345);
    EXPECT_NE(printer->beep().error, 0);
    const auto text = printer->getErrorDescription(0x37);
    // This request has no password either, which is why it succeeds although the wrong one is
    // still set.
    EXPECT_EQ(lastRequest(0x6B), "6B37");
    EXPECT_EQ(text.error, 0);
}

// With a device that takes long commands the receipt and print-line texts fill
// the frame: 254 bytes less the link's head bytes and the command's own bytes.
TEST_P(PrinterOnEmulator, DeviceLimitsShapeTheRequests) {
    // The last argument is the line width. The printer's protocol gets a plain pointer to this
    // local object, so it must stay alive until the context is replaced.
    FakeDevice device(kBitLongCommands, 0, 48);
    printer->protocol().setDeviceContext(&device);
    // V1 puts two bytes before the command, V2 four, so the same text is cut two characters
    // shorter on V2.
    const std::size_t head = GetParam() == Link::V1 ? 2 : 4;
    printer->setPassword(1);
    ASSERT_EQ(printer->openSession().error, 0);
    ASSERT_EQ(printer->sale(1000, 100, 1, 0, 0, 0, 0, std::string(300, 'x')).error, 0);
    // The command's own 20 bytes are the code, the password and 15 bytes of numbers. Of the 300
    // characters, 232 remain on V1 (254 - 2 - 20) and 230 on V2.
    EXPECT_EQ(lastRequest(0x80),
              hexOf(cat({hx("80"), kOperatorPw, hx("E8 03 00 00 00 64 00 00 00 00 01 00 00 00 00"),
                         Bytes(254 - head - 20, 'x')})));
    ASSERT_EQ(printer->cancelCheck().error, 0);
    // Back to the administrator, because the frames below are compared with kAdminPw.
    printer->setPassword(30);
    ASSERT_EQ(printer->printBasicLine(2, std::string(300, 'y')).error, 0);
    // Only six bytes precede the text here (code, password, one flag byte), so 246 characters fit
    // on V1 and 244 on V2.
    EXPECT_EQ(lastRequest(0x17), hexOf(cat({hx("17"), kAdminPw, hx("02"), Bytes(254 - head - 6, 'y')})));
    // Without capability bit 37 the graphics commands carry no flags byte (the
    // emulated device itself wants it and refuses the shorter requests).
    EXPECT_EQ(printer->printGraphicsEx(1, 2, 1).error, 126);
    // The refused request is still in the journal. Both numbers are two bytes, low first, and the
    // third argument is left out.
    EXPECT_EQ(lastRequest(0xC3), hexOf(cat({hx("C3"), kAdminPw, hx("01 00 02 00")})));
    EXPECT_EQ(printer->printBarcodeLine(5, 1, Bytes(10, 0xF0)).error, 126);
    // The 10 data bytes are padded with 38 zeros to this device's width of 48.
    EXPECT_EQ(lastRequest(0xC5), hexOf(cat({hx("C5"), kAdminPw, hx("05 00"), Bytes(10, 0xF0), zeros(38)})));
    // With it they do, and a barcode line is padded to the device's line width.
    FakeDevice graphics(kBitGraphicsFlags, 0, 64);
    // The first context is still in scope at the switch, so the protocol never points at a
    // destroyed object.
    printer->protocol().setDeviceContext(&graphics);
    EXPECT_EQ(printer->printGraphicsEx(1, 2, 1).error, 0);
    EXPECT_EQ(lastRequest(0xC3), hexOf(cat({hx("C3"), kAdminPw, hx("01 00 02 00 01")})));
    EXPECT_EQ(printer->printBarcodeLine(5, 1, Bytes(10, 0xF0)).error, 0);
    // The flags byte 01 now stands before the data, and the padding follows the new width: 10 + 54
    // = 64.
    EXPECT_EQ(lastRequest(0xC5),
              hexOf(cat({hx("C5"), kAdminPw, hx("05 00 01"), Bytes(10, 0xF0), zeros(54)})));
    // Both contexts die with this body while the printer lives on in the fixture, so the pointer
    // must be dropped first.
    printer->protocol().setDeviceContext(nullptr);
}

// Every member once against the device: each answer is read as the device
// wrote it (no exception, no protocol error), whatever the device thinks of
// the command in its present state.
TEST_P(PrinterOnEmulator, EveryMemberIsUnderstood) {
    using Call = std::function<std::int32_t(NativeFiscalPrinter&)>;
    // One moment for all the date and time calls, so the clock calls agree with each other and the
    // date report starts and ends on the same day.
    const auto now = std::chrono::system_clock::now();
    std::array<std::uint8_t, 80> sums{};
    // The calls run in table order on one device, and each leaves its state to the next: the
    // session is opened before the receipt commands, and the resets come last. The name only
    // labels a failure.
    const std::pair<const char*, Call> calls[] = {
        {"readShortIBMPrinterStatus", [](auto& p) { return p.readShortIBMPrinterStatus().error; }},
        {"readFontParametrs", [](auto& p) { return p.readFontParametrs(1).error; }},
        {"getExchangeOptions", [](auto& p) { return p.getExchangeOptions(0).error; }},
        {"setExchangeOptions", [](auto& p) { return p.setExchangeOptions(0, 6, 500).error; }},
        {"readLastErrorDescription", [](auto& p) { return p.readLastErrorDescription().error; }},
        {"cashRegisterRequestEx", [](auto& p) { return p.cashRegisterRequestEx(4144).error; }},
        {"operationRegisterRequest", [](auto& p) { return p.operationRegisterRequest(72).error; }},
        {"getFmRecordsSumm", [](auto& p) { return p.getFmRecordsSumm(0).error; }},
        {"getLastFmRecordDate", [](auto& p) { return p.getLastFmRecordDate().error; }},
        {"getRangeDatesAndSessions", [](auto& p) { return p.getRangeDatesAndSessions().error; }},
        {"readFiscalizationParametrs", [](auto& p) { return p.readFiscalizationParametrs(1).error; }},
        {"dumpRequest", [](auto& p) { return p.dumpRequest(1).error; }},
        {"dumpNextData", [](auto& p) { return p.dumpNextData().error; }},
        {"interruptDataStream", [](auto& p) { return p.interruptDataStream().error; }},
        {"setPointPosition", [](auto& p) { return p.setPointPosition(2).error; }},
        {"timeProgramm", [&](auto& p) { return p.timeProgramm(now).error; }},
        {"dateProgramm", [&](auto& p) { return p.dateProgramm(now).error; }},
        {"dateConfirmation", [&](auto& p) { return p.dateConfirmation(now).error; }},
        {"tableStructure", [](auto& p) { return p.tableStructure(1).error; }},
        {"openCashDrawer", [](auto& p) { return p.openCashDrawer(0).error; }},
        {"test", [](auto& p) { return p.test(1).error; }},
        {"interruptTest", [](auto& p) { return p.interruptTest().error; }},
        {"continuePrint", [](auto& p) { return p.continuePrint().error; }},
        {"printBasicLineWithFont", [](auto& p) { return p.printBasicLineWithFont(2, 1, "font").error; }},
        {"printDocumentHeader", [](auto& p) { return p.printDocumentHeader("TITLE", 1).error; }},
        {"cutCheck", [](auto& p) { return p.cutCheck(0).error; }},
        {"printCliche", [](auto& p) { return p.printCliche().error; }},
        {"printTrailer", [](auto& p) { return p.printTrailer().error; }},
        {"beginDocument", [](auto& p) { return p.beginDocument().error; }},
        {"endDocument", [](auto& p) { return p.endDocument().error; }},
        {"finishDocument", [](auto& p) { return p.finishDocument(0).error; }},
        {"printBarcode",
         [](auto& p) {
             return p.printBarcode({1, 2, 3, 4, 5}).error;
         }},
        {"loadGraphics512",
         [](auto& p) {
             return p.loadGraphics512(2, 1, 1, 0, {0xAA, 0x55}).error;
         }},
        {"printGraphics512", [](auto& p) { return p.printGraphics512(1, 1, 1, 1, 0).error; }},
        {"loadGraphicsEx", [](auto& p) { return p.loadGraphicsEx(1, Bytes(40, 0x0F)).error; }},
        {"printGraphicsEx", [](auto& p) { return p.printGraphicsEx(1, 1, 0).error; }},
        {"printBarcodeLine", [](auto& p) { return p.printBarcodeLine(20, 0, Bytes(40, 0xF0)).error; }},
        {"uploadData", [](auto& p) { return p.uploadData(0, 0, text("4600000000001")).error; }},
        {"print2DBarcode", [](auto& p) { return p.print2DBarcode(3, 13, 0, 0, 0, 0, 0, 0, 1).error; }},
        {"openSession", [](auto& p) { return p.openSession().error; }},
        {"openCheck", [](auto& p) { return p.openCheck(0).error; }},
        {"buy", [](auto& p) { return p.buy(1000, 100, 1, 0, 0, 0, 0, "b").error; }},
        {"returnSale", [](auto& p) { return p.returnSale(1000, 100, 1, 0, 0, 0, 0, "r").error; }},
        {"returnBuy", [](auto& p) { return p.returnBuy(1000, 100, 1, 0, 0, 0, 0, "r").error; }},
        {"storno", [](auto& p) { return p.storno(1000, 100, 1, 0, 0, 0, 0, "s").error; }},
        {"discount", [](auto& p) { return p.discount(1, 0, 0, 0, 0, "d").error; }},
        {"extraCharge", [](auto& p) { return p.extraCharge(1, 0, 0, 0, 0, "c").error; }},
        {"discountStorno",
         [](auto& p) {
             return p.discountStorno({1, 0, 0, 0, 0}, 0, 0, 0, 0, "d").error;
         }},
        {"extraChargeStorno",
         [](auto& p) {
             return p.extraChargeStorno({1, 0, 0, 0, 0}, 0, 0, 0, 0, "c").error;
         }},
        {"closeCheckExtended", [&](auto& p) { return p.closeCheckExtended(sums, 0, 0, 0, 0, 0, "").error; }},
        {"repeatDocument", [](auto& p) { return p.repeatDocument().error; }},
        {"cashOut", [](auto& p) { return p.cashOut(1).error; }},
        {"printOperationReg", [](auto& p) { return p.printOperationReg().error; }},
        {"printDepartmentReport", [](auto& p) { return p.printDepartmentReport().error; }},
        {"printTaxReport", [](auto& p) { return p.printTaxReport().error; }},
        {"printCashierReport", [](auto& p) { return p.printCashierReport().error; }},
        {"printZReportInBuffer", [](auto& p) { return p.printZReportInBuffer().error; }},
        {"printZReportFromBuffer", [](auto& p) { return p.printZReportFromBuffer().error; }},
        {"printReportWithCleaning", [](auto& p) { return p.printReportWithCleaning().error; }},
        {"fiscalReportOnSessionRange", [](auto& p) { return p.fiscalReportOnSessionRange(0, 1, 1).error; }},
        {"fiscalReportOnDateRange", [&](auto& p) { return p.fiscalReportOnDateRange(0, now, now).error; }},
        {"interruptFullReport", [](auto& p) { return p.interruptFullReport().error; }},
        {"fiscalization", [](auto& p) { return p.fiscalization(0, 1, 1).error; }},
        {"setSerialNumber", [](auto& p) { return p.setSerialNumber("12345678").error; }},
        {"setNewSCPassword", [](auto& p) { return p.setNewSCPassword(0).error; }},
        {"initTable", [](auto& p) { return p.initTable().error; }},
        {"resetSummary", [](auto& p) { return p.resetSummary().error; }},
        {"initFM", [](auto& p) { return p.initFM().error; }},
        {"resetSettings", [](auto& p) { return p.resetSettings().error; }},
    };
    for (const auto& [name, call] : calls) {
        // A call that throws leaves this at -1, so the check for a non-negative code fails too.
        std::int32_t error = -1;
        // EXPECT rather than ASSERT, so one failing member does not keep the rest of the table
        // from running.
        EXPECT_NO_THROW(error = call(*printer)) << name;
        EXPECT_GE(error, 0) << name;
        // 55 is 0x37, the code whose description ModelAndErrors asks for. Any other non-negative
        // code passes, since a refusal in the present state is still an answer that was
        // understood.
        EXPECT_NE(error, 55) << name << ": the device does not know the command";
    }
    // Every call reached the device.
    EXPECT_GE(emulator.requests().size(), std::size(calls));
}

// Runs each test above once per protocol, with the link as the name's suffix, as in
// Links/PrinterOnEmulator.XReport/V1.
INSTANTIATE_TEST_SUITE_P(Links, PrinterOnEmulator, ::testing::Values(Link::V1, Link::V2),
                         [](const auto& info) { return info.param == Link::V1 ? "V1" : "V2"; });

}  // namespace
}  // namespace tavrix::test
