#pragma once
// How each kind of the property catalogue is stored inside the driver object.
// Unsigned kinds live in a signed member of the same width (the accessors pass
// the bits unchanged); enumerations are stored as int32.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#define TAVRIX_STORE_TYPE_Int std::int32_t
#define TAVRIX_STORE_TYPE_UInt std::int32_t
#define TAVRIX_STORE_TYPE_IntFlag bool
#define TAVRIX_STORE_TYPE_Bool bool
#define TAVRIX_STORE_TYPE_Int64 std::int64_t
#define TAVRIX_STORE_TYPE_UInt64 std::int64_t
#define TAVRIX_STORE_TYPE_Time std::int64_t
#define TAVRIX_STORE_TYPE_Double double
#define TAVRIX_STORE_TYPE_String std::string
#define TAVRIX_STORE_TYPE_Bytes std::vector<std::uint8_t>
#define TAVRIX_STORE_TYPE_TBarcodeAlignment std::int32_t
#define TAVRIX_STORE_TYPE_TBinaryConversion std::int32_t
#define TAVRIX_STORE_TYPE_TCodePage std::int32_t
#define TAVRIX_STORE_TYPE_TConnectionType std::int32_t
#define TAVRIX_STORE_TYPE_TFinishDocumentMode std::int32_t

namespace tavrix::property_kinds {

// Conversion between the host's type and the stored type: the same bits for
// unsigned values and enumerations, 0/1 for the flag integer.
template <class To, class From>
inline To convert(const From& value) {
    if constexpr (std::is_same_v<To, From>)
        return value;
    else if constexpr (std::is_same_v<To, bool>)
        return value != From{};
    else
        return static_cast<To>(value);
}

}  // namespace tavrix::property_kinds
