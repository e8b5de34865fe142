#pragma once
// Fiscal-storage TLV bytes to value objects, and value objects to text for
// people or to JSON.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/json/value.hpp>

#include "device/tlv/tag_info.h"
#include "device/tlv/tlv.h"
#include "foundations/log.h"

namespace tavrix::tlv {

using TagLookup = std::function<const TagInfo&(std::uint16_t)>;

// The deepest nesting of structured values below the first level parsed.
inline constexpr std::int32_t kMaxNesting = 32;

// Parses `size` bytes of TLVs into objects in byte order, each at `level`
// (children of a structured value one level deeper), typed by the rows that
// `lookup` gives. Never reads outside the data: a value running past the data
// or past its parent, an empty fraction, an integer longer than its type (a
// one-byte integer excepted: it takes its first byte) and a bit mask of a
// wrong length fail with OutOfRangeException (-9); an unknown tag fails with
// the lookup's error. One to three bytes after the last whole TLV (of the
// data or of a structured value) are ignored, with a line at debug level on
// parseLogger() when the diagnostic loggers are on. An empty lookup fails
// with std::bad_function_call.
TlvList parse(const std::uint8_t* data, std::size_t size, std::int32_t level, const TagLookup& lookup);

// The logger of the parser's diagnostic lines.
const tvx_tools::Logger& parseLogger();

// Text of one object and, for a structured one, of its children: one line per
// requisite, "name:value" or with showTags "tag,name:value", children indented
// by their level.
std::string appendText(const AbstractTLV& object, bool showTags);

// Text of a list of objects, one per line, without a final newline.
std::string toText(const TlvList& list, bool showTags);

// {"tag": tag, "desc": print name, "value": display text or array of children}.
boost::json::value toJson(const AbstractTLV& object);

// Compact JSON of a list: the object itself for a list of one, else an array.
std::string toJsonText(const TlvList& list);
std::string toJsonText(const AbstractTLV& object);

}  // namespace tavrix::tlv
