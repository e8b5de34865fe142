// Marking-code and notification commands: check a marking code, bind it to
// the position being built, accept or decline it, the state of the marking
// work and of the exchange with the marking server, and the notifications
// about sold marked goods, read in blocks and confirmed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "commands/base_command.h"
#include "commands/classic/field_codec.h"
#include "wire/byte_stream.h"

namespace tavrix {

/// The result of a marking-code check: the fiscal storage's own check and
/// the optional parts of the server's result (present as the part count and
/// the server error allow).
struct MarkingCheckResult {
    std::uint8_t localResult = 0;
    std::uint8_t localError = 0;
    std::uint8_t markingType = 0;
    std::uint8_t serverPartCount = 0;
    std::uint8_t serverError = 0;
    std::uint8_t serverStatus = 0;
    Bytes serverTlv;
};

/// Answer of 0xFF61.
struct CheckMarkingItemCommandFields : BaseResponse, MarkingCheckResult {
    void readFields(ByteStream& stream);
};

/// 0xFF61: check a marking code in the fiscal storage.
class CheckMarkingItemCommand : public AnsweringCommand<PasswordCommand, CheckMarkingItemCommandFields> {
public:
    /// Throws OutOfRangeException (-9) when the code or the TLV block is longer
    /// than its one-byte length field can tell.
    CheckMarkingItemCommand(std::uint32_t password, std::uint8_t itemStatus, std::uint8_t checkMode,
                            Bytes markingCode, Bytes tlv);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t itemStatus_;
    std::uint8_t checkMode_;
    Bytes markingCode_;
    Bytes tlv_;
};

/// Answer of 0xFF67.
struct AssignMarkCommandFields : BaseResponse {
    std::uint16_t markingType = 0;  ///< as read, little-endian
    std::uint8_t markingTypeEx = 0;
    bool extended = false;  ///< the check part below was present
    std::uint8_t localResult = 0;
    std::uint8_t localError = 0;
    std::uint8_t markingType2 = 0;
    std::uint8_t serverPartCount = 0;
    std::uint8_t serverError = 0;
    std::uint8_t serverStatus = 0;
    Bytes serverTlv;

    void readFields(ByteStream& stream);
};

/// 0xFF67: bind a checked marking code to the position being built.
class AssignMarkCommand : public AnsweringCommand<PasswordCommand, AssignMarkCommandFields> {
public:
    /// The code is sent in full after its length byte; with `flag` the value
    /// 255 follows as four bytes. Throws OutOfRangeException (-9) when the code
    /// is longer than the length byte can tell.
    AssignMarkCommand(std::uint32_t password, std::string markingCode, bool flag);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::string markingCode_;
    bool flag_;
};

/// Answer of 0xFF68.
struct GetMarkingItemsNotificationsExchangeStateCommandFields : BaseResponse {
    std::uint8_t messageState = 0;
    std::uint16_t messageCount = 0;
    std::uint32_t messageNumber = 0;  ///< first waiting notification
    FsDateTime messageDateTime{};
    std::uint8_t freeMemorySize = 0;

    void readFields(ByteStream& stream);
};

/// 0xFF68: the state of the exchange of notifications with the marking server.
using GetMarkingItemsNotificationsExchangeStateCommand =
    TemplatePasswordCommand<0xFF68, GetMarkingItemsNotificationsExchangeStateCommandFields>;

/// Answer of 0xFF69.
struct AcceptOrDeclineMarkingCodeCommandFields : BaseResponse {
    std::uint8_t result = 0;

    void readFields(ByteStream& stream);
};

/// 0xFF69: accept (1) or decline (0) the checked code, or clear the code buffer (2).
class AcceptOrDeclineMarkingCodeCommand
    : public AnsweringCommand<PasswordByteCommand, AcceptOrDeclineMarkingCodeCommandFields> {
public:
    AcceptOrDeclineMarkingCodeCommand(std::uint32_t password, std::uint8_t action)
        : AnsweringCommand(0xFF69, password, action) {}
};

/// Answer of 0xFF70.
struct GetMarkingCheckStateCommandFields : BaseResponse {
    std::uint8_t checkStatus = 0;
    std::uint8_t notificationStatus = 0;
    std::uint8_t commandFlags = 0;
    std::uint8_t checkResultSavedCount = 0;
    std::uint8_t realizationCount = 0;
    std::uint8_t storageSize = 0;
    std::uint16_t messageCount = 0;

    void readFields(ByteStream& stream);
};

/// 0xFF70: the state of the fiscal storage's marking-code work.
using GetMarkingCheckStateCommand = TemplatePasswordCommand<0xFF70, GetMarkingCheckStateCommandFields>;

/// Answer of 0xFF71.
struct BeginMarkingCodeNotificationLoadingCommandFields : BaseResponse {
    std::uint16_t notificationCount = 0;
    std::uint32_t notificationNumber = 0;
    std::uint16_t notificationSize = 0;

    void readFields(ByteStream& stream);
};

/// 0xFF71: begin reading the notifications.
using BeginMarkingCodeNotificationLoadingCommand =
    TemplatePasswordCommand<0xFF71, BeginMarkingCodeNotificationLoadingCommandFields>;

/// Answer of 0xFF72.
struct ReadNotificationBlockCommandFields : BaseResponse {
    std::uint32_t notificationNumber = 0;
    std::uint16_t notificationSize = 0;
    std::uint16_t dataOffset = 0;
    std::uint16_t blockSize = 0;
    Bytes data;  ///< exactly blockSize bytes

    void readFields(ByteStream& stream);
};

/// 0xFF72: the next block of a notification.
using ReadNotificationBlockCommand = TemplatePasswordCommand<0xFF72, ReadNotificationBlockCommandFields>;

/// 0xFF73: confirm that a notification was read whole.
class ConfirmNotificationReadCommand : public PasswordCommand {
public:
    using Answer = BaseResponse;
    ConfirmNotificationReadCommand(std::uint32_t password, std::uint32_t notificationNumber,
                                   std::uint16_t checkSum)
        : PasswordCommand(0xFF73, password), notificationNumber_(notificationNumber), checkSum_(checkSum) {}
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint32_t notificationNumber_;
    std::uint16_t checkSum_;
};

}  // namespace tavrix
