// Byte transports: the abstract transport under the link protocols, its
// traffic dump and the factory that builds a transport from a connection URI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "wire/deadline.h"

namespace spdlog {
class logger;
}

namespace tvx_tools {

// One (pointer, length) pair of a buffer sequence.
struct ConstBuffer {
    const void* data = nullptr;
    std::size_t size = 0;
};
struct MutableBuffer {
    void* data = nullptr;
    std::size_t size = 0;
};
using ConstBufferSequence = std::span<const ConstBuffer>;
using MutableBufferSequence = std::span<const MutableBuffer>;

// Direction of a transfer as the traffic dump sees it.
enum class TrafficDirection : int32_t { Received = 0, Sent = 1 };

// Length that masks every byte of a direction until the masks are cleared.
inline constexpr uint64_t kMaskToEnd = std::numeric_limits<uint64_t>::max();

class IoLayer;

// Hex dump of the traffic of one transport. Partial transfers of one
// direction are merged into one line, written when the other direction
// transfers next (unless merging is off). Bytes that the layer above marked
// as secret are dumped as "**".
class TrafficLog {
public:
    TrafficLog(IoLayer& owner, bool mergePartial, bool dumpTraffic);

    void logReceived(int64_t result, std::size_t n, const uint8_t* bytes);
    void logSent(int64_t result, std::size_t n, const uint8_t* bytes);

    // Masks bytes [offset, offset + length) of the stream of `direction`,
    // counted from its next transfer on.
    void mask(TrafficDirection direction, uint64_t offset, uint64_t length);
    void clearMasks(TrafficDirection direction);

    bool mergePartial() const { return mergePartial_; }
    bool dumpTraffic() const { return dumpTraffic_; }

private:
    struct Range {
        uint64_t begin;
        uint64_t end;  // exclusive; kMaskToEnd means open-ended
    };
    struct Side {
        std::string pending;
        std::vector<Range> masks;
    };

    void logTransfer(TrafficDirection direction, int64_t result, std::size_t n, const uint8_t* bytes);
    std::string hexText(Side& side, int64_t result, const uint8_t* bytes) const;
    static void advanceMasks(Side& side, uint64_t count);
    void writeLine(TrafficDirection direction, const std::string& text) const;

    Side received_;  // pendingReceived
    Side sent_;      // pendingSent
    IoLayer& owner_;
    bool mergePartial_;
    bool dumpTraffic_;
    TrafficDirection lastDirection_ = TrafficDirection::Received;
};

// The abstract byte transport. Single transfers report a positive byte
// count, 0 for a timeout without a byte, or -1 for a failure. A transport has
// one owner and no lock.
class IoLayer {
public:
    IoLayer(const IoLayer&) = delete;
    IoLayer& operator=(const IoLayer&) = delete;
    virtual ~IoLayer();

    virtual int64_t timeout() const;
    virtual int64_t setTimeout(int64_t ms);
    virtual bool isOpen() const;
    virtual bool hasOption(const std::string& name) const;
    virtual int32_t getOption(const std::string& name) const;
    virtual void setOption(const std::string& name, int32_t value);
    virtual bool supportsPlainTransfer() const;

    virtual int64_t writeSome(ConstBufferSequence buffers);
    virtual int64_t writeSome(const void* data, std::size_t n) = 0;
    virtual int64_t readSome(MutableBufferSequence buffers);
    virtual int64_t readSome(void* data, std::size_t n) = 0;
    virtual bool writeAll(ConstBufferSequence buffers, std::size_t& done);
    virtual bool writeAll(const void* data, std::size_t n, std::size_t& done);
    virtual bool readAll(MutableBufferSequence buffers, std::size_t& done);
    virtual bool readAll(void* data, std::size_t n, std::size_t& done);
    virtual bool clearInput();
    // Gives a native handle that the transport adopted back to its owner
    // without closing it; the transport is closed afterwards. A transport
    // that made its own connection does nothing.
    virtual void releaseAdopted();
    // The link over an adopted handle is established: from now on closing
    // the transport closes the handle too. Before that, closing the
    // transport gives the handle back unclosed.
    virtual void confirmAdopted();

    // Opens the transport once; true when it is open afterwards.
    bool open();
    // Closes an open transport; nothing on a closed one.
    void close();
    // One transfer behind the closed-transport guard and the traffic dump.
    int64_t read(void* data, std::size_t n);
    int64_t write(const void* data, std::size_t n);

    // Secret bytes of the traffic: the layer that frames the data tells the
    // dump which bytes of the coming traffic must not be shown. The range is
    // counted in bytes as they pass this transport in `direction`, starting at
    // its next read or write; it survives partial transfers. A length of
    // kMaskToEnd masks everything until clearTrafficMasks.
    void maskTraffic(TrafficDirection direction, uint64_t offset, uint64_t length);
    void clearTrafficMasks(TrafficDirection direction);

    const std::shared_ptr<spdlog::logger>& ioLogger() const { return logger; }

    // Builds a new, unopened transport from a connection URI. Never returns
    // null: any text it cannot use gives a StubIoLayer.
    static std::unique_ptr<IoLayer> createFromURI(const std::string& uri);

protected:
    IoLayer(std::shared_ptr<spdlog::logger> logger, bool mergePartial, bool dumpTraffic);

    virtual bool openImpl() = 0;
    virtual void closeImpl() = 0;

    // Traffic-dump switches of every transport constructor, from the log flags.
    static bool mergePartialFromFlags();
    static bool dumpTrafficFromFlags();

    std::shared_ptr<spdlog::logger> logger;
    int64_t ioTimeout = 10000;
    bool openFlag = false;
    TrafficLog trafficLog;
};

// Repeats `step` (one partial transfer into or from `p + done`, giving the
// byte count or a negative failure) until `n` bytes are done: false when a
// step fails, or when `deadline` has expired with bytes left. The one loop of
// every "until everything is sent" in the link.
template <class Byte, class Step>
bool transferUntilDone(Byte* p, std::size_t n, std::size_t& done, const tavrix::Deadline& deadline,
                       Step&& step) {
    done = 0;
    while (done < n) {
        const int64_t rc = step(p + done, n - done);
        if (rc < 0)
            return false;
        done += static_cast<std::size_t>(rc);
        if (done < n && deadline.expired())
            return false;
    }
    return true;
}

// Serial port names of the machine: the built-in, USB and ACM ports and the
// persistent names under /dev/serial/by-id that exist.
std::vector<std::string> listSerialPorts();

// Prefix of the numbered serial port names ("COM3").
const char* comPortPrefix();

}  // namespace tvx_tools
