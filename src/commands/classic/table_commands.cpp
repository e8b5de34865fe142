#include "commands/classic/table_commands.h"

#include <utility>

namespace tavrix {

SetExchangeOptionsCommand::SetExchangeOptionsCommand(std::uint32_t password, std::uint8_t port,
                                                     std::uint8_t baudRate, std::uint8_t timeout)
    : PasswordCommand(0x14, password), port_(port), baudRate_(baudRate), timeout_(timeout) {}

ByteStream& SetExchangeOptionsCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    stream.writeU8(port_);
    stream.writeU8(baudRate_);
    return stream.writeU8(timeout_);
}

GetExchangeOptionsCommand::GetExchangeOptionsCommand(std::uint32_t password, std::uint8_t port)
    : PasswordByteCommand(0x15, password, port) {}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetExchangeOptionsCommand::Fields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseOperatorNumberResponse&>(answer)))
        return false;
    stream.readInt(answer.baudRate, 1);
    stream.readInt(answer.timeout, 1);
    return true;
}

// ---------------------------------------------------------------------------

WriteTableCommand::WriteTableCommand(std::uint32_t password, std::uint8_t table, std::uint16_t row,
                                     std::uint8_t field, std::string text, std::uint32_t size)
    : PasswordCommand(0x1E, password),
      isNumber_(false),
      table_(table),
      row_(row),
      field_(field),
      text_(std::move(text)),
      size_(size) {}

WriteTableCommand::WriteTableCommand(std::uint32_t password, std::uint8_t table, std::uint16_t row,
                                     std::uint8_t field, std::uint32_t value, std::uint32_t size)
    : PasswordCommand(0x1E, password),
      isNumber_(true),
      table_(table),
      row_(row),
      field_(field),
      value_(value),
      size_(size) {}

ByteStream& WriteTableCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    stream.writeU8(table_);
    stream.writeUint(row_, 2);
    stream.writeU8(field_);
    if (!isNumber_) {
        stream.setStringLimits(StringLimits::exact(size_));
        return stream.writeString(text_);
    }
    for (std::uint32_t k = 0; k < size_; ++k) {
        stream.writeU8(k < 4 ? static_cast<std::uint8_t>(value_ >> (8 * k)) : 0);
    }
    return stream;
}

namespace {

bool isPasswordCell(std::uint8_t table, std::uint8_t field) {
    return table == kUserTable && field == kUserPasswordField;
}

// Code, password, table (1), row (2) and field (1) come before a written value.
constexpr std::uint32_t kCellValueOffset = 1 + 4 + 1 + 2 + 1;

}  // namespace

void WriteTableCommand::requestSecrets(SecretRanges& out) const {
    PasswordCommand::requestSecrets(out);
    // Both kinds of cell write exactly `size` value bytes.
    if (isPasswordCell(table_, field_))
        out.add(kCellValueOffset, size_);
}

void ReadTableCommand::answerSecrets(SecretRanges& out) const {
    PasswordCommand::answerSecrets(out);
    if (isPasswordCell(table_, field_))
        out.add(2, size_);  // after the code and the error byte
}

ReadTableCommand::ReadTableCommand(std::uint32_t password, std::uint8_t table, std::uint16_t row,
                                   std::uint8_t field, bool isNumber, std::uint32_t size)
    : PasswordCommand(0x1F, password),
      table_(table),
      row_(row),
      field_(field),
      size_(size),
      isNumber_(isNumber) {}

ByteStream& ReadTableCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    stream.writeU8(table_);
    stream.writeUint(row_, 2);
    return stream.writeU8(field_);
}

ReadTableCommand::Fields ReadTableCommand::readAnswer(ByteStream& stream) const {
    Fields answer;
    answer.isString = !isNumber_;
    answer.size = size_;
    fillFields(stream, code(), answer);
    return answer;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, ReadTableCommand::Fields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseResponse&>(answer)))
        return false;
    if (answer.isString) {
        // A text cell ends at its first zero byte, at its size or at the answer's end.
        std::string text;
        while (text.size() < answer.size && stream.remaining() > 0) {
            const std::uint64_t start = stream.position();
            const auto byte = static_cast<char>(stream.readUint(1));
            if (byte == 0) {
                stream.setPosition(start);  // the zero byte is not consumed
                break;
            }
            text.push_back(byte);
        }
        answer.text = std::move(text);
        return true;
    }
    std::uint32_t value = 0;
    for (std::uint32_t k = 0; k < answer.size; ++k) {
        const auto byte = static_cast<std::uint32_t>(stream.readUint(1));
        if (k < 4)
            value |= byte << (8 * k);
    }
    answer.value = value;
    return true;
}

// ---------------------------------------------------------------------------

SetPointPositionCommand::SetPointPositionCommand(std::uint32_t password, std::uint8_t position)
    : PasswordByteCommand(0x20, password, position) {}

ClockCommand::ClockCommand(std::uint16_t code, std::uint32_t password, std::uint8_t b0, std::uint8_t b1,
                           std::uint8_t b2)
    : PasswordCommand(code, password), bytes_{b0, b1, b2} {}

ByteStream& ClockCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return PasswordCommand::serialize(stream, context).write(bytes_, sizeof bytes_);
}

TimeProgrammCommand::TimeProgrammCommand(std::uint32_t password, const DeviceTime& time)
    : ClockCommand(0x21, password, time.hour, time.minute, time.second) {}

DateProgrammCommand::DateProgrammCommand(std::uint32_t password, const DeviceDate& date)
    : ClockCommand(0x22, password, date.day, date.month, date.year) {}

DateConfirmationCommand::DateConfirmationCommand(std::uint32_t password, const DeviceDate& date)
    : ClockCommand(0x23, password, date.day, date.month, date.year) {}

// ---------------------------------------------------------------------------

TableStructureCommand::TableStructureCommand(std::uint32_t password, std::uint8_t table)
    : PasswordByteCommand(0x2D, password, table) {}

bool fillFields(ByteStream& stream, std::uint16_t expected, TableStructureCommand::Fields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseResponse&>(answer)))
        return false;
    stream.setStringLimits(StringLimits::exact(40));
    stream.readString(answer.name);
    stream.readInt(answer.rowCount, 2);
    stream.readInt(answer.fieldCount, 1);
    return true;
}

TableFieldStructureCommand::TableFieldStructureCommand(std::uint32_t password, std::uint8_t table,
                                                       std::uint8_t field)
    : PasswordCommand(0x2E, password), table_(table), field_(field) {}

ByteStream& TableFieldStructureCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeU8(table_);
    return stream.writeU8(field_);
}

bool fillFields(ByteStream& stream, std::uint16_t expected, TableFieldStructureCommand::Fields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseResponse&>(answer)))
        return false;
    stream.setStringLimits(StringLimits::exact(40));
    stream.readString(answer.name);
    stream.readInt(answer.type, 1);
    stream.readInt(answer.size, 1);
    // Number fields of 1, 2 or 4 bytes carry their range, each as wide as the field.
    if (answer.type != 1 && (answer.size == 1 || answer.size == 2 || answer.size == 4)) {
        stream.readInt(answer.minValue, answer.size);
        stream.readInt(answer.maxValue, answer.size);
    }
    return true;
}

// ---------------------------------------------------------------------------

SetSerialNumberCommand::SetSerialNumberCommand(std::uint32_t password, std::string serial)
    : PasswordCommand(0x60, password), serial_(std::move(serial)) {}

ByteStream& SetSerialNumberCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    stream.setStringLimits(StringLimits::exact(8));
    return stream.writeString(serial_);
}

SetNewSCPasswordCommand::SetNewSCPasswordCommand(std::uint32_t password, std::uint32_t newPassword)
    : PasswordCommand(0xF3, password), newPassword_(newPassword) {}

ByteStream& SetNewSCPasswordCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return PasswordCommand::serialize(stream, context).writeUint(newPassword_, 4);
}

}  // namespace tavrix
