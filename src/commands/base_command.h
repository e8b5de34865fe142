#pragma once
// The command and answer model of the device command set.
//
// A command knows its code and its request fields, can check them and can
// append its request to a ByteStream. An answer starts with the common head
// (echoed code and error) and adds its fields in wire order; every answer type
// reads itself with its own member `read`, which reads the head through its
// base first. Every command class names its answer type as `Answer` and reads
// it with the non-static `readAnswer`, which PrinterProtocol::executeCommand
// (link/printer_protocol.h) calls on the command object.
//
// Secrets: a command declares which bytes of its request and of its answer
// are secret (passwords, authorisation data). The link protocols tell the
// transport's traffic dump, so those bytes are never written to the log.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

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

// Whether a command of this code carries the 4-byte operator password right
// after its code (used for raw frames, whose layout the library did not build).
bool commandCarriesPassword(std::uint16_t code) noexcept;

// The secrets of a command code beyond its operator password: the new
// passwords of 0x65 and 0xF3 and the authorisation data of 0xFF66.
void addKnownRequestSecrets(std::uint16_t code, SecretRanges& out) noexcept;
// The secret fields of the answers to 0x69, 0xF7 and 0xFF53 (the token).
void addKnownAnswerSecrets(std::uint16_t code, SecretRanges& out) noexcept;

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
    bool read(ByteStream& stream, std::uint16_t expected);
};

// The header and the operator number.
struct BaseOperatorNumberResponse : BaseResponse {
    std::uint8_t operatorNumber = 0;

    // The head, then the operator number when the head was read as a success.
    bool read(ByteStream& stream, std::uint16_t expected);
};

// Whether the answer type declares its own `read` rather than only inheriting
// its base's, which would read the base's fields alone.
template <class Answer>
inline constexpr bool kDeclaresOwnReader =
    std::is_same_v<decltype(&Answer::read), bool (Answer::*)(ByteStream&, std::uint16_t)>;

// The answer reader of every command: a fresh answer filled by its own `read`
// (an answer's fields are read only after a head that reports success). An
// answer type without a `read` of its own does not compile here.
template <class Answer>
Answer readAnswerAs(ByteStream& stream, std::uint16_t code) {
    static_assert(kDeclaresOwnReader<Answer>,
                  "the answer type declares its own bool read(ByteStream&, std::uint16_t)");
    Answer answer;
    answer.read(stream, code);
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

    // Secret bytes of the request, counted from the code's first byte.
    // The default holds the known secrets of the code (see addKnownRequestSecrets).
    void requestSecrets(SecretRanges& out) const override;
    // Secret bytes of the answer, counted from the echoed code.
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
    void requestSecrets(SecretRanges& out) const override;

private:
    std::uint32_t password_;
};

// A command known only by its code and answer type.
template <std::uint16_t Code, class AnswerType>
class TemplateBaseCommand : public BaseCommand {
public:
    using Answer = AnswerType;
    static constexpr std::uint16_t kCode = Code;

    TemplateBaseCommand() noexcept : BaseCommand(Code) {}

    Answer readAnswer(ByteStream& stream) const { return readAnswerAs<Answer>(stream, code()); }
};

// A command of code and password only.
template <std::uint16_t Code, class AnswerType>
class TemplatePasswordCommand : public PasswordCommand {
public:
    using Answer = AnswerType;
    static constexpr std::uint16_t kCode = Code;

    explicit TemplatePasswordCommand(std::uint32_t password) noexcept : PasswordCommand(Code, password) {}

    Answer readAnswer(ByteStream& stream) const { return readAnswerAs<Answer>(stream, code()); }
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
