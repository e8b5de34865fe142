// The property and method tables of the JSON-RPC entry point. Every row is
// generated from the catalogue tables (tavrix/classic_interface_*.def): the
// bindings call the exported accessors and methods themselves, so a property
// read or written through JSON-RPC is the same accessor call, with the same
// call logging, notifications and side effects.

#include "jsonrpc/bindings.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/json/string.hpp>

#include "jsonrpc/conversions.h"

namespace json_rpc {

namespace {

// ---- Getter bindings, by the value type of the accessor ---------------------------------

template <auto Get>
boost::json::value get_signed(classic_interface& ci) {
    return boost::json::value(static_cast<std::int64_t>((ci.*Get)()));
}

template <auto Get>
boost::json::value get_unsigned(classic_interface& ci) {
    return boost::json::value(static_cast<std::uint64_t>((ci.*Get)()));
}

template <auto Get>
boost::json::value get_bool(classic_interface& ci) {
    return boost::json::value(static_cast<bool>((ci.*Get)()));
}

template <auto Get>
boost::json::value get_double(classic_interface& ci) {
    return boost::json::value(static_cast<double>((ci.*Get)()));
}

template <auto Get>
boost::json::value get_string(classic_interface& ci) {
    return string_to_json((ci.*Get)());
}

template <auto Get>
boost::json::value get_bytes(classic_interface& ci) {
    return bytes_to_base64((ci.*Get)());
}

template <auto Get>
boost::json::value get_enum(classic_interface& ci) {
    return enum_to_json((ci.*Get)());
}

// ---- Setter bindings: the kind is checked before the accessor runs ----------------------

template <class Member>
struct setter_argument;
template <class Arg>
struct setter_argument<void (classic_interface::*)(Arg)> {
    using type = std::remove_cvref_t<Arg>;
};

template <auto Set>
void set_int32(classic_interface& ci, const boost::json::value& value) {
    const auto low = static_cast<std::uint32_t>(int64_from_json(value));
    (ci.*Set)(static_cast<typename setter_argument<decltype(Set)>::type>(low));
}

template <auto Set>
void set_int64(classic_interface& ci, const boost::json::value& value) {
    (ci.*Set)(static_cast<typename setter_argument<decltype(Set)>::type>(int64_from_json(value)));
}

template <auto Set>
void set_bool(classic_interface& ci, const boost::json::value& value) {
    (ci.*Set)(int64_from_json(value) != 0);
}

template <auto Set>
void set_double(classic_interface& ci, const boost::json::value& value) {
    (ci.*Set)(double_from_json(value));
}

template <auto Set>
void set_string(classic_interface& ci, const boost::json::value& value) {
    (ci.*Set)(string_from_json(value));
}

template <auto Set>
void set_bytes(classic_interface& ci, const boost::json::value& value) {
    (ci.*Set)(base64_to_bytes(value));
}

template <auto Set>
void set_enum(classic_interface& ci, const boost::json::value& value) {
    (ci.*Set)(enum_from_json<typename setter_argument<decltype(Set)>::type>(value));
}

#define TAVRIX_JSON_GET_Int get_signed
#define TAVRIX_JSON_GET_IntFlag get_signed
#define TAVRIX_JSON_GET_Int64 get_signed
#define TAVRIX_JSON_GET_Time get_signed
#define TAVRIX_JSON_GET_UInt get_unsigned
#define TAVRIX_JSON_GET_UInt64 get_unsigned
#define TAVRIX_JSON_GET_Bool get_bool
#define TAVRIX_JSON_GET_Double get_double
#define TAVRIX_JSON_GET_String get_string
#define TAVRIX_JSON_GET_Bytes get_bytes
#define TAVRIX_JSON_GET_TBarcodeAlignment get_enum
#define TAVRIX_JSON_GET_TBinaryConversion get_enum
#define TAVRIX_JSON_GET_TCodePage get_enum
#define TAVRIX_JSON_GET_TConnectionType get_enum
#define TAVRIX_JSON_GET_TFinishDocumentMode get_enum

#define TAVRIX_JSON_SET_Int set_int32
#define TAVRIX_JSON_SET_IntFlag set_int32
#define TAVRIX_JSON_SET_UInt set_int32
#define TAVRIX_JSON_SET_Int64 set_int64
#define TAVRIX_JSON_SET_Time set_int64
#define TAVRIX_JSON_SET_UInt64 set_int64
#define TAVRIX_JSON_SET_Bool set_bool
#define TAVRIX_JSON_SET_Double set_double
#define TAVRIX_JSON_SET_String set_string
#define TAVRIX_JSON_SET_Bytes set_bytes
#define TAVRIX_JSON_SET_TBarcodeAlignment set_enum
#define TAVRIX_JSON_SET_TBinaryConversion set_enum
#define TAVRIX_JSON_SET_TCodePage set_enum
#define TAVRIX_JSON_SET_TConnectionType set_enum
#define TAVRIX_JSON_SET_TFinishDocumentMode set_enum

// The rows stand grouped by value type, in this order.
#define TAVRIX_JSON_GROUP_String 0
#define TAVRIX_JSON_GROUP_Bytes 1
#define TAVRIX_JSON_GROUP_Time 2
#define TAVRIX_JSON_GROUP_Double 3
#define TAVRIX_JSON_GROUP_Int64 4
#define TAVRIX_JSON_GROUP_UInt64 5
#define TAVRIX_JSON_GROUP_Int 6
#define TAVRIX_JSON_GROUP_IntFlag 6
#define TAVRIX_JSON_GROUP_UInt 7
#define TAVRIX_JSON_GROUP_TConnectionType 8
#define TAVRIX_JSON_GROUP_TBarcodeAlignment 9
#define TAVRIX_JSON_GROUP_TFinishDocumentMode 10
#define TAVRIX_JSON_GROUP_TBinaryConversion 11
#define TAVRIX_JSON_GROUP_TCodePage 12
#define TAVRIX_JSON_GROUP_Bool 13
constexpr int kGroups = 14;

#define TAVRIX_JSON_SETTER_OR_NULL_rw(...) __VA_ARGS__
#define TAVRIX_JSON_SETTER_OR_NULL_ro(...) nullptr

struct grouped_row {
    int group;
    property_binding binding;
};

#define TAVRIX_JSON_PROPERTY_ROW(Name, Kind, Access)                                     \
    {TAVRIX_JSON_GROUP_##Kind,                                                           \
     {#Name, sizeof(#Name) - 1, &TAVRIX_JSON_GET_##Kind<&classic_interface::Get_##Name>, \
      TAVRIX_JSON_SETTER_OR_NULL_##Access(&TAVRIX_JSON_SET_##Kind<&classic_interface::Set_##Name>)}},

// Catalogue order; properties without accessors have no row. AutoOFDExchange
// is the second name of AutoEoD, with accessors of its own outside the
// catalogue.
constexpr grouped_row kCatalogueRows[] = {
#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default) \
    TAVRIX_HAS_GETTER_##Access(TAVRIX_JSON_PROPERTY_ROW(Name, Kind, Access))
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY
    TAVRIX_JSON_PROPERTY_ROW(AutoOFDExchange, Bool, rw)};

constexpr std::size_t kPropertyRows = std::size(kCatalogueRows);

constexpr std::array<property_binding, kPropertyRows> groupRows() {
    std::array<property_binding, kPropertyRows> rows{};
    std::size_t next = 0;
    for (int group = 0; group < kGroups; ++group) {
        for (const grouped_row& row : kCatalogueRows) {
            if (row.group == group)
                rows[next++] = row.binding;
        }
    }
    return rows;
}

constexpr std::array<property_binding, kPropertyRows> kPropertyBindings = groupRows();
static_assert(kPropertyBindings.back().name != nullptr, "every row falls into one group");

// ---- Method table -------------------------------------------------------------------------

template <int (classic_interface::*Method)()>
boost::json::value invoke(classic_interface& ci) {
    return boost::json::value(static_cast<std::int64_t>((ci.*Method)()));
}

constexpr method_binding kMethodBindings[] = {
#define TAVRIX_METHOD(Name, Operation, State, CInterface) \
    {#Name, sizeof(#Name) - 1, &invoke<&classic_interface::Name>},
#include "tavrix/classic_interface_methods.def"
#undef TAVRIX_METHOD
};

// The scan reads one compact word per row beside the table: the name's length
// in the top byte and its first three bytes below (zero-filled), so that
// comparing two words compares the lengths and the first bytes at once. A row
// whose word agrees has the rest of its name compared byte for byte. The
// words are compared eight at a time, in row order, so the first equal row
// wins.
constexpr std::size_t kHeadBytes = 3;
constexpr std::size_t kBlock = 8;

constexpr std::uint32_t keyOf(const char* name, std::size_t length) {
    std::uint32_t key = static_cast<std::uint32_t>(length < 255 ? length : 255) << 24;
    for (std::size_t i = 0; i < length && i < kHeadBytes; ++i)
        key |= std::uint32_t{static_cast<unsigned char>(name[i])} << (8 * i);
    return key;
}

// Padded to whole blocks with words that no name has (length byte 255).
template <std::size_t N>
using key_table = std::array<std::uint32_t, (N + kBlock - 1) / kBlock * kBlock>;

template <std::size_t N, class Rows>
constexpr key_table<N> keysOf(const Rows& rows) {
    key_table<N> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = i < N ? keyOf(rows[i].name, rows[i].length) : ~std::uint32_t{0};
    return keys;
}

alignas(16) constexpr auto kPropertyKeys = keysOf<kPropertyRows>(kPropertyBindings);
alignas(16) constexpr auto kMethodKeys = keysOf<std::size(kMethodBindings)>(kMethodBindings);

// Four words in one vector register.
using words = std::uint32_t __attribute__((vector_size(16)));

template <class Row, class Keys>
const Row* findRow(const Row* rows, const Keys& keys, const char* name, std::size_t length) noexcept {
    if (length >= 255)
        return nullptr;  // longer than any name
    const std::uint32_t key = keyOf(name, length);
    const words wanted = {key, key, key, key};
    for (std::size_t block = 0; block < keys.size(); block += kBlock) {
        words low;
        words high;
        std::memcpy(&low, &keys[block], sizeof low);
        std::memcpy(&high, &keys[block + 4], sizeof high);
        const words equal = (low == wanted) | (high == wanted);
        if ((equal[0] | equal[1] | equal[2] | equal[3]) == 0)
            continue;
        for (std::size_t i = block; i < block + kBlock; ++i) {
            if (keys[i] == key &&
                (length <= kHeadBytes ||
                 std::memcmp(rows[i].name + kHeadBytes, name + kHeadBytes, length - kHeadBytes) == 0))
                return &rows[i];
        }
    }
    return nullptr;
}

}  // namespace

std::span<const property_binding> property_bindings() noexcept {
    return kPropertyBindings;
}

std::span<const method_binding> method_bindings() noexcept {
    return kMethodBindings;
}

const property_binding* find_property(const char* name, std::size_t length) noexcept {
    return findRow(kPropertyBindings.data(), kPropertyKeys, name, length);
}

const method_binding* find_method(const char* name, std::size_t length) noexcept {
    return findRow(kMethodBindings, kMethodKeys, name, length);
}

}  // namespace json_rpc
