// NativeFiscalPrinter over a scripted link: the stored password, text
// conversion, the request of every member, the link state and the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <thread>

#include "commands/native_fiscal_printer.h"
#include "foundations/log.h"
#include "link/io_layer.h"
#include "link/printer_protocol.h"
#include "link/protocol_v1.h"
#include "link/serial_io.h"
#include "support/local_time.h"
#include "support/scripted_exchange.h"
#include "test_classic_support.h"
#include "wire/exceptions.h"

namespace tavrix::test {
namespace {

// A transport that opens (or refuses to) and carries nothing.
class NullIo : public tvx_tools::IoLayer {
public:
    // The flag decides the outcome of every later open, which lets a test choose between a working
    // and a dead link.
    explicit NullIo(bool opens) : IoLayer(tvx_tools::getLogger("NullIo"), false, false), opens_(opens) {}
    // Reports the whole buffer as written, so a caller sees no partial write.
    int64_t writeSome(const void*, std::size_t n) override { return static_cast<int64_t>(n); }
    int64_t readSome(void*, std::size_t) override { return 0; }
    using IoLayer::readSome;
    using IoLayer::writeSome;

protected:
    bool openImpl() override { return opens_; }
    void closeImpl() override {}

private:
    bool opens_;
};

// A link protocol that records each request and answers from a script; an
// empty script answers with the echoed code, error 0 and `filler` zero bytes.
class ScriptedProtocol : public test::ScriptedExchangeProtocol {
public:
    // Passing false gives a protocol whose connection attempt fails, because its transport refuses
    // to open.
    explicit ScriptedProtocol(bool opens = true)
        : ScriptedExchangeProtocol(std::make_unique<NullIo>(opens), tvx_tools::getLogger("ScriptedProtocol"),
                                   384) {}

    // Stands in for the whole exchange: the request is serialised into the caller's stream and
    // recorded, and then the same stream is refilled with the answer. No bytes pass through the
    // transport.
    int exchange(const WireRequest& command, ExecutionContext& context) override {
        // A request that fails validation returns before it is recorded, so the tests can tell a
        // refused command by an unchanged request count.
        if (!command.validate(&protocolContext()))
            return kExchangeRefused;
        ByteStream& stream = *context.stream;
        command.serialize(stream, &protocolContext());
        // Only the first dataSize() bytes are copied. The copy has to be made now, because the
        // stream is reused for the answer below.
        requests.emplace_back(stream.buffer().begin(),
                              stream.buffer().begin() + static_cast<std::ptrdiff_t>(stream.dataSize()));
        Bytes answer;
        // Scripted answers are used up in order, one for each exchange, and are sent exactly as
        // given, even if short or with another code.
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        } else {
            // A two-byte code is echoed with its FF prefix; the cast below keeps the low byte, so
            // 0xFF01 becomes FF 01, while 0x13 stays a single byte.
            if (command.code() > 0xFF)
                answer.push_back(0xFF);
            answer.push_back(static_cast<std::uint8_t>(command.code()));
            answer.push_back(0);
            // For beep() the made-up answer is 13 00 followed by the filler zeros.
            answer.resize(answer.size() + filler, 0);
        }
        // The request is discarded, the answer written, and the position set back to the start;
        // without the last step the reader would begin behind the answer.
        stream.reset();
        stream.writeBytes(answer);
        stream.setPosition(0);
        return kExchangeOk;
    }

    // Serialised requests, oldest first, including the code and any password.
    std::vector<Bytes> requests;
    std::deque<Bytes> answers;
    // Zero bytes behind the error byte, enough for the members in the request table to decode
    // their answers without a script.
    std::size_t filler = 128;

protected:
    // The connection counts as made as soon as the transport opens; no greeting is exchanged and
    // nothing is recorded.
    bool connectImpl() override { return transport->open(); }
};

// Keeps a view of the protocol after the printer has taken ownership of it, so a test can script
// answers and inspect requests. With this opening transport the printer is connected as soon as it
// is built, which LinkState checks.
struct Fixture {
    Fixture() {
        auto owned = std::make_unique<ScriptedProtocol>();
        // The pointer must be taken before the move below, which leaves owned empty.
        link = owned.get();
        printer = std::make_unique<NativeFiscalPrinter>(std::move(owned), true);
    }
    // Gives an empty value when nothing has been sent. It also returns an older request if the
    // latest call sent none, so tests that depend on the difference compare the request count.
    Bytes last() const { return link->requests.empty() ? Bytes{} : link->requests.back(); }

    // Not owned: valid only as long as the printer lives.
    ScriptedProtocol* link = nullptr;
    std::unique_ptr<NativeFiscalPrinter> printer;
};

// The initial password 30 as it appears in a request, four bytes with the low byte first.
const Bytes kDefaultPw = {0x1E, 0x00, 0x00, 0x00};

// The password is taken from the printer at each call, so setPassword() affects the next command
// without a reconnect. Commands whose format has no password are sent without one.
TEST(NativeFiscalPrinter, StoredPasswordGoesWithEveryPasswordCommand) {
    Fixture f;
    EXPECT_EQ(f.printer->password(), 30u);
    EXPECT_EQ(f.printer->beep().error, 0);
    EXPECT_EQ(f.last(), cat({hx("13"), kDefaultPw}));
    f.printer->setPassword(0x11223344);
    EXPECT_EQ(f.printer->password(), 0x11223344u);
    f.printer->beep();
    // 0x11223344 is sent low byte first.
    EXPECT_EQ(f.last(), hx("13 44 33 22 11"));
    // Only the code and the error number are sent; the next call uses the same code with no
    // argument at all.
    f.printer->getErrorDescription(0x37);
    EXPECT_EQ(f.last(), hx("6B 37"));
    f.printer->readLastErrorDescription();
    EXPECT_EQ(f.last(), hx("6B"));
}

TEST(NativeFiscalPrinter, TextsAreConvertedToWindows1251) {
    Fixture f;
    f.printer->sale(1000, 1, 1, 0, 0, 0, 0, "Привет");
    // The input is UTF-8, two bytes for each of these letters, but goes out as six single bytes.
    // The name field is 40 bytes wide, so 34 zeros follow.
    EXPECT_EQ(f.last(), cat({hx("80"), kDefaultPw, hx("E8 03 00 00 00 01 00 00 00 00 01 00 00 00 00"),
                             hx("CF F0 E8 E2 E5 F2"), zeros(34)}));
    // A character outside the code page becomes "?"; the rest of the name is kept.
    f.printer->sale(1000, 1, 1, 0, 0, 0, 0, "Привет \xE4\xB8\xAD");
    // The three UTF-8 bytes of the last character turn into one 3F. With the blank that makes
    // eight bytes of text and 32 zeros.
    EXPECT_EQ(f.last(), cat({hx("80"), kDefaultPw, hx("E8 03 00 00 00 01 00 00 00 00 01 00 00 00 00"),
                             hx("CF F0 E8 E2 E5 F2 20 3F"), zeros(32)}));
    // This member takes bytes already in the code page and must not convert them again; the next
    // call passes the same letter as UTF-8 and has to yield the same request.
    f.printer->printBasicLineWithFontCp1251(2, 1, "\xC0");
    const Bytes expected = cat({hx("2F"), kDefaultPw, hx("02 01 C0"), zeros(39)});
    EXPECT_EQ(f.last(), expected);
    f.printer->printBasicLineWithFont(2, 1, "\xD0\x90");  // U+0410
    EXPECT_EQ(f.last(), expected);
    f.printer->writeTableString(1, 1, 1, "\xC0\xC1", 3);  // already Windows-1251
    // The text is filled with a zero to the width of 3 given as the last argument. The second
    // argument takes two bytes on the wire, 01 00.
    EXPECT_EQ(f.last(), cat({hx("1E"), kDefaultPw, hx("01 01 00 01 C0 C1 00")}));
}

// Pairs a call on the printer with the complete request it must produce.
struct MemberCase {
    const char* name;
    std::function<void(NativeFiscalPrinter&)> call;
    Bytes expected;
};

// Calls members one after another and compares each request in full, which catches a wrong code, a
// swapped argument or a wrong field width. Arguments are mostly small and distinct for that
// reason.
TEST(NativeFiscalPrinter, EveryMemberSendsItsCommand) {
    const Bytes pw = kDefaultPw;
    // Puts the password between the code and the remaining bytes. Commands sent without a password
    // are spelled out with hx() in the table instead.
    auto with = [&](std::uint8_t code, const Bytes& rest = {}) { return cat({Bytes{code}, pw, rest}); };
    std::array<std::uint8_t, 80> sums{};
    // Marking the first and last of the 80 bytes shows up a shifted or shortened block.
    sums[0] = 0x10;
    sums[79] = 0x99;
    Bytes sumBytes(sums.begin(), sums.end());
    // Some rows guard a boundary: cashRegisterRequestEx sends 255 as one byte but 256 as two, 00
    // 01. In readTable only the first three arguments reach the wire; the type flag and the size
    // serve to read the answer. In fiscalization the second number takes five bytes and the third
    // six, so 1000000000 becomes 00 CA 9A 3B 00 00.
    const MemberCase cases[] = {
        {"readShortStatus", [](auto& p) { p.readShortStatus(); }, with(0x10)},
        {"readLongStatus", [](auto& p) { p.readLongStatus(); }, with(0x11)},
        {"readShortIBMPrinterStatus", [](auto& p) { p.readShortIBMPrinterStatus(); }, with(0xD1)},
        {"getDeviceModel", [](auto& p) { p.getDeviceModel(); }, hx("FC")},
        {"getDeviceModelWide", [](auto& p) { p.getDeviceModelWide(); }, hx("F7 01")},
        {"readFontParametrs", [](auto& p) { p.readFontParametrs(2); }, with(0x26, hx("02"))},
        {"getExchangeOptions", [](auto& p) { p.getExchangeOptions(1); }, with(0x15, hx("01"))},
        {"setExchangeOptions", [](auto& p) { p.setExchangeOptions(0, 6, 500); }, with(0x14, hx("00 06 98"))},
        {"cashRegisterRequest", [](auto& p) { p.cashRegisterRequest(5); }, with(0x1A, hx("05"))},
        {"cashRegisterRequestEx 255", [](auto& p) { p.cashRegisterRequestEx(255); }, with(0x1A, hx("FF"))},
        {"cashRegisterRequestEx 256", [](auto& p) { p.cashRegisterRequestEx(256); }, with(0x1A, hx("00 01"))},
        {"operationRegisterRequest", [](auto& p) { p.operationRegisterRequest(7); }, with(0x1B, hx("07"))},
        {"readFiscalizationParametrs", [](auto& p) { p.readFiscalizationParametrs(1); },
         with(0x69, hx("01"))},
        {"getFmRecordsSumm", [](auto& p) { p.getFmRecordsSumm(1); }, with(0x62, hx("01"))},
        {"getLastFmRecordDate", [](auto& p) { p.getLastFmRecordDate(); }, with(0x63)},
        {"getRangeDatesAndSessions", [](auto& p) { p.getRangeDatesAndSessions(); }, with(0x64)},
        {"dumpRequest", [](auto& p) { p.dumpRequest(4); }, with(0x01, hx("04"))},
        {"dumpNextData", [](auto& p) { p.dumpNextData(); }, with(0x02)},
        {"interruptDataStream", [](auto& p) { p.interruptDataStream(); }, with(0x03)},
        {"beep", [](auto& p) { p.beep(); }, with(0x13)},
        {"resetSettings", [](auto& p) { p.resetSettings(); }, hx("16")},
        {"test", [](auto& p) { p.test(3); }, with(0x19, hx("03"))},
        {"interruptTest", [](auto& p) { p.interruptTest(); }, with(0x2B)},
        {"setPointPosition", [](auto& p) { p.setPointPosition(1); }, with(0x20, hx("01"))},
        {"initTable", [](auto& p) { p.initTable(); }, with(0x24)},
        {"resetSummary", [](auto& p) { p.resetSummary(); }, with(0x27)},
        {"openCashDrawer", [](auto& p) { p.openCashDrawer(0); }, with(0x28, hx("00"))},
        {"setSerialNumber", [](auto& p) { p.setSerialNumber("123"); },
         with(0x60, hx("31 32 33 00 00 00 00 00"))},
        {"initFM", [](auto& p) { p.initFM(); }, hx("61")},
        {"setNewSCPassword", [](auto& p) { p.setNewSCPassword(0x0A0B0C0D); }, with(0xF3, hx("0D 0C 0B 0A"))},
        {"continuePrint", [](auto& p) { p.continuePrint(); }, with(0xB0)},
        {"writeTableInt", [](auto& p) { p.writeTableInt(1, 2, 3, 1000000000, 4); },
         with(0x1E, hx("01 02 00 03 00 CA 9A 3B"))},
        {"readTable", [](auto& p) { p.readTable(1, 2, 3, true, 4); }, with(0x1F, hx("01 02 00 03"))},
        {"tableStructure", [](auto& p) { p.tableStructure(17); }, with(0x2D, hx("11"))},
        {"tableFieldStructure", [](auto& p) { p.tableFieldStructure(17, 2); }, with(0x2E, hx("11 02"))},
        {"printBoldLine", [](auto& p) { p.printBoldLine(2, "B"); },
         with(0x12, cat({hx("02 42"), zeros(19)}))},
        {"printBasicLine", [](auto& p) { p.printBasicLine(2, "L"); },
         with(0x17, cat({hx("02 4C"), zeros(39)}))},
        {"printDocumentHeader", [](auto& p) { p.printDocumentHeader("X", 7); },
         with(0x18, cat({hx("58"), zeros(29), hx("07 00")}))},
        {"cutCheck", [](auto& p) { p.cutCheck(1); }, with(0x25, hx("01"))},
        {"feedDocument", [](auto& p) { p.feedDocument(2, 4); }, with(0x29, hx("02 04"))},
        {"printCliche", [](auto& p) { p.printCliche(); }, with(0x52)},
        {"finishDocument", [](auto& p) { p.finishDocument(1); }, with(0x53, hx("01"))},
        {"printTrailer", [](auto& p) { p.printTrailer(); }, with(0x54)},
        {"repeatDocument", [](auto& p) { p.repeatDocument(); }, with(0x8C)},
        {"beginDocument", [](auto& p) { p.beginDocument(); }, with(0xE2)},
        {"endDocument", [](auto& p) { p.endDocument(); }, with(0xE3)},
        {"printBarcode",
         [](auto& p) {
             p.printBarcode({1, 2, 3, 4, 5});
         },
         with(0xC2, hx("01 02 03 04 05"))},
        {"printBarcodeLine", [](auto& p) { p.printBarcodeLine(3, 1, {0xAA}); },
         with(0xC5, hx("03 00 01 AA"))},
        {"print2DBarcode", [](auto& p) { p.print2DBarcode(0x43, 300, 0, 1, 2, 3, 4, 5, 1); },
         with(0xDE, hx("43 2C 01 00 01 02 03 04 05 01"))},
        {"loadGraphics512", [](auto& p) { p.loadGraphics512(2, 1, 1, 0, {0xAA, 0xBB}); },
         with(0x4E, hx("02 01 00 01 00 00 AA BB"))},
        {"printGraphics512", [](auto& p) { p.printGraphics512(1, 2, 1, 1, 0); },
         with(0x4D, hx("01 00 02 00 01 01 00"))},
        {"loadGraphicsEx", [](auto& p) { p.loadGraphicsEx(9, {0x0F}); }, with(0xC4, hx("09 00 0F"))},
        {"printGraphicsEx", [](auto& p) { p.printGraphicsEx(1, 9, 1); }, with(0xC3, hx("01 00 09 00 01"))},
        {"uploadData", [](auto& p) { p.uploadData(0, 1, {0x31}); }, with(0xDD, hx("00 01 31"))},
        {"printZReportInBuffer", [](auto& p) { p.printZReportInBuffer(); }, with(0xC6)},
        {"printZReportFromBuffer", [](auto& p) { p.printZReportFromBuffer(); }, with(0xC7)},
        {"printOperationReg", [](auto& p) { p.printOperationReg(); }, with(0x2C)},
        {"buy", [](auto& p) { p.buy(1, 2, 3, 1, 2, 3, 4, "A"); },
         with(0x81, cat({hx("01 00 00 00 00 02 00 00 00 00 03 01 02 03 04 41"), zeros(39)}))},
        {"returnSale", [](auto& p) { p.returnSale(1, 2, 3, 1, 2, 3, 4, "A"); },
         with(0x82, cat({hx("01 00 00 00 00 02 00 00 00 00 03 01 02 03 04 41"), zeros(39)}))},
        {"returnBuy", [](auto& p) { p.returnBuy(1, 2, 3, 1, 2, 3, 4, "A"); },
         with(0x83, cat({hx("01 00 00 00 00 02 00 00 00 00 03 01 02 03 04 41"), zeros(39)}))},
        {"storno", [](auto& p) { p.storno(1, 2, 3, 1, 2, 3, 4, "A"); },
         with(0x84, cat({hx("01 00 00 00 00 02 00 00 00 00 03 01 02 03 04 41"), zeros(39)}))},
        {"closeCheck", [](auto& p) { p.closeCheck(1, 2, 3, 4, 5, 1, 2, 3, 4, "C"); },
         with(0x85,
              cat({hx("01 00 00 00 00 02 00 00 00 00 03 00 00 00 00 04 00 00 00 00 05 00 01 02 03 04 43"),
                   zeros(39)}))},
        {"discount", [](auto& p) { p.discount(0x0102030405, 1, 0, 0, 0, "D"); },
         with(0x86, cat({hx("05 04 03 02 01 01 00 00 00 44"), zeros(39)}))},
        {"extraCharge", [](auto& p) { p.extraCharge(9, 0, 0, 0, 0, ""); },
         with(0x87, cat({hx("09 00 00 00 00 00 00 00 00"), zeros(40)}))},
        {"cancelCheck", [](auto& p) { p.cancelCheck(); }, with(0x88)},
        {"subTotal", [](auto& p) { p.subTotal(); }, with(0x89)},
        {"discountStorno", [](auto& p) { p.discountStorno({1, 2, 3, 4, 5}, 0, 0, 0, 0, ""); },
         with(0x8A, cat({hx("01 02 03 04 05 00 00 00 00"), zeros(40)}))},
        {"extraChargeStorno", [](auto& p) { p.extraChargeStorno({1, 2, 3, 4, 5}, 0, 0, 0, 0, ""); },
         with(0x8B, cat({hx("01 02 03 04 05 00 00 00 00"), zeros(40)}))},
        {"openCheck", [](auto& p) { p.openCheck(1); }, with(0x8D, hx("01"))},
        {"closeCheckExtended", [&](auto& p) { p.closeCheckExtended(sums, 3, 1, 2, 3, 4, ""); },
         with(0x8E, cat({sumBytes, hx("03 00 01 02 03 04"), zeros(40)}))},
        {"cashIn", [](auto& p) { p.cashIn(10000); }, with(0x50, hx("10 27 00 00 00"))},
        {"cashOut", [](auto& p) { p.cashOut(1); }, with(0x51, hx("01 00 00 00 00"))},
        {"printReportWithoutCleaning", [](auto& p) { p.printReportWithoutCleaning(); }, with(0x40)},
        {"printReportWithCleaning", [](auto& p) { p.printReportWithCleaning(); }, with(0x41)},
        {"printDepartmentReport", [](auto& p) { p.printDepartmentReport(); }, with(0x42)},
        {"printTaxReport", [](auto& p) { p.printTaxReport(); }, with(0x43)},
        {"printCashierReport", [](auto& p) { p.printCashierReport(); }, with(0x44)},
        {"openSession", [](auto& p) { p.openSession(); }, with(0xE0)},
        {"fiscalization", [](auto& p) { p.fiscalization(0x11223344, 1234567890, 1000000000); },
         with(0x65, hx("44 33 22 11 D2 02 96 49 00 00 CA 9A 3B 00 00"))},
        {"fiscalReportOnSessionRange", [](auto& p) { p.fiscalReportOnSessionRange(1, 1, 300); },
         with(0x67, hx("01 01 00 2C 01"))},
        {"interruptFullReport", [](auto& p) { p.interruptFullReport(); }, with(0x68)},
    };
    // One printer serves all the rows, so the stored password must still be the initial one at
    // each call.
    Fixture f;
    for (const auto& c : cases) {
        const std::size_t before = f.link->requests.size();
        c.call(*f.printer);
        // Exactly one request is required. Without this check a member that sent nothing would be
        // compared with the request of the row before it, and the loop stops here because later
        // rows would be just as unclear.
        ASSERT_EQ(f.link->requests.size(), before + 1) << c.name;
        EXPECT_EQ(f.last(), c.expected) << c.name;
    }
}

// Builds the time point from local calendar fields, so the bytes expected below hold in whatever
// time zone the test runs.
std::chrono::system_clock::time_point localTimePoint(int year, int month, int day, int hour, int minute,
                                                     int second) {
    return std::chrono::system_clock::from_time_t(
        static_cast<std::time_t>(localTime(year, month, day, hour, minute, second)));
}

// The time goes out as hour, minute, second and the date as day, month and two-digit year, one
// byte each.
TEST(NativeFiscalPrinter, ClockMembersSendLocalDateAndTime) {
    Fixture f;
    // A leap day: 29 February 2024 has to appear as 1D 02 18.
    const auto when = localTimePoint(2024, 2, 29, 13, 5, 9);
    f.printer->timeProgramm(when);
    EXPECT_EQ(f.last(), cat({hx("21"), kDefaultPw, hx("0D 05 09")}));
    f.printer->dateProgramm(when);
    EXPECT_EQ(f.last(), cat({hx("22"), kDefaultPw, hx("1D 02 18")}));
    f.printer->dateConfirmation(when);
    EXPECT_EQ(f.last(), cat({hx("23"), kDefaultPw, hx("1D 02 18")}));
    // The leading 01 is the first argument, followed by both dates, 01 01 18 and 1F 01 18. The
    // hour of the end point is not sent.
    f.printer->fiscalReportOnDateRange(1, localTimePoint(2024, 1, 1, 0, 0, 0),
                                       localTimePoint(2024, 1, 31, 23, 0, 0));
    EXPECT_EQ(f.last(), cat({hx("66"), kDefaultPw, hx("01 01 01 18 1F 01 18")}));
}

TEST(NativeFiscalPrinter, AnswersComeBackWithTheirFields) {
    Fixture f;
    // An answer has to be queued before the call that will consume it.
    f.link->answers.push_back(hx("50 00 01 07 00"));
    const auto cashIn = f.printer->cashIn(100);
    EXPECT_EQ(cashIn.error, 0);
    // The document number follows one other byte, so 01 07 00 yields 7.
    EXPECT_EQ(cashIn.documentNumber, 7);
    f.link->answers.push_back(hx("1F 00 41 42 00 00"));
    // With the flag false the cell is read as text, and the zero bytes behind it are dropped; with
    // true, as in the next call, the bytes form a number, low byte first.
    const auto cell = f.printer->readTable(1, 1, 1, false, 4);
    EXPECT_TRUE(cell.isString);
    EXPECT_EQ(cell.text, "AB");
    f.link->answers.push_back(hx("1F 00 34 12"));
    EXPECT_EQ(f.printer->readTable(1, 1, 1, true, 2).value, 0x1234u);
    // Device errors are not thrown.
    f.link->answers.push_back(hx("10 37"));
    // 0x37 is 55. The member returns it in the error field and leaves it to the caller whether to
    // throw.
    const auto status = f.printer->readShortStatus();
    EXPECT_EQ(status.error, 55);
    // checkedAnswer() is the step that turns a nonzero error into an exception.
    EXPECT_THROW(NativeFiscalPrinter::checkedAnswer(status), BadCommandResultException);
    // The call is repeated because EXPECT_THROW checks only the type, while here the exception
    // must also carry the device's error number.
    try {
        NativeFiscalPrinter::checkedAnswer(status);
    } catch (const BadCommandResultException& e) {
        EXPECT_EQ(e.code(), 55);
    }
    f.link->answers.push_back(cat({hx("10 00"), zeros(14)}));
    const auto good = f.printer->readShortStatus();
    // An answer without an error passes through checkedAnswer() and can be used directly.
    EXPECT_EQ(NativeFiscalPrinter::checkedAnswer(good).error, 0);
    // Another echoed code is a protocol error, a refused upload never goes out.
    f.link->answers.push_back(hx("14 00"));
    EXPECT_EQ(f.printer->beep().error, -11);
    const std::size_t before = f.link->requests.size();
    // The refusal is reported as error 51 in the answer, not as an exception, and the count below
    // proves that nothing was sent.
    EXPECT_EQ(f.printer->uploadData(0, 200, {1}).error, 51);
    EXPECT_EQ(f.link->requests.size(), before);
}

// An answer that breaks off in the middle of its body does throw out of the member, unlike a
// device error or a wrong code, and must not leave the link locked.
TEST(NativeFiscalPrinter, ShortAnswersLeaveTheMember) {
    Fixture f;
    // The error byte is 0, so the body is read, but only two bytes of it are there.
    f.link->answers.push_back(hx("11 00 1E 41"));
    EXPECT_THROW(f.printer->readLongStatus(), OutOfRangeException);
    // Four characters are fewer than the text field needs, so the read ends inside a text and not
    // inside a number.
    f.link->answers.push_back(cat({hx("2D 00"), text("Name")}));
    try {
        f.printer->tableStructure(1);
        // Reached only when the member returns normally, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const OutOfRangeException&) {
        ADD_FAILURE() << "a text field cut short is the ordering error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), -11);
    }
    // The lock is free again afterwards.
    std::thread other([&] { f.printer->beep(); });
    // If the member had kept the lock, beep() on the other thread could not finish and this join
    // would hang.
    other.join();
}

// The keys are command codes in hexadecimal: 13 belongs to beep() and 10 to readShortStatus(). An
// entry takes effect when its command is sent and remains in force for later commands that have
// none.
TEST(NativeFiscalPrinter, CommandTimeoutsFromTheEnvironmentApplyToMembers) {
    ::setenv("TAVRIX_CMD_TIMEOUTS", "13:30000,10:2000", 1);
    // The variable is read while the printer is built: it is removed right after this line, yet
    // the entries still apply. Removing it at once also keeps it away from the other tests, as the
    // environment belongs to the whole process.
    Fixture f;
    ::unsetenv("TAVRIX_CMD_TIMEOUTS");
    // Building the printer does not apply any entry; the timeout is still the default.
    EXPECT_EQ(f.printer->protocol().timeout(), 15000);
    f.printer->beep();
    EXPECT_EQ(f.printer->protocol().timeout(), 30000);
    f.printer->readLongStatus();  // no entry of its own: the last timeout stays
    EXPECT_EQ(f.printer->protocol().timeout(), 30000);
    f.printer->readShortStatus();
    EXPECT_EQ(f.printer->protocol().timeout(), 2000);
}

// Without a connection, members return -1 in the error field and do not throw.
TEST(NativeFiscalPrinter, LinkState) {
    auto owned = std::make_unique<ScriptedProtocol>(false);
    ScriptedProtocol* link = owned.get();
    NativeFiscalPrinter printer(std::move(owned), true);
    const auto connectAnswer = printer.connect();
    EXPECT_EQ(connectAnswer.error, -1);
    // Connecting is not a device command, so its answer carries 0xFFFF in place of a command code;
    // beep() below still reports its own code 0x13.
    EXPECT_EQ(connectAnswer.code, 0xFFFF);
    const auto beep = printer.beep();
    EXPECT_EQ(beep.error, -1);
    EXPECT_EQ(beep.code, 0x13);
    EXPECT_EQ(printer.readLongStatus().error, -1);
    // The requests were dropped before the exchange, not sent and then failed.
    EXPECT_TRUE(link->requests.empty());

    Fixture f;
    EXPECT_TRUE(f.printer->protocol().isConnected());
    // Connecting again on an open link succeeds and sends nothing.
    const auto again = f.printer->connect();
    EXPECT_EQ(again.error, 0);
    EXPECT_EQ(again.code, 0xFFFF);
    EXPECT_TRUE(f.link->requests.empty());
    f.printer->disconnect();
    EXPECT_FALSE(f.printer->protocol().isConnected());
    // A member called after disconnect() does not open the link again, although this transport
    // would allow it.
    EXPECT_EQ(f.printer->beep().error, -1);
    EXPECT_TRUE(f.link->requests.empty());
}

// The casts check which protocol and transport types the default constructor picks; the port name
// is not checked. No device is needed, because the printer starts unconnected and its members
// return -1.
TEST(NativeFiscalPrinter, DefaultLinkIsTheFirstSerialPortUnderTheFirstProtocol) {
    NativeFiscalPrinter printer;
    EXPECT_NE(dynamic_cast<ProtocolV1*>(&printer.protocol()), nullptr);
    EXPECT_NE(dynamic_cast<tvx_tools::SerialIO*>(printer.protocol().io()), nullptr);
    EXPECT_EQ(printer.protocol().timeout(), 15000);
    EXPECT_FALSE(printer.protocol().isConnected());
    EXPECT_EQ(printer.password(), 30u);
    EXPECT_EQ(printer.beep().error, -1);
    EXPECT_EQ(printer.readShortStatus().error, -1);
}

// One thread holds the link lock and changes the password while the main thread calls beep(). The
// request must wait for the lock and then carry the new password, so the member has to read the
// password after it gets the lock, not before.
TEST(NativeFiscalPrinter, MembersWaitForTheLockAndUseThePasswordStoredThen) {
    Fixture f;
    // The flags are atomic because both threads use them without any other protection.
    std::atomic<bool> locked{false};
    std::atomic<bool> released{false};
    std::atomic<bool> sentBeforeRelease{false};
    std::thread holder([&] {
        // The lock lasts until the lambda ends, so everything below it runs while beep() is kept
        // waiting.
        auto lock = f.printer->protocol().lock();
        locked = true;
        // Gives the main thread time to reach beep() and block there; a member that ignored the
        // lock would send its request during this pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        f.printer->setPassword(0x55);
        // Sampled while the lock is still held; a request found here would mean that beep() had
        // not waited.
        sentBeforeRelease = !f.link->requests.empty();
        released = true;
    });
    // beep() must not start before the holder has the lock, or it would go out with the old
    // password 30.
    while (!locked)
        std::this_thread::yield();
    f.printer->beep();
    holder.join();
    EXPECT_FALSE(sentBeforeRelease.load());
    EXPECT_TRUE(released.load());
    // 0x55 was stored while beep() was waiting; a password read before the wait would show 1E
    // here.
    EXPECT_EQ(f.last(), hx("13 55 00 00 00"));
}

}  // namespace
}  // namespace tavrix::test
