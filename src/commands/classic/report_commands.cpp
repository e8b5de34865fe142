/*
 * Encodes the requests and decodes the answers of the report, document and fiscal memory commands.
 * Fields have no tags or separators here: each readFields and serialize relies on fixed widths and
 * a fixed order, so a wrong width shifts every field after it. Commands with a single byte
 * parameter hand it to their base constructor and need no serialize of their own, while the others
 * append their fields after PasswordCommand::serialize.
 */
#include "commands/classic/report_commands.h"

#include <utility>

#include "commands/classic/field_codec.h"

namespace tavrix {

void GetLastFmRecordDateCommandFields::readFields(ByteStream& stream) {
    // Only zero against non-zero survives; the exact type byte is not kept.
    lastRecordType = stream.readU8() != 0;
    stream.read(date);
}

// Both dates come before both numbers, so the answer is not laid out as two date and number pairs.
void RangedFiscalReportResponse::readFields(ByteStream& stream) {
    stream.read(firstSessionDate);
    stream.read(lastSessionDate);
    stream.readInt(firstSessionNumber, 2);
    stream.readInt(lastSessionNumber, 2);
}

// The two registration counters take one byte each, whereas the session number takes two.
void FiscalizationResponse::readFields(ByteStream& stream) {
    stream.readInt(registrationNumber, 1);
    stream.readInt(registrationsLeft, 1);
    stream.readInt(sessionNumber, 2);
    stream.read(date);
}

void PrintDocumentHeaderCommandFields::readFields(ByteStream& stream) {
    stream.readInt(documentNumber, 2);
}

// The first sum is two bytes wider than the other three: 8 + 6 + 6 + 6 = 26 bytes in all.
void GetFmRecordsSummCommandFields::readFields(ByteStream& stream) {
    stream.readInt(summ1, 8);
    stream.readInt(summ2, 6);
    stream.readInt(summ3, 6);
    stream.readInt(summ4, 6);
}

// The first three fields have the same widths and order as in the FiscalizationCommand request, 4
// + 5 + 6 = 15 bytes; the session number and date follow.
void ReadFiscalizationParametrsCommandFields::readFields(ByteStream& stream) {
    stream.readInt(taxPassword, 4);
    stream.readInt(rnm, 5);
    stream.readInt(inn, 6);
    stream.readInt(sessionNumber, 2);
    stream.read(date);
}

// ---------------------------------------------------------------------------

PrintDocumentHeaderCommand::PrintDocumentHeaderCommand(std::uint32_t password, std::string title,
                                                       std::uint16_t documentNumber)
    : AnsweringCommand(0x18, password), title_(std::move(title)), documentNumber_(documentNumber) {}

ByteStream& PrintDocumentHeaderCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    // The limits must be on the stream before the title is written. The fixed length of 30 keeps
    // the document number at a constant offset behind it.
    stream.setStringLimits(StringLimits::exact(30));
    stream.writeString(title_);
    return stream.writeUint(documentNumber_, 2);
}

TestCommand::TestCommand(std::uint32_t password, std::uint8_t periodMinutes)
    : AnsweringCommand(0x19, password, periodMinutes) {}

FinishDocumentCommand::FinishDocumentCommand(std::uint32_t password, std::uint8_t parameter)
    : AnsweringCommand(0x53, password, parameter) {}

GetFmRecordsSummCommand::GetFmRecordsSummCommand(std::uint32_t password, std::uint8_t recordType)
    : AnsweringCommand(0x62, password, recordType) {}

FiscalizationCommand::FiscalizationCommand(std::uint32_t password, std::uint32_t newTaxPassword,
                                           std::uint64_t rnm, std::uint64_t inn)
    : AnsweringCommand(0x65, password), newTaxPassword_(newTaxPassword), rnm_(rnm), inn_(inn) {}

// rnm_ and inn_ are held in 64 bits but go out as 5 and 6 bytes, so the largest values that fit
// are 2^40 - 1 and 2^48 - 1.
ByteStream& FiscalizationCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    stream.writeUint(newTaxPassword_, 4);
    stream.writeUint(rnm_, 5);
    return stream.writeUint(inn_, 6);
}

FiscalReportOnDateRangeCommand::FiscalReportOnDateRangeCommand(std::uint32_t password,
                                                               std::uint8_t reportType,
                                                               const DeviceDate& first,
                                                               const DeviceDate& last)
    : AnsweringCommand(0x66, password), reportType_(reportType), first_(first), last_(last) {}

ByteStream& FiscalReportOnDateRangeCommand::serialize(ByteStream& stream,
                                                      const ProtocolContext* context) const {
    // The report type precedes the range, and the two dates go out in the order given, without
    // being compared or swapped.
    PasswordCommand::serialize(stream, context).writeU8(reportType_);
    stream.write(first_);
    return stream.write(last_);
}

FiscalReportOnSessionRangeCommand::FiscalReportOnSessionRangeCommand(std::uint32_t password,
                                                                     std::uint8_t reportType,
                                                                     std::uint16_t first, std::uint16_t last)
    : AnsweringCommand(0x67, password), reportType_(reportType), first_(first), last_(last) {}

ByteStream& FiscalReportOnSessionRangeCommand::serialize(ByteStream& stream,
                                                         const ProtocolContext* context) const {
    // Same layout as the date range report, with two-byte session numbers in place of the dates,
    // so five bytes follow the password.
    PasswordCommand::serialize(stream, context).writeU8(reportType_);
    stream.writeUint(first_, 2);
    return stream.writeUint(last_, 2);
}

ReadFiscalizationParametrsCommand::ReadFiscalizationParametrsCommand(std::uint32_t password,
                                                                     std::uint8_t fiscalizationNumber)
    : AnsweringCommand(0x69, password, fiscalizationNumber) {}

}  // namespace tavrix
