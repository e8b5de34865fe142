// Fuzz entry for the two link deframers: the input is what a device sends.
// Its first byte picks the protocol and the size of the chunks in which the
// bytes arrive; the connection handshake and then a few commands run over a
// transport in memory that serves the rest of the input and fails once it is
// used up. Whatever arrives, the protocols end without a crash, without a
// read past the input, and with one of their result codes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <spdlog/logger.h>

#include "commands/base_command.h"
#include "commands/exceptions.h"
#include "commands/execution.h"
#include "commands/service_commands.h"
#include "foundations/log.h"
#include "link/io_layer.h"
#include "link/protocol_v1.h"
#include "link/protocol_v2.h"

namespace {

using namespace tavrix;

// Serves the device's bytes in chunks; takes every byte sent; fails and
// closes at the end of the input.
class MemoryIo final : public tvx_tools::IoLayer {
public:
    MemoryIo(const std::uint8_t* data, std::size_t size, std::size_t chunk)
        : IoLayer(tvx_tools::getLogger("FuzzIo"), true, false), data_(data), size_(size), chunk_(chunk) {
        logger->set_level(spdlog::level::off);
    }
    ~MemoryIo() override { close(); }

    std::int64_t writeSome(const void*, std::size_t n) override { return static_cast<std::int64_t>(n); }
    std::int64_t readSome(void* out, std::size_t n) override {
        if (at_ >= size_) {
            // The device is gone: the transport closes itself, as the socket
            // transports do on a failure.
            openFlag = false;
            return -1;
        }
        const std::size_t count = std::min({n, chunk_, size_ - at_});
        std::memcpy(out, data_ + at_, count);
        at_ += count;
        return static_cast<std::int64_t>(count);
    }
    bool clearInput() override {
        // What has "arrived" is one more chunk.
        at_ += std::min(chunk_, size_ - std::min(at_, size_));
        return true;
    }

protected:
    bool openImpl() override { return true; }
    void closeImpl() override {}

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t chunk_;
    std::size_t at_ = 0;
};

// Commands go out over the link even when the handshake failed.
template <class Protocol>
class Linked final : public Protocol {
public:
    using Protocol::Protocol;
    void markConnected() {
        this->transport->open();
        this->connected = true;
    }
};

template <class Protocol>
void run(const std::uint8_t* data, std::size_t size, std::size_t chunk) {
    Linked<Protocol> protocol(std::make_unique<MemoryIo>(data, size, chunk));
    protocol.protocolLogger()->set_level(spdlog::level::off);
    protocol.setTimeout(1000);
    (void)protocol.connect();
    protocol.markConnected();
    // The bare header, a command with a password, and a two-byte code. An
    // answer too short for its reader fails with a driver exception, which the
    // method frame turns into its result code.
    const auto execute = [&](const auto& command) {
        try {
            const int r = protocol.executeCommand(command).error;
            if (r < -20 || r > 255) {
                std::fprintf(stderr, "link fuzz: result %d\n", r);
                std::abort();
            }
        } catch (const Exception&) {
        }
    };
    execute(BaseCommand(0x10));
    execute(PasswordCommand(0x13, 30));
    execute(BaseCommand(0xFF01));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t selector = data[0];
    const std::size_t chunk = 1 + (selector >> 1) % 64;
    if ((selector & 1) == 0)
        run<ProtocolV1>(data + 1, size - 1, chunk);
    else
        run<ProtocolV2>(data + 1, size - 1, chunk);
    return 0;
}
