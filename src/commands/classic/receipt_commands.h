// Receipt and money commands: sale, purchase, return and storno lines,
// discounts and surcharges, receipt open, subtotal, close, cancel and repeat,
// cash drawer, cash in and out.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "commands/base_command.h"
#include "commands/classic/field_codec.h"
#include "wire/byte_stream.h"

namespace tavrix {

/// Four tax group numbers of a receipt line, discount or close.
using TaxBytes = std::array<std::uint8_t, 4>;

/// Answer of 0x50 and 0x51: the operator and the document number.
struct BaseOperatorDocumentNumberResponse : BaseOperatorNumberResponse {
    std::uint16_t documentNumber = 0;

    void readFields(ByteStream& stream);
};

/// Answer of the receipt closes 0x85 and 0x8E: the change to give.
struct MoneyChangeResponse : BaseOperatorNumberResponse {
    std::uint64_t change = 0;  ///< 5-byte money

    void readFields(ByteStream& stream);
};

/// Answer of 0x89: the receipt's subtotal.
struct SubTotalCommandFields : BaseOperatorNumberResponse {
    std::uint64_t subtotal = 0;  ///< 5-byte money

    void readFields(ByteStream& stream);
};

/// The request fields of the receipt line commands 0x80 to 0x84.
struct ReceiptLine {
    classic::Bytes5 quantity{};  ///< thousandths
    classic::Bytes5 price{};
    std::uint8_t department = 0;
    TaxBytes taxes{};
    std::string text;  ///< Windows-1251

    /// Code and password are written by the caller; the text takes the device rule.
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const;
};

/// The line commands 0x80, 0x82, 0x83 and 0x84 (0x81 has the same request).
class ReceiptLineCommand : public AnsweringCommand<PasswordCommand, BaseOperatorNumberResponse> {
public:
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

protected:
    ReceiptLineCommand(std::uint16_t code, std::uint32_t password, ReceiptLine line);

private:
    ReceiptLine line_;
};

/// 0x80: register a sale line.
class SaleCommand : public ReceiptLineCommand {
public:
    SaleCommand(std::uint32_t password, const classic::Bytes5& quantity, const classic::Bytes5& price,
                std::uint8_t department, const TaxBytes& taxes, std::string text);
};

/// 0x81: register a purchase line.
class BuyCommand : public TemplatePasswordCommand<0x81, BaseOperatorNumberResponse> {
public:
    BuyCommand(std::uint32_t password, const classic::Bytes5& quantity, const classic::Bytes5& price,
               std::uint8_t department, const TaxBytes& taxes, std::string text);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    ReceiptLine line_;
};

/// 0x82: register a sale return line.
class ReturnSaleCommand : public ReceiptLineCommand {
public:
    ReturnSaleCommand(std::uint32_t password, const classic::Bytes5& quantity, const classic::Bytes5& price,
                      std::uint8_t department, const TaxBytes& taxes, std::string text);
};

/// 0x83: register a purchase return line.
class ReturnBuyCommand : public ReceiptLineCommand {
public:
    ReturnBuyCommand(std::uint32_t password, const classic::Bytes5& quantity, const classic::Bytes5& price,
                     std::uint8_t department, const TaxBytes& taxes, std::string text);
};

/// 0x84: cancel (storno) a line.
class StornoCommand : public ReceiptLineCommand {
public:
    StornoCommand(std::uint32_t password, const classic::Bytes5& quantity, const classic::Bytes5& price,
                  std::uint8_t department, const TaxBytes& taxes, std::string text);
};

/// The adjustments 0x86, 0x87, 0x8A and 0x8B: a sum, four taxes and a text of
/// 40 to 100 bytes whatever the device.
class AdjustmentCommand : public AnsweringCommand<PasswordCommand, BaseOperatorNumberResponse> {
public:
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

protected:
    AdjustmentCommand(std::uint16_t code, std::uint32_t password, const classic::Bytes5& sum,
                      const TaxBytes& taxes, std::string text);

private:
    classic::Bytes5 sum_;
    TaxBytes taxes_;
    std::string text_;
};

/// 0x86: discount.
class DiscountCommand : public AdjustmentCommand {
public:
    DiscountCommand(std::uint32_t password, const classic::Bytes5& sum, const TaxBytes& taxes,
                    std::string text);
};

/// 0x87: surcharge.
class ExtraChargeCommand : public AdjustmentCommand {
public:
    ExtraChargeCommand(std::uint32_t password, const classic::Bytes5& sum, const TaxBytes& taxes,
                       std::string text);
};

/// 0x8A: cancel a discount.
class DiscountStornoCommand : public AdjustmentCommand {
public:
    DiscountStornoCommand(std::uint32_t password, const classic::Bytes5& sum, const TaxBytes& taxes,
                          std::string text);
};

/// 0x8B: cancel a surcharge.
class ExtraChargeStornoCommand : public AdjustmentCommand {
public:
    ExtraChargeStornoCommand(std::uint32_t password, const classic::Bytes5& sum, const TaxBytes& taxes,
                             std::string text);
};

/// 0x85: close the receipt with four payment sums.
class CloseCheckCommand : public TemplatePasswordCommand<0x85, MoneyChangeResponse> {
public:
    CloseCheckCommand(std::uint32_t password, const std::array<classic::Bytes5, 4>& payments,
                      std::uint16_t discount, const TaxBytes& taxes, std::string text);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::array<classic::Bytes5, 4> payments_;
    std::uint16_t discount_;
    TaxBytes taxes_;
    std::string text_;
};

/// 0x8E: close the receipt with sixteen payment sums; the text keeps 40 to 100
/// bytes whatever the device.
class CloseCheckExtendedCommand : public AnsweringCommand<PasswordCommand, MoneyChangeResponse> {
public:
    /// `payments` holds the sixteen 5-byte sums in order (80 bytes).
    CloseCheckExtendedCommand(std::uint32_t password, const std::array<std::uint8_t, 80>& payments,
                              std::uint16_t discount, const TaxBytes& taxes, std::string text);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::array<std::uint8_t, 80> payments_;
    std::uint16_t discount_;
    TaxBytes taxes_;
    std::string text_;
};

/// 0x28: open a cash drawer.
class OpenCashDrawerCommand : public AnsweringCommand<PasswordByteCommand, BaseOperatorNumberResponse> {
public:
    OpenCashDrawerCommand(std::uint32_t password, std::uint8_t drawer);
};

/// 0x50 and 0x51: cash in and cash out.
class CashMoveCommand : public AnsweringCommand<PasswordCommand, BaseOperatorDocumentNumberResponse> {
public:
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

protected:
    CashMoveCommand(std::uint16_t code, std::uint32_t password, const classic::Bytes5& sum);

private:
    classic::Bytes5 sum_;
};

class CashInCommand : public CashMoveCommand {
public:
    CashInCommand(std::uint32_t password, const classic::Bytes5& sum);
};

class CashOutCommand : public CashMoveCommand {
public:
    CashOutCommand(std::uint32_t password, const classic::Bytes5& sum);
};

using CancelCheckCommand = TemplatePasswordCommand<0x88, BaseOperatorNumberResponse>;
using SubTotalCommand = TemplatePasswordCommand<0x89, SubTotalCommandFields>;
using RepeatDocumentCommand = TemplatePasswordCommand<0x8C, BaseOperatorNumberResponse>;

/// 0x8D: open a receipt of the given type.
class OpenCheckCommand : public AnsweringCommand<PasswordByteCommand, BaseOperatorNumberResponse> {
public:
    OpenCheckCommand(std::uint32_t password, std::uint8_t checkType);
};

}  // namespace tavrix
