// Fiscal-storage status and information commands: state, serial number,
// lifetime, firmware, registration results, OFD exchange state, session,
// free memory, random sequence and authorisation, implementation text and the
// size of the document being built.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "commands/base_command.h"
#include "commands/classic/field_codec.h"
#include "wire/byte_stream.h"

namespace tavrix {

// ---------------------------------------------------------------------------
// Answers

/// Answer of 0xFF01: the fiscal storage's state.
struct GetFsStatusCommandFields : BaseResponse {
    std::uint8_t lifeState = 0;        ///< life phase
    std::uint8_t currentDocument = 0;  ///< kind of the document being built
    std::uint8_t documentData = 0;     ///< whether its data has arrived
    std::uint8_t sessionState = 0;     ///< 1 while a session is open
    std::uint8_t warningFlags = 0;
    FsDateTime dateTime{};
    std::string serialNumber;          ///< trailing white space removed
    std::uint32_t documentNumber = 0;  ///< last fiscal document

    void readFields(ByteStream& stream);
};

/// Answer of 0xFF02: the fiscal storage's serial number.
struct GetFsNumberCommandFields : BaseResponse {
    std::string serialNumber;  ///< trailing white space removed

    void readFields(ByteStream& stream);
};

/// Answer of 0xFF03: lifetime and registrations.
struct GetFsDurationCommandFields : BaseResponse {
    FsDate validUntil{};
    std::uint8_t freeRegistrations = 0;
    std::uint8_t registrationsMade = 0;

    void readFields(ByteStream& stream);
};

/// Answer of 0xFF04: firmware version and type.
struct GetFsVersionInfoCommandFields : BaseResponse {
    std::string softVersion;  ///< not trimmed
    std::uint8_t softType = 0;

    void readFields(ByteStream& stream);
};

/// Answer of 0xFF39: the state of the exchange with the OFD.
struct GetInfoExchangeStatusCommandFields : BaseResponse {
    std::uint8_t exchangeStatus = 0;
    std::uint8_t messageState = 0;
    std::uint16_t messageCount = 0;    ///< messages waiting for the OFD
    std::uint32_t documentNumber = 0;  ///< first waiting document
    FsDateTime documentDateTime{};     ///< its date and time

    void readFields(ByteStream& stream);
};

/// Answer of 0xFF3F: documents whose OFD ticket has not arrived.
struct GetFdWithoutTicketCountCommandFields : BaseResponse {
    std::uint16_t count = 0;

    void readFields(ByteStream& stream);
};

/// Answer of 0xFF40: the current session.
struct GetSessionParametrsCommandFields : BaseResponse {
    std::uint8_t sessionState = 0;
    std::uint16_t sessionNumber = 0;
    std::uint16_t receiptNumber = 0;

    void readFields(ByteStream& stream);
};

/// Answer of 0xFF53: a token (10-byte text, not trimmed).
struct OrvoGenerateTokenCommandFields : BaseResponse {
    std::string token;

    void readFields(ByteStream& stream);
};

/// Answer of 0xFF09 and 0xFF4C: the results of a registration. The device
/// sends a short form (48 bytes or fewer after the header) or a long form.
struct FsFiscalResultsResponse : BaseResponse {
    FsDateTime dateTime{};
    std::string inn;  ///< taxpayer number, trimmed at both ends
    std::string rnm;  ///< registration number, trimmed at both ends
    std::uint8_t taxSystems = 0;
    std::uint8_t workMode = 0;
    std::uint8_t reasonCode = 0;  ///< short form only
    std::uint32_t documentNumber = 0;
    std::uint32_t fiscalSign = 0;
    bool longForm = false;
    std::uint8_t workModeEx = 0;     ///< long form only
    std::uint32_t reasonCodeEx = 0;  ///< long form only
    std::string ofdInn;              ///< long form only, trimmed at both ends

    void readFields(ByteStream& stream);
};

// ---------------------------------------------------------------------------
// Commands

using GetFsStatusCommand = TemplatePasswordCommand<0xFF01, GetFsStatusCommandFields>;
using GetFsNumberCommand = TemplatePasswordCommand<0xFF02, GetFsNumberCommandFields>;
using GetFsDurationCommand = TemplatePasswordCommand<0xFF03, GetFsDurationCommandFields>;
using GetFsVersionInfoCommand = TemplatePasswordCommand<0xFF04, GetFsVersionInfoCommandFields>;
using GetFsFiscalResultsCommand = TemplatePasswordCommand<0xFF09, FsFiscalResultsResponse>;
using GetInfoExchangeStatusCommand = TemplatePasswordCommand<0xFF39, GetInfoExchangeStatusCommandFields>;
using GetFdWithoutTicketCountCommand = TemplatePasswordCommand<0xFF3F, GetFdWithoutTicketCountCommandFields>;
using GetSessionParametrsCommand = TemplatePasswordCommand<0xFF40, GetSessionParametrsCommandFields>;
using OrvoGenerateTokenCommand = TemplateBaseCommand<0xFF53, OrvoGenerateTokenCommandFields>;

/// 0xFF4C: the results of one registration, by its number.
class GetFsFiscalResults2Command : public AnsweringCommand<PasswordByteCommand, FsFiscalResultsResponse> {
public:
    GetFsFiscalResults2Command(std::uint32_t password, std::uint8_t registrationNumber);
};

/// Answer of 0xFF63.
struct GetFNFreeMemoryCommandFields : BaseResponse {
    std::uint32_t first = 0;   ///< first counter, as the device sends it
    std::uint32_t second = 0;  ///< second counter

    void readFields(ByteStream& stream);
};

/// 0xFF63: the free memory resource of the fiscal storage.
using GetFNFreeMemoryCommand = TemplatePasswordCommand<0xFF63, GetFNFreeMemoryCommandFields>;

/// Answer of 0xFF65.
struct GetFNRandomSequenceCommandFields : BaseResponse {
    Bytes data;  ///< 16 bytes

    void readFields(ByteStream& stream);
};

/// 0xFF65: 16 random bytes from the fiscal storage.
using GetFNRandomSequenceCommand = TemplatePasswordCommand<0xFF65, GetFNRandomSequenceCommandFields>;

/// 0xFF66: authorisation with 16 bytes of data (kept out of the traffic dump).
class AuthorizeToFnCommand : public PasswordCommand {
public:
    using Answer = BaseResponse;
    AuthorizeToFnCommand(std::uint32_t password, const std::array<std::uint8_t, 16>& data)
        : PasswordCommand(0xFF66, password), data_(data) {}
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::array<std::uint8_t, 16> data_;
};

/// Answer of 0xFF74.
struct FSImplementationCommandFields : BaseResponse {
    std::string implementation;  ///< the rest of the answer up to its first zero byte

    void readFields(ByteStream& stream);
};

/// 0xFF74: the implementation text of the fiscal storage.
using FSImplementationCommand = TemplatePasswordCommand<0xFF74, FSImplementationCommandFields>;

/// Answer of 0xFF75.
struct FSCurrentDocumentSizeCommandFields : BaseResponse {
    std::uint32_t documentSize = 0;
    std::uint32_t secondSize = 0;  ///< the second size the device reports

    void readFields(ByteStream& stream);
};

/// 0xFF75: the size of the document being built.
using FSCurrentDocumentSizeCommand = TemplatePasswordCommand<0xFF75, FSCurrentDocumentSizeCommandFields>;

}  // namespace tavrix
