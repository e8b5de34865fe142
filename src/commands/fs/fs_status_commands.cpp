#include "commands/fs/fs_status_commands.h"

#include "commands/fs/fs_field_codec.h"

namespace tavrix {

namespace {

constexpr std::size_t kSerialWidth = 16;
constexpr std::size_t kVersionWidth = 16;
constexpr std::size_t kTokenWidth = 10;
constexpr std::size_t kInnWidth = 12;
constexpr std::size_t kRnmWidth = 20;
// The short form of the registration results is at most this long.
constexpr std::uint64_t kShortFiscalResults = 48;

}  // namespace

bool GetFsStatusCommandFields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    stream.readInt(lifeState, 1);
    stream.readInt(currentDocument, 1);
    stream.readInt(documentData, 1);
    stream.readInt(sessionState, 1);
    stream.readInt(warningFlags, 1);
    stream.read(dateTime);
    fs::readFixedTextTrimRight(stream, kSerialWidth, serialNumber);
    stream.readInt(documentNumber, 4);
    return true;
}

bool GetFsNumberCommandFields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    fs::readFixedTextTrimRight(stream, kSerialWidth, serialNumber);
    return true;
}

bool GetFsDurationCommandFields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    stream.read(validUntil);
    stream.readInt(freeRegistrations, 1);
    stream.readInt(registrationsMade, 1);
    return true;
}

bool GetFsVersionInfoCommandFields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    fs::readFixedText(stream, kVersionWidth, softVersion);
    stream.readInt(softType, 1);
    return true;
}

bool GetInfoExchangeStatusCommandFields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    stream.readInt(exchangeStatus, 1);
    stream.readInt(messageState, 1);
    stream.readInt(messageCount, 2);
    stream.readInt(documentNumber, 4);
    stream.read(documentDateTime);
    return true;
}

bool GetFdWithoutTicketCountCommandFields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    stream.readInt(count, 2);
    return true;
}

bool GetSessionParametrsCommandFields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    stream.readInt(sessionState, 1);
    stream.readInt(sessionNumber, 2);
    stream.readInt(receiptNumber, 2);
    return true;
}

bool OrvoGenerateTokenCommandFields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    fs::readFixedText(stream, kTokenWidth, token);
    return true;
}

bool FsFiscalResultsResponse::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    const bool isLong = stream.remaining() > kShortFiscalResults;
    stream.read(dateTime);
    fs::readFixedTextTrim(stream, kInnWidth, inn);
    fs::readFixedTextTrim(stream, kRnmWidth, rnm);
    stream.readInt(taxSystems, 1);
    stream.readInt(workMode, 1);
    if (isLong) {
        stream.readInt(workModeEx, 1);
        fs::readFixedTextTrim(stream, kInnWidth, ofdInn);
        stream.readInt(reasonCodeEx, 4);
        reasonCode = 0;
    } else {
        stream.readInt(reasonCode, 1);
        workModeEx = 0;
        reasonCodeEx = 0;
        ofdInn.clear();
    }
    longForm = isLong;
    stream.readInt(documentNumber, 4);
    stream.readInt(fiscalSign, 4);
    return true;
}

GetFsFiscalResults2Command::GetFsFiscalResults2Command(std::uint32_t password,
                                                       std::uint8_t registrationNumber)
    : PasswordByteCommand(0xFF4C, password, registrationNumber) {}

bool GetFNFreeMemoryCommand::Fields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    stream.readInt(first, 4);
    stream.readInt(second, 4);
    return true;
}

bool GetFNRandomSequenceCommand::Fields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    fs::readExactly(stream, 16, data);
    return true;
}

ByteStream& AuthorizeToFnCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    return stream.write(data_.data(), data_.size());
}

bool FSImplementationCommand::Fields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    classic::readRestAsText(stream, implementation);
    return true;
}

bool FSCurrentDocumentSizeCommand::Fields::read(ByteStream& stream, std::uint16_t expected) {
    if (!BaseResponse::read(stream, expected))
        return false;
    stream.readInt(documentSize, 4);
    stream.readInt(secondSize, 4);
    return true;
}

}  // namespace tavrix
