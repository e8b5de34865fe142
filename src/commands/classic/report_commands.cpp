#include "commands/classic/report_commands.h"

#include <utility>

#include "commands/classic/field_codec.h"

namespace tavrix {

bool GetLastFmRecordDateCommandFields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseOperatorNumberResponse::read(stream, expected))
        return false;
    lastRecordType = stream.readU8() != 0;
    stream.read(date);
    return true;
}

bool RangedFiscalReportResponse::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    stream.read(firstSessionDate);
    stream.read(lastSessionDate);
    stream.readInt(firstSessionNumber, 2);
    stream.readInt(lastSessionNumber, 2);
    return true;
}

bool FiscalizationResponse::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    stream.readInt(registrationNumber, 1);
    stream.readInt(registrationsLeft, 1);
    stream.readInt(sessionNumber, 2);
    stream.read(date);
    return true;
}

bool PrintDocumentHeaderCommand::Fields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseOperatorNumberResponse::read(stream, expected))
        return false;
    stream.readInt(documentNumber, 2);
    return true;
}

bool GetFmRecordsSummCommand::Fields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseOperatorNumberResponse::read(stream, expected))
        return false;
    stream.readInt(summ1, 8);
    stream.readInt(summ2, 6);
    stream.readInt(summ3, 6);
    stream.readInt(summ4, 6);
    return true;
}

bool ReadFiscalizationParametrsCommand::Fields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    stream.readInt(taxPassword, 4);
    stream.readInt(rnm, 5);
    stream.readInt(inn, 6);
    stream.readInt(sessionNumber, 2);
    stream.read(date);
    return true;
}

// ---------------------------------------------------------------------------

PrintDocumentHeaderCommand::PrintDocumentHeaderCommand(std::uint32_t password, std::string title,
                                                       std::uint16_t documentNumber)
    : PasswordCommand(0x18, password), title_(std::move(title)), documentNumber_(documentNumber) {}

ByteStream& PrintDocumentHeaderCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    stream.setStringLimits(StringLimits::exact(30));
    stream.writeString(title_);
    return stream.writeUint(documentNumber_, 2);
}

TestCommand::TestCommand(std::uint32_t password, std::uint8_t periodMinutes)
    : PasswordByteCommand(0x19, password, periodMinutes) {}

FinishDocumentCommand::FinishDocumentCommand(std::uint32_t password, std::uint8_t parameter)
    : PasswordByteCommand(0x53, password, parameter) {}

GetFmRecordsSummCommand::GetFmRecordsSummCommand(std::uint32_t password, std::uint8_t recordType)
    : PasswordByteCommand(0x62, password, recordType) {}

FiscalizationCommand::FiscalizationCommand(std::uint32_t password, std::uint32_t newTaxPassword,
                                           std::uint64_t rnm, std::uint64_t inn)
    : PasswordCommand(0x65, password), newTaxPassword_(newTaxPassword), rnm_(rnm), inn_(inn) {}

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
    : PasswordCommand(0x66, password), reportType_(reportType), first_(first), last_(last) {}

ByteStream& FiscalReportOnDateRangeCommand::serialize(ByteStream& stream,
                                                      const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeU8(reportType_);
    stream.write(first_);
    return stream.write(last_);
}

FiscalReportOnSessionRangeCommand::FiscalReportOnSessionRangeCommand(std::uint32_t password,
                                                                     std::uint8_t reportType,
                                                                     std::uint16_t first, std::uint16_t last)
    : PasswordCommand(0x67, password), reportType_(reportType), first_(first), last_(last) {}

ByteStream& FiscalReportOnSessionRangeCommand::serialize(ByteStream& stream,
                                                         const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeU8(reportType_);
    stream.writeUint(first_, 2);
    return stream.writeUint(last_, 2);
}

ReadFiscalizationParametrsCommand::ReadFiscalizationParametrsCommand(std::uint32_t password,
                                                                     std::uint8_t fiscalizationNumber)
    : PasswordByteCommand(0x69, password, fiscalizationNumber) {}

}  // namespace tavrix
