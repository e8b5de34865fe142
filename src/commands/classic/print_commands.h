// Printing and graphics commands: text lines, paper feed and cut, raster
// graphics in the two graphics buffers, one-dimensional barcodes from a number
// or a raster line, data blocks and two-dimensional barcodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/base_command.h"
#include "commands/classic/field_codec.h"
#include "wire/byte_stream.h"

namespace tavrix {

/// 0x12: a bold (double-width) line; text of 20 to 64 bytes or the device rule.
class PrintBoldLineCommand : public AnsweringCommand<PasswordCommand, BaseOperatorNumberResponse> {
public:
    PrintBoldLineCommand(std::uint32_t password, std::uint8_t flags, std::string text);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t flags_;
    std::string text_;  ///< Windows-1251
};

/// 0x17: a line in the basic font; text of 40 to 64 bytes or the device rule.
class PrintBasicLineCommand : public AnsweringCommand<PasswordCommand, BaseOperatorNumberResponse> {
public:
    PrintBasicLineCommand(std::uint32_t password, std::uint8_t flags, std::string text);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t flags_;
    std::string text_;
};

/// 0x2F: a line in the given font; text of 40 to 64 bytes or the device rule.
class PrintBasicLineWithFontCommand : public AnsweringCommand<PasswordCommand, BaseOperatorNumberResponse> {
public:
    PrintBasicLineWithFontCommand(std::uint32_t password, std::uint8_t flags, std::uint8_t font,
                                  std::string text);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

    // The most text bytes one line carries over the link of `context`: on a
    // device that reports capability bit 23, what the device and the link's
    // frame leave after the line's head; `otherwise` on any other device.
    static std::uint64_t textRoom(const ProtocolContext* context, std::uint64_t otherwise);

private:
    std::uint8_t flags_;
    std::uint8_t font_;
    std::string text_;
};

/// 0x25: cut the receipt.
class CutCheckCommand : public AnsweringCommand<PasswordByteCommand, BaseOperatorNumberResponse> {
public:
    CutCheckCommand(std::uint32_t password, std::uint8_t cutType);
};

/// 0x29: feed paper by a number of lines.
class FeedDocumentCommand : public AnsweringCommand<PasswordCommand, BaseOperatorNumberResponse> {
public:
    FeedDocumentCommand(std::uint32_t password, std::uint8_t flags, std::uint8_t lineCount);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t flags_;
    std::uint8_t lineCount_;
};

/// 0x4D: print lines of the 512-line graphics buffer.
class PrintGraphics512Command : public AnsweringCommand<PasswordCommand, BaseOperatorNumberResponse> {
public:
    PrintGraphics512Command(std::uint32_t password, std::uint16_t firstLine, std::uint16_t lastLine,
                            std::uint8_t verticalScale, std::uint8_t horizontalScale, std::uint8_t flags);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint16_t firstLine_;
    std::uint16_t lastLine_;
    std::uint8_t verticalScale_;
    std::uint8_t horizontalScale_;
    std::uint8_t flags_;
};

/// 0x4E: load raster lines into the 512-line graphics buffer.
class LoadGraphics512Command : public AnsweringCommand<PasswordCommand, BaseOperatorNumberResponse> {
public:
    LoadGraphics512Command(std::uint32_t password, std::uint8_t lineLength, std::uint16_t firstLine,
                           std::uint16_t lineCount, std::uint8_t bufferType, std::vector<std::uint8_t> data);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t lineLength_;
    std::uint16_t firstLine_;
    std::uint16_t lineCount_;
    std::uint8_t bufferType_;
    std::vector<std::uint8_t> data_;
};

/// 0xC2: print a barcode from a number (5 bytes).
class PrintBarcodeCommand : public AnsweringCommand<PasswordCommand, BaseOperatorNumberResponse> {
public:
    PrintBarcodeCommand(std::uint32_t password, const classic::Bytes5& barcode);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    classic::Bytes5 barcode_;
};

/// 0xC3: print lines of the extended graphics buffer; the flags byte goes out
/// unless the device reports that it does not take it.
class PrintGraphicsExCommand : public AnsweringCommand<PasswordCommand, BaseOperatorNumberResponse> {
public:
    PrintGraphicsExCommand(std::uint32_t password, std::uint16_t firstLine, std::uint16_t lastLine,
                           std::uint8_t flags);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint16_t firstLine_;
    std::uint16_t lastLine_;
    std::uint8_t flags_;
};

/// 0xC4: load one raster line into the extended graphics buffer.
class LoadGraphicsExCommand : public AnsweringCommand<PasswordCommand, BaseOperatorNumberResponse> {
public:
    LoadGraphicsExCommand(std::uint32_t password, std::uint16_t lineNumber, std::vector<std::uint8_t> data);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint16_t lineNumber_;
    std::vector<std::uint8_t> data_;
};

/// 0xC5: print one raster line repeatedly (a one-dimensional barcode); the line
/// is zero-padded to the device's line width.
class PrintBarcodeLineCommand : public TemplatePasswordCommand<0xC5, BaseOperatorNumberResponse> {
public:
    PrintBarcodeLineCommand(std::uint32_t password, std::uint16_t lineNumber, std::uint8_t flags,
                            std::vector<std::uint8_t> data);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint16_t lineNumber_;  ///< how many times the line is repeated
    std::uint8_t flags_;
    std::vector<std::uint8_t> data_;
};

/// 0xDD: load one data block (at most 64 bytes, block number below 128).
class UploadDataCommand : public TemplatePasswordCommand<0xDD, BaseOperatorNumberResponse> {
public:
    UploadDataCommand(std::uint32_t password, std::uint8_t dataType, std::uint8_t blockNumber,
                      std::vector<std::uint8_t> data);
    bool validate(const ProtocolContext* context) const override;
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t dataType_;
    std::uint8_t blockNumber_;
    std::vector<std::uint8_t> data_;
};

/// Answer of 0xDE.
struct Print2DBarcodeCommandFields : BaseOperatorNumberResponse {
    std::uint8_t byte1 = 0;  ///< the optional nine bytes, kept as read
    std::uint8_t byte2 = 0;
    std::uint8_t byte3 = 0;
    std::uint8_t byte4 = 0;
    std::uint8_t byte5 = 0;
    std::uint16_t value1 = 0;
    std::uint16_t value2 = 0;

    void readFields(ByteStream& stream);
};

/// 0xDE: print a two-dimensional barcode from the loaded data blocks.
class Print2DBarcodeCommand : public AnsweringCommand<PasswordCommand, Print2DBarcodeCommandFields> {
public:
    Print2DBarcodeCommand(std::uint32_t password, std::uint8_t barcodeType, std::uint16_t dataLength,
                          std::uint8_t startBlock, std::uint8_t parameter1, std::uint8_t parameter2,
                          std::uint8_t parameter3, std::uint8_t parameter4, std::uint8_t parameter5,
                          std::uint8_t alignment);
    ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const override;

private:
    std::uint8_t barcodeType_;
    std::uint16_t dataLength_;
    std::uint8_t startBlock_;
    std::uint8_t parameters_[5];
    std::uint8_t alignment_;
};

}  // namespace tavrix
