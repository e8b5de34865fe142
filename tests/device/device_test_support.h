#pragma once
// A device object on the emulator, and small journal helpers.

#include <memory>
#include <string>
#include <vector>

#include "device/zelvan_fiscal_printer.h"
#include "link/printer_protocol.h"
#include "support/emulator.h"

namespace tavrix::test {

// A connected device object on the emulator's link.
inline std::unique_ptr<ZelvanFiscalPrinter> connectedDevice(const Emulator& emulator,
                                                            const std::string& query = "") {
    auto device = ZelvanFiscalPrinter::createFromUrl(emulator.uri(query));
    device->native()->connect();
    return device;
}

inline std::size_t requestCount(const Emulator& emulator, int code) {
    return emulator.requests(code).size();
}

// Little-endian hex of a four-byte password, as the journal shows it.
inline std::string passwordHex(std::uint32_t password) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 4; ++i) {
        const auto b = static_cast<std::uint8_t>(password >> (8 * i));
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace tavrix::test
