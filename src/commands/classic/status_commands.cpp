#include "commands/classic/status_commands.h"

#include "commands/classic/field_codec.h"

namespace tavrix {

namespace {

// Two version characters become the text "A.2".
std::string readVersion(ByteStream& stream) {
    char chars[2] = {};
    stream.read(chars, 2);
    return std::string{chars[0], '.', chars[1]};
}

}  // namespace

bool fillFields(ByteStream& stream, std::uint16_t expected, ReadShortStatusCommandFields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseOperatorNumberResponse&>(answer)))
        return false;
    stream.readInt(answer.flags, 2);
    stream.readInt(answer.mode, 1);
    stream.readInt(answer.submode, 1);
    const auto countLow = static_cast<std::uint16_t>(stream.readUint(1));
    answer.batteryVoltage = static_cast<float>(stream.readUint(1)) * 5.0f / 255.0f;
    answer.supplyVoltage = static_cast<float>(stream.readUint(1)) * 24.0f / 216.0f;
    stream.readInt(answer.fmResultCode, 1);
    stream.readInt(answer.eklzResultCode, 1);
    const auto countHigh = static_cast<std::uint16_t>(stream.readUint(1));
    answer.operationCount = static_cast<std::uint16_t>(countLow + 256 * countHigh);
    stream.read(answer.reserved.data(), answer.reserved.size());
    if (stream.remaining() == 1)
        stream.readInt(answer.lastByte, 1);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, ReadLongStatusCommandFields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseOperatorNumberResponse&>(answer)))
        return false;
    answer.ecrSoftVersion = readVersion(stream);
    stream.readInt(answer.ecrBuild, 2);
    stream.read(answer.ecrSoftDate);
    stream.readInt(answer.logicalNumber, 1);
    stream.readInt(answer.openDocumentNumber, 2);
    stream.readInt(answer.flags, 2);
    stream.readInt(answer.mode, 1);
    stream.readInt(answer.submode, 1);
    stream.readInt(answer.portNumber, 1);
    answer.fmSoftVersion = readVersion(stream);
    stream.readInt(answer.fmBuild, 2);
    stream.read(answer.fmSoftDate);
    stream.read(answer.date);
    stream.read(answer.time);
    stream.readInt(answer.fmFlags, 1);
    const std::uint64_t serialLow = stream.readUint(4);
    stream.readInt(answer.sessionNumber, 2);
    stream.readInt(answer.freeFmRecords, 2);
    stream.readInt(answer.registrationCount, 1);
    stream.readInt(answer.freeRegistrations, 1);
    stream.readInt(answer.inn, 6);

    // The optional tail: two single bytes, then the serial number's high part.
    // A tail of six bytes or more is of an unknown layout: the serial number
    // is then not assembled.
    const std::uint64_t tail = stream.remaining();
    std::uint64_t serialHigh = 0;
    for (std::uint64_t i = 0; i < tail; ++i) {
        switch (i) {
            case 0:
                stream.readInt(answer.trailingByte1, 1);
                break;
            case 1:
                stream.readInt(answer.trailingByte2, 1);
                break;
            case 2:
                serialHigh = stream.readUint(2);
                break;
            case 5:
                return true;
            default:
                break;
        }
    }
    answer.serialNumber = (serialHigh << 32) | serialLow;
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetDeviceModelCommandFields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseResponse&>(answer)))
        return false;
    stream.readInt(answer.majorType, 1);
    stream.readInt(answer.minorType, 1);
    stream.readInt(answer.majorProtocolVersion, 1);
    stream.readInt(answer.minorProtocolVersion, 1);
    stream.readInt(answer.model, 1);
    stream.readInt(answer.codePage, 1);
    classic::readRestAsText(stream, answer.description);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetDeviceModelWideCommandFields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseResponse&>(answer)))
        return false;
    stream.readInt(answer.flags, 8);
    stream.readInt(answer.font1Width, 1);
    stream.readInt(answer.font2Width, 1);
    stream.readInt(answer.firstDrawLine, 1);
    stream.readInt(answer.innDigitCount, 1);
    stream.readInt(answer.rnmDigitCount, 1);
    stream.readInt(answer.longRnmDigitCount, 1);
    stream.readInt(answer.longSerialDigitCount, 1);
    stream.readInt(answer.defaultTaxPassword, 4);
    stream.readInt(answer.defaultAdminPassword, 4);
    stream.readInt(answer.bluetoothTableNumber, 1);
    stream.readInt(answer.taxFieldNumber, 1);
    stream.readInt(answer.maxCmdLength, 2);
    stream.readInt(answer.maxDrawLineWidth, 1);
    stream.readInt(answer.maxDrawLineWidth512, 1);
    stream.readInt(answer.maxDrawLineCount512, 2);
    // Newer devices append table numbers; each is present only when its byte is.
    std::uint8_t* const optional[] = {&answer.FsTableNmb, &answer.OfdTableNmb, &answer.embeddedTableNmb,
                                      &answer.FFDVersionTableNumber, &answer.FFDVersionFieldNumber};
    for (std::uint8_t* field : optional) {
        if (stream.remaining() == 0)
            break;
        stream.readInt(*field, 1);
    }
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, ReadShortIBMPrinterStatusCommandFields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseOperatorNumberResponse&>(answer)))
        return false;
    stream.readInt(answer.printerState, 8);
    stream.readInt(answer.statusByte, 1);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, DumpNextDataCommandFields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseResponse&>(answer)))
        return false;
    stream.readInt(answer.deviceCode, 1);
    stream.readInt(answer.blockNumber, 2);
    answer.data.assign(stream.remaining(), 0);
    if (!answer.data.empty())
        stream.read(answer.data.data(), answer.data.size());
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, DumpRequestCommand::Fields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseResponse&>(answer)))
        return false;
    stream.readInt(answer.blockCount, 2);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, CashRegisterRequestCommand::Fields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseOperatorNumberResponse&>(answer)))
        return false;
    stream.readInt(answer.contents, 6);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, OperationRegisterRequestCommand::Fields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseOperatorNumberResponse&>(answer)))
        return false;
    stream.readInt(answer.contents, 2);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, ReadFontParametrsCommand::Fields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseResponse&>(answer)))
        return false;
    stream.readInt(answer.printWidth, 2);
    stream.readInt(answer.charWidth, 1);
    stream.readInt(answer.charHeight, 1);
    stream.readInt(answer.fontCount, 1);
    return true;
}

bool fillFields(ByteStream& stream, std::uint16_t expected, GetErrorDescriptionCommand::Fields& answer) {
    if (!fillFields(stream, expected, static_cast<BaseResponse&>(answer)))
        return false;
    classic::readRestAsText(stream, answer.text);
    return true;
}

// ---------------------------------------------------------------------------

DumpRequestCommand::DumpRequestCommand(std::uint32_t password, std::uint8_t deviceCode)
    : PasswordByteCommand(0x01, password, deviceCode) {}

CashRegisterRequestCommand::CashRegisterRequestCommand(std::uint32_t password, std::uint16_t registerNumber)
    : PasswordCommand(0x1A, password), register_(registerNumber) {}

ByteStream& CashRegisterRequestCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return PasswordCommand::serialize(stream, context).writeUint(register_, register_ < 256 ? 1 : 2);
}

OperationRegisterRequestCommand::OperationRegisterRequestCommand(std::uint32_t password,
                                                                 std::uint8_t registerNumber)
    : PasswordByteCommand(0x1B, password, registerNumber) {}

ReadFontParametrsCommand::ReadFontParametrsCommand(std::uint32_t password, std::uint8_t font)
    : PasswordByteCommand(0x26, password, font) {}

GetErrorDescriptionCommand::GetErrorDescriptionCommand(std::uint8_t error)
    : BaseCommand(0x6B), error_(error) {}

ByteStream& GetErrorDescriptionCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return BaseCommand::serialize(stream, context).writeU8(error_);
}

GetDeviceModelWideCommand::GetDeviceModelWideCommand(std::uint8_t requestType) : requestType_(requestType) {}

ByteStream& GetDeviceModelWideCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return BaseCommand::serialize(stream, context).writeU8(requestType_);
}

}  // namespace tavrix
