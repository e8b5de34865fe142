/*
 * Builds the request bytes of the fiscal-storage document commands and decodes their answers.
 * Every serialize begins with PasswordCommand::serialize, directly or through its base class, and
 * then appends its own fields in wire order. Nothing on the wire names or separates the fields, so
 * the order and width of each write and read is the format itself. Fixed-size data goes first and
 * a free-length text, where there is one, goes last. The readFields methods mirror this by taking
 * numbers of stated byte widths one after another.
 */
#include "commands/fs/fs_receipt_commands.h"

#include <utility>

namespace tavrix {

namespace {

constexpr std::size_t kInnWidth = 12;
constexpr std::size_t kRnmWidth = 20;

// A registration text: space-padded and cut to exactly `width` bytes.
ByteStream& writePaddedText(ByteStream& stream, std::string text, std::size_t width) {
    // The text is taken by value, so resizing changes only this copy. With width 12, a 10-byte
    // text gains two spaces and a 14-byte text loses its last two bytes.
    text.resize(width, ' ');
    // After the resize the length equals the exact limit, so the limits must be set from the same
    // width.
    stream.setStringLimits(StringLimits::exact(width));
    return stream.writeString(text);
}

ByteStream& writeLimitedText(ByteStream& stream, const std::string& text, std::size_t max) {
    // A lower limit of 0 lets an empty text through. No length byte or padding is written here, so
    // the text has to be the last field of its request.
    stream.setStringLimits(StringLimits(0, max));
    return stream.writeString(text);
}

template <std::size_t N>
ByteStream& writeSums(ByteStream& stream, const std::array<fs::Bytes5, N>& sums) {
    // Each sum takes five bytes and no count is sent, so N is part of the command's layout: 12
    // sums make 60 bytes, 16 make 80.
    for (const auto& sum : sums)
        classic::writeArray(stream, sum);
    return stream;
}

}  // namespace

void FdNumberFiscalMarkResponse::readFields(ByteStream& stream) {
    stream.readInt(documentNumber, 4);
    stream.readInt(fiscalSign, 4);
}

void CloseFsFiscalModeCommandFields::readFields(ByteStream& stream) {
    stream.readInt(operatorNumber, 1);
    stream.readInt(documentNumber, 4);
    stream.readInt(fiscalSign, 4);
}

void FsCorrectionReceiptFields::readFields(ByteStream& stream) {
    stream.readInt(receiptNumber, 2);
    stream.readInt(documentNumber, 4);
    stream.readInt(fiscalSign, 4);
}

// --- registration reports ---------------------------------------------------------

GenerateKktReportCommand::GenerateKktReportCommand(std::uint32_t password, std::string inn, std::string rnm,
                                                   std::uint8_t taxSystems, std::uint8_t workMode)
    : GenerateKktReportCommand(0xFF06, password, std::move(inn), std::move(rnm), taxSystems, workMode) {}

// Lets the re-registration command reuse these fields and their serialization under its own
// command code.
GenerateKktReportCommand::GenerateKktReportCommand(std::uint16_t code, std::uint32_t password,
                                                   std::string inn, std::string rnm, std::uint8_t taxSystems,
                                                   std::uint8_t workMode)
    : AnsweringCommand(code, password),
      inn_(std::move(inn)),
      rnm_(std::move(rnm)),
      taxSystems_(taxSystems),
      workMode_(workMode) {}

ByteStream& GenerateKktReportCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    // The two padded texts always take 32 bytes together, which keeps the two single-byte fields
    // after them at fixed positions.
    writePaddedText(stream, inn_, kInnWidth);
    writePaddedText(stream, rnm_, kRnmWidth);
    return stream.writeU8(taxSystems_).writeU8(workMode_);
}

GenerateNewKktReportCommand::GenerateNewKktReportCommand(std::uint32_t password, std::string inn,
                                                         std::string rnm, std::uint8_t taxSystems,
                                                         std::uint8_t workMode, std::uint8_t reasonCode)
    : GenerateKktReportCommand(0xFF34, password, std::move(inn), std::move(rnm), taxSystems, workMode),
      reasonCode_(reasonCode) {}

ByteStream& GenerateNewKktReportCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    // The base class writes the whole registration layout first, so the reason code follows the
    // work mode as the last byte.
    return GenerateKktReportCommand::serialize(stream, context).writeU8(reasonCode_);
}

// --- corrections and reports ---------------------------------------------------------

ByteStream& GenerateFsCorrectionReceiptCommand::serialize(ByteStream& stream,
                                                          const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    return classic::writeArray(stream, sum_).writeU8(receiptType_);
}

ByteStream& GenerateFsCorrectionReceipt2Command::serialize(ByteStream& stream,
                                                           const ProtocolContext* context) const {
    // The fields after the password part come to 63 bytes: two single bytes, twelve sums of five
    // bytes and the tax system.
    PasswordCommand::serialize(stream, context).writeU8(correctionType_).writeU8(calculationSign_);
    return writeSums(stream, sums_).writeU8(taxSystem_);
}

void GenerateFsCalculationReportCommandFields::readFields(ByteStream& stream) {
    stream.readInt(documentNumber, 4);
    stream.readInt(fiscalSign, 4);
    stream.readInt(unconfirmedCount, 4);
    stream.read(firstUnconfirmedDate);
}

// --- receipt -------------------------------------------------------------------------

ByteStream& CloseFsCheckExCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    // The sixteen payments take 80 bytes and the six tax sums 30; with the rounding and tax system
    // bytes, the text starts 112 bytes after the password part.
    writeSums(stream, payments_).writeU8(rounding_);
    writeSums(stream, taxSums_).writeU8(taxSystem_);
    return writeLimitedText(stream, text_, kMaxText);
}

void CloseFsCheckExCommandFields::readFields(ByteStream& stream) {
    // Five bytes do not fit a 32-bit integer, hence the 64-bit field for the change.
    stream.readInt(change, 5);
    stream.readInt(documentNumber, 4);
    stream.readInt(fiscalSign, 4);
}

OperateV2Command::OperateV2Command(std::uint32_t password, std::uint8_t operationType,
                                   const fs::Bytes6& quantity, const fs::Bytes5& price, const fs::Bytes5& sum,
                                   const fs::Bytes5& taxSum, std::uint8_t tax, std::uint8_t department,
                                   std::uint8_t paymentTypeSign, std::uint8_t paymentItemSign,
                                   std::string text)
    : PasswordCommand(0xFF46, password), line_{operationType,   quantity,
                                               price,           sum,
                                               taxSum,          tax,
                                               department,      paymentTypeSign,
                                               paymentItemSign, std::move(text)} {}

ByteStream& OperateV2Command::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeU8(line_.operationType);
    // The sums and the quantity arrive already as wire bytes. A quantity of 1.5 is 1500000
    // millionths, which toBytes6 turns into 60 E3 16 00 00 00 in hexadecimal.
    classic::writeArray(stream, line_.quantity);
    classic::writeArray(stream, line_.price);
    classic::writeArray(stream, line_.sum);
    classic::writeArray(stream, line_.taxSum);
    // These four neighbours share one type, so swapping two of them still compiles but sends a
    // different request. The text begins 26 bytes after the password part.
    stream.writeU8(line_.tax)
        .writeU8(line_.department)
        .writeU8(line_.paymentTypeSign)
        .writeU8(line_.paymentItemSign);
    return writeLimitedText(stream, line_.text, kMaxText);
}

}  // namespace tavrix
