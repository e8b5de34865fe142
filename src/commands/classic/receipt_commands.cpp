/*
 * Builds the request bytes of the receipt and cash commands and reads the answer fields they add
 * to the operator number. Each command's serialize lets PasswordCommand::serialize write the code
 * and password first, then appends its own fields in wire order, with any text last. Constructors
 * only store values and fix the command code; nothing reaches a stream until serialize runs. Two
 * text rules are in use: sale-type lines and the four-payment close ask deviceTextLimits, while
 * adjustments and the extended close keep a fixed range.
 */
#include "commands/classic/receipt_commands.h"

#include <utility>

namespace tavrix {

using classic::writeArray;

namespace {

// These two bounds are passed to deviceTextLimits as arguments by some commands and used directly
// as the limits by others, so changing either one affects both groups.
constexpr std::uint64_t kReceiptTextMin = 40;
constexpr std::uint64_t kReceiptTextMax = 100;

// The limits are state of the stream and writeString takes no limits of its own, so they have to
// be set before the text is written. Setting them for each text keeps it from depending on limits
// set earlier.
ByteStream& writeText(ByteStream& stream, const std::string& text, StringLimits limits) {
    stream.setStringLimits(limits);
    return stream.writeString(text);
}

}  // namespace

// Reads only the two bytes this type adds; the operator number belongs to the base response and is
// not read here.
void BaseOperatorDocumentNumberResponse::readFields(ByteStream& stream) {
    stream.readInt(documentNumber, 2);
}

// The close and the subtotal answers share one layout: operator and a 5-byte sum.
void MoneyChangeResponse::readFields(ByteStream& stream) {
    // Five bytes can hold values up to 1,099,511,627,775, which is why the field is 64 bits wide
    // and not 32.
    stream.readInt(change, 5);
}

// Same width as the change in MoneyChangeResponse, but kept as a type of its own so that the field
// carries its own meaning.
void SubTotalCommandFields::readFields(ByteStream& stream) {
    stream.readInt(subtotal, 5);
}

// Appends 5 + 5 + 1 + 4 = 15 bytes and then the text. deviceTextLimits is called only after those
// bytes are written, so the stream it receives already contains the whole head of the line; moving
// the call up would hand it a shorter stream.
ByteStream& ReceiptLine::serialize(ByteStream& stream, const ProtocolContext* context) const {
    writeArray(stream, quantity);
    writeArray(stream, price);
    stream.writeU8(department);
    writeArray(stream, taxes);
    return writeText(stream, text, deviceTextLimits(stream, context, kReceiptTextMin, kReceiptTextMax));
}

// ---------------------------------------------------------------------------

SaleCommand::SaleCommand(std::uint32_t password, const classic::Bytes5& quantity,
                         const classic::Bytes5& price, std::uint8_t department, const TaxBytes& taxes,
                         std::string text)
    : ReceiptLineCommand(0x80, password, ReceiptLine{quantity, price, department, taxes, std::move(text)}) {}

// Derived commands differ only in the code they pass; the fields and their order are the same for
// all of them.
ReceiptLineCommand::ReceiptLineCommand(std::uint16_t code, std::uint32_t password, ReceiptLine line)
    : AnsweringCommand(code, password), line_(std::move(line)) {}

// The inner call runs first and returns the stream, so the code and password precede the line's
// fields.
ByteStream& ReceiptLineCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return line_.serialize(PasswordCommand::serialize(stream, context), context);
}

// The code 0x81 comes from the template argument here, so this class holds a ReceiptLine itself
// instead of deriving from ReceiptLineCommand. A change to the line layout still reaches it
// through ReceiptLine::serialize.
BuyCommand::BuyCommand(std::uint32_t password, const classic::Bytes5& quantity, const classic::Bytes5& price,
                       std::uint8_t department, const TaxBytes& taxes, std::string text)
    : TemplatePasswordCommand(password), line_{quantity, price, department, taxes, std::move(text)} {}

ByteStream& BuyCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return line_.serialize(PasswordCommand::serialize(stream, context), context);
}

ReturnSaleCommand::ReturnSaleCommand(std::uint32_t password, const classic::Bytes5& quantity,
                                     const classic::Bytes5& price, std::uint8_t department,
                                     const TaxBytes& taxes, std::string text)
    : ReceiptLineCommand(0x82, password, ReceiptLine{quantity, price, department, taxes, std::move(text)}) {}

ReturnBuyCommand::ReturnBuyCommand(std::uint32_t password, const classic::Bytes5& quantity,
                                   const classic::Bytes5& price, std::uint8_t department,
                                   const TaxBytes& taxes, std::string text)
    : ReceiptLineCommand(0x83, password, ReceiptLine{quantity, price, department, taxes, std::move(text)}) {}

StornoCommand::StornoCommand(std::uint32_t password, const classic::Bytes5& quantity,
                             const classic::Bytes5& price, std::uint8_t department, const TaxBytes& taxes,
                             std::string text)
    : ReceiptLineCommand(0x84, password, ReceiptLine{quantity, price, department, taxes, std::move(text)}) {}

// ---------------------------------------------------------------------------

AdjustmentCommand::AdjustmentCommand(std::uint16_t code, std::uint32_t password, const classic::Bytes5& sum,
                                     const TaxBytes& taxes, std::string text)
    : AnsweringCommand(code, password), sum_(sum), taxes_(taxes), text_(std::move(text)) {}

// Writes 5 + 4 = 9 bytes before the text. The context goes only to the base call and plays no part
// in the text limits.
ByteStream& AdjustmentCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    writeArray(stream, sum_);
    writeArray(stream, taxes_);
    return writeText(stream, text_, StringLimits(kReceiptTextMin, kReceiptTextMax));
}

DiscountCommand::DiscountCommand(std::uint32_t password, const classic::Bytes5& sum, const TaxBytes& taxes,
                                 std::string text)
    : AdjustmentCommand(0x86, password, sum, taxes, std::move(text)) {}

ExtraChargeCommand::ExtraChargeCommand(std::uint32_t password, const classic::Bytes5& sum,
                                       const TaxBytes& taxes, std::string text)
    : AdjustmentCommand(0x87, password, sum, taxes, std::move(text)) {}

DiscountStornoCommand::DiscountStornoCommand(std::uint32_t password, const classic::Bytes5& sum,
                                             const TaxBytes& taxes, std::string text)
    : AdjustmentCommand(0x8A, password, sum, taxes, std::move(text)) {}

ExtraChargeStornoCommand::ExtraChargeStornoCommand(std::uint32_t password, const classic::Bytes5& sum,
                                                   const TaxBytes& taxes, std::string text)
    : AdjustmentCommand(0x8B, password, sum, taxes, std::move(text)) {}

// ---------------------------------------------------------------------------

CloseCheckCommand::CloseCheckCommand(std::uint32_t password, const std::array<classic::Bytes5, 4>& payments,
                                     std::uint16_t discount, const TaxBytes& taxes, std::string text)
    : TemplatePasswordCommand(password),
      payments_(payments),
      discount_(discount),
      taxes_(taxes),
      text_(std::move(text)) {}

// The four payments go out in array order, 4 x 5 = 20 bytes, followed by two bytes of discount and
// four of taxes. The text limits are worked out last, with these 26 bytes already in the stream.
ByteStream& CloseCheckCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    for (const auto& payment : payments_)
        writeArray(stream, payment);
    stream.writeUint(discount_, 2);
    writeArray(stream, taxes_);
    return writeText(stream, text_, deviceTextLimits(stream, context, kReceiptTextMin, kReceiptTextMax));
}

CloseCheckExtendedCommand::CloseCheckExtendedCommand(std::uint32_t password,
                                                     const std::array<std::uint8_t, 80>& payments,
                                                     std::uint16_t discount, const TaxBytes& taxes,
                                                     std::string text)
    : AnsweringCommand(0x8E, password),
      payments_(payments),
      discount_(discount),
      taxes_(taxes),
      text_(std::move(text)) {}

// Follows the field order of CloseCheckCommand, but the payments are one flat block: sum n,
// counted from zero, starts at byte 5 x n, so the last of the sixteen starts at 75. The caller has
// to pack them that way, because the block is written in one piece.
ByteStream& CloseCheckExtendedCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    writeArray(stream, payments_);
    stream.writeUint(discount_, 2);
    writeArray(stream, taxes_);
    return writeText(stream, text_, StringLimits(kReceiptTextMin, kReceiptTextMax));
}

// ---------------------------------------------------------------------------

OpenCashDrawerCommand::OpenCashDrawerCommand(std::uint32_t password, std::uint8_t drawer)
    : AnsweringCommand(0x28, password, drawer) {}

CashMoveCommand::CashMoveCommand(std::uint16_t code, std::uint32_t password, const classic::Bytes5& sum)
    : AnsweringCommand(code, password), sum_(sum) {}

// The sum is the only field after the password, so cash in and cash out differ on the wire only by
// their code.
ByteStream& CashMoveCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return writeArray(PasswordCommand::serialize(stream, context), sum_);
}

CashInCommand::CashInCommand(std::uint32_t password, const classic::Bytes5& sum)
    : CashMoveCommand(0x50, password, sum) {}

CashOutCommand::CashOutCommand(std::uint32_t password, const classic::Bytes5& sum)
    : CashMoveCommand(0x51, password, sum) {}

OpenCheckCommand::OpenCheckCommand(std::uint32_t password, std::uint8_t checkType)
    : AnsweringCommand(0x8D, password, checkType) {}

}  // namespace tavrix
