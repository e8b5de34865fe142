/*
 * Turns commands into request bytes and reads the common head of answers. Requests grow from the
 * front: writeCode appends the code, PasswordCommand adds the password, and derived commands
 * append their own fields to the same stream. On the way back, readAnswerAs calls readHead and
 * goes on to the fields only when it returns true. deviceTextLimits works on a request that is
 * still being built, so its result depends on what is already in the stream.
 */
#include "commands/base_command.h"
#include "foundations/result_codes.h"

#include <spdlog/logger.h>

#include "foundations/log.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

// The mismatch line of the head reader, written only with the component-debug
// log flag. The logger keeps the name under which this line has always been
// logged.
void logCodeMismatch(std::uint16_t expected, std::uint16_t received) {
    static const auto logger = tvx_tools::getLogger("tavrix::BaseResponse::fillFields");
    tvx_tools::followComponentDebug(logger)->error("expected command code {:02X}, got {:02X}", expected,
                                                   received);
}

}  // namespace

// ---------------------------------------------------------------------------

BaseResponse::~BaseResponse() = default;

// Bytes FF 01 00 with expected 0xFF01 give code 0xFF01, error 0 and true. False means either a
// matching code with a device error, or a wrong code with kResultProtocolError.
bool BaseResponse::readHead(ByteStream& stream, std::uint16_t expected) {
    const std::uint8_t first = stream.readU8();
    if (first == 0xFF) {
        // A wrong wide code ends the answer before its error byte.
        code = static_cast<std::uint16_t>(0xFF00 | stream.readU8());
        if (code != expected) {
            logCodeMismatch(expected, code);
            error = kResultProtocolError;
            return false;
        }
    } else {
        code = first;
    }
    // A wrong one-byte code is noticed only after this read, so the device's error byte is
    // consumed and then replaced below.
    stream.readInt(error, 1);
    if (code == expected)
        return error == 0;
    logCodeMismatch(expected, code);
    error = kResultProtocolError;
    return false;
}

// Not virtual: readAnswerAs reaches this version through the concrete answer type. After a failed
// head the operator number is not read and keeps its value.
bool BaseOperatorNumberResponse::readHead(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::readHead(stream, expected))
        return false;
    stream.readInt(operatorNumber, 1);
    return true;
}

// ---------------------------------------------------------------------------

BaseCommand::~BaseCommand() = default;

bool BaseCommand::validate(const ProtocolContext*) const {
    return true;
}

// Code 0x12 goes out as 12, code 0xFF01 as FF 01, matching commandCodeLength.
ByteStream& BaseCommand::writeCode(ByteStream& stream) const {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(code() >> 8), static_cast<std::uint8_t>(code())};
    if (bytes[0] != 0)
        return stream.write(bytes, 2);
    return stream.write(bytes + 1, 1);
}

ByteStream& BaseCommand::serialize(ByteStream& stream, const ProtocolContext*) const {
    return writeCode(stream);
}

void BaseCommand::requestSecrets(SecretRanges& out) const {
    addRequestSecrets(code(), out);
}

void BaseCommand::answerSecrets(SecretRanges& out) const {
    addAnswerSecrets(code(), out);
}

std::vector<std::uint8_t> BaseCommand::toBytes(const ProtocolContext* context) const {
    std::vector<std::uint8_t> bytes;
    ByteStream stream(bytes);
    serialize(stream, context);
    return bytes;
}

BaseResponse BaseCommand::readAnswer(ByteStream& stream) const {
    return readAnswerAs<BaseResponse>(stream, code());
}

ByteStream& PasswordCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    BaseCommand::serialize(stream, context);
    return stream.writePassword(password_);
}

// ---------------------------------------------------------------------------

StringLimits deviceTextLimits(const ByteStream& stream, const ProtocolContext* context, std::uint64_t min,
                              std::uint64_t defaultMax) {
    std::uint64_t max = defaultMax;
    if (context != nullptr && context->device != nullptr && context->device->reportsCommandSpace()) {
        // Kept signed so that an overfull stream gives a negative value, caught by the check
        // against min, and not a huge unsigned one. With headBytes 2, maxDataLength 100 and 10
        // bytes already written, the frame leaves 92, so a device offering 120 is cut to 92.
        std::int64_t left = context->device->commandSpaceLeft(stream);
        // Never more than the link's frame carries, whatever the device takes.
        if (context->maxDataLength != 0)
            left = std::min(left, static_cast<std::int64_t>(context->headBytes + context->maxDataLength) -
                                      static_cast<std::int64_t>(stream.dataSize()));
        if (left < static_cast<std::int64_t>(min))
            throw OutOfRangeException("min string size must be less then max string size");
        max = static_cast<std::uint64_t>(left);
    }
    return StringLimits(min, max);
}

}  // namespace tavrix
