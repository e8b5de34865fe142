// Status and device information commands: short and long status, model and
// model parameters, error texts, font metrics, money and operation registers,
// and the data dump.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/base_command.h"
#include "commands/classic/field_codec.h"
#include "wire/byte_stream.h"

namespace tavrix {

// ---------------------------------------------------------------------------
// Answers

/// Answer of 0x10: the short status.
struct ReadShortStatusCommandFields : BaseOperatorNumberResponse {
    std::uint16_t flags = 0;
    std::uint8_t mode = 0;     ///< low nibble the mode, high nibble its status
    std::uint8_t submode = 0;  ///< paper and print submode
    std::uint16_t operationCount = 0;
    float batteryVoltage = 0.0f;  ///< volts
    float supplyVoltage = 0.0f;   ///< volts
    std::uint8_t fmResultCode = 0;
    std::uint8_t eklzResultCode = 0;
    std::array<std::uint8_t, 3> reserved{};
    std::uint8_t lastByte = 0;  ///< present only when exactly one byte follows the reserved bytes

    void readFields(ByteStream& stream);
};

/// Answer of 0x11: the long status.
struct ReadLongStatusCommandFields : BaseOperatorNumberResponse {
    std::string ecrSoftVersion;  ///< "X.Y" from the two version characters
    std::uint16_t ecrBuild = 0;
    DeviceDate ecrSoftDate{};
    std::uint8_t logicalNumber = 0;
    std::uint16_t openDocumentNumber = 0;
    std::uint16_t flags = 0;
    std::uint8_t mode = 0;
    std::uint8_t submode = 0;
    std::uint8_t portNumber = 0;
    std::string fmSoftVersion;
    std::uint16_t fmBuild = 0;
    DeviceDate fmSoftDate{};
    DeviceDate date{};
    DeviceTime time{};
    std::uint8_t fmFlags = 0;
    std::uint64_t serialNumber = 0;  ///< low 32 bits, plus the optional high 16 bits of the tail
    std::uint16_t sessionNumber = 0;
    std::uint16_t freeFmRecords = 0;
    std::uint8_t registrationCount = 0;
    std::uint8_t freeRegistrations = 0;
    std::uint64_t inn = 0;           ///< 48-bit taxpayer number
    std::uint8_t trailingByte1 = 0;  ///< first optional tail byte, 0 when absent
    std::uint8_t trailingByte2 = 0;  ///< second optional tail byte, 0 when absent

    void readFields(ByteStream& stream);
};

/// Answer of 0xFC: the device model.
struct GetDeviceModelCommandFields : BaseResponse {
    std::uint8_t majorType = 0;
    std::uint8_t minorType = 0;
    std::uint8_t majorProtocolVersion = 0;
    std::uint8_t minorProtocolVersion = 0;
    std::uint8_t model = 0;
    std::uint8_t codePage = 0;
    std::string description;  ///< model name, Windows-1251

    void readFields(ByteStream& stream);
};

/// The model parameters of 0xF7 (the device's capabilities), in wire order.
/// The device properties keep them whole.
struct ModelParameters {
    std::uint64_t flags = 0;
    std::uint8_t font1Width = 0;
    std::uint8_t font2Width = 0;
    std::uint8_t firstDrawLine = 0;
    std::uint8_t innDigitCount = 0;
    std::uint8_t rnmDigitCount = 0;
    std::uint8_t longRnmDigitCount = 0;
    std::uint8_t longSerialDigitCount = 0;
    std::uint32_t defaultTaxPassword = 0;
    std::uint32_t defaultAdminPassword = 0;
    std::uint8_t bluetoothTableNumber = 0;
    std::uint8_t taxFieldNumber = 0;
    std::uint16_t maxCmdLength = 0;
    std::uint8_t maxDrawLineWidth = 0;
    std::uint8_t maxDrawLineWidth512 = 0;
    std::uint16_t maxDrawLineCount512 = 0;
    std::uint8_t FsTableNmb = 0;
    std::uint8_t OfdTableNmb = 0;
    std::uint8_t embeddedTableNmb = 0;
    std::uint8_t FFDVersionTableNumber = 0;
    std::uint8_t FFDVersionFieldNumber = 0;

    /// Calls visit(name, value, secret) for every field in wire order;
    /// `secret` is set for the default passwords.
    template <class Visit>
    void forEachField(Visit&& visit) const {
        visit("flags", flags, false);
        visit("font1Width", font1Width, false);
        visit("font2Width", font2Width, false);
        visit("firstDrawLine", firstDrawLine, false);
        visit("innDigitCount", innDigitCount, false);
        visit("rnmDigitCount", rnmDigitCount, false);
        visit("longRnmDigitCount", longRnmDigitCount, false);
        visit("longSerialDigitCount", longSerialDigitCount, false);
        visit("defaultTaxPassword", defaultTaxPassword, true);
        visit("defaultAdminPassword", defaultAdminPassword, true);
        visit("bluetoothTableNumber", bluetoothTableNumber, false);
        visit("taxFieldNumber", taxFieldNumber, false);
        visit("maxCmdLength", maxCmdLength, false);
        visit("maxDrawLineWidth", maxDrawLineWidth, false);
        visit("maxDrawLineWidth512", maxDrawLineWidth512, false);
        visit("maxDrawLineCount512", maxDrawLineCount512, false);
        visit("FsTableNmb", FsTableNmb, false);
        visit("OfdTableNmb", OfdTableNmb, false);
        visit("embeddedTableNmb", embeddedTableNmb, false);
        visit("FFDVersionTableNumber", FFDVersionTableNumber, false);
        visit("FFDVersionFieldNumber", FFDVersionFieldNumber, false);
    }
};

/// Answer of 0xF7: the model parameters.
struct GetDeviceModelWideCommandFields : BaseResponse, ModelParameters {
    void readFields(ByteStream& stream);
};

/// Answer of 0xD1: the printer's short status.
struct ReadShortIBMPrinterStatusCommandFields : BaseOperatorNumberResponse {
    std::uint64_t printerState = 0;
    std::uint8_t statusByte = 0;  ///< bit 0: the printer is ready

    void readFields(ByteStream& stream);
};

/// Answer of 0x02: the next block of a data dump.
struct DumpNextDataCommandFields : BaseResponse {
    std::uint8_t deviceCode = 0;
    std::uint16_t blockNumber = 0;
    std::vector<std::uint8_t> data;

    void readFields(ByteStream& stream);
};

// ---------------------------------------------------------------------------
// Commands

/// Answer of 0x01.
struct DumpRequestCommandFields : BaseResponse {
    std::uint16_t blockCount = 0;  ///< number of data blocks

    void readFields(ByteStream& stream);
};

/// 0x01: start a data dump of one device unit.
class DumpRequestCommand : public AnsweringCommand<PasswordByteCommand, DumpRequestCommandFields> {
public:
    DumpRequestCommand(std::uint32_t password, std::uint8_t deviceCode);
};

using DumpNextDataCommand = TemplatePasswordCommand<0x02, DumpNextDataCommandFields>;
using InterruptDataStreamCommand = TemplatePasswordCommand<0x03, BaseResponse>;
using ReadShortStatusCommand = TemplatePasswordCommand<0x10, ReadShortStatusCommandFields>;
using ReadLongStatusCommand = TemplatePasswordCommand<0x11, ReadLongStatusCommandFields>;
using BeepCommand = TemplatePasswordCommand<0x13, BaseOperatorNumberResponse>;

/// Answer of 0x1A.
struct CashRegisterRequestCommandFields : BaseOperatorNumberResponse {
    std::uint64_t contents = 0;  ///< 6-byte money

    void readFields(ByteStream& stream);
};

/// 0x1A: contents of a money register.
class CashRegisterRequestCommand
    : public AnsweringCommand<PasswordCommand, CashRegisterRequestCommandFields> {
public:
    /// Registers below 256 go out as one byte, the others as two.
    CashRegisterRequestCommand(std::uint32_t password, std::uint16_t registerNumber);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint16_t register_;
};

/// Answer of 0x1B.
struct OperationRegisterRequestCommandFields : BaseOperatorNumberResponse {
    std::uint16_t contents = 0;

    void readFields(ByteStream& stream);
};

/// 0x1B: contents of an operation register.
class OperationRegisterRequestCommand
    : public AnsweringCommand<PasswordByteCommand, OperationRegisterRequestCommandFields> {
public:
    OperationRegisterRequestCommand(std::uint32_t password, std::uint8_t registerNumber);
};

/// Answer of 0x26.
struct ReadFontParametrsCommandFields : BaseResponse {
    std::uint16_t printWidth = 0;  ///< dots
    std::uint8_t charWidth = 0;
    std::uint8_t charHeight = 0;
    std::uint8_t fontCount = 0;

    void readFields(ByteStream& stream);
};

/// 0x26: metrics of one font.
class ReadFontParametrsCommand
    : public AnsweringCommand<PasswordByteCommand, ReadFontParametrsCommandFields> {
public:
    ReadFontParametrsCommand(std::uint32_t password, std::uint8_t font);
};

/// Answer of 0x6B.
struct GetErrorDescriptionCommandFields : BaseResponse {
    std::string text;  ///< Windows-1251

    void readFields(ByteStream& stream);
};

/// 0x6B with an error code: the device's text of that error.
class GetErrorDescriptionCommand : public AnsweringCommand<BaseCommand, GetErrorDescriptionCommandFields> {
public:
    explicit GetErrorDescriptionCommand(std::uint8_t error);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t error_;
};

/// 0x6B alone: the text of the device's last error.
using ReadLastErrorDescriptionCommand = TemplateBaseCommand<0x6B, GetErrorDescriptionCommandFields>;
using ReadShortIBMPrinterStatusCommand =
    TemplatePasswordCommand<0xD1, ReadShortIBMPrinterStatusCommandFields>;

/// 0xF7: the model parameters; request type 1 asks for the capability record.
class GetDeviceModelWideCommand : public TemplateBaseCommand<0xF7, GetDeviceModelWideCommandFields> {
public:
    explicit GetDeviceModelWideCommand(std::uint8_t requestType = 1);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t requestType_;
};

using GetDeviceModelCommand = TemplateBaseCommand<0xFC, GetDeviceModelCommandFields>;

}  // namespace tavrix
