#pragma once
// The command and answer model of the device command set.
//
// A command knows its code and its request fields, can check them and can
// append its request to a ByteStream. An answer starts with the common head
// (echoed code and error) and adds its fields in wire order. Every command
// class names its answer type as `Answer` and reads it with the non-static
// `readAnswer`, which the typed execution (commands/execution.h) calls on the
// command object.
//
// Secrets: a command declares which bytes of its request and of its answer
// are secret (passwords, authorisation data). The link protocols tell the
// transport's traffic dump, so those bytes are never written to the log.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "commands/byte_stream.h"

namespace tavrix {

struct ProtocolContext;

// Byte range [offset, offset + length) of a request or an answer, counted from
// its first byte (the command code, or the echoed code of an answer).
struct SecretRange {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// A small fixed set of secret ranges (a command holds at most a few).
class SecretRanges {
public:
    static constexpr std::size_t kCapacity = 4;

    // A range beyond the capacity widens the last one to cover both, so a
    // secret is never dropped.
    void add(std::uint32_t offset, std::uint32_t length) noexcept;
    bool empty() const noexcept { return count_ == 0; }
    std::size_t size() const noexcept { return count_; }
    const SecretRange* begin() const noexcept { return ranges_.data(); }
    const SecretRange* end() const noexcept { return ranges_.data() + count_; }
    // Offset of the first secret byte, or UINT32_MAX when there is none.
    std::uint32_t firstOffset() const noexcept;
    void clear() noexcept { count_ = 0; }

private:
    std::array<SecretRange, kCapacity> ranges_{};
    std::size_t count_ = 0;
};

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
    std::int32_t error = -1;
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

    std::uint16_t commandCode() const noexcept { return code; }

    // The header reader: code (one byte, or 0xFF and a second byte) and the
    // error byte. True when the code matched and the error is 0.
    static bool fillFields(ByteStream& stream, std::uint16_t expected, BaseResponse& answer);
};

// The header and the operator number.
struct BaseOperatorNumberResponse : BaseResponse {
    std::uint8_t operatorNumber = 0;
};

// Stream readers, one per answer layout (found by argument-dependent lookup;
// command classes of other layouts add their own overloads).
bool fillFields(ByteStream& stream, std::uint16_t expected, BaseResponse& answer);
bool fillFields(ByteStream& stream, std::uint16_t expected, BaseOperatorNumberResponse& answer);

// ---------------------------------------------------------------------------
// Commands

class BaseCommand {
public:
    using Answer = BaseResponse;

    explicit BaseCommand(std::uint16_t code) noexcept : code_(code) {}
    BaseCommand(const BaseCommand&) = default;
    BaseCommand& operator=(const BaseCommand&) = default;
    virtual ~BaseCommand();

    // Whether the stored arguments are acceptable; nothing is sent otherwise.
    virtual bool validate(const ProtocolContext* context) const;
    // Appends the request: the code's high byte when not zero, then its low byte.
    virtual ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const;

    // Secret bytes of the request, counted from the code's first byte.
    // The default holds the known secrets of the code (see addKnownRequestSecrets).
    virtual void requestSecrets(SecretRanges& out) const;
    // Secret bytes of the answer, counted from the echoed code.
    virtual void answerSecrets(SecretRanges& out) const;

    std::uint16_t code() const noexcept { return code_; }

    // The request as bytes (validate is not called).
    std::vector<std::uint8_t> toBytes(const ProtocolContext* context = nullptr) const;

    // The bare header.
    BaseResponse readAnswer(ByteStream& stream) const;

protected:
    ByteStream& writeCode(ByteStream& stream) const;

private:
    std::uint16_t code_;
};

// A command whose request carries the operator password after its code.
class PasswordCommand : public BaseCommand {
public:
    PasswordCommand(std::uint16_t code, std::uint32_t password) noexcept
        : BaseCommand(code), password_(password) {}

    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;
    void requestSecrets(SecretRanges& out) const override;

    std::uint32_t password() const noexcept { return password_; }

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

    Answer readAnswer(ByteStream& stream) const {
        Answer answer;
        fillFields(stream, code(), answer);
        return answer;
    }
};

// A command of code and password only.
template <std::uint16_t Code, class AnswerType>
class TemplatePasswordCommand : public PasswordCommand {
public:
    using Answer = AnswerType;
    static constexpr std::uint16_t kCode = Code;

    explicit TemplatePasswordCommand(std::uint32_t password) noexcept : PasswordCommand(Code, password) {}

    Answer readAnswer(ByteStream& stream) const {
        Answer answer;
        fillFields(stream, code(), answer);
        return answer;
    }
};

// ---------------------------------------------------------------------------
// Text limits of the receipt-text (0x80..0x85) and print-line (0x12, 0x17,
// 0x2F) commands: {min, defaultMax}, or {min, DeviceContext::commandSpaceLeft}
// when the device reports capability bit 23. Throws OutOfRangeException (-9)
// when that leaves less than min.
StringLimits deviceTextLimits(const ByteStream& stream, const ProtocolContext* context, std::uint64_t min,
                              std::uint64_t defaultMax);
// Sets those limits on the stream.
void applyDeviceTextLimits(ByteStream& stream, const ProtocolContext* context, std::uint64_t min,
                           std::uint64_t defaultMax);

}  // namespace tavrix
