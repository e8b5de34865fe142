/*
 * Writes the marking-code requests and decodes their answers, including the notification blocks.
 * Marking codes and TLV data travel behind one-byte lengths, so the constructors refuse oversized
 * blocks and serialize can narrow the sizes without loss. The check result has a fixed four-byte
 * head and a server part whose extent depends on its own contents; one pair of helpers decodes it
 * for both 0xFF61 and 0xFF67. Where a later read depends on an earlier value, the order of the
 * reads matters as well as their widths.
 */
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
    // The count and the error value together decide what follows. With count 3, error 0x00 brings
    // the status and the TLV, error 0x20 only the status, and another error neither. With count 1
    // the error byte stands alone.
    const std::uint8_t count = result.serverPartCount;
    if (count == 0)
        return;
    stream.readInt(result.serverError, 1);
    if (count > 1 && (result.serverError == kServerOk || result.serverError == kServerStatusOnly))
        stream.readInt(result.serverStatus, 1);
    // The TLV has no length of its own and runs to the end of the answer, so it must be read last.
    if (count > 2 && result.serverError == kServerOk)
        fs::readRest(stream, result.serverTlv);
}

void readCheckResult(ByteStream& stream, MarkingCheckResult& result) {
    stream.readInt(result.localResult, 1);
    stream.readInt(result.localError, 1);
    stream.readInt(result.markingType, 1);
    // The count has to be stored before readServerParts runs, since that function takes it from
    // the result.
    stream.readInt(result.serverPartCount, 1);
    readServerParts(stream, result);
}

}  // namespace

// --- 0xFF61 ---------------------------------------------------------------------------

CheckMarkingItemCommand::CheckMarkingItemCommand(std::uint32_t password, std::uint8_t itemStatus,
                                                 std::uint8_t checkMode, Bytes markingCode, Bytes tlv)
    : AnsweringCommand(0xFF61, password),
      itemStatus_(itemStatus),
      checkMode_(checkMode),
      markingCode_(std::move(markingCode)),
      tlv_(std::move(tlv)) {
    // The checks look at the members because the parameters have been moved from by now. Throwing
    // here means no command object with an oversized block can exist.
    fs::requireShortBlock(markingCode_.size(), "Marking code");
    fs::requireShortBlock(tlv_.size(), "TLV data of the marking-code check");
}

ByteStream& CheckMarkingItemCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeU8(itemStatus_).writeU8(checkMode_);
    // Both lengths go out before either block. A size of 256 would become 0 in this cast; the
    // constructor's checks rule that out.
    stream.writeU8(static_cast<std::uint8_t>(markingCode_.size()))
        .writeU8(static_cast<std::uint8_t>(tlv_.size()));
    return stream.writeBytes(markingCode_).writeBytes(tlv_);
}

void CheckMarkingItemCommandFields::readFields(ByteStream& stream) {
    // The answer is passed as the MarkingCheckResult it also is, so the helper fills its fields in
    // place.
    readCheckResult(stream, *this);
}

// --- 0xFF67 ---------------------------------------------------------------------------

AssignMarkCommand::AssignMarkCommand(std::uint32_t password, std::string markingCode, bool flag)
    : AnsweringCommand(0xFF67, password), markingCode_(std::move(markingCode)), flag_(flag) {
    fs::requireShortBlock(markingCode_.size(), "Marking code");
}

ByteStream& AssignMarkCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context).writeU8(static_cast<std::uint8_t>(markingCode_.size()));
    // The exact limit equals the length byte just written, so the text and its announced size
    // agree.
    stream.setStringLimits(StringLimits::exact(markingCode_.size()));
    stream.writeString(markingCode_);
    if (flag_)
        stream.writeU32(255);
    return stream;
}

void AssignMarkCommandFields::readFields(ByteStream& stream) {
    stream.readInt(markingType, 2);
    stream.readInt(markingTypeEx, 1);
    // A full check result needs at least its four head bytes. With fewer left, the answer is the
    // basic one, and the extended fields are not touched.
    if (stream.remaining() < 4)
        return;
    extended = true;
    MarkingCheckResult result;
    readCheckResult(stream, result);
    localResult = result.localResult;
    localError = result.localError;
    // Stored apart from markingType, which already holds the two-byte value from the start of this
    // answer.
    markingType2 = result.markingType;
    serverPartCount = result.serverPartCount;
    serverError = result.serverError;
    serverStatus = result.serverStatus;
    serverTlv = std::move(result.serverTlv);
}

// --- state and notifications ---------------------------------------------------------------

void GetMarkingItemsNotificationsExchangeStateCommandFields::readFields(ByteStream& stream) {
    stream.readInt(messageState, 1);
    stream.readInt(messageCount, 2);
    stream.readInt(messageNumber, 4);
    stream.read(messageDateTime);
    stream.readInt(freeMemorySize, 1);
}

void AcceptOrDeclineMarkingCodeCommandFields::readFields(ByteStream& stream) {
    stream.readInt(result, 1);
}

void GetMarkingCheckStateCommandFields::readFields(ByteStream& stream) {
    stream.readInt(checkStatus, 1);
    stream.readInt(notificationStatus, 1);
    stream.readInt(commandFlags, 1);
    stream.readInt(checkResultSavedCount, 1);
    stream.readInt(realizationCount, 1);
    stream.readInt(storageSize, 1);
    stream.readInt(messageCount, 2);
}

void BeginMarkingCodeNotificationLoadingCommandFields::readFields(ByteStream& stream) {
    // Count and size take two bytes each, the number between them four.
    stream.readInt(notificationCount, 2);
    stream.readInt(notificationNumber, 4);
    stream.readInt(notificationSize, 2);
}

void ReadNotificationBlockCommandFields::readFields(ByteStream& stream) {
    stream.readInt(notificationNumber, 4);
    stream.readInt(notificationSize, 2);
    stream.readInt(dataOffset, 2);
    stream.readInt(blockSize, 2);
    // The length comes from the answer itself. A block size of 0 gives empty data, and a size
    // larger than what is left throws.
    fs::readExactly(stream, blockSize, data);
}

ByteStream& ConfirmNotificationReadCommand::serialize(ByteStream& stream,
                                                      const ProtocolContext* context) const {
    // The checksum is sent as given; nothing here computes it from the blocks read.
    return PasswordCommand::serialize(stream, context).writeU32(notificationNumber_).writeU16(checkSum_);
}

}  // namespace tavrix
