// Fiscal-storage document-making commands: registration and re-registration
// reports, correction receipts, the report on the state of settlements, the
// closing of the fiscal mode, session openings and closings, the operation
// line and the extended close of a receipt, and the resets that abandon a
// document. Texts reach the commands already in Windows-1251.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "commands/base_command.h"
#include "commands/classic/field_codec.h"
#include "commands/fs/fs_field_codec.h"
#include "wire/byte_stream.h"

namespace tavrix {

// ---------------------------------------------------------------------------
// Answers

/// Answer of 0xFF06 and 0xFF34: the new document's number and fiscal sign.
struct FdNumberFiscalMarkResponse : BaseResponse {
    std::uint32_t documentNumber = 0;
    std::uint32_t fiscalSign = 0;

    void readFields(ByteStream& stream);
};

/// Answer of 0xFF3E: the closing of the fiscal mode.
struct CloseFsFiscalModeCommandFields : BaseResponse {
    std::uint8_t operatorNumber = 0;
    std::uint32_t documentNumber = 0;
    std::uint32_t fiscalSign = 0;

    void readFields(ByteStream& stream);
};

/// Answer of the correction receipts 0xFF36 and 0xFF4A. The operator number
/// is not on the wire and stays 0.
struct FsCorrectionReceiptFields : BaseResponse {
    std::uint8_t operatorNumber = 0;
    std::uint16_t receiptNumber = 0;
    std::uint32_t documentNumber = 0;
    std::uint32_t fiscalSign = 0;

    void readFields(ByteStream& stream);
};

// ---------------------------------------------------------------------------
// Commands

/// 0xFF05: begin a registration or re-registration report.
class StartKktReportCommand : public PasswordByteCommand {
public:
    using Answer = BaseResponse;
    StartKktReportCommand(std::uint32_t password, std::uint8_t reportType)
        : PasswordByteCommand(0xFF05, password, reportType) {}
};

/// 0xFF06: complete a registration report. Both texts go out space-padded
/// and cut to 12 and 20 bytes.
class GenerateKktReportCommand : public AnsweringCommand<PasswordCommand, FdNumberFiscalMarkResponse> {
public:
    GenerateKktReportCommand(std::uint32_t password, std::string inn, std::string rnm,
                             std::uint8_t taxSystems, std::uint8_t workMode);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

protected:
    GenerateKktReportCommand(std::uint16_t code, std::uint32_t password, std::string inn, std::string rnm,
                             std::uint8_t taxSystems, std::uint8_t workMode);

private:
    std::string inn_;
    std::string rnm_;
    std::uint8_t taxSystems_;
    std::uint8_t workMode_;
};

/// 0xFF34: complete a re-registration report: as 0xFF06, then the reason code.
class GenerateNewKktReportCommand : public GenerateKktReportCommand {
public:
    GenerateNewKktReportCommand(std::uint32_t password, std::string inn, std::string rnm,
                                std::uint8_t taxSystems, std::uint8_t workMode, std::uint8_t reasonCode);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t reasonCode_;
};

/// 0xFF07: reset the fiscal storage's state.
class ResetFsStateCommand : public PasswordByteCommand {
public:
    using Answer = BaseResponse;
    ResetFsStateCommand(std::uint32_t password, std::uint8_t requestCode)
        : PasswordByteCommand(0xFF07, password, requestCode) {}
};

using FnCancelDocumentCommand = TemplatePasswordCommand<0xFF08, BaseResponse>;
using FnBeginCorrectionReceiptCommand = TemplatePasswordCommand<0xFF35, BaseResponse>;
using FnBeginCalculationStateReportCommand = TemplatePasswordCommand<0xFF37, BaseResponse>;
using FnBeginCloseFiscalModeCommand = TemplatePasswordCommand<0xFF3D, BaseResponse>;
using CloseFsFiscalModeCommand = TemplatePasswordCommand<0xFF3E, CloseFsFiscalModeCommandFields>;
using FnBeginOpenSessionCommand = TemplatePasswordCommand<0xFF41, BaseResponse>;
using FnBeginCloseSessionCommand = TemplatePasswordCommand<0xFF42, BaseResponse>;

/// 0xFF36: complete a correction receipt with its sum and receipt type.
class GenerateFsCorrectionReceiptCommand
    : public AnsweringCommand<PasswordCommand, FsCorrectionReceiptFields> {
public:
    GenerateFsCorrectionReceiptCommand(std::uint32_t password, const fs::Bytes5& sum,
                                       std::uint8_t receiptType)
        : AnsweringCommand(0xFF36, password), sum_(sum), receiptType_(receiptType) {}
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    fs::Bytes5 sum_;
    std::uint8_t receiptType_;
};

/// 0xFF4A: complete a correction receipt with twelve sums.
class GenerateFsCorrectionReceipt2Command
    : public AnsweringCommand<PasswordCommand, FsCorrectionReceiptFields> {
public:
    using Sums = std::array<fs::Bytes5, 12>;
    GenerateFsCorrectionReceipt2Command(std::uint32_t password, std::uint8_t correctionType,
                                        std::uint8_t calculationSign, const Sums& sums,
                                        std::uint8_t taxSystem)
        : AnsweringCommand(0xFF4A, password),
          correctionType_(correctionType),
          calculationSign_(calculationSign),
          sums_(sums),
          taxSystem_(taxSystem) {}
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t correctionType_;
    std::uint8_t calculationSign_;
    Sums sums_;
    std::uint8_t taxSystem_;
};

/// Answer of 0xFF38.
struct GenerateFsCalculationReportCommandFields : BaseResponse {
    std::uint32_t documentNumber = 0;
    std::uint32_t fiscalSign = 0;
    std::uint32_t unconfirmedCount = 0;
    FsDate firstUnconfirmedDate{};

    void readFields(ByteStream& stream);
};

/// 0xFF38: complete the report on the state of settlements.
using GenerateFsCalculationReportCommand =
    TemplatePasswordCommand<0xFF38, GenerateFsCalculationReportCommandFields>;

/// Answer of 0xFF45.
struct CloseFsCheckExCommandFields : BaseResponse {
    std::uint64_t change = 0;  ///< 5-byte money
    std::uint32_t documentNumber = 0;
    std::uint32_t fiscalSign = 0;

    void readFields(ByteStream& stream);
};

/// 0xFF45: close a receipt with sixteen payment sums, rounding, six tax sums,
/// tax system and a text of at most 64 bytes.
class CloseFsCheckExCommand : public AnsweringCommand<PasswordCommand, CloseFsCheckExCommandFields> {
public:
    using Payments = std::array<fs::Bytes5, 16>;
    using TaxSums = std::array<fs::Bytes5, 6>;
    static constexpr std::size_t kMaxText = 64;

    CloseFsCheckExCommand(std::uint32_t password, const Payments& payments, std::uint8_t rounding,
                          const TaxSums& taxSums, std::uint8_t taxSystem, std::string text)
        : AnsweringCommand(0xFF45, password),
          payments_(payments),
          rounding_(rounding),
          taxSums_(taxSums),
          taxSystem_(taxSystem),
          text_(std::move(text)) {}
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    Payments payments_;
    std::uint8_t rounding_;
    TaxSums taxSums_;
    std::uint8_t taxSystem_;
    std::string text_;
};

/// The request fields of the operation line 0xFF46.
struct OperationV2 {
    std::uint8_t operationType = 0;
    fs::Bytes6 quantity{};  ///< millionths
    fs::Bytes5 price{};
    fs::Bytes5 sum{};      ///< all 0xFF when not given
    fs::Bytes5 taxSum{};   ///< all 0xFF when not given
    std::uint8_t tax = 0;  ///< bit of the tax rate
    std::uint8_t department = 0;
    std::uint8_t paymentTypeSign = 0;
    std::uint8_t paymentItemSign = 0;
    std::string text;  ///< at most 128 bytes are sent
};

/// 0xFF46: one operation line of a fiscal-storage receipt.
class OperateV2Command : public PasswordCommand {
public:
    using Answer = BaseResponse;
    static constexpr std::size_t kMaxText = 128;

    OperateV2Command(std::uint32_t password, std::uint8_t operationType, const fs::Bytes6& quantity,
                     const fs::Bytes5& price, const fs::Bytes5& sum, const fs::Bytes5& taxSum,
                     std::uint8_t tax, std::uint8_t department, std::uint8_t paymentTypeSign,
                     std::uint8_t paymentItemSign, std::string text);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    OperationV2 line_;
};

}  // namespace tavrix
