#include "commands/fs/marking_commands.h"

#include "commands/fs/fs_field_codec.h"

namespace tavrix {

namespace {

// The server error values after which the server status follows, and the one
// after which the server's TLV follows.
constexpr std::uint8_t kServerOk = 0x00;
constexpr std::uint8_t kServerStatusOnly = 0x20;

// The optional parts of a check result, after the server part count.
void readServerParts(ByteStream& stream, MarkingCheckResult& result) {
    const std::uint8_t count = result.serverPartCount;
    if (count == 0)
        return;
    stream.readInt(result.serverError);
    if (count > 1 && (result.serverError == kServerOk || result.serverError == kServerStatusOnly))
        stream.readInt(result.serverStatus);
    if (count > 2 && result.serverError == kServerOk)
        fs::readRest(stream, result.serverTlv);
}

void readCheckResult(ByteStream& stream, MarkingCheckResult& result) {
    stream.readInt(result.localResult);
    stream.readInt(result.localError);
    stream.readInt(result.markingType);
    stream.readInt(result.serverPartCount);
    readServerParts(stream, result);
}

}  // namespace

// --- 0xFF61 ---------------------------------------------------------------------------

CheckMarkingItemCommand::CheckMarkingItemCommand(std::uint32_t password, std::uint8_t itemStatus,
                                                 std::uint8_t checkMode, Bytes markingCode, Bytes tlv)
    : PasswordCommand(0xFF61, password),
      itemStatus_(itemStatus),
      checkMode_(checkMode),
      markingCode_(std::move(markingCode)),
      tlv_(std::move(tlv)) {
    fs::requireShortBlock(markingCode_.size(), "Marking code");
    fs::requireShortBlock(tlv_.size(), "TLV data of the marking-code check");
}

ByteStream& CheckMarkingItemCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeU8(itemStatus_).writeU8(checkMode_);
    stream.writeU8(static_cast<std::uint8_t>(markingCode_.size()))
        .writeU8(static_cast<std::uint8_t>(tlv_.size()));
    return stream.writeBytes(markingCode_).writeBytes(tlv_);
}

bool fillFields(ByteStream& stream, std::uint16_t expected, CheckMarkingItemCommand::FFD_1_2_Answer& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    readCheckResult(stream, answer);
    return true;
}

// --- 0xFF67 ---------------------------------------------------------------------------

AssignMarkCommand::AssignMarkCommand(std::uint32_t password, std::string markingCode, bool flag)
    : PasswordCommand(0xFF67, password), markingCode_(std::move(markingCode)), flag_(flag) {
    fs::requireShortBlock(markingCode_.size(), "Marking code");
}

ByteStream& AssignMarkCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeU8(static_cast<std::uint8_t>(markingCode_.size()));
    stream.setStringLimits(StringLimits::exact(markingCode_.size()));
    stream.writeString(markingCode_);
    if (flag_)
        stream.writeU32(255);
    return stream;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, AssignMarkCommand::Fields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.markingType);
    stream.readInt(answer.markingTypeEx);
    if (stream.remaining() < 4)
        return true;
    answer.extended = true;
    MarkingCheckResult result;
    readCheckResult(stream, result);
    answer.localResult = result.localResult;
    answer.localError = result.localError;
    answer.markingType2 = result.markingType;
    answer.serverPartCount = result.serverPartCount;
    answer.serverError = result.serverError;
    answer.serverStatus = result.serverStatus;
    answer.serverTlv = std::move(result.serverTlv);
    return true;
}

// --- state and notifications ---------------------------------------------------------------

bool fillFields(ByteStream& stream, std::uint16_t expected,
                GetMarkingItemsNotificationsExchangeStateCommand::Fields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.messageState);
    stream.readInt(answer.messageCount);
    stream.readInt(answer.messageNumber);
    stream.read(answer.messageDateTime);
    stream.readInt(answer.freeMemorySize);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected,
                AcceptOrDeclineMarkingCodeCommand::Fields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.result);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetMarkingCheckStateCommand::Fields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.checkStatus);
    stream.readInt(answer.notificationStatus);
    stream.readInt(answer.commandFlags);
    stream.readInt(answer.checkResultSavedCount);
    stream.readInt(answer.realizationCount);
    stream.readInt(answer.storageSize);
    stream.readInt(answer.messageCount);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected,
                BeginMarkingCodeNotificationLoadingCommand::Fields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.notificationCount);
    stream.readInt(answer.notificationNumber);
    stream.readInt(answer.notificationSize);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, ReadNotificationBlockCommand::Fields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.notificationNumber);
    stream.readInt(answer.notificationSize);
    stream.readInt(answer.dataOffset);
    stream.readInt(answer.blockSize);
    fs::readExactly(stream, answer.blockSize, answer.data);
    return true;
}

ByteStream& ConfirmNotificationReadCommand::serialize(ByteStream& stream,
                                                      const ProtocolContext* context) const {
    return PasswordCommand::serialize(stream, context).writeU32(notificationNumber_).writeU16(checkSum_);
}

}  // namespace tavrix
