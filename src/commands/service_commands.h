#pragma once
// Service commands (code 0xFE and a sub-command, never a password) and the
// raw frame, which sends bytes the caller assembled and returns the answer's
// bytes unparsed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/base_command.h"

namespace tavrix {

inline constexpr std::uint16_t kServiceCommandCode = 0x00FE;

// FE, the sub-command byte, then the sub-command's fields.
class ServiceCommand : public BaseCommand {
public:
    explicit ServiceCommand(std::uint8_t subCommand) noexcept
        : BaseCommand(kServiceCommandCode), sub_(subCommand) {}
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t sub_;
};

// A service command whose request is FE, the sub-command and four zero bytes.
class PlainServiceCommand : public ServiceCommand {
public:
    using ServiceCommand::ServiceCommand;
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;
};

class PlainTransferModeOnCommand : public PlainServiceCommand {
public:
    PlainTransferModeOnCommand() noexcept : PlainServiceCommand(0x05) {}
};

class PlainTransferModeOffCommand : public PlainServiceCommand {
public:
    PlainTransferModeOffCommand() noexcept : PlainServiceCommand(0x06) {}
};

class PlainTransferSwitch;
// The plain-transfer switch of ProtocolV1 (link/protocol_v1.h): runs
// PlainTransferModeOnCommand. NativeFiscalPrinter gives it to its protocol.
const PlainTransferSwitch& commandPlainTransferSwitch();

class StartBlockingModeCommand : public PlainServiceCommand {
public:
    StartBlockingModeCommand() noexcept : PlainServiceCommand(0x07) {}
};

class StopBlockingModeCommand : public PlainServiceCommand {
public:
    StopBlockingModeCommand() noexcept : PlainServiceCommand(0x08) {}
};

class RebootCommand : public PlainServiceCommand {
public:
    RebootCommand() noexcept : PlainServiceCommand(0xF3) {}
};

/// The answer of ReadBootloaderVersionCommand.
struct ReadBootloaderVersionCommandFields : BaseResponse {
    std::uint32_t bootloaderVersion = 0;

    void readFields(ByteStream& stream);
};

class ReadBootloaderVersionCommand
    : public AnsweringCommand<PlainServiceCommand, ReadBootloaderVersionCommandFields> {
public:
    ReadBootloaderVersionCommand() noexcept : AnsweringCommand(0xEC) {}
};

/// The answer of ReadNonResettableAmountsCommand.
struct ReadNonResettableAmountsCommandFields : BaseResponse {
    std::uint64_t summ1 = 0;
    std::uint64_t summ2 = 0;
    std::uint64_t summ3 = 0;
    std::uint64_t summ4 = 0;

    void readFields(ByteStream& stream);
};

class ReadNonResettableAmountsCommand
    : public AnsweringCommand<PlainServiceCommand, ReadNonResettableAmountsCommandFields> {
public:
    ReadNonResettableAmountsCommand() noexcept : AnsweringCommand(0xF4) {}
};

// FE F5 and the serial number, right-aligned in 16 bytes filled with "0".
class ProgramFactorySerial : public ServiceCommand {
public:
    explicit ProgramFactorySerial(std::string serial) : ServiceCommand(0xF5), serial_(std::move(serial)) {}
    // 1 to 16 characters, all decimal digits.
    bool validate(const ProtocolContext* context) const override;
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::string serial_;
};

// FE 03: glyph code, width and height in dots (2 bytes each), the bitmap
// (height rows of ceil(width / 8) bytes, most significant bit first).
class PutCustomFontGlyphCommand : public ServiceCommand {
public:
    PutCustomFontGlyphCommand(std::uint8_t glyphCode, std::uint16_t width, std::uint16_t height,
                              const std::uint8_t* bitmap, std::size_t bitmapSize);
    PutCustomFontGlyphCommand(std::uint8_t glyphCode, std::uint16_t width, std::uint16_t height,
                              const std::vector<std::uint8_t>& bitmap)
        : PutCustomFontGlyphCommand(glyphCode, width, height, bitmap.data(), bitmap.size()) {}
    // The bitmap holds exactly ceil(width / 8) * height bytes.
    bool validate(const ProtocolContext* context) const override;
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t glyphCode_;
    std::uint16_t width_;
    std::uint16_t height_;
    std::vector<std::uint8_t> bitmap_;
};

/// The answer of ProtocolRiderCommand.
struct ProtocolRiderCommandFields : BaseResponse {
    std::vector<std::uint8_t> data;  // every answer byte after the error byte

    void readFields(ByteStream& stream);
};

// A raw frame: its bytes go out unchanged; the code is derived from them.
class ProtocolRiderCommand : public AnsweringCommand<BaseCommand, ProtocolRiderCommandFields> {
public:
    // Throws BadCommandResultException (126) for an empty frame or a lone 0xFF.
    ProtocolRiderCommand(const std::uint8_t* bytes, std::size_t length);
    explicit ProtocolRiderCommand(const std::vector<std::uint8_t>& frame)
        : ProtocolRiderCommand(frame.data(), frame.size()) {}

    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;
    // The code's secrets (command_secrets.h) and the value of a user's
    // password cell, whose length the frame tells.
    void requestSecrets(SecretRanges& out) const override;
    void answerSecrets(SecretRanges& out) const override;

private:
    std::vector<std::uint8_t> frame_;
};

}  // namespace tavrix
