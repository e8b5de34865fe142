// Report, session and document commands: daily and section reports, session
// opening, non-fiscal documents, cliche and trailer, test run, continued
// printing, and the fiscal memory (sums, last record, ranges, fiscalization).
#pragma once

#include <cstdint>
#include <string>

#include "commands/base_command.h"
#include "commands/classic/field_codec.h"
#include "wire/byte_stream.h"

namespace tavrix {

// ---------------------------------------------------------------------------
// Answers

/// Answer of 0x63: date of the last fiscal-memory record.
struct GetLastFmRecordDateCommandFields : BaseOperatorNumberResponse {
    bool lastRecordType = false;  ///< the record type byte, non-zero read as true
    DeviceDate date{};

    void readFields(ByteStream& stream);
};

/// Answer of 0x64, 0x66 and 0x67: dates and numbers of the first and last session.
struct RangedFiscalReportResponse : BaseResponse {
    DeviceDate firstSessionDate{};
    DeviceDate lastSessionDate{};
    std::uint16_t firstSessionNumber = 0;
    std::uint16_t lastSessionNumber = 0;

    void readFields(ByteStream& stream);
};

/// Answer of 0x65: the registration just made.
struct FiscalizationResponse : BaseResponse {
    std::uint8_t registrationNumber = 0;
    std::uint8_t registrationsLeft = 0;
    std::uint16_t sessionNumber = 0;
    DeviceDate date{};

    void readFields(ByteStream& stream);
};

// ---------------------------------------------------------------------------
// Commands without request fields

using InterruptTestCommand = TemplatePasswordCommand<0x2B, BaseOperatorNumberResponse>;
using PrintOperationRegCommand = TemplatePasswordCommand<0x2C, BaseOperatorNumberResponse>;
using PrintReportWithoutCleaningCommand = TemplatePasswordCommand<0x40, BaseOperatorNumberResponse>;
using PrintReportWithCleaningCommand = TemplatePasswordCommand<0x41, BaseOperatorNumberResponse>;
using PrintDepartmentReportCommand = TemplatePasswordCommand<0x42, BaseOperatorNumberResponse>;
using PrintTaxReportCommand = TemplatePasswordCommand<0x43, BaseOperatorNumberResponse>;
using PrintCashierReportCommand = TemplatePasswordCommand<0x44, BaseOperatorNumberResponse>;
using PrintClicheCommand = TemplatePasswordCommand<0x52, BaseOperatorNumberResponse>;
using PrintTrailerCommand = TemplatePasswordCommand<0x54, BaseOperatorNumberResponse>;
using InitFmCommand = TemplateBaseCommand<0x61, BaseResponse>;
using GetLastFmRecordDateCommand = TemplatePasswordCommand<0x63, GetLastFmRecordDateCommandFields>;
using GetRangeDatesAndSessionsCommand = TemplatePasswordCommand<0x64, RangedFiscalReportResponse>;
using InterruptFullReportCommand = TemplatePasswordCommand<0x68, BaseResponse>;
using ContinuePrintCommand = TemplatePasswordCommand<0xB0, BaseOperatorNumberResponse>;
using PrintZReportInBufferCommand = TemplatePasswordCommand<0xC6, BaseOperatorNumberResponse>;
using PrintZReportFromBufferCommand = TemplatePasswordCommand<0xC7, BaseOperatorNumberResponse>;
using OpenSessionCommand = TemplatePasswordCommand<0xE0, BaseOperatorNumberResponse>;
using BeginDocumentCommand = TemplatePasswordCommand<0xE2, BaseOperatorNumberResponse>;
using EndDocumentCommand = TemplatePasswordCommand<0xE3, BaseOperatorNumberResponse>;

// ---------------------------------------------------------------------------
// Commands with request fields

/// Answer of 0x18.
struct PrintDocumentHeaderCommandFields : BaseOperatorNumberResponse {
    std::uint16_t documentNumber = 0;

    void readFields(ByteStream& stream);
};

/// 0x18: print a document title (exactly 30 bytes) and its number.
class PrintDocumentHeaderCommand
    : public AnsweringCommand<PasswordCommand, PrintDocumentHeaderCommandFields> {
public:
    PrintDocumentHeaderCommand(std::uint32_t password, std::string title, std::uint16_t documentNumber);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::string title_;  ///< Windows-1251
    std::uint16_t documentNumber_;
};

/// 0x19: start the test run for the given period in minutes.
class TestCommand : public AnsweringCommand<PasswordByteCommand, BaseOperatorNumberResponse> {
public:
    TestCommand(std::uint32_t password, std::uint8_t periodMinutes);
};

/// 0x53: finish a document.
class FinishDocumentCommand : public AnsweringCommand<PasswordByteCommand, BaseOperatorNumberResponse> {
public:
    FinishDocumentCommand(std::uint32_t password, std::uint8_t parameter);
};

/// Answer of 0x62.
struct GetFmRecordsSummCommandFields : BaseOperatorNumberResponse {
    std::uint64_t summ1 = 0;  ///< 8 bytes
    std::uint64_t summ2 = 0;  ///< 6 bytes
    std::uint64_t summ3 = 0;  ///< 6 bytes
    std::uint64_t summ4 = 0;  ///< 6 bytes

    void readFields(ByteStream& stream);
};

/// 0x62: the fiscal-memory sums of one record type.
class GetFmRecordsSummCommand : public AnsweringCommand<PasswordByteCommand, GetFmRecordsSummCommandFields> {
public:
    GetFmRecordsSummCommand(std::uint32_t password, std::uint8_t recordType);
};

/// 0x65: fiscalization with a new tax-inspector password, RNM (5 bytes) and INN (6 bytes).
class FiscalizationCommand : public AnsweringCommand<PasswordCommand, FiscalizationResponse> {
public:
    FiscalizationCommand(std::uint32_t password, std::uint32_t newTaxPassword, std::uint64_t rnm,
                         std::uint64_t inn);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint32_t newTaxPassword_;
    std::uint64_t rnm_;
    std::uint64_t inn_;
};

/// 0x66: fiscal report over a range of dates.
class FiscalReportOnDateRangeCommand : public AnsweringCommand<PasswordCommand, RangedFiscalReportResponse> {
public:
    FiscalReportOnDateRangeCommand(std::uint32_t password, std::uint8_t reportType, const DeviceDate& first,
                                   const DeviceDate& last);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t reportType_;
    DeviceDate first_;
    DeviceDate last_;
};

/// 0x67: fiscal report over a range of sessions.
class FiscalReportOnSessionRangeCommand
    : public AnsweringCommand<PasswordCommand, RangedFiscalReportResponse> {
public:
    FiscalReportOnSessionRangeCommand(std::uint32_t password, std::uint8_t reportType, std::uint16_t first,
                                      std::uint16_t last);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t reportType_;
    std::uint16_t first_;
    std::uint16_t last_;
};

/// Answer of 0x69.
struct ReadFiscalizationParametrsCommandFields : BaseResponse {
    std::uint32_t taxPassword = 0;
    std::uint64_t rnm = 0;  ///< 5 bytes
    std::uint64_t inn = 0;  ///< 6 bytes
    std::uint16_t sessionNumber = 0;
    DeviceDate date{};

    void readFields(ByteStream& stream);
};

/// 0x69: parameters of one fiscalization (registration).
class ReadFiscalizationParametrsCommand
    : public AnsweringCommand<PasswordByteCommand, ReadFiscalizationParametrsCommandFields> {
public:
    ReadFiscalizationParametrsCommand(std::uint32_t password, std::uint8_t fiscalizationNumber);
};

}  // namespace tavrix
