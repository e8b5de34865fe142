// Fuzz entry for the fiscal-storage TLV parser: any input either parses or
// fails with a driver exception; whatever parses renders to text and to valid
// JSON, and its encoding parses again to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/json/parse.hpp>

#include "device/tlv/parse.h"
#include "device/tlv/tag_info.h"
#include "device/tlv/tlv.h"
#include "wire/exceptions.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "tlv fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrix;
    tlv::TlvList list;
    try {
        list = tlv::parse(data, size, 1, tlv::tagInfo);
    } catch (const Exception&) {
        return 0;  // malformed input, refused
    }
    const std::string text = tlv::toText(list, true);
    (void)tlv::toText(list, false);
    boost::json::error_code error;
    (void)boost::json::parse(tlv::toJsonText(list), error);
    if (error) {
        fail("invalid JSON");
    }
    tlv::Bytes again;
    try {
        for (const auto& object : list) {
            const tlv::Bytes bytes = tlv::encode(*object);
            again.insert(again.end(), bytes.begin(), bytes.end());
        }
    } catch (const OutOfRangeException&) {
        return 0;  // grew beyond a length field when made canonical
    }
    tlv::TlvList reparsed;
    try {
        reparsed = tlv::parse(again.data(), again.size(), 1, tlv::tagInfo);
    } catch (const Exception&) {
        fail("encoding does not parse");
    }
    if (tlv::toText(reparsed, true) != text) {
        fail("encoding parses to another text");
    }
    return 0;
}
