#pragma once
// The fiscal-storage tag table: every document type and requisite tag the
// library knows, with its value type, greatest length, print name, and its
// optional value formatter and text normaliser. The table is constant.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device/tlv/tlv.h"

namespace tavrix::tlv {

// Value type codes of the rows (the table's own codes, not the tag types of
// the exported interface).
enum TagValueType : std::int32_t {
    TVT_Stlv = 0,      // a document type or a structured requisite
    TVT_Byte = 1,      // unsigned 8 bits
    TVT_Uint16 = 2,    // unsigned 16 bits
    TVT_Uint32 = 3,    // unsigned 32 bits
    TVT_BitMask = 4,   // bit mask of 1 or 4 bytes (the row's maxLength)
    TVT_Vln = 5,       // variable-length unsigned number
    TVT_Fvln = 6,      // decimal fraction
    TVT_UnixTime = 7,  // seconds since 1970, UTC
    TVT_String = 8,    // CP866 text
    TVT_Bytes = 9,     // raw bytes
};

inline constexpr std::int32_t kLastTagValueType = TVT_Bytes;

// Builds the display text (UTF-8) of a value object.
using Formatter = std::string (*)(const AbstractTLV&);
// Changes a CP866 text in place before it is sent.
using Normaliser = void (*)(std::string&);

struct TagInfo {
    std::uint16_t tag;        // requisite tag or document type
    std::uint16_t maxLength;  // greatest value length (0: documents, 1000, 1196)
    std::int32_t type;        // TagValueType
    std::string_view name;    // long description
    std::string_view printName;
    bool fixedLength;  // the value has exactly maxLength bytes
    Formatter formatter;
    bool money;  // a sum of money in hundredths
    Normaliser normaliser;
};

// The whole table, in its own order (document types first).
std::span<const TagInfo> tagTable() noexcept;

// The row of a tag. An unknown tag fails with LogicException code 11,
// "Unknown tag {}" in the process language.
const TagInfo& tagInfo(std::uint16_t tag);

// Formatters. Each reads the object class the parser makes for its row's
// type; given another class, or a value of another length than its row
// fixes, it shows the object's plain text instead.
std::string formatMoney(const AbstractTLV& object);
std::string formatPhoneOrEmail(const AbstractTLV& object);
std::string formatCalculationSign(const AbstractTLV& object);
std::string formatTaxSystem(const AbstractTLV& object);
std::string formatTaxSystems(const AbstractTLV& object);
std::string formatBitNumbers(const AbstractTLV& object);
std::string formatFiscalSign(const AbstractTLV& object);
std::string formatFfdVersion(const AbstractTLV& object);

}  // namespace tavrix::tlv
