// NativeFiscalPrinter's fiscal-storage, marking-code and notification members
// against the device emulator: the request each member sends, and whole
// exchanges with a fiscal storage that keeps its documents.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "commands/native_fiscal_printer.h"
#include "link/io_layer.h"
#include "link/protocol_v1.h"
#include "link/protocol_v2.h"
#include "support/emulator.h"
#include "test_fs_support.h"

namespace tavrix::test {
namespace {

enum class Link { V1, V2 };

class FsOnEmulator : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        auto io = tvx_tools::IoLayer::createFromURI(emulator.uri());
        std::unique_ptr<PrinterProtocol> protocol;
        if (GetParam() == Link::V1)
            protocol = std::make_unique<ProtocolV1>(std::move(io));
        else
            protocol = std::make_unique<ProtocolV2>(std::move(io));
        printer = std::make_unique<NativeFiscalPrinter>(std::move(protocol), false);
        ASSERT_EQ(printer->connect().error, 0);
    }

    // The request bytes of the last command of that code the device received.
    Bytes lastRequest(int code) const {
        const auto requests = emulator.requests(code);
        return requests.empty() ? Bytes{} : hx(requests.back().data);
    }

    Emulator emulator;
    std::unique_ptr<NativeFiscalPrinter> printer;
};

const Bytes kAdminPw = {0x1E, 0x00, 0x00, 0x00};

Bytes bytesOf(const std::array<std::uint8_t, 5>& b) {
    return Bytes(b.begin(), b.end());
}

struct MemberCase {
    const char* name;
    int code;
    std::function<void(NativeFiscalPrinter&)> call;
    Bytes expected;
};

TEST_P(FsOnEmulator, EveryMemberSendsItsRequest) {
    auto with = [](std::uint16_t code, const Bytes& rest = {}) {
        return cat({Bytes{0xFF, static_cast<std::uint8_t>(code)}, kAdminPw, rest});
    };
    std::array<std::uint8_t, 16> auth{};
    auth[0] = 0xA5;
    auth[15] = 0x5A;
    CloseFsCheckExCommand::Payments payments{};
    payments[0] = fs::toBytes5(20000);
    CloseFsCheckExCommand::TaxSums taxes{};
    GenerateFsCorrectionReceipt2Command::Sums sums{};
    sums[11] = fs::toBytes5(7);
    const auto unset = fs::toBytes5(0xFFFFFFFFFF);
    const Bytes code = text("0104601234567890215abcdefghijkl");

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
    for (const auto& c : cases) {
        // Whatever the device answers, the member returns normally or with an
        // answer-layout exception; only the request matters here.
        try {
            c.call(*printer);
        } catch (const Exception&) {
        }
        EXPECT_EQ(lastRequest(c.code), c.expected) << c.name;
    }
}

TEST_P(FsOnEmulator, TooLongMarkingCodesAreRefusedBeforeSending) {
    const Bytes longCode(256, '1');
    EXPECT_EQ(thrownCode([&] { printer->checkMarkingItem(1, 0, longCode, {}); }), -9);
    EXPECT_EQ(thrownCode([&] { printer->checkMarkingItem(1, 0, hx("31"), longCode); }), -9);
    EXPECT_EQ(thrownCode([&] { printer->assignMark(std::string(400, '1'), false); }), -9);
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
    EXPECT_EQ(status.serialNumber, number.serialNumber);
    const auto version = printer->getFsVersionInfo();
    ASSERT_EQ(version.error, 0);
    EXPECT_FALSE(version.softVersion.empty());
    EXPECT_EQ(version.softVersion.size(), 16u);  // padded field, blanks kept
    const auto expiry = printer->getFsDuration();
    ASSERT_EQ(expiry.error, 0);
    EXPECT_GE(expiry.validUntil.month, 1);
    EXPECT_LE(expiry.validUntil.month, 12);
    EXPECT_GE(expiry.registrationsMade, 1);
    const auto results = printer->getFsFiscalResults();
    ASSERT_EQ(results.error, 0);
    EXPECT_FALSE(results.inn.empty());
    EXPECT_EQ(printer->getFsFiscalResults2(expiry.registrationsMade).documentNumber, results.documentNumber);
}

INSTANTIATE_TEST_SUITE_P(Links, FsOnEmulator, ::testing::Values(Link::V1, Link::V2),
                         [](const auto& info) { return info.param == Link::V1 ? "V1" : "V2"; });

}  // namespace
}  // namespace tavrix::test
