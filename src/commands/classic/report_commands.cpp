#include "commands/classic/report_commands.h"

#include <utility>

#include "commands/classic/field_codec.h"

namespace tavrix {

bool fillFields(ByteStream& stream, std::uint16_t expected, GetLastFmRecordDateCommandFields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseOperatorNumberResponse&>(answer)))
        return false;
    answer.lastRecordType = stream.readUint(1) != 0;
    stream.read(answer.date);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, RangedFiscalReportResponse& answer) {
    if (!fillFields(stream, expected, static_cast<BaseResponse&>(answer)))
        return false;
    stream.read(answer.firstSessionDate);
    stream.read(answer.lastSessionDate);
    stream.readInt(answer.firstSessionNumber, 2);
    stream.readInt(answer.lastSessionNumber, 2);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, FiscalizationResponse& answer) {
    if (!fillFields(stream, expected, static_cast<BaseResponse&>(answer)))
        return false;
    stream.readInt(answer.registrationNumber, 1);
    stream.readInt(answer.registrationsLeft, 1);
    stream.readInt(answer.sessionNumber, 2);
    stream.read(answer.date);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, PrintDocumentHeaderCommand::Fields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseOperatorNumberResponse&>(answer)))
        return false;
    stream.readInt(answer.documentNumber, 2);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetFmRecordsSummCommand::Fields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseOperatorNumberResponse&>(answer)))
        return false;
    stream.readInt(answer.summ1, 8);
    stream.readInt(answer.summ2, 6);
    stream.readInt(answer.summ3, 6);
    stream.readInt(answer.summ4, 6);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected,
                ReadFiscalizationParametrsCommand::Fields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseResponse&>(answer)))
        return false;
    stream.readInt(answer.taxPassword, 4);
    stream.readInt(answer.rnm, 5);
    stream.readInt(answer.inn, 6);
    stream.readInt(answer.sessionNumber, 2);
    stream.read(answer.date);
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
