// Fiscal-storage receipt, correction and report commands: requests to bytes,
// answers to fields.
#include <gtest/gtest.h>

#include "commands/fs/fs_receipt_commands.h"
#include "test_fs_support.h"

namespace tavrix::test {
namespace {

// Pins the wire form of commands in both directions: a command built with the shared test password
// is compared with expected bytes, and a hand-made answer goes through readFrom to be checked
// field by field. A request is a two-byte code, four password bytes and then the body; an answer
// starts with the same code and an error byte, which fsHead supplies. Sums pass through
// fs::toBytes5 on both sides of some comparisons, so the low-byte-first order is pinned by the
// spelled-out literals, such as 10 27 00 00 00 for 10000. The tests share constants but no
// changing state.
Bytes sumBytes(std::uint64_t v) {
    const auto b = fs::toBytes5(v);
    return Bytes(b.begin(), b.end());
}

// The taxpayer field has a fixed width of 12: ten digits gain two blanks, and 14 characters lose
// their last two. The registration number fills 20 characters with blanks, even when it is empty.
TEST(FsReceiptCommands, RequestBytes) {
    const RequestCase cases[] = {
        {"start registration report", StartKktReportCommand(kPassword, 2).toBytes(),
         cat({hx("FF 05"), kPw, hx("02")})},
        {"registration report, ten-digit taxpayer, no registration number",
         GenerateKktReportCommand(kPassword, "7702000000", "", 1, 2).toBytes(),
         cat({hx("FF 06"), kPw, text("7702000000  "), Bytes(20, ' '), hx("01 02")})},
        {"registration report, 14-character taxpayer",
         GenerateKktReportCommand(kPassword, "77020000001234", "0000000001002292", 1, 2).toBytes(),
         cat({hx("FF 06"), kPw, text("770200000012"), padded("0000000001002292", 20, ' '), hx("01 02")})},
        {"re-registration report",
         GenerateNewKktReportCommand(kPassword, "7702000000", "1", 4, 8, 5).toBytes(),
         cat({hx("FF 34"), kPw, text("7702000000  "), padded("1", 20, ' '), hx("04 08 05")})},
        {"reset", ResetFsStateCommand(kPassword, 0x16).toBytes(), cat({hx("FF 07"), kPw, hx("16")})},
        {"cancel document", FnCancelDocumentCommand(kPassword).toBytes(), cat({hx("FF 08"), kPw})},
        {"begin correction", FnBeginCorrectionReceiptCommand(kPassword).toBytes(), cat({hx("FF 35"), kPw})},
        {"correction", GenerateFsCorrectionReceiptCommand(kPassword, fs::toBytes5(10000), 1).toBytes(),
         cat({hx("FF 36"), kPw, hx("10 27 00 00 00 01")})},
        {"begin settlements report", FnBeginCalculationStateReportCommand(kPassword).toBytes(),
         cat({hx("FF 37"), kPw})},
        {"settlements report", GenerateFsCalculationReportCommand(kPassword).toBytes(),
         cat({hx("FF 38"), kPw})},
        {"begin fiscal-mode close", FnBeginCloseFiscalModeCommand(kPassword).toBytes(),
         cat({hx("FF 3D"), kPw})},
        {"fiscal-mode close", CloseFsFiscalModeCommand(kPassword).toBytes(), cat({hx("FF 3E"), kPw})},
        {"begin session opening", FnBeginOpenSessionCommand(kPassword).toBytes(), cat({hx("FF 41"), kPw})},
        {"begin session closing", FnBeginCloseSessionCommand(kPassword).toBytes(), cat({hx("FF 42"), kPw})},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the streamed name tells which case
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(FsReceiptCommands, CorrectionWithTwelveSums) {
    GenerateFsCorrectionReceipt2Command::Sums sums{};
    Bytes expectedSums;
    for (std::size_t i = 0; i < sums.size(); ++i) {
        // Each slot gets its own value, from 1000 (E8 03 00 00 00) to 12000 (E0 2E 00 00 00), so
        // two swapped slots would show up.
        sums[i] = fs::toBytes5(1000 * (i + 1));
        const Bytes one = sumBytes(1000 * (i + 1));
        expectedSums.insert(expectedSums.end(), one.begin(), one.end());
    }
    const Bytes request = GenerateFsCorrectionReceipt2Command(kPassword, 1, 3, sums, 2).toBytes();
    // The body is 63 bytes: two leading bytes, twelve sums of five bytes, and one closing byte.
    ASSERT_EQ(request.size(), 2u + 4u + 63u);
    EXPECT_EQ(request, cat({hx("FF 4A"), kPw, hx("01 03"), expectedSums, hx("02")}));
}

// Sixteen payments and six tax sums are sent in full, with unused slots as zeros; only the closing
// text varies in length.
TEST(FsReceiptCommands, CloseReceiptExtended) {
    CloseFsCheckExCommand::Payments payments{};
    payments[0] = fs::toBytes5(15000);
    // This is the largest value five bytes can hold, put in the last slot to check the upper limit
    // and the end of the array together.
    payments[15] = fs::toBytes5(0xFFFFFFFFFF);
    CloseFsCheckExCommand::TaxSums taxes{};
    taxes[1] = fs::toBytes5(2500);
    Bytes sums;
    for (std::size_t i = 0; i < 16; ++i) {
        const Bytes one = i == 0 ? sumBytes(15000) : i == 15 ? sumBytes(0xFFFFFFFFFF) : zeros(5);
        sums.insert(sums.end(), one.begin(), one.end());
    }
    // Slot 1 holds 2500 (C4 09 00 00 00), with one empty slot before it and four after, 30 bytes
    // in all.
    const Bytes taxBytes = cat({zeros(5), sumBytes(2500), zeros(20)});

    const std::string seventy(70, 'x');
    // The text is cut to 64 bytes, so six of the 70 characters are dropped.
    const Bytes cut = CloseFsCheckExCommand(kPassword, payments, 7, taxes, 1, seventy).toBytes();
    EXPECT_EQ(cut, cat({hx("FF 45"), kPw, sums, hx("07"), taxBytes, hx("01"), Bytes(64, 'x')}));
    // An empty text adds no bytes at all; it is not padded to 64.
    const Bytes noText = CloseFsCheckExCommand(kPassword, payments, 7, taxes, 1, "").toBytes();
    EXPECT_EQ(noText, cat({hx("FF 45"), kPw, sums, hx("07"), taxBytes, hx("01")}));
    EXPECT_EQ(noText.size(), 2u + 4u + 80u + 1u + 30u + 1u);

    // The change takes five bytes (0x1388 is 5000), and the document number and fiscal sign take
    // four each.
    const auto answer = readFrom(CloseFsCheckExCommand(kPassword, payments, 0, taxes, 0, ""),
                                 cat({fsHead(0xFF45), hx("88 13 00 00 00 2A 00 00 00 78 56 34 12")}));
    EXPECT_EQ(answer.change, 5000u);
    EXPECT_EQ(answer.documentNumber, 42u);
    EXPECT_EQ(answer.fiscalSign, 0x12345678u);
    // Here the fiscal sign has only two of its four bytes, and the reader throws instead of
    // returning a partial value.
    EXPECT_EQ(thrownCode([&] {
                  readFrom(CloseFsCheckExCommand(kPassword, payments, 0, taxes, 0, ""),
                           cat({fsHead(0xFF45), hx("88 13 00 00 00 2A 00 00 00 78 56")}));
              }),
              -9);
}

TEST(FsReceiptCommands, OperationLine) {
    // An all-ones sum must reach the wire unchanged as five FF bytes.
    const auto unset = fs::toBytes5(0xFFFFFFFFFF);
    // The first amount is six bytes wide, unlike the three sums after it: 1500000 is 0x16E360,
    // sent as 60 E3 16 00 00 00.
    const Bytes request = OperateV2Command(kPassword, 1, fs::toBytes6(1500000), fs::toBytes5(12345), unset,
                                           unset, 0x02, 3, 4, 1, "Milk")
                              .toBytes();
    EXPECT_EQ(request, cat({hx("FF 46"), kPw, hx("01"), hx("60 E3 16 00 00 00"), hx("39 30 00 00 00"),
                            hx("FF FF FF FF FF"), hx("FF FF FF FF FF"), hx("02 03 04 01"), text("Milk")}));
    const std::string long_(200, 'y');
    const Bytes cut = OperateV2Command(kPassword, 1, fs::toBytes6(1000000), fs::toBytes5(1), fs::toBytes5(1),
                                       fs::toBytes5(0), 0, 0, 0, 0, long_)
                          .toBytes();
    // The fixed part is 32 bytes and the name is cut from 200 to 128, which gives 160.
    EXPECT_EQ(cut.size(), 2u + 4u + 1u + 6u + 15u + 4u + 128u);
    const Bytes empty = OperateV2Command(kPassword, 1, fs::toBytes6(1000000), fs::toBytes5(1),
                                         fs::toBytes5(1), fs::toBytes5(0), 0, 0, 0, 0, "")
                            .toBytes();
    EXPECT_EQ(empty.size(), 2u + 4u + 1u + 6u + 15u + 4u);
}

TEST(FsReceiptCommands, Answers) {
    const auto report = readFrom(GenerateKktReportCommand(kPassword, "", "", 0, 0),
                                 cat({fsHead(0xFF06), hx("01 00 00 00 EF BE AD DE")}));
    EXPECT_EQ(report.documentNumber, 1u);
    EXPECT_EQ(report.fiscalSign, 0xDEADBEEFu);
    EXPECT_EQ(readFrom(GenerateNewKktReportCommand(kPassword, "", "", 0, 0, 0),
                       cat({fsHead(0xFF34), hx("02 00 00 00 01 00 00 00")}))
                  .documentNumber,
              2u);

    // Unlike the report answers above, this one starts with a two-byte receipt number, 05 00.
    const auto correction = readFrom(GenerateFsCorrectionReceiptCommand(kPassword, fs::toBytes5(1), 1),
                                     cat({fsHead(0xFF36), hx("05 00 2A 00 00 00 78 56 34 12")}));
    EXPECT_EQ(correction.receiptNumber, 5);
    EXPECT_EQ(correction.documentNumber, 42u);
    EXPECT_EQ(correction.fiscalSign, 0x12345678u);
    // The answer carries no operator number, so the field keeps its zero.
    EXPECT_EQ(correction.operatorNumber, 0);
    const auto correction2 = readFrom(GenerateFsCorrectionReceipt2Command(kPassword, 0, 1, {}, 0),
                                      cat({fsHead(0xFF4A), hx("06 00 2B 00 00 00 01 00 00 00")}));
    EXPECT_EQ(correction2.receiptNumber, 6);
    EXPECT_EQ(correction2.documentNumber, 43u);

    // Three four-byte numbers come first, then a three-byte date in year, month, day order: 18 04
    // 01 is 24, 4, 1.
    const auto settlements =
        readFrom(GenerateFsCalculationReportCommand(kPassword),
                 cat({fsHead(0xFF38), hx("2C 00 00 00 04 00 00 00 03 00 00 00 18 04 01")}));
    EXPECT_EQ(settlements.documentNumber, 44u);
    EXPECT_EQ(settlements.fiscalSign, 4u);
    EXPECT_EQ(settlements.unconfirmedCount, 3u);
    EXPECT_EQ(settlements.firstUnconfirmedDate, (FsDate{24, 4, 1}));

    // One operator byte precedes the document number here, which shifts the later fields by one.
    const auto closed = readFrom(CloseFsFiscalModeCommand(kPassword),
                                 cat({fsHead(0xFF3E), hx("05 2A 00 00 00 78 56 34 12")}));
    EXPECT_EQ(closed.operatorNumber, 5);
    EXPECT_EQ(closed.documentNumber, 42u);
    EXPECT_EQ(closed.fiscalSign, 0x12345678u);

    // An answer with a device error ends after the error byte; the missing body is no exception,
    // and the fields stay zero.
    const auto failed = readFrom(CloseFsFiscalModeCommand(kPassword), hx("FF 3E 23"));
    EXPECT_EQ(failed.error, 0x23);
    EXPECT_EQ(failed.documentNumber, 0u);
    EXPECT_EQ(readFrom(OperateV2Command(kPassword, 1, {}, {}, {}, {}, 0, 0, 0, 0, ""), hx("FF 46 00")).error,
              0);
}

}  // namespace
}  // namespace tavrix::test
