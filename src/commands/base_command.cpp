#include "commands/base_command.h"
#include "foundations/result_codes.h"

#include <algorithm>
#include <array>

#include <spdlog/logger.h>

#include "foundations/log.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

// Codes whose request has no operator password after the code.
constexpr std::array<std::uint16_t, 7> kCodesWithoutPassword = {0x16, 0x61, 0x6B, 0xF7, 0xFC, 0xFE, 0xFF53};

// The mismatch line of the head reader, written only with the component-debug
// log flag. The logger keeps the name under which this line has always been
// logged.
void logCodeMismatch(std::uint16_t expected, std::uint16_t received) {
    static const auto logger = tvx_tools::getLogger("tavrix::BaseResponse::fillFields");
    logger->set_level((tvx_tools::cachedLogFlags() & tvx_tools::LF_ComponentDebug) != 0 ? spdlog::level::debug
                                                                                        : spdlog::level::off);
    logger->error("expected command code {:02X}, got {:02X}", expected, received);
}

}  // namespace

bool commandCarriesPassword(std::uint16_t code) noexcept {
    return std::find(kCodesWithoutPassword.begin(), kCodesWithoutPassword.end(), code) ==
           kCodesWithoutPassword.end();
}

void addKnownRequestSecrets(std::uint16_t code, SecretRanges& out) noexcept {
    const std::uint32_t afterPassword = commandCodeLength(code) + 4;
    switch (code) {
        case 0x65:  // new tax-inspector password
        case 0xF3:  // new service-centre password
            out.add(afterPassword, 4);
            break;
        case 0xFF66:  // authorisation data
            out.add(afterPassword, 16);
            break;
        default:
            break;
    }
}

void addKnownAnswerSecrets(std::uint16_t code, SecretRanges& out) noexcept {
    switch (code) {
        case 0x69:  // tax-inspector password after code and error
            out.add(2, 4);
            break;
        case 0xF7:  // the two default passwords after flags (8) and seven parameter bytes
            out.add(2 + 8 + 7, 8);
            break;
        case 0xFF53:  // the token after the two code bytes and the error
            out.add(3, 10);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------

BaseResponse::~BaseResponse() = default;

bool BaseResponse::read(ByteStream& stream, std::uint16_t expected) {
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
    stream.readInt(error, 1);
    if (code == expected)
        return error == 0;
    logCodeMismatch(expected, code);
    error = kResultProtocolError;
    return false;
}

bool BaseOperatorNumberResponse::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    stream.readInt(operatorNumber, 1);
    return true;
}

// ---------------------------------------------------------------------------

BaseCommand::~BaseCommand() = default;

bool BaseCommand::validate(const ProtocolContext*) const {
    return true;
}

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
    addKnownRequestSecrets(code(), out);
}

void BaseCommand::answerSecrets(SecretRanges& out) const {
    addKnownAnswerSecrets(code(), out);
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

void PasswordCommand::requestSecrets(SecretRanges& out) const {
    out.add(commandCodeLength(code()), 4);
    BaseCommand::requestSecrets(out);
}

// ---------------------------------------------------------------------------

StringLimits deviceTextLimits(const ByteStream& stream, const ProtocolContext* context, std::uint64_t min,
                              std::uint64_t defaultMax) {
    std::uint64_t max = defaultMax;
    if (context != nullptr && context->device != nullptr && context->device->reportsCommandSpace()) {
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
