/*
 * Turns service commands into request bytes and reads their answers into fields. A request is
 * built in layers: the base class goes first, ServiceCommand adds the sub-command byte, and a
 * subclass appends its own data, so the parent's serialize has to run before anything else is
 * written. validate is separate and only reports whether the data fits the request. The raw frame
 * bypasses these layers: its bytes are copied at construction, supply the command code and go out
 * as they are.
 */
#include "commands/service_commands.h"
#include "foundations/result_codes.h"

#include <algorithm>
#include <cctype>

#include "link/protocol_v1.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

constexpr std::size_t kFactorySerialWidth = 16;

// Takes the code from the first byte, or from two bytes when the first is 0xFF: 10 01 gives
// 0x0010, FF 45 gives 0xFF45. The length is checked before each read, so an empty frame's pointer
// is not dereferenced.
std::uint16_t rawFrameCode(const std::uint8_t* bytes, std::size_t length) {
    if (length == 0)
        throw BadCommandResultException(kResultInvalidLength);
    if (bytes[0] == 0xFF) {
        if (length == 1)
            throw BadCommandResultException(kResultInvalidLength);
        return static_cast<std::uint16_t>(0xFF00 | bytes[1]);
    }
    return bytes[0];
}

}  // namespace

ByteStream& ServiceCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    BaseCommand::serialize(stream, context);
    return stream.writeU8(sub_);
}

ByteStream& PlainServiceCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    ServiceCommand::serialize(stream, context);
    return stream.writeU32(0);
}

void ReadBootloaderVersionCommandFields::readFields(ByteStream& stream) {
    stream.readInt(bootloaderVersion, 4);
}

void ReadNonResettableAmountsCommandFields::readFields(ByteStream& stream) {
    stream.readInt(summ1, 8);
    stream.readInt(summ2, 8);
    stream.readInt(summ3, 8);
    stream.readInt(summ4, 8);
}

bool ProgramFactorySerial::validate(const ProtocolContext*) const {
    // The empty check is needed because all_of is true for an empty range.
    if (serial_.empty() || serial_.size() > kFactorySerialWidth)
        return false;
    return std::all_of(serial_.begin(), serial_.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ByteStream& ProgramFactorySerial::serialize(ByteStream& stream, const ProtocolContext* context) const {
    ServiceCommand::serialize(stream, context);
    std::uint8_t field[kFactorySerialWidth];
    std::fill(std::begin(field), std::end(field), static_cast<std::uint8_t>('0'));
    // Copying at most the last 16 characters keeps the offset below from wrapping on a longer
    // serial. The serial 1234 lands at offset 12, after twelve "0" characters.
    const std::size_t n = std::min(serial_.size(), kFactorySerialWidth);
    std::copy(serial_.end() - static_cast<std::ptrdiff_t>(n), serial_.end(),
              field + (kFactorySerialWidth - n));
    return stream.write(field, kFactorySerialWidth);
}

PutCustomFontGlyphCommand::PutCustomFontGlyphCommand(std::uint8_t glyphCode, std::uint16_t width,
                                                     std::uint16_t height, const std::uint8_t* bitmap,
                                                     std::size_t bitmapSize)
    : ServiceCommand(0x03),
      glyphCode_(glyphCode),
      width_(width),
      height_(height),
      bitmap_(bitmap, bitmap + bitmapSize) {}

bool PutCustomFontGlyphCommand::validate(const ProtocolContext*) const {
    // Rounds the width up to whole bytes: 12 dots take (12 + 7) / 8 = 2 bytes, so a glyph 24 rows
    // high needs 48.
    const std::size_t rowBytes = (static_cast<std::size_t>(width_) + 7) / 8;
    return bitmap_.size() == rowBytes * height_;
}

ByteStream& PutCustomFontGlyphCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    ServiceCommand::serialize(stream, context);
    stream.writeU8(glyphCode_).writeU16(width_).writeU16(height_);
    return stream.writeBytes(bitmap_);
}

// The base is initialised before frame_, so a frame without a complete code throws before its
// bytes are copied.
ProtocolRiderCommand::ProtocolRiderCommand(const std::uint8_t* bytes, std::size_t length)
    : AnsweringCommand(rawFrameCode(bytes, length)), frame_(bytes, bytes + length) {}

ByteStream& ProtocolRiderCommand::serialize(ByteStream& stream, const ProtocolContext*) const {
    return stream.writeBytes(frame_);
}

// The size test also keeps the unsigned subtraction from wrapping when the frame ends before the
// cell's value.
void ProtocolRiderCommand::requestSecrets(SecretRanges& out) const {
    BaseCommand::requestSecrets(out);
    // A user's password written into the operator table: every value byte.
    if (const auto cell = requestedCell(frame_); cell && frame_.size() > kCellValueOffset)
        addCellRequestSecrets(code(), *cell, static_cast<std::uint32_t>(frame_.size() - kCellValueOffset),
                              out);
}

void ProtocolRiderCommand::answerSecrets(SecretRanges& out) const {
    BaseCommand::answerSecrets(out);
    // A user's password read from the operator table: all after code and error.
    if (const auto cell = requestedCell(frame_))
        addCellAnswerSecrets(code(), *cell, 0xFFFFFFFFu - 2, out);
}

// Copies from the current position up to dataSize() and then moves the position there, so the
// whole answer counts as read. With nothing left, data becomes empty.
void ProtocolRiderCommandFields::readFields(ByteStream& stream) {
    const auto start = static_cast<std::ptrdiff_t>(stream.position());
    const auto stop = static_cast<std::ptrdiff_t>(stream.dataSize());
    data.assign(stream.buffer().begin() + start, stream.buffer().begin() + stop);
    stream.setPosition(stream.dataSize());
}

namespace {

class PlainTransferModeOn final : public PlainTransferSwitch {
public:
    std::int32_t switchOn(PrinterProtocol& protocol) const override {
        return protocol.executeCommand(PlainTransferModeOnCommand()).error;
    }
};

}  // namespace

const PlainTransferSwitch& commandPlainTransferSwitch() {
    // Built on the first call, thread-safely, and kept until the program ends, so the reference
    // can be held.
    static const PlainTransferModeOn instance;
    return instance;
}

}  // namespace tavrix
