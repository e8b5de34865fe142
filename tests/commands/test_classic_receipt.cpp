// Receipt and money commands: requests to bytes, text limits, answers to fields.
#include <gtest/gtest.h>

#include "commands/classic/receipt_commands.h"
#include "test_classic_support.h"
#include "wire/exceptions.h"

namespace tavrix::test {
namespace {

using classic::toBytes5;

// Four different values, so a swapped or repeated tax byte shows up in the comparison; they go on
// the wire in this order as 01 02 03 04.
const TaxBytes kTaxes{1, 2, 3, 4};

// Fixes the byte order and field widths of a sale. Amounts take five bytes, low byte first: 1000
// is 0x3E8 and becomes E8 03 00 00 00, 12345 is 0x3039 and becomes 39 30 00 00 00. The text comes
// last and is filled with zeros to 40 bytes, so "Milk" is followed by 36 of them.
TEST(ClassicReceiptCommands, SaleRequestBytes) {
    const SaleCommand sale(kPassword, toBytes5(1000), toBytes5(12345), 1, TaxBytes{0, 0, 0, 0}, "Milk");
    const Bytes expected = cat({hx("80"), kPw, hx("E8 03 00 00 00"), hx("39 30 00 00 00"), hx("01"),
                                hx("00 00 00 00"), hx("4D 69 6C 6B"), zeros(36)});
    EXPECT_EQ(sale.toBytes(), expected);
    // 1 code + 4 password + 5 + 5 amounts + 1 + 4 taxes + 40 text = 60. Checking the size of the
    // expected list guards against a miscounted literal above.
    EXPECT_EQ(expected.size(), 60u);
}

TEST(ClassicReceiptCommands, LineCommandsShareOneLayout) {
    // Everything after the password is the same for the five commands, so it is built once and
    // only the code byte varies. A field added to one of them alone would break its row here.
    const Bytes body = cat({hx("01 00 00 00 00 02 00 00 00 00 07 01 02 03 04"), text("X"), zeros(39)});
    struct Case {
        Bytes actual;
        std::uint8_t code;
    };
    const auto q = toBytes5(1), p = toBytes5(2);
    const Case cases[] = {
        {SaleCommand(kPassword, q, p, 7, kTaxes, "X").toBytes(), 0x80},
        {BuyCommand(kPassword, q, p, 7, kTaxes, "X").toBytes(), 0x81},
        {ReturnSaleCommand(kPassword, q, p, 7, kTaxes, "X").toBytes(), 0x82},
        {ReturnBuyCommand(kPassword, q, p, 7, kTaxes, "X").toBytes(), 0x83},
        {StornoCommand(kPassword, q, p, 7, kTaxes, "X").toBytes(), 0x84},
    };
    // The code is printed through int because a std::uint8_t would go to the failure message as a
    // character.
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, cat({Bytes{c.code}, kPw, body})) << int(c.code);
}

TEST(ClassicReceiptCommands, OtherRequestBytes) {
    // Longer than the 100 bytes a text may take when no device context is given, so the rows that
    // use it show the cut; the short texts show the zero fill to 40.
    const std::string longText(120, 'a');
    struct Case {
        const char* name;
        Bytes actual;
        Bytes expected;
    };
    // Room for sixteen five-byte sums. Each byte holds its own index, 0 to 79, so a lost, repeated
    // or shifted byte in the copied block changes the comparison.
    std::array<std::uint8_t, 80> sixteen{};
    for (std::size_t i = 0; i < sixteen.size(); ++i)
        sixteen[i] = static_cast<std::uint8_t>(i);
    Bytes sixteenBytes(sixteen.begin(), sixteen.end());
    // toBytes() is called without a context, so the fixed text limit applies. In the close row the
    // fourth sum 0x0102030405 comes out as 05 04 03 02 01 and the two-byte 0x1234 as 34 12, which
    // proves low byte first for both widths. Commands without arguments besides the password end
    // right after it.
    const Case cases[] = {
        {"discount", DiscountCommand(kPassword, toBytes5(500), kTaxes, "D").toBytes(),
         cat({hx("86"), kPw, hx("F4 01 00 00 00 01 02 03 04"), text("D"), zeros(39)})},
        {"charge", ExtraChargeCommand(kPassword, toBytes5(500), kTaxes, "").toBytes(),
         cat({hx("87"), kPw, hx("F4 01 00 00 00 01 02 03 04"), zeros(40)})},
        {"discount storno cut at 100",
         DiscountStornoCommand(kPassword, toBytes5(1), kTaxes, longText).toBytes(),
         cat({hx("8A"), kPw, hx("01 00 00 00 00 01 02 03 04"), Bytes(100, 'a')})},
        {"charge storno", ExtraChargeStornoCommand(kPassword, toBytes5(1), kTaxes, "").toBytes(),
         cat({hx("8B"), kPw, hx("01 00 00 00 00 01 02 03 04"), zeros(40)})},
        {"close cut at 100",
         CloseCheckCommand(kPassword, {toBytes5(1), toBytes5(2), toBytes5(3), toBytes5(0x0102030405)}, 0x1234,
                           kTaxes, longText)
             .toBytes(),
         cat({hx("85"), kPw, hx("01 00 00 00 00 02 00 00 00 00 03 00 00 00 00 05 04 03 02 01"), hx("34 12"),
              hx("01 02 03 04"), Bytes(100, 'a')})},
        {"extended close", CloseCheckExtendedCommand(kPassword, sixteen, 2, kTaxes, "T").toBytes(),
         cat({hx("8E"), kPw, sixteenBytes, hx("02 00 01 02 03 04"), text("T"), zeros(39)})},
        {"drawer", OpenCashDrawerCommand(kPassword, 1).toBytes(), cat({hx("28"), kPw, hx("01")})},
        {"cash in", CashInCommand(kPassword, toBytes5(10000)).toBytes(),
         cat({hx("50"), kPw, hx("10 27 00 00 00")})},
        {"cash out", CashOutCommand(kPassword, toBytes5(1)).toBytes(),
         cat({hx("51"), kPw, hx("01 00 00 00 00")})},
        {"cancel", CancelCheckCommand(kPassword).toBytes(), cat({hx("88"), kPw})},
        {"subtotal", SubTotalCommand(kPassword).toBytes(), cat({hx("89"), kPw})},
        {"repeat", RepeatDocumentCommand(kPassword).toBytes(), cat({hx("8C"), kPw})},
        {"open", OpenCheckCommand(kPassword, 2).toBytes(), cat({hx("8D"), kPw, hx("02")})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

// The conversion does not reject a value that is too large. 0x010203040506 needs six bytes, and
// its top byte 01 is dropped silently, so a caller must keep sums at or below 0xFFFFFFFFFF.
TEST(ClassicReceiptCommands, ToBytes5KeepsTheLowFiveBytes) {
    EXPECT_EQ(toBytes5(0xFFFFFFFFFF), (classic::Bytes5{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(toBytes5(0x010203040506), (classic::Bytes5{0x06, 0x05, 0x04, 0x03, 0x02}));
}

// Text length of a sale whose text is longer than any limit, with the framing
// head the link protocol puts before the command.
std::size_t saleTextLength(const ProtocolContext* context, std::size_t head) {
    // 400 characters exceed the largest limit tested below (278), so the length that comes out is
    // always the limit and not the text's own length.
    const SaleCommand sale(kPassword, toBytes5(1000), toBytes5(1), 1, kTaxes, std::string(400, 'x'));
    // The 20 bytes taken off are what precedes the text: 1 code, 4 password, 5 + 5 amounts, 1
    // department byte and 4 taxes. The head is already left out by the helper.
    return requestAfterHead(sale, context, head).size() - 20;
}

// The text may grow past 100 only if the context has a device and that device sets the long
// command bit. The limit is then the frame length minus the head and the 20 bytes before the text.
// With a head of 200 that leaves 254 - 200 - 20 = 34, less than the 40 bytes a text is filled to,
// hence the exception at the end.
TEST(ClassicReceiptCommands, LineTextTakesTheDeviceRule) {
    // The second argument is the device's own command length. Zero with the bit set falls back to
    // 254, as the expected values below show.
    FakeDevice shortCommands(kBitLongCommands, 0);
    FakeDevice longCommands(kBitLongCommands, 300);
    // A length of 300 without the bit must have no effect: this device gets 100 like the contexts
    // without a device.
    FakeDevice noBit(0, 300);
    const ProtocolContext none{};
    const ProtocolContext shortCtx{0, &shortCommands};
    const ProtocolContext longCtx{0, &longCommands};
    const ProtocolContext noBitCtx{0, &noBit};
    EXPECT_EQ(saleTextLength(nullptr, 0), 100u);
    EXPECT_EQ(saleTextLength(&none, 2), 100u);
    EXPECT_EQ(saleTextLength(&noBitCtx, 2), 100u);
    EXPECT_EQ(saleTextLength(&shortCtx, 2), 232u);  // 254 - STX, length byte and 20 command bytes
    EXPECT_EQ(saleTextLength(&shortCtx, 4), 230u);  // four packet head bytes
    // 300 - 2 head bytes - 20 command bytes = 278; the four-byte head on the next line costs two
    // more.
    EXPECT_EQ(saleTextLength(&longCtx, 2), 278u);
    EXPECT_EQ(saleTextLength(&longCtx, 4), 276u);
    // Less room than the minimum fails before anything is sent.
    EXPECT_THROW(saleTextLength(&shortCtx, 200), OutOfRangeException);
}

// The device rule is chosen per command. All three get the same device and the same 400
// characters, but only the plain close fills the frame; the other two stay at 100.
TEST(ClassicReceiptCommands, CloseTakesTheDeviceRuleButNotTheAdjustments) {
    FakeDevice device(kBitLongCommands, 0);
    const ProtocolContext context{0, &device};
    const std::string longText(400, 'x');
    const CloseCheckCommand close(kPassword, {}, 0, kTaxes, longText);
    // Head and command together fill 254 bytes. The close has 1 + 4 + 20 + 2 + 4 = 31 bytes before
    // its text, so 221 characters of text fit.
    EXPECT_EQ(requestAfterHead(close, &context, 2).size(), 254u - 2u);
    const CloseCheckExtendedCommand extended(kPassword, {}, 0, kTaxes, longText);
    // Written as a sum of field widths: code, password, sixteen sums, two-byte discount value,
    // taxes, text. The last term would grow if the device rule were applied here.
    EXPECT_EQ(requestAfterHead(extended, &context, 2).size(), 1u + 4u + 80u + 2u + 4u + 100u);
    const DiscountCommand discount(kPassword, toBytes5(1), kTaxes, longText);
    EXPECT_EQ(requestAfterHead(discount, &context, 2).size(), 1u + 4u + 5u + 4u + 100u);
}

// Answers start with the code and the error byte; here the operator number follows, then the
// command's own fields, low byte first.
TEST(ClassicReceiptCommands, Answers) {
    const auto cashIn = readFrom(CashInCommand(kPassword, toBytes5(1)), hx("50 00 01 07 00"));
    EXPECT_EQ(cashIn.error, 0);
    EXPECT_EQ(cashIn.operatorNumber, 1);
    EXPECT_EQ(cashIn.documentNumber, 7);

    const auto close =
        readFrom(CloseCheckCommand(kPassword, {}, 0, kTaxes, ""), hx("85 00 1E 10 27 00 00 00"));
    EXPECT_EQ(close.operatorNumber, 0x1E);
    EXPECT_EQ(close.change, 10000u);
    // The largest five-byte sum must arrive whole in the wider field, neither cut to 32 bits nor
    // sign-extended.
    const auto extended =
        readFrom(CloseCheckExtendedCommand(kPassword, {}, 0, kTaxes, ""), hx("8E 00 02 FF FF FF FF FF"));
    EXPECT_EQ(extended.change, 0xFFFFFFFFFFu);

    const auto subtotal = readFrom(SubTotalCommand(kPassword), hx("89 00 1E 39 30 00 00 00"));
    EXPECT_EQ(subtotal.subtotal, 12345u);

    const auto sale = readFrom(SaleCommand(kPassword, {}, {}, 1, kTaxes, ""), hx("80 00 1E"));
    EXPECT_EQ(sale.operatorNumber, 0x1E);

    // With a nonzero error the answer may end right after it. The reader stops there, so the
    // change keeps its zero and no exception is thrown.
    const auto refused = readFrom(CloseCheckCommand(kPassword, {}, 0, kTaxes, ""), hx("85 45"));
    EXPECT_EQ(refused.error, 0x45);
    EXPECT_EQ(refused.change, 0u);
    // With error 0 the fields are required: only two of the five sum bytes are present, so the
    // read throws and returns no partial sum.
    EXPECT_THROW(readFrom(SubTotalCommand(kPassword), hx("89 00 1E 39 30")), OutOfRangeException);
}

}  // namespace
}  // namespace tavrix::test
