// Table, setting and clock commands: settings-table cells and structures,
// port exchange parameters, clock and date, and the resetting and service
// settings.
#pragma once

#include <cstdint>
#include <string>

#include "commands/base_command.h"
#include "commands/classic/field_codec.h"
#include "wire/byte_stream.h"

namespace tavrix {

/// 0x14: exchange parameters of a device port.
class SetExchangeOptionsCommand : public PasswordCommand {
public:
    using Answer = BaseResponse;
    /// `timeout` is the one-byte exchange timeout (see encodeExchangeTimeout).
    SetExchangeOptionsCommand(std::uint32_t password, std::uint8_t port, std::uint8_t baudRate,
                              std::uint8_t timeout);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t port_;
    std::uint8_t baudRate_;
    std::uint8_t timeout_;
};

/// Answer of 0x15.
struct GetExchangeOptionsCommandFields : BaseOperatorNumberResponse {
    std::uint8_t baudRate = 0;
    std::uint8_t timeout = 0;  ///< the raw one-byte exchange timeout

    void readFields(ByteStream& stream);
};

/// 0x15: read the exchange parameters of a device port.
class GetExchangeOptionsCommand
    : public AnsweringCommand<PasswordByteCommand, GetExchangeOptionsCommandFields> {
public:
    GetExchangeOptionsCommand(std::uint32_t password, std::uint8_t port);
};

using ResetSettingsCommand = TemplateBaseCommand<0x16, BaseResponse>;
using InitTableCommand = TemplatePasswordCommand<0x24, BaseResponse>;
using ResetSummaryCommand = TemplatePasswordCommand<0x27, BaseResponse>;

/// 0x1E: write a settings-table cell, a text or a number of `size` bytes.
class WriteTableCommand : public PasswordCommand {
public:
    using Answer = BaseResponse;
    /// A text cell; the text is Windows-1251 and is cut or zero-padded to `size`.
    WriteTableCommand(std::uint32_t password, std::uint8_t table, std::uint16_t row, std::uint8_t field,
                      std::string text, std::uint32_t size);
    /// A number cell of `size` little-endian bytes (bytes from the fifth on are 0).
    WriteTableCommand(std::uint32_t password, std::uint8_t table, std::uint16_t row, std::uint8_t field,
                      std::uint32_t value, std::uint32_t size);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;
    /// The command password and, for a user's password cell, the new value.
    void requestSecrets(SecretRanges& out) const override;

private:
    bool isNumber_;
    std::uint8_t table_;
    std::uint16_t row_;
    std::uint8_t field_;
    std::string text_;
    std::uint32_t value_ = 0;
    std::uint32_t size_;
};

/// Answer of 0x1F.
struct ReadTableCommandFields : BaseResponse {
    bool isString = false;
    std::string text;         ///< Windows-1251, for a text cell
    std::uint32_t value = 0;  ///< for a number cell
    std::uint32_t size = 0;   ///< the cell size the reader works with

    /// Reads the cell under `isString` and `size`, set before the call.
    void readFields(ByteStream& stream);
};

/// 0x1F: read a settings-table cell; the number flag and size shape the answer.
class ReadTableCommand : public PasswordCommand {
public:
    using Answer = ReadTableCommandFields;
    ReadTableCommand(std::uint32_t password, std::uint8_t table, std::uint16_t row, std::uint8_t field,
                     bool isNumber, std::uint32_t size);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;
    /// A user's password cell is secret in the answer.
    void answerSecrets(SecretRanges& out) const override;
    /// The answer reader: it needs the cell's kind and size from the command.
    ReadTableCommandFields readAnswer(ByteStream& stream) const;

private:
    std::uint8_t table_;
    std::uint16_t row_;
    std::uint8_t field_;
    std::uint32_t size_;
    bool isNumber_;
};

/// 0x20: position of the decimal point.
class SetPointPositionCommand : public PasswordByteCommand {
public:
    using Answer = BaseResponse;
    SetPointPositionCommand(std::uint32_t password, std::uint8_t position);
};

/// The clock commands 0x21, 0x22 and 0x23 send three bytes as held.
class ClockCommand : public PasswordCommand {
public:
    using Answer = BaseResponse;
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

protected:
    ClockCommand(std::uint16_t code, std::uint32_t password, std::uint8_t b0, std::uint8_t b1,
                 std::uint8_t b2);

private:
    std::uint8_t bytes_[3];
};

/// 0x21: set the device time.
class TimeProgrammCommand : public ClockCommand {
public:
    TimeProgrammCommand(std::uint32_t password, const DeviceTime& time);
};

/// 0x22: set the device date (confirmed with 0x23).
class DateProgrammCommand : public ClockCommand {
public:
    DateProgrammCommand(std::uint32_t password, const DeviceDate& date);
};

/// 0x23: confirm the date just set.
class DateConfirmationCommand : public ClockCommand {
public:
    DateConfirmationCommand(std::uint32_t password, const DeviceDate& date);
};

/// Answer of 0x2D.
struct TableStructureCommandFields : BaseResponse {
    std::string name;  ///< Windows-1251
    std::uint16_t rowCount = 0;
    std::uint8_t fieldCount = 0;

    void readFields(ByteStream& stream);
};

/// 0x2D: structure of one settings table.
class TableStructureCommand : public AnsweringCommand<PasswordByteCommand, TableStructureCommandFields> {
public:
    TableStructureCommand(std::uint32_t password, std::uint8_t table);
};

/// Answer of 0x2E.
struct TableFieldStructureCommandFields : BaseResponse {
    std::string name;       ///< Windows-1251
    std::uint8_t type = 0;  ///< 0 number, 1 text
    std::uint8_t size = 0;
    std::uint64_t minValue = 0;
    std::uint64_t maxValue = 0;

    void readFields(ByteStream& stream);
};

/// 0x2E: structure of one field of a settings table.
class TableFieldStructureCommand
    : public AnsweringCommand<PasswordCommand, TableFieldStructureCommandFields> {
public:
    TableFieldStructureCommand(std::uint32_t password, std::uint8_t table, std::uint8_t field);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t table_;
    std::uint8_t field_;
};

/// 0x60: the serial number, exactly 8 bytes.
class SetSerialNumberCommand : public PasswordCommand {
public:
    using Answer = BaseResponse;
    SetSerialNumberCommand(std::uint32_t password, std::string serial);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::string serial_;  ///< Windows-1251
};

/// 0xF3: a new service-centre password.
class SetNewSCPasswordCommand : public PasswordNumberCommand {
public:
    using Answer = BaseResponse;
    SetNewSCPasswordCommand(std::uint32_t password, std::uint32_t newPassword);
};

}  // namespace tavrix
