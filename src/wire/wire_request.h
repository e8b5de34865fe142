#pragma once
// What the link protocols need of a command: its code, its check, its request
// bytes and its secrets; and the context handed to every check and
// serialisation, with the few device facts the texts of some requests depend
// on. The command classes (src/commands) implement WireRequest; the device
// layer implements DeviceCapabilities.

#include <cstddef>
#include <cstdint>

#include "wire/byte_stream.h"
#include "wire/secret_ranges.h"

namespace tavrix {

// The device facts a request's layout may depend on.
class DeviceCapabilities {
public:
    // Whether the device reports the room left for a text in a command
    // (capability bit 23).
    virtual bool reportsCommandSpace() = 0;
    // Room left for a text in the command being written into `stream`.
    virtual std::int64_t commandSpaceLeft(const ByteStream& stream) = 0;
    // Whether the graphics commands 0xC3 and 0xC5 take their flags byte.
    virtual bool takesGraphicsFlags() = 0;
    // The width in bytes of one graphics line.
    virtual std::size_t drawLineWidth() = 0;

protected:
    ~DeviceCapabilities() = default;
};

// Handed by pointer to every command's check and serialisation.
struct ProtocolContext {
    std::int32_t protocolVersion = 0;      // 0 ProtocolV1, 1 ProtocolV2
    DeviceCapabilities* device = nullptr;  // not owned; null until setDeviceContext
    // What one request frame of the link carries: the link's head bytes at the
    // start of a request's stream, then at most maxDataLength bytes of the
    // command (0: no bound).
    std::size_t headBytes = 0;
    std::size_t maxDataLength = 0;
};

// A request as the link protocols frame it.
class WireRequest {
public:
    explicit WireRequest(std::uint16_t code) noexcept : code_(code) {}
    WireRequest(const WireRequest&) = default;
    WireRequest& operator=(const WireRequest&) = default;
    virtual ~WireRequest();

    // Whether the stored arguments are acceptable; nothing is sent otherwise.
    virtual bool validate(const ProtocolContext* context) const = 0;
    // Appends the request, starting with its code.
    virtual ByteStream& serialize(ByteStream& stream, const ProtocolContext* context) const = 0;
    // Secret bytes of the request, counted from the code's first byte.
    virtual void requestSecrets(SecretRanges& out) const = 0;
    // Secret bytes of the answer, counted from the echoed code.
    virtual void answerSecrets(SecretRanges& out) const = 0;

    std::uint16_t code() const noexcept { return code_; }

private:
    std::uint16_t code_;
};

}  // namespace tavrix
