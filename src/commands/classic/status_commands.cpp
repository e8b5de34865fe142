/*
 * Turns device answers into plain structs and appends request parameters after the part written by
 * the base command classes. The readers hold no offsets: the stream position is the only cursor,
 * so every read must stay in wire order and keep its exact width, or the fields after it shift.
 * Optional trailing parts are decided by the bytes still left, which lets answers of different
 * lengths share one reader. Three commands keep a parameter of their own and override serialize to
 * write it; the other constructors only hand their code and parameters to the base.
 */
#include "commands/classic/status_commands.h"

#include "commands/classic/field_codec.h"

namespace tavrix {

namespace {

// Two version characters become the text "A.2".
std::string readVersion(ByteStream& stream) {
    char chars[2] = {};
    stream.read(chars, 2);
    // The braces select the initializer-list constructor, so the result has exactly three
    // characters, even when a version byte is zero.
    return std::string{chars[0], '.', chars[1]};
}

}  // namespace

void ReadShortStatusCommandFields::readFields(ByteStream& stream) {
    stream.readInt(flags, 2);
    stream.readInt(mode, 1);
    stream.readInt(submode, 1);
    // The counter is split on the wire: its low byte comes before the voltages and its high byte
    // after the result codes. Bytes 44 and 1 give 44 + 256 * 1 = 300.
    const std::uint16_t countLow = stream.readU8();
    // A raw 255 stands for 5 V, so 153 gives 3 V.
    batteryVoltage = static_cast<float>(stream.readU8()) * 5.0f / 255.0f;
    // The scale differs from the battery's: a raw 216 stands for 24 V, so 108 gives 12 V, and
    // values above 216 go past 24 V.
    supplyVoltage = static_cast<float>(stream.readU8()) * 24.0f / 216.0f;
    stream.readInt(fmResultCode, 1);
    stream.readInt(eklzResultCode, 1);
    const std::uint16_t countHigh = stream.readU8();
    operationCount = static_cast<std::uint16_t>(countLow + 256 * countHigh);
    stream.read(reserved.data(), reserved.size());
    // When two or more bytes are left, none of them is read and lastByte keeps its value.
    if (stream.remaining() == 1)
        stream.readInt(lastByte, 1);
}

void ReadLongStatusCommandFields::readFields(ByteStream& stream) {
    ecrSoftVersion = readVersion(stream);
    stream.readInt(ecrBuild, 2);
    stream.read(ecrSoftDate);
    stream.readInt(logicalNumber, 1);
    stream.readInt(openDocumentNumber, 2);
    stream.readInt(flags, 2);
    stream.readInt(mode, 1);
    stream.readInt(submode, 1);
    stream.readInt(portNumber, 1);
    fmSoftVersion = readVersion(stream);
    stream.readInt(fmBuild, 2);
    stream.read(fmSoftDate);
    stream.read(date);
    stream.read(time);
    stream.readInt(fmFlags, 1);
    // Kept aside in 64 bits until the tail shows whether a high part follows.
    const std::uint64_t serialLow = stream.readU32();
    stream.readInt(sessionNumber, 2);
    stream.readInt(freeFmRecords, 2);
    stream.readInt(registrationCount, 1);
    stream.readInt(freeRegistrations, 1);
    stream.readInt(inn, 6);

    // The optional tail: two single bytes, then the serial number's high part.
    // A tail of six bytes or more is of an unknown layout: the serial number
    // is then not assembled.
    const std::uint64_t tail = stream.remaining();
    std::uint64_t serialHigh = 0;
    // The index counts tail bytes, not reads, and the tail length was taken before the reads
    // shrink remaining(). A four-byte tail gives two single bytes, then a two-byte high part at
    // index 2; index 3 does nothing because its byte is already consumed.
    for (std::uint64_t i = 0; i < tail; ++i) {
        switch (i) {
            case 0:
                stream.readInt(trailingByte1, 1);
                break;
            case 1:
                stream.readInt(trailingByte2, 1);
                break;
            case 2:
                serialHigh = stream.readU16();
                break;
            case 5:
                return;
            default:
                break;
        }
    }
    // The high part is held in 64 bits, so the shift by 32 is defined. Without one it is 0 and the
    // low word stands alone; high 1 and low 5 give 4294967301.
    serialNumber = (serialHigh << 32) | serialLow;
}

void GetDeviceModelCommandFields::readFields(ByteStream& stream) {
    stream.readInt(majorType, 1);
    stream.readInt(minorType, 1);
    stream.readInt(majorProtocolVersion, 1);
    stream.readInt(minorProtocolVersion, 1);
    stream.readInt(model, 1);
    stream.readInt(codePage, 1);
    // Takes the rest of the answer, so it has to be the last read.
    classic::readRestAsText(stream, description);
}

void GetDeviceModelWideCommandFields::readFields(ByteStream& stream) {
    stream.readInt(flags, 8);
    stream.readInt(font1Width, 1);
    stream.readInt(font2Width, 1);
    stream.readInt(firstDrawLine, 1);
    stream.readInt(innDigitCount, 1);
    stream.readInt(rnmDigitCount, 1);
    stream.readInt(longRnmDigitCount, 1);
    stream.readInt(longSerialDigitCount, 1);
    stream.readInt(defaultTaxPassword, 4);
    stream.readInt(defaultAdminPassword, 4);
    stream.readInt(bluetoothTableNumber, 1);
    stream.readInt(taxFieldNumber, 1);
    stream.readInt(maxCmdLength, 2);
    stream.readInt(maxDrawLineWidth, 1);
    stream.readInt(maxDrawLineWidth512, 1);
    stream.readInt(maxDrawLineCount512, 2);
    // Newer devices append table numbers; each is present only when its byte is.
    std::uint8_t* const optional[] = {&FsTableNmb, &OfdTableNmb, &embeddedTableNmb, &FFDVersionTableNumber,
                                      &FFDVersionFieldNumber};
    // The array order is the wire order, so a new optional field belongs at its end. With two
    // extra bytes FsTableNmb and OfdTableNmb are filled, and the other three keep their values.
    for (std::uint8_t* field : optional) {
        if (stream.remaining() == 0)
            break;
        stream.readInt(*field, 1);
    }
}

void ReadShortIBMPrinterStatusCommandFields::readFields(ByteStream& stream) {
    stream.readInt(printerState, 8);
    stream.readInt(statusByte, 1);
}

void DumpNextDataCommandFields::readFields(ByteStream& stream) {
    stream.readInt(deviceCode, 1);
    stream.readInt(blockNumber, 2);
    // No length field is read: whatever follows the three header bytes is the block. An answer
    // without data leaves the vector empty.
    data.assign(stream.remaining(), 0);
    if (!data.empty())
        stream.read(data.data(), data.size());
}

void DumpRequestCommandFields::readFields(ByteStream& stream) {
    stream.readInt(blockCount, 2);
}

void CashRegisterRequestCommandFields::readFields(ByteStream& stream) {
    stream.readInt(contents, 6);
}

void OperationRegisterRequestCommandFields::readFields(ByteStream& stream) {
    stream.readInt(contents, 2);
}

void ReadFontParametrsCommandFields::readFields(ByteStream& stream) {
    stream.readInt(printWidth, 2);
    stream.readInt(charWidth, 1);
    stream.readInt(charHeight, 1);
    stream.readInt(fontCount, 1);
}

void GetErrorDescriptionCommandFields::readFields(ByteStream& stream) {
    classic::readRestAsText(stream, text);
}

// ---------------------------------------------------------------------------

DumpRequestCommand::DumpRequestCommand(std::uint32_t password, std::uint8_t deviceCode)
    : AnsweringCommand(0x01, password, deviceCode) {}

// The register number stays out of the base call because its width depends on its value; serialize
// writes it.
CashRegisterRequestCommand::CashRegisterRequestCommand(std::uint32_t password, std::uint16_t registerNumber)
    : AnsweringCommand(0x1A, password), register_(registerNumber) {}

ByteStream& CashRegisterRequestCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    // Register 255 goes out as one byte and 256 as two, so the request length tells the two forms
    // apart.
    return PasswordCommand::serialize(stream, context).writeUint(register_, register_ < 256 ? 1 : 2);
}

OperationRegisterRequestCommand::OperationRegisterRequestCommand(std::uint32_t password,
                                                                 std::uint8_t registerNumber)
    : AnsweringCommand(0x1B, password, registerNumber) {}

ReadFontParametrsCommand::ReadFontParametrsCommand(std::uint32_t password, std::uint8_t font)
    : AnsweringCommand(0x26, password, font) {}

GetErrorDescriptionCommand::GetErrorDescriptionCommand(std::uint8_t error)
    : AnsweringCommand(0x6B), error_(error) {}

// No password is written here. The error byte is what separates this request from the bare 0x6B
// that asks for the last error.
ByteStream& GetErrorDescriptionCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return BaseCommand::serialize(stream, context).writeU8(error_);
}

// The command code comes from the template base, so only the request type is stored.
GetDeviceModelWideCommand::GetDeviceModelWideCommand(std::uint8_t requestType) : requestType_(requestType) {}

ByteStream& GetDeviceModelWideCommand::serialize(ByteStream& stream, const ProtocolContext* context) const {
    return BaseCommand::serialize(stream, context).writeU8(requestType_);
}

}  // namespace tavrix
