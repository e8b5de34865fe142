#pragma once
// Helpers shared by the TLV tests.

#include <cstdint>
#include <string>

#include "device/tlv/tlv.h"

namespace tlv_test {

// Bytes from hex pairs separated by blanks ("10 04 04 00").
inline tavrix::tlv::Bytes hex(const std::string& text) {
    tavrix::tlv::Bytes out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

}  // namespace tlv_test
