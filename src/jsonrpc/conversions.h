#pragma once
// Conversions between the value types of the classic_interface accessors and
// Boost.JSON values. They are strict: a setter accepts only the JSON kinds
// named below and converts between no others; no range is checked.
//
//   int, unsigned        int64 in (low 32 bits); int64 / uint64 out
//   int64, time          int64 in and out
//   uint64               int64 in (the 64 bits as they stand); uint64 out
//   bool                 int64 in (non-zero is true); bool out
//   double               double in and out
//   string               string in and out, up to its first NUL byte; a
//                        byte that is no part of a UTF-8 character reads as
//                        U+FFFD, so that every reply serialises to JSON
//   bytes                base64 string in and out
//   enumerations         int64 (low 32 bits) or an enumerator name in; the
//                        name out, or int64 for a value without a name

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "tavrix/classic_interface.h"

namespace json_rpc {

using tavrix::classic_interface;

// The text of a base64 string that cannot be decoded.
class base64_error : public std::exception {
public:
    const char* what() const noexcept override;
};

// Standard alphabet with "=" padding, no line breaks.
boost::json::value bytes_to_base64(const std::vector<std::uint8_t>& bytes);
// Lenient: "=" counts as zero bits wherever it stands and each trailing "="
// drops one decoded byte, so an unpadded text decodes like the padded one.
// A length of 4n+1 or a character outside the alphabet raises base64_error;
// a value that is no string raises not_string.
std::vector<std::uint8_t> base64_to_bytes(const boost::json::value& value);

// ---- Scalars ---------------------------------------------------------------------

std::int64_t int64_from_json(const boost::json::value& value);  // int64 only, else not_int64
double double_from_json(const boost::json::value& value);       // double only, else not_double
// String only, else not_string; the text up to its first NUL.
std::string string_from_json(const boost::json::value& value);
// The text up to its first NUL as a JSON string; bytes outside well-formed
// UTF-8 become U+FFFD each.
boost::json::value string_to_json(const std::string& text);

// ---- Enumerations ----------------------------------------------------------------

template <class Enum>
boost::json::value enum_to_json(Enum value);
// An int64 gives its low 32 bits; a string must be one of the names, else
// -32602 of the "json.rpc" category; any other kind raises not_string.
template <class Enum>
Enum enum_from_json(const boost::json::value& value);

}  // namespace json_rpc
