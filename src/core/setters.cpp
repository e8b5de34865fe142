// The setters that do more than store: the hexadecimal twins.

#include "core/impl.h"
#include "foundations/codepage.h"

namespace tavrix {

namespace {

// Hexadecimal text from the host: every character other than a digit is
// skipped, the digits are paired in order, a last unpaired digit is dropped.
std::vector<std::uint8_t> bytesFromHex(const std::string& text) {
    return hexToBytes(text);
}

// Bytes become characters one for one, with no code page conversion, and zero bytes are kept: "41
// 00 42" gives three characters.
std::string textFromHex(const std::string& text) {
    const auto bytes = bytesFromHex(text);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// ---- Hexadecimal twins -------------------------------------------------------------

void classic_interface::Impl::Set_BarCode(const std::string& value) {
    // Fires touched before the twin is refreshed, so a callback at this point still reads the old
    // BarcodeHex.
    BarCode.setByUser(value);
    // Built from the stored value: "A1" gives "41 31".
    BarcodeHex.set(hexText(BarCode.value()));
    barcodeFromText = 1;
}

void classic_interface::Impl::Set_BarcodeHex(const std::string& value) {
    // The host's spelling is stored as typed: "31 3" stays so, while BarCode becomes "1".
    BarcodeHex.setByUser(value);
    BarCode.set(textFromHex(BarcodeHex.value()));
    barcodeFromText = 0;
}

void classic_interface::Impl::Set_BlockData(const std::vector<std::uint8_t>& value) {
    BlockData.setByUser(value);
    BlockDataHex.set(hexText(BlockData.value()));
}

void classic_interface::Impl::Set_BlockDataHex(const std::string& value) {
    BlockDataHex.setByUser(value);
    // Text with fewer than two hexadecimal digits leaves BlockData empty.
    BlockData.set(bytesFromHex(BlockDataHex.value()));
}

void classic_interface::Impl::Set_TLVData(const std::vector<std::uint8_t>& value) {
    TLVData.setByUser(value);
    // Respells the twin even for equal bytes: a typed "0a0b" becomes "0A 0B" and fires changed.
    TLVDataHex.set(hexText(TLVData.value()));
}

void classic_interface::Impl::Set_TLVDataHex(const std::string& value) {
    TLVDataHex.setByUser(value);
    TLVData.set(bytesFromHex(TLVDataHex.value()));
}

void classic_interface::Impl::Set_RandomSequence(const std::vector<std::uint8_t>& value) {
    RandomSequence.setByUser(value);
    RandomSequenceHex.set(hexText(RandomSequence.value()));
}

void classic_interface::Impl::Set_RandomSequenceHex(const std::string& value) {
    RandomSequenceHex.setByUser(value);
    RandomSequence.set(bytesFromHex(RandomSequenceHex.value()));
}

void classic_interface::Impl::Set_LineDataHex(const std::string& value) {
    LineDataHex.setByUser(value);
    LineData.set(textFromHex(LineDataHex.value()));
}

void classic_interface::Impl::setDataBlock(const std::string& text) {
    // Both halves use the library's own assignment, so each fires changed when its value differs,
    // which setByUser never does.
    DataBlock.set(text);
    DataBlockHex.set(hexText(text));
}

}  // namespace tavrix
