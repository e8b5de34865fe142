#pragma once
// The command and answer model of the device command set.
//
// A command knows its code and its request fields, can check them and can
// append its request to a ByteStream. An answer starts with the common head
// (echoed code and error, and the operator number for an operator answer) and
// adds its fields in wire order: every answer type is a struct named after its
// command (`...CommandFields`, or a shared `...Response`) that declares its own
// `readFields`, which readAnswerAs calls after a head that reports success.
// Every command class names its answer type as `Answer` and reads it with the
// non-static `readAnswer`, which PrinterProtocol::executeCommand
// (link/printer_protocol.h) calls on the command object; AnsweringCommand
// gives both to a command class.
//
// Secrets: a command declares which bytes of its request and of its answer
// are secret (passwords, authorisation data), read from the table of command
// secrets (command_secrets.h). The link protocols tell the transport's traffic
// dump, so those bytes are never written to the log.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "commands/command_secrets.h"
#include "foundations/result_codes.h"
#include "wire/byte_stream.h"
#include "wire/secret_ranges.h"
#include "wire/wire_request.h"

namespace tavrix {

// Number of bytes the code of a command occupies on the wire: 2 for the
// 0xFF00..0xFFFF codes, 1 otherwise.
constexpr std::uint32_t commandCodeLength(std::uint16_t code) noexcept {
    return (code >> 8) != 0 ? 2u : 1u;
}

// ---------------------------------------------------------------------------
// Answers

// The head of every answer. `error` is -1 until an answer is read; then the
// device's error byte, 51 for a command refused by its own check, -11 for a
// wrong echoed code, or another driver code.
struct BaseResponse {
    std::int32_t error = kResultIoError;
    std::uint16_t code = 0xFFFF;
    // The library refused the request before it went out (the command's own
    // check, a frame too long, a request that cannot be written): `error` is
    // the library's, not the device's.
    bool refusedLocally = false;

    BaseResponse() = default;
    BaseResponse(const BaseResponse&) = default;
    BaseResponse(BaseResponse&&) = default;
    BaseResponse& operator=(const BaseResponse&) = default;
    BaseResponse& operator=(BaseResponse&&) = default;
    virtual ~BaseResponse();

    // The head: code (one byte, or 0xFF and a second byte) and the error
    // byte. True when the code matched and the error is 0.
    bool readHead(ByteStream& stream, std::uint16_t expected);
    // The bare head has no fields.
    void readFields(ByteStream&) {}
};

// The header and the operator number.
struct BaseOperatorNumberResponse : BaseResponse {
    std::uint8_t operatorNumber = 0;

    // The head, then the operator number when the head was read as a success.
    bool readHead(ByteStream& stream, std::uint16_t expected);
    void readFields(ByteStream&) {}
};

// Whether the answer type declares its own `readFields` rather than only
// inheriting its base's, which would read the base's fields alone.
template <class Answer>
inline constexpr bool kDeclaresOwnReader =
    std::is_same_v<decltype(&Answer::readFields), void (Answer::*)(ByteStream&)>;

// The answer reader of every command: the head, then the answer's own fields
// when the head reports success. `answer` comes prepared when its reader
// needs to know more than the bytes tell (the cell of a table read). An
// answer type without a `readFields` of its own does not compile here.
template <class Answer>
Answer readAnswerAs(ByteStream& stream, std::uint16_t code, Answer answer = Answer()) {
    static_assert(kDeclaresOwnReader<Answer>,
                  "the answer type declares its own void readFields(ByteStream&)");
    if (answer.readHead(stream, code))
        answer.readFields(stream);
    return answer;
}

// ---------------------------------------------------------------------------
// Commands

class BaseCommand : public WireRequest {
public:
    using Answer = BaseResponse;

    explicit BaseCommand(std::uint16_t code) noexcept : WireRequest(code) {}
    BaseCommand(const BaseCommand&) = default;
    BaseCommand& operator=(const BaseCommand&) = default;
    ~BaseCommand() override;

    // Whether the stored arguments are acceptable; nothing is sent otherwise.
    bool validate(const ProtocolContext* context) const override;
    // Appends the request: the code's high byte when not zero, then its low byte.
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

    // Secret bytes of the request, counted from the code's first byte: the
    // code's row of the secrets table (addRequestSecrets).
    void requestSecrets(SecretRanges& out) const override;
    // Secret bytes of the answer, counted from the echoed code (addAnswerSecrets).
    void answerSecrets(SecretRanges& out) const override;

    // The request as bytes (validate is not called).
    std::vector<std::uint8_t> toBytes(const ProtocolContext* context = nullptr) const;

    // The bare header.
    BaseResponse readAnswer(ByteStream& stream) const;

protected:
    ByteStream& writeCode(ByteStream& stream) const;
};

// A command whose request carries the operator password after its code.
class PasswordCommand : public BaseCommand {
public:
    PasswordCommand(std::uint16_t code, std::uint32_t password) noexcept
        : BaseCommand(code), password_(password) {}

    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint32_t password_;
};

// A password command whose request is the code, the password and one
// little-endian field of the width of `Value` (a byte, a 16-bit size, a
// document number, a new password).
template <class Value>
class PasswordValueCommand : public PasswordCommand {
public:
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override {
        return PasswordCommand::serialize(stream, context).writeUint(value_, sizeof(Value));
    }

protected:
    PasswordValueCommand(std::uint16_t code, std::uint32_t password, Value value) noexcept
        : PasswordCommand(code, password), value_(value) {}

private:
    Value value_;
};

using PasswordByteCommand = PasswordValueCommand<std::uint8_t>;
using PasswordNumberCommand = PasswordValueCommand<std::uint32_t>;

// The answer type and reader of a command class: `Base` is the command class
// it builds on (its request), `AnswerType` the answer it reads.
template <class Base, class AnswerType>
class AnsweringCommand : public Base {
public:
    using Answer = AnswerType;
    using Base::Base;

    Answer readAnswer(ByteStream& stream) const { return readAnswerAs<Answer>(stream, this->code()); }
};

// A command known only by its code and answer type.
template <std::uint16_t Code, class AnswerType>
class TemplateBaseCommand : public AnsweringCommand<BaseCommand, AnswerType> {
public:
    static constexpr std::uint16_t kCode = Code;

    TemplateBaseCommand() noexcept : AnsweringCommand<BaseCommand, AnswerType>(Code) {}
};

// A command of code and password only.
template <std::uint16_t Code, class AnswerType>
class TemplatePasswordCommand : public AnsweringCommand<PasswordCommand, AnswerType> {
public:
    static constexpr std::uint16_t kCode = Code;

    explicit TemplatePasswordCommand(std::uint32_t password) noexcept
        : AnsweringCommand<PasswordCommand, AnswerType>(Code, password) {}
};

// ---------------------------------------------------------------------------
// Text limits of the receipt-text (0x80..0x85) and print-line (0x12, 0x17,
// 0x2F) commands: {min, defaultMax}, or, when the device reports capability
// bit 23, {min, the smaller of DeviceCapabilities::commandSpaceLeft and the
// room the link's frame leaves}. Throws OutOfRangeException (-9) when that
// leaves less than min.
StringLimits deviceTextLimits(const ByteStream& stream, const ProtocolContext* context, std::uint64_t min,
                              std::uint64_t defaultMax);

}  // namespace tavrix
