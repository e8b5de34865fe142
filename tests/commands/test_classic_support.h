// Helpers of the classic command tests: hex byte lists, requests as bytes,
// answers read from bytes; the device whose capability record the test sets
// is support/fake_device.h.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/base_command.h"
#include "link/printer_protocol.h"
#include "support/fake_device.h"
#include "wire/byte_stream.h"

namespace tavrix::test {

/// One row of a request table: a command's request bytes and the bytes expected.
struct RequestCase {
    const char* name;
    Bytes actual;
    Bytes expected;
};

/// "80 1E 00" -> {0x80, 0x1E, 0x00}; blanks between bytes are optional.
inline Bytes hx(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char ch : text) {
        if (std::isxdigit(static_cast<unsigned char>(ch)) == 0)
            continue;
        const int digit =
            std::isdigit(static_cast<unsigned char>(ch)) != 0 ? ch - '0' : (std::toupper(ch) - 'A' + 10);
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes zeros(std::size_t n) {
    return Bytes(n, 0);
}

inline Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

/// The password the tests send, and its four wire bytes.
inline constexpr std::uint32_t kPassword = 0x04030201;
inline const Bytes kPw = {0x01, 0x02, 0x03, 0x04};

/// Reads an answer of the command from the answer bytes (code first).
template <class Command>
typename Command::Answer readFrom(const Command& command, Bytes answer) {
    ByteStream stream(answer);
    stream.setPosition(0);
    return command.readAnswer(stream);
}

inline constexpr std::uint64_t kBitLongCommands = std::uint64_t{1} << 23;
inline constexpr std::uint64_t kBitGraphicsFlags = std::uint64_t{1} << 37;

/// The request as a link protocol leaves it in its stream: `head` bytes of
/// framing first, then the command; the returned bytes omit the head.
inline Bytes requestAfterHead(const BaseCommand& command, const ProtocolContext* context, std::size_t head) {
    Bytes frame(head, 0xAA);
    ByteStream stream(frame);
    command.serialize(stream, context);
    return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(head), frame.end());
}

}  // namespace tavrix::test
