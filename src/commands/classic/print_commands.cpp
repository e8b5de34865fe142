/*
 * Builds the requests for printing text lines, cutting, feeding, graphics and barcodes, and reads
 * the fields of the 2D barcode answer. The serialize methods here first let PasswordCommand write
 * the code and password, then append their fields in wire order, with variable data at the end.
 * The context may be null or carry no device; when a device is known, it can change the text
 * limits, drop the graphics flags byte or pad a barcode line. Nothing in the serialize methods
 * checks the arguments, so validate has to run before them.
 */
#include "commands/classic/print_commands.h"

#include <utility>

#include "wire/wire_request.h"

namespace tavrix {

using classic::writeArray;

namespace {

// Used only when the device does not report its command space. Otherwise the reported room
// replaces it and may be larger or smaller than 64.
constexpr std::uint64_t kLineTextMax = 64;

// Call this after the fixed fields are written: deviceTextLimits measures the room from the
// current stream size, so an earlier call would count too much. It throws OutOfRangeException when
// a reporting device leaves less than min.
ByteStream& writeLineText(ByteStream& stream, const ProtocolContext* context, const std::string& text,
                          std::uint64_t min) {
    stream.setStringLimits(deviceTextLimits(stream, context, min, kLineTextMax));
    return stream.writeString(text);
}

// Folds a missing context and a context without a device into one null result, so callers need a
// single test.
DeviceCapabilities* deviceOf(const ProtocolContext* context) {
    return context == nullptr ? nullptr : context->device;
}

// The flags byte of 0xC3 and 0xC5 is left out only for a known device that
// reports it does not take it.
bool sendsGraphicsFlags(const ProtocolContext* context) {
    DeviceCapabilities* device = deviceOf(context);
    return device == nullptr || device->takesGraphicsFlags();
}

// Empty data adds nothing, and the request ends after its fixed fields. No length is written
// before the bytes.
ByteStream& writeData(ByteStream& stream, const std::vector<std::uint8_t>& data) {
    return data.empty() ? stream : stream.write(data.data(), data.size());
}

}  // namespace

PrintBoldLineCommand::PrintBoldLineCommand(std::uint32_t password, std::uint8_t flags, std::string text)
    : AnsweringCommand(0x12, password), flags_(flags), text_(std::move(text)) {}

// Without a reporting device the text limits are 20 to 64.
ByteStream& PrintBoldLineCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeU8(flags_);
    return writeLineText(stream, context, text_, 20);
}

PrintBasicLineCommand::PrintBasicLineCommand(std::uint32_t password, std::uint8_t flags, std::string text)
    : AnsweringCommand(0x17, password), flags_(flags), text_(std::move(text)) {}

// The minimum is 40 here, so a reporting device with 39 bytes left makes this throw, while exactly
// 40 is accepted.
ByteStream& PrintBasicLineCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeU8(flags_);
    return writeLineText(stream, context, text_, 40);
}

PrintBasicLineWithFontCommand::PrintBasicLineWithFontCommand(std::uint32_t password, std::uint8_t flags,
                                                             std::uint8_t font, std::string text)
    : AnsweringCommand(0x2F, password), flags_(flags), font_(font), text_(std::move(text)) {}

ByteStream& PrintBasicLineWithFontCommand::serialize(ByteStream& stream,
                                                     const ProtocolContext* context) const {
    // The font must follow the flags and precede the text. It takes one byte, so the text has one
    // byte less room than in command 0x17.
    PasswordCommand::serialize(stream, context).writeU8(flags_);
    stream.writeU8(font_);
    return writeLineText(stream, context, text_, 40);
}

std::uint64_t PrintBasicLineWithFontCommand::textRoom(const ProtocolContext* context,
                                                      std::uint64_t otherwise) {
    // The link's head, then the line's code, password, flags and font.
    const ByteStream head((context != nullptr ? context->headBytes : 0) + 1 + ByteStream::kPasswordWidth + 2);
    // The stream only stands for the bytes that precede the text in serialize, so its size must
    // change together with the fields written there. The minimum of 0 lets a short room be
    // returned where serialize, with its minimum of 40, would throw; only a negative room throws
    // here. When the device does not report its space, the result is the caller's own value.
    return deviceTextLimits(head, context, 0, otherwise).max;
}

// The cut type is handed to the base class with the code and password, and the base writes it.
CutCheckCommand::CutCheckCommand(std::uint32_t password, std::uint8_t cutType)
    : AnsweringCommand(0x25, password, cutType) {}

FeedDocumentCommand::FeedDocumentCommand(std::uint32_t password, std::uint8_t flags, std::uint8_t lineCount)
    : AnsweringCommand(0x29, password), flags_(flags), lineCount_(lineCount) {}

ByteStream& FeedDocumentCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeU8(flags_);
    return stream.writeU8(lineCount_);
}

PrintGraphics512Command::PrintGraphics512Command(std::uint32_t password, std::uint16_t firstLine,
                                                 std::uint16_t lastLine, std::uint8_t verticalScale,
                                                 std::uint8_t horizontalScale, std::uint8_t flags)
    : AnsweringCommand(0x4D, password),
      firstLine_(firstLine),
      lastLine_(lastLine),
      verticalScale_(verticalScale),
      horizontalScale_(horizontalScale),
      flags_(flags) {}

ByteStream& PrintGraphics512Command::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeUint(firstLine_, 2);
    stream.writeUint(lastLine_, 2);
    stream.writeU8(verticalScale_);
    stream.writeU8(horizontalScale_);
    return stream.writeU8(flags_);
}

LoadGraphics512Command::LoadGraphics512Command(std::uint32_t password, std::uint8_t lineLength,
                                               std::uint16_t firstLine, std::uint16_t lineCount,
                                               std::uint8_t bufferType, std::vector<std::uint8_t> data)
    : AnsweringCommand(0x4E, password),
      lineLength_(lineLength),
      firstLine_(firstLine),
      lineCount_(lineCount),
      bufferType_(bufferType),
      data_(std::move(data)) {}

// The line length, line count and data go out as given to the constructor, so the caller has to
// keep them consistent.
ByteStream& LoadGraphics512Command::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeU8(lineLength_);
    stream.writeUint(firstLine_, 2);
    stream.writeUint(lineCount_, 2);
    stream.writeU8(bufferType_);
    return writeData(stream, data_);
}

PrintBarcodeCommand::PrintBarcodeCommand(std::uint32_t password, const classic::Bytes5& barcode)
    : AnsweringCommand(0xC2, password), barcode_(barcode) {}

// The five bytes are copied as held. A value made by toBytes5 is already least significant first:
// 0x0102030405 goes out as 05 04 03 02 01.
ByteStream& PrintBarcodeCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return writeArray(PasswordCommand::serialize(stream, context), barcode_);
}

PrintGraphicsExCommand::PrintGraphicsExCommand(std::uint32_t password, std::uint16_t firstLine,
                                               std::uint16_t lastLine, std::uint8_t flags)
    : AnsweringCommand(0xC3, password), firstLine_(firstLine), lastLine_(lastLine), flags_(flags) {}

ByteStream& PrintGraphicsExCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeUint(firstLine_, 2);
    stream.writeUint(lastLine_, 2);
    // The flags come last, so leaving them out only makes the request one byte shorter.
    if (sendsGraphicsFlags(context))
        stream.writeU8(flags_);
    return stream;
}

LoadGraphicsExCommand::LoadGraphicsExCommand(std::uint32_t password, std::uint16_t lineNumber,
                                             std::vector<std::uint8_t> data)
    : AnsweringCommand(0xC4, password), lineNumber_(lineNumber), data_(std::move(data)) {}

ByteStream& LoadGraphicsExCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeUint(lineNumber_, 2);
    return writeData(stream, data_);
}

// The command code comes from the class's template argument, so only the password is passed on.
PrintBarcodeLineCommand::PrintBarcodeLineCommand(std::uint32_t password, std::uint16_t lineNumber,
                                                 std::uint8_t flags, std::vector<std::uint8_t> data)
    : TemplatePasswordCommand(password), lineNumber_(lineNumber), flags_(flags), data_(std::move(data)) {}

ByteStream& PrintBarcodeLineCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeUint(lineNumber_, 2);
    // Here the flags stand before the data, so leaving them out moves the data one byte forward.
    // The choice must match what the device expects, or it would take a data byte for the flags or
    // the reverse.
    if (sendsGraphicsFlags(context))
        stream.writeU8(flags_);
    writeData(stream, data_);
    if (DeviceCapabilities* device = deviceOf(context)) {
        const std::size_t width = device->drawLineWidth();
        // Short data is filled with zero bytes up to the device's line width: 40 bytes at width 72
        // get 32 more. Longer data is sent whole, and the test also keeps the unsigned subtraction
        // from wrapping. Without a device there is no padding.
        if (data_.size() < width) {
            const std::vector<std::uint8_t> padding(width - data_.size(), 0);
            writeData(stream, padding);
        }
    }
    return stream;
}

UploadDataCommand::UploadDataCommand(std::uint32_t password, std::uint8_t dataType, std::uint8_t blockNumber,
                                     std::vector<std::uint8_t> data)
    : TemplatePasswordCommand(password),
      dataType_(dataType),
      blockNumber_(blockNumber),
      data_(std::move(data)) {}

// Accepts 0 to 64 data bytes and block numbers 0 to 127. toBytes does not call this, so bytes
// built that way are not limited.
bool UploadDataCommand::validate(const ProtocolContext* /*context*/) const {
    return data_.size() <= 64 && blockNumber_ < 128;
}

ByteStream& UploadDataCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeU8(dataType_);
    stream.writeU8(blockNumber_);
    return writeData(stream, data_);
}

Print2DBarcodeCommand::Print2DBarcodeCommand(std::uint32_t password, std::uint8_t barcodeType,
                                             std::uint16_t dataLength, std::uint8_t startBlock,
                                             std::uint8_t parameter1, std::uint8_t parameter2,
                                             std::uint8_t parameter3, std::uint8_t parameter4,
                                             std::uint8_t parameter5, std::uint8_t alignment)
    : AnsweringCommand(0xDE, password),
      barcodeType_(barcodeType),
      dataLength_(dataLength),
      startBlock_(startBlock),
      parameters_{parameter1, parameter2, parameter3, parameter4, parameter5},
      alignment_(alignment) {}

ByteStream& Print2DBarcodeCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeU8(barcodeType_);
    stream.writeUint(dataLength_, 2);
    stream.writeU8(startBlock_);
    // sizeof gives the byte count of all five parameters because the member is a plain array; for
    // a pointer or a vector it would give the size of that object.
    stream.write(parameters_, sizeof parameters_);
    return stream.writeU8(alignment_);
}

// A successful answer may end right after its head; the fields then keep their earlier values.
// Otherwise 9 bytes are read in order, five single bytes and two 2-byte values.
void Print2DBarcodeCommandFields::readFields(ByteStream& stream) {
    if (stream.remaining() == 0)
        return;
    stream.readInt(byte1, 1);
    stream.readInt(byte2, 1);
    stream.readInt(byte3, 1);
    stream.readInt(byte4, 1);
    stream.readInt(byte5, 1);
    stream.readInt(value1, 2);
    stream.readInt(value2, 2);
}

}  // namespace tavrix
