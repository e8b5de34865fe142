/*
 * Builds the requests that write and read settings-table cells, query table structure and set the
 * port, clock and serial number, and decodes the answers that carry data. Where a request adds its
 * own parameters, the base part is serialized first and the parameters follow in wire order.
 * Strings get their length from limits set on the stream just before they are written or read. A
 * cell's answer does not describe itself, so ReadTableCommand hands its own kind and size to the
 * reader, and both must match the cell in the device.
 */
#include "commands/classic/table_commands.h"

#include <utility>

namespace tavrix {

SetExchangeOptionsCommand::SetExchangeOptionsCommand(std::uint32_t password, std::uint8_t port,
                                                     std::uint8_t baudRate, std::uint8_t timeout)
    : PasswordCommand(0x14, password), port_(port), baudRate_(baudRate), timeout_(timeout) {}

// The three bytes go out as given, so the timeout must already be in its one-byte encoded form.
ByteStream& SetExchangeOptionsCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    stream.writeU8(port_);
    stream.writeU8(baudRate_);
    return stream.writeU8(timeout_);
}

GetExchangeOptionsCommand::GetExchangeOptionsCommand(std::uint32_t password, std::uint8_t port)
    : AnsweringCommand(0x15, password, port) {}

void GetExchangeOptionsCommandFields::readFields(ByteStream& stream) {
    stream.readInt(baudRate, 1);
    stream.readInt(timeout, 1);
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

// The type of the fifth argument picks the constructor: a string makes a text cell, an integer a
// number cell. Here text_ stays empty and serialize does not look at it.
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
        // writeString is given no length, so the limit has to be set first.
        stream.setStringLimits(StringLimits::exact(size_));
        return stream.writeString(text_);
    }
    // Writes the low byte first. The value 0x1234 with size 2 gives 0x34, 0x12; with size 6 four
    // zero bytes follow. A size too small for the value drops its high bytes.
    for (std::uint32_t k = 0; k < size_; ++k) {
        // Shifting a 32-bit value by 32 or more is undefined, so bytes from the fifth on are
        // written as a plain 0.
        stream.writeU8(k < 4 ? static_cast<std::uint8_t>(value_ >> (8 * k)) : 0);
    }
    return stream;
}

// The ranges have to describe the bytes serialize writes, so a change to the layout there must be
// matched here. The row is not passed on: a cell is identified by table and field.
void WriteTableCommand::requestSecrets(SecretRanges& out) const {
    PasswordCommand::requestSecrets(out);
    // Both kinds of cell write exactly `size` value bytes.
    addCellRequestSecrets(code(), TableCell{table_, field_}, size_, out);
}

// Uses the same size as readAnswer, so the marked range and the bytes read as the cell agree.
void ReadTableCommand::answerSecrets(SecretRanges& out) const {
    PasswordCommand::answerSecrets(out);
    addCellAnswerSecrets(code(), TableCell{table_, field_}, size_, out);
}

ReadTableCommand::ReadTableCommand(std::uint32_t password, std::uint8_t table, std::uint16_t row,
                                   std::uint8_t field, bool isNumber, std::uint32_t size)
    : PasswordCommand(0x1F, password),
      table_(table),
      row_(row),
      field_(field),
      size_(size),
      isNumber_(isNumber) {}

// The cell's kind and size are not sent; they serve only to interpret the answer.
ByteStream& ReadTableCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    stream.writeU8(table_);
    stream.writeUint(row_, 2);
    return stream.writeU8(field_);
}

// Both settings must be in the struct before the stream is read, because its defaults mean a
// number of zero bytes, which would leave the value at 0.
ReadTableCommandFields ReadTableCommand::readAnswer(ByteStream& stream) const {
    ReadTableCommandFields cell;
    cell.isString = !isNumber_;
    cell.size = size_;
    return readAnswerAs(stream, code(), std::move(cell));
}

void ReadTableCommandFields::readFields(ByteStream& stream) {
    if (isString) {
        // A text cell ends at its first zero byte, at its size or at the answer's end.
        std::string cell;
        // The size bound is checked before each read, so a full-length text needs no terminator,
        // and a size of 0 gives an empty text.
        while (cell.size() < size && stream.remaining() > 0) {
            const std::uint64_t start = stream.position();
            const auto byte = static_cast<char>(stream.readU8());
            if (byte == 0) {
                // Stepping back leaves the stream at the terminator, so remaining() still counts
                // it and any padding after it.
                stream.setPosition(start);  // the zero byte is not consumed
                break;
            }
            cell.push_back(byte);
        }
        text = std::move(cell);
        return;
    }
    std::uint32_t number = 0;
    // Unlike the text branch, this loop does not look at remaining(): it asks for exactly size
    // bytes. Bytes 0x2C, 0x01 give 0x2C + 256 * 1 = 300.
    for (std::uint32_t k = 0; k < size; ++k) {
        const auto byte = static_cast<std::uint32_t>(stream.readU8());
        // Bytes past the fourth are still read, which moves the stream over the whole cell, but
        // they do not enter the 32-bit value.
        if (k < 4)
            number |= byte << (8 * k);
    }
    value = number;
}

// ---------------------------------------------------------------------------

SetPointPositionCommand::SetPointPositionCommand(std::uint32_t password, std::uint8_t position)
    : PasswordByteCommand(0x20, password, position) {}

// The order of b0, b1 and b2 is the wire order: hour, minute, second for the time and day, month,
// year for both date commands.
ClockCommand::ClockCommand(std::uint16_t code, std::uint32_t password, std::uint8_t b0, std::uint8_t b1,
                           std::uint8_t b2)
    : PasswordCommand(code, password), bytes_{b0, b1, b2} {}

ByteStream& ClockCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    // The member is an array, so sizeof gives its 3 bytes; with a pointer it would give the
    // pointer's size.
    return PasswordCommand::serialize(stream, context).write(bytes_, sizeof bytes_);
}

TimeProgrammCommand::TimeProgrammCommand(std::uint32_t password, const DeviceTime& time)
    : ClockCommand(0x21, password, time.hour, time.minute, time.second) {}

DateProgrammCommand::DateProgrammCommand(std::uint32_t password, const DeviceDate& date)
    : ClockCommand(0x22, password, date.day, date.month, date.year) {}

// Sends the same three date bytes as 0x22, under its own code.
DateConfirmationCommand::DateConfirmationCommand(std::uint32_t password, const DeviceDate& date)
    : ClockCommand(0x23, password, date.day, date.month, date.year) {}

// ---------------------------------------------------------------------------

TableStructureCommand::TableStructureCommand(std::uint32_t password, std::uint8_t table)
    : AnsweringCommand(0x2D, password, table) {}

void TableStructureCommandFields::readFields(ByteStream& stream) {
    // The name fills a fixed 40-byte field, so the row count starts right after it, however short
    // the name is.
    stream.setStringLimits(StringLimits::exact(40));
    stream.readString(name);
    stream.readInt(rowCount, 2);
    stream.readInt(fieldCount, 1);
}

TableFieldStructureCommand::TableFieldStructureCommand(std::uint32_t password, std::uint8_t table,
                                                       std::uint8_t field)
    : AnsweringCommand(0x2E, password), table_(table), field_(field) {}

// The field number follows the table number; swapping them would ask about a different cell
// column.
ByteStream& TableFieldStructureCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeU8(table_);
    return stream.writeU8(field_);
}

void TableFieldStructureCommandFields::readFields(ByteStream& stream) {
    stream.setStringLimits(StringLimits::exact(40));
    stream.readString(name);
    stream.readInt(type, 1);
    stream.readInt(size, 1);
    // Number fields of 1, 2 or 4 bytes carry their range, each as wide as the field.
    if (type != 1 && (size == 1 || size == 2 || size == 4)) {
        // The size just read sets the width of both limits: size 2 takes four more bytes, two for
        // each. For text fields and other sizes nothing more is read and both limits keep their
        // values.
        stream.readInt(minValue, size);
        stream.readInt(maxValue, size);
    }
}

// ---------------------------------------------------------------------------

SetSerialNumberCommand::SetSerialNumberCommand(std::uint32_t password, std::string serial)
    : PasswordCommand(0x60, password), serial_(std::move(serial)) {}

ByteStream& SetSerialNumberCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    // The limit is set after the base part and directly before the string it applies to.
    stream.setStringLimits(StringLimits::exact(8));
    return stream.writeString(serial_);
}

SetNewSCPasswordCommand::SetNewSCPasswordCommand(std::uint32_t password, std::uint32_t newPassword)
    : PasswordNumberCommand(0xF3, password, newPassword) {}

}  // namespace tavrix
