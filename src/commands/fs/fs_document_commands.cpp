#include "commands/fs/fs_document_commands.h"

#include "commands/fs/fs_field_codec.h"

namespace tavrix {

namespace {

constexpr std::size_t kInnWidth = 12;
constexpr std::size_t kRnmWidth = 20;

void readRegistration(ByteStream& stream, FindFiscalDocOnNumberCommand::Fields& answer) {
    fs::readFixedText(stream, kInnWidth, answer.inn);
    fs::readFixedText(stream, kRnmWidth, answer.rnm);
    stream.readInt(answer.taxSystems);
    stream.readInt(answer.workMode);
}

}  // namespace

bool fillFields(ByteStream& stream, std::uint16_t expected, FsDocTLVReadCommandFields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    fs::readRest(stream, answer.tlv);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetFsBufferDataCommandFields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.dataSize);
    stream.readInt(answer.blockSize);
    return true;
}

ByteStream& BaseFsWriteTlvCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    return stream.writeBytes(tlv_);
}

// --- 0xFF0A ---------------------------------------------------------------------

FindFiscalDocOnNumberCommand::FindFiscalDocOnNumberCommand(std::uint32_t password,
                                                           std::uint32_t documentNumber)
    : PasswordNumberCommand(0xFF0A, password, documentNumber) {}

bool fillFields(ByteStream& stream, std::uint16_t expected, FindFiscalDocOnNumberCommand::Fields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.documentType);
    stream.readInt(answer.ticketReceived);
    stream.read(answer.dateTime);
    stream.readInt(answer.documentNumber);
    stream.readInt(answer.fiscalSign);

    switch (answer.documentType) {
        case FDT_Registration:
            readRegistration(stream, answer);
            if (stream.remaining() == 1 + kInnWidth) {
                stream.readInt(answer.workModeEx);
                fs::readFixedText(stream, kInnWidth, answer.ofdInn);
            } else {
                answer.workModeEx = 0;
                answer.ofdInn.clear();
            }
            break;
        case FDT_SessionOpening:
        case FDT_SessionClosing:
            stream.readInt(answer.sessionNumber);
            break;
        case FDT_Receipt:
        case FDT_StrictReportingForm:
        case FDT_CorrectionReceipt:
            stream.readInt(answer.operationType);
            answer.sum = stream.readMoney();
            break;
        case FDT_FiscalModeClosing:
            fs::readFixedText(stream, kInnWidth, answer.inn);
            fs::readFixedText(stream, kRnmWidth, answer.rnm);
            break;
        case FDT_RegistrationChange:
            readRegistration(stream, answer);
            if (stream.remaining() == 1) {
                stream.readInt(answer.reasonCode);
                answer.workModeEx = 0;
                answer.ofdInn.clear();
                answer.reasonCodeEx = 0;
            } else if (stream.remaining() == 1 + kInnWidth + 4) {
                stream.readInt(answer.workModeEx);
                fs::readFixedText(stream, kInnWidth, answer.ofdInn);
                stream.readInt(answer.reasonCodeEx);
                answer.reasonCode = 0;
            }
            break;
        case FDT_SettlementsReport:
            stream.readInt(answer.unconfirmedCount);
            stream.read(answer.firstUnconfirmedDate);
            if (stream.remaining() == 2) {
                stream.readInt(answer.firstUnconfirmedHour);
                stream.readInt(answer.firstUnconfirmedMinute);
            } else {
                answer.firstUnconfirmedHour = 0;
                answer.firstUnconfirmedMinute = 0;
            }
            break;
        default:
            break;
    }
    return true;
}

// --- 0xFF3A, 0xFF0E, 0xFF3C ---------------------------------------------------------

FsDocTLVRequestCommand::FsDocTLVRequestCommand(std::uint32_t password, std::uint32_t documentNumber)
    : PasswordNumberCommand(0xFF3A, password, documentNumber) {}

bool fillFields(ByteStream& stream, std::uint16_t expected, FsDocTLVRequestCommand::Fields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.documentType);
    stream.readInt(answer.dataLength);
    return true;
}

FsGetRegTagCommand::FsGetRegTagCommand(std::uint32_t password, std::uint8_t registrationNumber,
                                       std::uint16_t tag)
    : PasswordCommand(0xFF0E, password), registrationNumber_(registrationNumber), tag_(tag) {}

ByteStream& FsGetRegTagCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return PasswordCommand::serialize(stream, context).writeU8(registrationNumber_).writeU16(tag_);
}

FsTicketRequestCommand::FsTicketRequestCommand(std::uint32_t password, std::uint32_t documentNumber)
    : PasswordNumberCommand(0xFF3C, password, documentNumber) {}

bool fillFields(ByteStream& stream, std::uint16_t expected, FsTicketRequestCommand::Fields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.read(answer.dateTime);
    stream.read(answer.ofdFiscalSign.data(), answer.ofdFiscalSign.size());
    stream.readInt(answer.documentNumber);
    return true;
}

// --- exchange buffer ------------------------------------------------------------------

GetFsBufferBlockCommand::GetFsBufferBlockCommand(std::uint32_t password, std::uint16_t offset,
                                                 std::uint8_t size)
    : PasswordCommand(0xFF31, password), offset_(offset), size_(size) {}

ByteStream& GetFsBufferBlockCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return PasswordCommand::serialize(stream, context).writeU16(offset_).writeU8(size_);
}

GetFsBufferBlockCommand::Answer GetFsBufferBlockCommand::readAnswer(ByteStream& stream) const {
    Answer answer;
    if (BaseResponse::fillFields(stream, code(), answer))
        fs::readExactly(stream, size_, answer.data);
    return answer;
}

StartWriteFsDataCommand::StartWriteFsDataCommand(std::uint32_t password, std::uint16_t dataSize)
    : PasswordCommand(0xFF32, password), dataSize_(dataSize) {}

ByteStream& StartWriteFsDataCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return PasswordCommand::serialize(stream, context).writeU16(dataSize_);
}

bool fillFields(ByteStream& stream, std::uint16_t expected, StartWriteFsDataCommand::Fields& answer) {
    if (!BaseResponse::fillFields(stream, expected, answer))
        return false;
    stream.readInt(answer.blockSize);
    return true;
}

WriteFsDataCommand::WriteFsDataCommand(std::uint32_t password, std::uint16_t offset, std::uint8_t size,
                                       Bytes data)
    : PasswordCommand(0xFF33, password), offset_(offset), size_(size), data_(std::move(data)) {}

ByteStream& WriteFsDataCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return PasswordCommand::serialize(stream, context).writeU16(offset_).writeU8(size_).writeBytes(data_);
}

}  // namespace tavrix
