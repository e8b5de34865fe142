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

bool GetFsStatusCommandFields::fillFields(ByteStream& stream, std::uint16_t expected,
                                          GetFsStatusCommandFields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.lifeState);
    stream.readInt(answer.currentDocument);
    stream.readInt(answer.documentData);
    stream.readInt(answer.sessionState);
    stream.readInt(answer.warningFlags);
    stream.read(answer.dateTime);
    fs::readFixedTextTrimRight(stream, kSerialWidth, answer.serialNumber);
    stream.readInt(answer.documentNumber);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetFsStatusCommandFields& answer) {
    return GetFsStatusCommandFields::fillFields(stream, expected, answer);
}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetFsNumberCommandFields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    fs::readFixedTextTrimRight(stream, kSerialWidth, answer.serialNumber);
    return true;
}

bool GetFsDurationCommandFields::fillFields(ByteStream& stream, std::uint16_t expected,
                                            GetFsDurationCommandFields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.read(answer.validUntil);
    stream.readInt(answer.freeRegistrations);
    stream.readInt(answer.registrationsMade);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetFsDurationCommandFields& answer) {
    return GetFsDurationCommandFields::fillFields(stream, expected, answer);
}

bool GetFsVersionInfoCommandFields::fillFields(ByteStream& stream, std::uint16_t expected,
                                               GetFsVersionInfoCommandFields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    fs::readFixedText(stream, kVersionWidth, answer.softVersion);
    stream.readInt(answer.softType);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetFsVersionInfoCommandFields& answer) {
    return GetFsVersionInfoCommandFields::fillFields(stream, expected, answer);
}

bool GetInfoExchangeStatusCommandFields::fillFields(ByteStream& stream, std::uint16_t expected,
                                                    GetInfoExchangeStatusCommandFields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.exchangeStatus);
    stream.readInt(answer.messageState);
    stream.readInt(answer.messageCount);
    stream.readInt(answer.documentNumber);
    stream.read(answer.documentDateTime);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetInfoExchangeStatusCommandFields& answer) {
    return GetInfoExchangeStatusCommandFields::fillFields(stream, expected, answer);
}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetFdWithoutTicketCountCommandFields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.count);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetSessionParametrsCommandFields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.sessionState);
    stream.readInt(answer.sessionNumber);
    stream.readInt(answer.receiptNumber);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, OrvoGenerateTokenCommandFields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    fs::readFixedText(stream, kTokenWidth, answer.token);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, FsFiscalResultsResponse& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    const bool longForm = stream.remaining() > kShortFiscalResults;
    stream.read(answer.dateTime);
    fs::readFixedTextTrim(stream, kInnWidth, answer.inn);
    fs::readFixedTextTrim(stream, kRnmWidth, answer.rnm);
    stream.readInt(answer.taxSystems);
    stream.readInt(answer.workMode);
    if (longForm) {
        stream.readInt(answer.workModeEx);
        fs::readFixedTextTrim(stream, kInnWidth, answer.ofdInn);
        stream.readInt(answer.reasonCodeEx);
        answer.reasonCode = 0;
    } else {
        stream.readInt(answer.reasonCode);
        answer.workModeEx = 0;
        answer.reasonCodeEx = 0;
        answer.ofdInn.clear();
    }
    answer.longForm = longForm;
    stream.readInt(answer.documentNumber);
    stream.readInt(answer.fiscalSign);
    return true;
}

GetFsFiscalResults2Command::GetFsFiscalResults2Command(std::uint32_t password,
                                                       std::uint8_t registrationNumber)
    : PasswordByteCommand(0xFF4C, password, registrationNumber) {}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetFNFreeMemoryCommand::Fields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.first);
    stream.readInt(answer.second);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetFNRandomSequenceCommand::Fields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    fs::readExactly(stream, 16, answer.data);
    return true;
}

ByteStream& AuthorizeToFnCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    return stream.write(data_.data(), data_.size());
}

bool fillFields(ByteStream& stream, std::uint16_t expected, FSImplementationCommand::Fields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    classic::readRestAsText(stream, answer.implementation);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, FSCurrentDocumentSizeCommand::Fields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.documentSize);
    stream.readInt(answer.secondSize);
    return true;
}

}  // namespace tavrix
