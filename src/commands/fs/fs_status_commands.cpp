/*
 * Decodes the answers of the fiscal-storage status queries, reading each field at its fixed width
 * in wire order. Text fields go through the fs helpers, which differ only in how much white space
 * they strip. The registration results come in two lengths, and the reader picks the layout from
 * the byte count before it consumes anything. On the request side there is only a constructor that
 * passes on a registration number and the writing of the authorisation data.
 */
#include "commands/fs/fs_status_commands.h"

#include "commands/fs/fs_field_codec.h"

namespace tavrix {

namespace {

constexpr std::size_t kSerialWidth = 16;
constexpr std::size_t kVersionWidth = 16;
constexpr std::size_t kTokenWidth = 10;
// Used for both inn and ofdInn in the registration results.
constexpr std::size_t kInnWidth = 12;
constexpr std::size_t kRnmWidth = 20;
// The short form of the registration results is at most this long.
constexpr std::uint64_t kShortFiscalResults = 48;

}  // namespace

void GetFsStatusCommandFields::readFields(ByteStream& stream) {
    stream.readInt(lifeState, 1);
    stream.readInt(currentDocument, 1);
    stream.readInt(documentData, 1);
    stream.readInt(sessionState, 1);
    stream.readInt(warningFlags, 1);
    stream.read(dateTime);
    fs::readFixedTextTrimRight(stream, kSerialWidth, serialNumber);
    stream.readInt(documentNumber, 4);
}

void GetFsNumberCommandFields::readFields(ByteStream& stream) {
    fs::readFixedTextTrimRight(stream, kSerialWidth, serialNumber);
}

void GetFsDurationCommandFields::readFields(ByteStream& stream) {
    stream.read(validUntil);
    stream.readInt(freeRegistrations, 1);
    stream.readInt(registrationsMade, 1);
}

void GetFsVersionInfoCommandFields::readFields(ByteStream& stream) {
    // Any trailing spaces stay in the version, unlike in the serial number, so comparisons must
    // allow for them.
    fs::readFixedText(stream, kVersionWidth, softVersion);
    stream.readInt(softType, 1);
}

void GetInfoExchangeStatusCommandFields::readFields(ByteStream& stream) {
    stream.readInt(exchangeStatus, 1);
    stream.readInt(messageState, 1);
    stream.readInt(messageCount, 2);
    stream.readInt(documentNumber, 4);
    stream.read(documentDateTime);
}

void GetFdWithoutTicketCountCommandFields::readFields(ByteStream& stream) {
    stream.readInt(count, 2);
}

void GetSessionParametrsCommandFields::readFields(ByteStream& stream) {
    stream.readInt(sessionState, 1);
    stream.readInt(sessionNumber, 2);
    stream.readInt(receiptNumber, 2);
}

void OrvoGenerateTokenCommandFields::readFields(ByteStream& stream) {
    fs::readFixedText(stream, kTokenWidth, token);
}

void FsFiscalResultsResponse::readFields(ByteStream& stream) {
    // Measured before the first read, because every read lowers remaining(). The short form has 43
    // bytes besides the date and time, which leaves 5 of the 48 for those.
    const bool isLong = stream.remaining() > kShortFiscalResults;
    stream.read(dateTime);
    fs::readFixedTextTrim(stream, kInnWidth, inn);
    fs::readFixedTextTrim(stream, kRnmWidth, rnm);
    stream.readInt(taxSystems, 1);
    stream.readInt(workMode, 1);
    if (isLong) {
        // The long form puts 17 bytes here where the short form has one; both then meet again at
        // the document number.
        stream.readInt(workModeEx, 1);
        fs::readFixedTextTrim(stream, kInnWidth, ofdInn);
        stream.readInt(reasonCodeEx, 4);
        // Each branch resets the fields of the other form, so an object that is read into twice
        // keeps nothing from the earlier answer.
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
}

GetFsFiscalResults2Command::GetFsFiscalResults2Command(std::uint32_t password,
                                                       std::uint8_t registrationNumber)
    : AnsweringCommand(0xFF4C, password, registrationNumber) {}

void GetFNFreeMemoryCommandFields::readFields(ByteStream& stream) {
    stream.readInt(first, 4);
    stream.readInt(second, 4);
}

void GetFNRandomSequenceCommandFields::readFields(ByteStream& stream) {
    // An answer with fewer than 16 bytes left throws instead of giving a shorter sequence.
    fs::readExactly(stream, 16, data);
}

ByteStream& AuthorizeToFnCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    PasswordCommand::serialize(stream, context);
    // The array type fixes the size at 16 bytes, so no length is sent.
    return stream.write(data_.data(), data_.size());
}

void FSImplementationCommandFields::readFields(ByteStream& stream) {
    // Takes everything that is left, so no field can be read after it.
    classic::readRestAsText(stream, implementation);
}

void FSCurrentDocumentSizeCommandFields::readFields(ByteStream& stream) {
    stream.readInt(documentSize, 4);
    stream.readInt(secondSize, 4);
}

}  // namespace tavrix
