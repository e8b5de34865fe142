/*
 * Writes the requests and parses the answers of the fiscal-storage document commands. Each
 * serialize lets PasswordCommand write its part first and then appends its own fields; each
 * readFields consumes the answer in wire order, so reordering reads shifts every later value. Some
 * answers come in several forms, told apart by the document type and by the number of bytes left.
 * Longer data takes a sequence: 0xFF3A before 0xFF3B, 0xFF30 before 0xFF31, and 0xFF32 before
 * 0xFF33.
 */
#include "commands/fs/fs_document_commands.h"

#include <utility>

#include "commands/fs/fs_field_codec.h"

namespace tavrix {

namespace {

// Widths in bytes on the wire. kInnWidth also enters the length tests that tell the answer forms
// apart, so changing it changes which form is recognised.
constexpr std::size_t kInnWidth = 12;
constexpr std::size_t kRnmWidth = 20;

// The part that registration and registration change have in common: 12 + 20 + 1 + 1 = 34 bytes.
// Callers test stream.remaining() only after it, when just the variable tail is left.
void readRegistration(ByteStream& stream, FindFiscalDocOnNumberCommandFields& answer) {
    fs::readFixedText(stream, kInnWidth, answer.inn);
    fs::readFixedText(stream, kRnmWidth, answer.rnm);
    stream.readInt(answer.taxSystems, 1);
    stream.readInt(answer.workMode, 1);
}

}  // namespace

void FsDocTLVReadCommandFields::readFields(ByteStream& stream) {
    fs::readRest(stream, tlv);
}

void GetFsBufferDataCommandFields::readFields(ByteStream& stream) {
    stream.readInt(dataSize, 2);
    stream.readInt(blockSize, 1);
}

ByteStream& BaseFsWriteTlvCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    return stream.writeBytes(tlv_);
}

// --- 0xFF0A ---------------------------------------------------------------------

FindFiscalDocOnNumberCommand::FindFiscalDocOnNumberCommand(std::uint32_t password,
                                                           std::uint32_t documentNumber)
    : AnsweringCommand(0xFF0A, password, documentNumber) {}

void FindFiscalDocOnNumberCommandFields::readFields(ByteStream& stream) {
    stream.readInt(documentType, 1);
    stream.readInt(ticketReceived, 1);
    stream.read(dateTime);
    stream.readInt(documentNumber, 4);
    stream.readInt(fiscalSign, 4);

    // The type read above decides how the rest is parsed. Members that belong to other types are
    // not touched and keep the values they had, zero or empty in a fresh answer.
    switch (documentType) {
        case FDT_Registration:
            readRegistration(stream, *this);
            // A tail of exactly 13 bytes holds the extended mode and the OFD's INN. With any other
            // length both members are cleared and the tail stays unread.
            if (stream.remaining() == 1 + kInnWidth) {
                stream.readInt(workModeEx, 1);
                fs::readFixedText(stream, kInnWidth, ofdInn);
            } else {
                workModeEx = 0;
                ofdInn.clear();
            }
            break;
        case FDT_SessionOpening:
        case FDT_SessionClosing:
            stream.readInt(sessionNumber, 2);
            break;
        case FDT_Receipt:
        case FDT_StrictReportingForm:
        case FDT_CorrectionReceipt:
            stream.readInt(operationType, 1);
            // Five bytes hold values up to 1,099,511,627,775, which is why the member is 64 bits
            // wide.
            stream.readInt(sum, 5);
            break;
        case FDT_FiscalModeClosing:
            fs::readFixedText(stream, kInnWidth, inn);
            fs::readFixedText(stream, kRnmWidth, rnm);
            break;
        case FDT_RegistrationChange:
            readRegistration(stream, *this);
            // The tail length picks the form: 1 byte is the short reason code, 1 + 12 + 4 = 17
            // bytes are extended mode, OFD INN and a four-byte reason. Each branch resets the
            // members of the other form, so only one of reasonCode and reasonCodeEx can be nonzero
            // afterwards. Any other length changes none of the four.
            if (stream.remaining() == 1) {
                stream.readInt(reasonCode, 1);
                workModeEx = 0;
                ofdInn.clear();
                reasonCodeEx = 0;
            } else if (stream.remaining() == 1 + kInnWidth + 4) {
                stream.readInt(workModeEx, 1);
                fs::readFixedText(stream, kInnWidth, ofdInn);
                stream.readInt(reasonCodeEx, 4);
                reasonCode = 0;
            }
            break;
        case FDT_SettlementsReport:
            stream.readInt(unconfirmedCount, 4);
            stream.read(firstUnconfirmedDate);
            // The time is optional: without exactly two more bytes, hour and minute become 0,
            // which looks the same as a received midnight.
            if (stream.remaining() == 2) {
                stream.readInt(firstUnconfirmedHour, 1);
                stream.readInt(firstUnconfirmedMinute, 1);
            } else {
                firstUnconfirmedHour = 0;
                firstUnconfirmedMinute = 0;
            }
            break;
        // An unknown type is no error here: the common fields stay filled and the remaining bytes
        // are left unread.
        default:
            break;
    }
}

// --- 0xFF3A, 0xFF0E, 0xFF3C ---------------------------------------------------------

FsDocTLVRequestCommand::FsDocTLVRequestCommand(std::uint32_t password, std::uint32_t documentNumber)
    : AnsweringCommand(0xFF3A, password, documentNumber) {}

void FsDocTLVRequestCommandFields::readFields(ByteStream& stream) {
    // Two bytes here, while the 0xFF0A answer sends its document type in one.
    stream.readInt(documentType, 2);
    stream.readInt(dataLength, 2);
}

FsGetRegTagCommand::FsGetRegTagCommand(std::uint32_t password, std::uint8_t registrationNumber,
                                       std::uint16_t tag)
    : AnsweringCommand(0xFF0E, password), registrationNumber_(registrationNumber), tag_(tag) {}

ByteStream& FsGetRegTagCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return PasswordCommand::serialize(stream, context).writeU8(registrationNumber_).writeU16(tag_);
}

FsTicketRequestCommand::FsTicketRequestCommand(std::uint32_t password, std::uint32_t documentNumber)
    : AnsweringCommand(0xFF3C, password, documentNumber) {}

void FsTicketRequestCommandFields::readFields(ByteStream& stream) {
    stream.read(dateTime);
    // Copied as 18 raw bytes; the array's size sets how much is read, so resizing it would shift
    // documentNumber.
    stream.read(ofdFiscalSign.data(), ofdFiscalSign.size());
    stream.readInt(documentNumber, 4);
}

// --- exchange buffer ------------------------------------------------------------------

GetFsBufferBlockCommand::GetFsBufferBlockCommand(std::uint32_t password, std::uint16_t offset,
                                                 std::uint8_t size)
    : PasswordCommand(0xFF31, password), offset_(offset), size_(size) {}

ByteStream& GetFsBufferBlockCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return PasswordCommand::serialize(stream, context).writeU16(offset_).writeU8(size_);
}

void GetFsBufferBlockCommandFields::readFields(ByteStream& stream) {
    fs::readExactly(stream, size, data);
}

// The answer does not state its own length, so the requested size is put into the block before
// parsing. With size_ 200, readFields then asks for exactly 200 data bytes.
GetFsBufferBlockCommand::Answer GetFsBufferBlockCommand::readAnswer(ByteStream& stream) const {
    Answer block;
    block.size = size_;
    return readAnswerAs(stream, code(), std::move(block));
}

StartWriteFsDataCommand::StartWriteFsDataCommand(std::uint32_t password, std::uint16_t dataSize)
    : AnsweringCommand(0xFF32, password, dataSize) {}

void StartWriteFsDataCommandFields::readFields(ByteStream& stream) {
    stream.readInt(blockSize, 1);
}

WriteFsDataCommand::WriteFsDataCommand(std::uint32_t password, std::uint16_t offset, std::uint8_t size,
                                       Bytes data)
    : PasswordCommand(0xFF33, password), offset_(offset), size_(size), data_(std::move(data)) {}

ByteStream& WriteFsDataCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    // size_ is sent independently of data_.size(), so the caller has to pass a size that matches
    // the vector.
    return PasswordCommand::serialize(stream, context).writeU16(offset_).writeU8(size_).writeBytes(data_);
}

}  // namespace tavrix
