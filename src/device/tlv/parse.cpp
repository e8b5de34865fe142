/*
 * Turns a run of tag-length-value records into typed objects, and renders such objects as indented
 * text or JSON. parse hands the bytes to parseRange, which reads each header, asks the lookup for
 * a row and lets makeObject build the value; a structured value goes back into parseRange over its
 * own bytes. Finished objects go to a sink: the result list at the top, the parent below it.
 * Rendering takes its rows from tagInfo, not from the caller's lookup, so a tag absent from that
 * table makes it throw.
 */
#include "device/tlv/parse.h"

#include <limits>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "commands/exceptions.h"
#include "foundations/log.h"

namespace tavrix::tlv {

namespace detail {

// Parsed children are taken as the data gives them: their value lengths were
// checked against the data, while their canonical re-encoding (a shortened
// number, an empty integer widened to its type) may differ; whether the whole
// still fits is checked when it is encoded.
struct StlvAccess {
    static void append(Stlv& stlv, TlvPtr child, std::size_t wireLength) {
        // The 4 is the child's header, two bytes of tag and two of length: a child with 6 value
        // bytes adds 10.
        stlv.addedLength_ += wireLength + 4;
        stlv.children_.push_back(std::move(child));
    }
};

}  // namespace detail

namespace {

// Works from the last byte down so that data[0] ends up lowest: bytes 34 12 give 0x12, then
// 0x1234. Size 0 gives 0 without touching data. Beyond 8 bytes the bits shifted first would be
// lost, so callers bound the size beforehand.
std::uint64_t readLittleEndian(const std::uint8_t* data, std::size_t size) {
    std::uint64_t number = 0;
    for (std::size_t i = size; i > 0; --i) {
        number = (number << 8) | data[i - 1];
    }
    return number;
}

// An integer value may be shorter than its type (an empty one reads as 0),
// never longer.
void checkIntegerLength(std::uint16_t tag, std::size_t length, std::size_t width) {
    if (length > width) {
        throw OutOfRangeException(
            fmt::format("tlv value of tag {} has {} bytes, more than its {}-byte type", tag, length, width));
    }
}

// Declared ahead because parseRange and makeObject call each other.
TlvPtr makeObject(const TagInfo& row, std::uint16_t tag, const std::uint8_t* data, std::size_t length,
                  std::int32_t level, std::int32_t depth, const TagLookup& lookup);

// One level deeper; the caller's level may be any 32-bit number.
std::int32_t childLevel(std::int32_t level) {
    // Stops at the maximum, since adding 1 there would overflow a signed number, which is
    // undefined. Nesting is therefore limited by the separate depth counter, not by the level.
    return level < std::numeric_limits<std::int32_t>::max() ? level + 1 : level;
}

template <typename Sink>
void parseRange(const std::uint8_t* data, std::size_t size, std::int32_t level, std::int32_t depth,
                const TagLookup& lookup, Sink&& sink) {
    std::size_t offset = 0;
    while (offset < size) {
        // The offset never passes size, so this subtraction cannot wrap.
        if (size - offset < 4) {
            // Too few for a header: stray bytes after the last whole TLV.
            tvx_tools::followComponentDebug(parseLogger())
                ->debug("tlv: {} stray bytes after the last whole TLV at offset {} ignored", size - offset,
                        offset);
            return;
        }
        const std::uint8_t* head = data + offset;
        const auto tag = static_cast<std::uint16_t>(readLittleEndian(head, 2));
        const auto length = static_cast<std::size_t>(readLittleEndian(head + 2, 2));
        // At least 4 bytes remain here, so the right side cannot wrap either. With 10 bytes left a
        // length of 6 passes and 7 throws. The test comes before the lookup, so a truncated record
        // is reported as such even when its tag is unknown.
        if (length > size - offset - 4) {
            throw OutOfRangeException("tlv data less then expected");
        }
        // Held by reference, so the lookup must return a row that outlives the makeObject call,
        // not a temporary.
        const TagInfo& row = lookup(tag);
        TlvPtr object = makeObject(row, tag, head + 4, length, level, depth, lookup);
        object->setLevel(level);
        // The length in the data goes along for a parent's running total; the top-level sink
        // ignores it.
        sink(std::move(object), length);
        // An empty value still advances by its header, so the loop always ends.
        offset += 4 + length;
    }
}

TlvPtr makeObject(const TagInfo& row, std::uint16_t tag, const std::uint8_t* data, std::size_t length,
                  std::int32_t level, std::int32_t depth, const TagLookup& lookup) {
    switch (row.type) {
        case TVT_Stlv: {
            // Bounds the recursion whatever the data holds. The top level passes depth 0, so 32
            // structured values inside one another are accepted and the 33rd throws.
            if (depth >= kMaxNesting) {
                throw OutOfRangeException(fmt::format("tlv nesting deeper than {} levels", kMaxNesting));
            }
            auto stlv = std::make_unique<Stlv>(tag);
            parseRange(data, length, childLevel(level), depth + 1, lookup,
                       [&](TlvPtr child, std::size_t wireLength) {
                           detail::StlvAccess::append(*stlv, std::move(child), wireLength);
                       });
            return stlv;
        }
        case TVT_Byte:
            // The first byte is the value, however many follow it.
            return std::make_unique<Uint8TLV>(tag, length == 0 ? std::uint8_t{0} : data[0]);
        case TVT_Uint16:
            checkIntegerLength(tag, length, 2);
            return std::make_unique<Uint16TLV>(tag,
                                               static_cast<std::uint16_t>(readLittleEndian(data, length)));
        case TVT_Uint32:
            checkIntegerLength(tag, length, 4);
            return std::make_unique<Uint32TLV>(tag,
                                               static_cast<std::uint32_t>(readLittleEndian(data, length)));
        // Unlike the integers, a mask must have exactly the row's width: a 4-byte row with one
        // byte of data throws.
        case TVT_BitMask:
            if (row.maxLength == 1 && length == 1) {
                return std::make_unique<Uint8TLV>(tag, data[0]);
            }
            if (row.maxLength == 4 && length == 4) {
                return std::make_unique<Uint32TLV>(tag,
                                                   static_cast<std::uint32_t>(readLittleEndian(data, 4)));
            }
            throw OutOfRangeException("TLV bitset may only be 1 or 4 bytes length");
        case TVT_Vln:
            checkIntegerLength(tag, length, 8);
            return std::make_unique<VlnTlv>(tag, readLittleEndian(data, length));
        case TVT_Fvln:
            if (length == 0) {
                throw OutOfRangeException(fmt::format("tlv fraction of tag {} has no point byte", tag));
            }
            checkIntegerLength(tag, length - 1, 8);
            // The first byte is the point, the rest the number: 03 DC 05 gives 1500 with point 3.
            // The empty case must be refused earlier, or length - 1 would wrap.
            return std::make_unique<FvlnTLV>(tag, readLittleEndian(data + 1, length - 1), data[0]);
        case TVT_UnixTime:
            checkIntegerLength(tag, length, 4);
            return std::make_unique<UnixTimeTLV>(tag,
                                                 static_cast<std::uint32_t>(readLittleEndian(data, length)));
        case TVT_String:
            return std::make_unique<StringTLV>(tag, data, length);
        case TVT_Bytes:
            return std::make_unique<ByteArrayTLV>(tag, Bytes(data, data + length));
        default:
            throw OutOfRangeException(fmt::format("tlv tag {} has the unknown value type {}", tag, row.type));
    }
}

void appendTextTo(std::string& out, const AbstractTLV& object, bool showTags) {
    const TagInfo& row = tagInfo(object.tag());
    // Levels 0 and 1 both start at the margin, level 3 gets two spaces. Without this test a level
    // of 0 or less would become a huge count in the cast.
    if (object.level() > 1) {
        out.append(static_cast<std::size_t>(object.level() - 1), ' ');
    }
    if (row.type != TVT_Stlv) {
        if (showTags) {
            out += fmt::format("{},{}:{}\n", object.tag(), row.printName, object.toDisplayString());
        } else {
            out += fmt::format("{}:{}\n", row.printName, object.toDisplayString());
        }
        return;
    }
    if (showTags && object.level() > 0) {
        out += fmt::format("{},{}\n", object.tag(), row.printName);
    } else {
        out += row.printName;
        out += '\n';
    }
    // The row's type does not prove the object's class; an object of another class prints its
    // heading only.
    if (const auto* stlv = dynamic_cast<const Stlv*>(&object)) {
        for (const auto& child : stlv->children()) {
            appendTextTo(out, *child, showTags);
        }
    }
}

}  // namespace

const tvx_tools::Logger& parseLogger() {
    static const auto logger = tvx_tools::getLogger("tavrix::tlv::parse");
    return logger;
}

TlvList parse(const std::uint8_t* data, std::size_t size, std::int32_t level, const TagLookup& lookup) {
    // Tested before the size, so an empty lookup fails even when there is nothing to parse.
    if (!lookup) {
        throw std::bad_function_call();
    }
    if (size == 0) {
        return {};
    }
    TlvList result;
    parseRange(data, size, level, 0, lookup,
               [&](TlvPtr object, std::size_t) { result.push_back(std::move(object)); });
    return result;
}

std::string appendText(const AbstractTLV& object, bool showTags) {
    std::string text;
    appendTextTo(text, object, showTags);
    // Every line is written with a newline; only a level 0 object loses its last one here.
    if (object.level() == 0 && !text.empty()) {
        text.pop_back();
    }
    return text;
}

std::string toText(const TlvList& list, bool showTags) {
    if (list.size() == 1) {
        return appendText(*list.front(), showTags);
    }
    std::string text;
    for (const auto& object : list) {
        text += appendText(*object, showTags);
        // Level 0 objects arrive without a newline and others with one, so it is added only where
        // lacking.
        if (!text.empty() && text.back() != '\n') {
            text += '\n';
        }
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

boost::json::value toJson(const AbstractTLV& object) {
    const TagInfo& row = tagInfo(object.tag());
    boost::json::object json;
    json["tag"] = object.tag();
    json["desc"] = row.printName;
    if (row.type == TVT_Stlv) {
        boost::json::array children;
        // A structured row whose object is not an Stlv yields an empty array.
        if (const auto* stlv = dynamic_cast<const Stlv*>(&object)) {
            children.reserve(stlv->children().size());
            for (const auto& child : stlv->children()) {
                children.push_back(toJson(*child));
            }
        }
        json["value"] = std::move(children);
    } else {
        json["value"] = object.toDisplayString();
    }
    return json;
}

std::string toJsonText(const TlvList& list) {
    if (list.size() == 1) {
        return toJsonText(*list.front());
    }
    // An empty list also comes this way and gives [].
    boost::json::array array;
    array.reserve(list.size());
    for (const auto& object : list) {
        array.push_back(toJson(*object));
    }
    return boost::json::serialize(array);
}

std::string toJsonText(const AbstractTLV& object) {
    return boost::json::serialize(toJson(object));
}

}  // namespace tavrix::tlv
