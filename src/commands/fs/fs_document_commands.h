// Fiscal-storage document commands: find a fiscal document by number, read a
// document or a registration parameter as TLV, read the OFD ticket, send TLV
// structures into the document being built, and move the storage's messages
// through the device's exchange buffer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "commands/base_command.h"
#include "commands/classic/field_codec.h"
#include "commands/fs/fs_field_codec.h"
#include "wire/byte_stream.h"

namespace tavrix {

/// Fiscal document types of the fiscal data format (they shape the 0xFF0A answer).
enum FsDocumentType : std::uint8_t {
    FDT_Registration = 1,
    FDT_SessionOpening = 2,
    FDT_Receipt = 3,
    FDT_StrictReportingForm = 4,
    FDT_SessionClosing = 5,
    FDT_FiscalModeClosing = 6,
    FDT_RegistrationChange = 11,
    FDT_SettlementsReport = 21,
    FDT_CorrectionReceipt = 31,
};

// ---------------------------------------------------------------------------
// Answers

/// Answer of 0xFF3B and 0xFF0E: every byte after the header.
struct FsDocTLVReadCommandFields : BaseResponse {
    Bytes tlv;

    void readFields(ByteStream& stream);
};

/// Answer of 0xFF30: what waits in the device's exchange buffer.
struct GetFsBufferDataCommandFields : BaseResponse {
    std::uint16_t dataSize = 0;
    std::uint8_t blockSize = 0;  ///< largest block one 0xFF31 returns

    void readFields(ByteStream& stream);
};

// ---------------------------------------------------------------------------
// Commands

/// A password command followed by a TLV block, unchanged and without length.
class BaseFsWriteTlvCommand : public PasswordCommand {
public:
    using Answer = BaseResponse;
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

protected:
    BaseFsWriteTlvCommand(std::uint16_t code, std::uint32_t password, Bytes tlv)
        : PasswordCommand(code, password), tlv_(std::move(tlv)) {}

private:
    Bytes tlv_;
};

/// 0xFF0C: a TLV structure for the document being built.
class FsDocTLVWriteCommand : public BaseFsWriteTlvCommand {
public:
    FsDocTLVWriteCommand(std::uint32_t password, Bytes tlv)
        : BaseFsWriteTlvCommand(0xFF0C, password, std::move(tlv)) {}
};

/// 0xFF4D: a TLV structure bound to the current operation.
class FsOperationTLVWriteCommand : public BaseFsWriteTlvCommand {
public:
    FsOperationTLVWriteCommand(std::uint32_t password, Bytes tlv)
        : BaseFsWriteTlvCommand(0xFF4D, password, std::move(tlv)) {}
};

/// 0xFF64: write the TLV block loaded into the device's data buffer.
using FsDocTLVWriteFromBufferCommand = TemplatePasswordCommand<0xFF64, BaseResponse>;

/// Which members are on the wire depends on the document type.
struct FindFiscalDocOnNumberCommandFields : BaseResponse {
    std::uint8_t documentType = 0;
    std::uint8_t ticketReceived = 0;  ///< the OFD has confirmed the document
    FsDateTime dateTime{};
    std::uint32_t documentNumber = 0;
    std::uint32_t fiscalSign = 0;
    std::string inn;  ///< not trimmed
    std::string rnm;  ///< not trimmed
    std::uint8_t taxSystems = 0;
    std::uint8_t workMode = 0;
    std::uint16_t sessionNumber = 0;
    std::uint8_t operationType = 0;
    std::uint64_t sum = 0;  ///< 5-byte money
    std::uint8_t reasonCode = 0;
    std::uint32_t unconfirmedCount = 0;
    FsDate firstUnconfirmedDate{};
    std::uint8_t firstUnconfirmedHour = 0;
    std::uint8_t firstUnconfirmedMinute = 0;
    std::uint8_t workModeEx = 0;
    std::string ofdInn;  ///< not trimmed
    std::uint32_t reasonCodeEx = 0;

    void readFields(ByteStream& stream);
};

/// 0xFF0A: find a fiscal document by its number and read its summary.
class FindFiscalDocOnNumberCommand
    : public AnsweringCommand<PasswordNumberCommand, FindFiscalDocOnNumberCommandFields> {
public:
    FindFiscalDocOnNumberCommand(std::uint32_t password, std::uint32_t documentNumber);
};

/// Answer of 0xFF3A.
struct FsDocTLVRequestCommandFields : BaseResponse {
    std::uint16_t documentType = 0;
    std::uint16_t dataLength = 0;  ///< length of the TLV data to follow

    void readFields(ByteStream& stream);
};

/// 0xFF3A: ask for a document as TLV; 0xFF3B then reads it portion by portion.
class FsDocTLVRequestCommand : public AnsweringCommand<PasswordNumberCommand, FsDocTLVRequestCommandFields> {
public:
    FsDocTLVRequestCommand(std::uint32_t password, std::uint32_t documentNumber);
};

/// 0xFF3B: the next portion of the requested document.
using FsDocTLVReadCommand = TemplatePasswordCommand<0xFF3B, FsDocTLVReadCommandFields>;

/// 0xFF0E: one parameter of a registration, as TLV.
class FsGetRegTagCommand : public AnsweringCommand<PasswordCommand, FsDocTLVReadCommandFields> {
public:
    FsGetRegTagCommand(std::uint32_t password, std::uint8_t registrationNumber, std::uint16_t tag);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t registrationNumber_;
    std::uint16_t tag_;
};

/// Answer of 0xFF3C.
struct FsTicketRequestCommandFields : BaseResponse {
    FsDateTime dateTime{};
    std::array<std::uint8_t, 18> ofdFiscalSign{};
    std::uint32_t documentNumber = 0;

    void readFields(ByteStream& stream);
};

/// 0xFF3C: the OFD's ticket for a document.
class FsTicketRequestCommand : public AnsweringCommand<PasswordNumberCommand, FsTicketRequestCommandFields> {
public:
    FsTicketRequestCommand(std::uint32_t password, std::uint32_t documentNumber);
};

/// 0xFF30: how much waits in the exchange buffer.
using GetFsBufferDataCommand = TemplatePasswordCommand<0xFF30, GetFsBufferDataCommandFields>;

/// Answer of 0xFF31.
struct GetFsBufferBlockCommandFields : BaseResponse {
    Bytes data;            ///< exactly the size asked for
    std::size_t size = 0;  ///< the size asked for, set before the read

    /// Reads exactly `size` data bytes; fewer throw OutOfRangeException (-9).
    void readFields(ByteStream& stream);
};

/// 0xFF31: one block of the exchange buffer.
class GetFsBufferBlockCommand : public PasswordCommand {
public:
    using Answer = GetFsBufferBlockCommandFields;
    /// Reads exactly the requested size.
    Answer readAnswer(ByteStream& stream) const;
    GetFsBufferBlockCommand(std::uint32_t password, std::uint16_t offset, std::uint8_t size);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint16_t offset_;
    std::uint8_t size_;
};

/// Answer of 0xFF32.
struct StartWriteFsDataCommandFields : BaseResponse {
    std::uint8_t blockSize = 0;  ///< largest block one 0xFF33 takes

    void readFields(ByteStream& stream);
};

/// 0xFF32: announce the size of the data that will be written (two bytes).
class StartWriteFsDataCommand
    : public AnsweringCommand<PasswordValueCommand<std::uint16_t>, StartWriteFsDataCommandFields> {
public:
    StartWriteFsDataCommand(std::uint32_t password, std::uint16_t dataSize);
};

/// 0xFF33: one block of the data written into the exchange buffer.
class WriteFsDataCommand : public PasswordCommand {
public:
    using Answer = BaseResponse;
    /// The size byte goes out as given, followed by the whole data vector.
    WriteFsDataCommand(std::uint32_t password, std::uint16_t offset, std::uint8_t size, Bytes data);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint16_t offset_;
    std::uint8_t size_;
    Bytes data_;
};

}  // namespace tavrix
