// The abstract byte transport: transfers behind the closed-transport guard
// and the traffic dump, and the whole-buffer transfers built on them.
#include "link/io_layer.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <cstring>

#include "foundations/log.h"

namespace tvx_tools {

namespace {

template <class Buffers>
std::size_t totalSize(const Buffers& buffers) {
    std::size_t total = 0;
    for (const auto& b : buffers)
        total += b.size;
    return total;
}

// Joins the pieces so that a sequence reaches the transport as one transfer. The size is summed
// first, so the copy loop never reallocates; an empty sequence gives an empty block.
std::vector<uint8_t> gather(ConstBufferSequence buffers) {
    std::vector<uint8_t> block;
    block.reserve(totalSize(buffers));
    for (const auto& b : buffers) {
        const auto* p = static_cast<const uint8_t*>(b.data);
        block.insert(block.end(), p, p + b.size);
    }
    return block;
}

// Fills the buffers in order and stops once `count` bytes are placed, leaving later buffers
// untouched. With 5 bytes and two buffers of 4, the first gets 4 and the second gets 1.
void scatter(const uint8_t* from, std::size_t count, MutableBufferSequence buffers) {
    for (const auto& b : buffers) {
        if (count == 0)
            break;
        const std::size_t part = std::min(count, b.size);
        std::memcpy(b.data, from, part);
        from += part;
        count -= part;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// IoLayer

IoLayer::IoLayer(std::shared_ptr<spdlog::logger> logger_, bool mergePartial, bool dumpTraffic)
    : logger(std::move(logger_)), trafficLog(*this, mergePartial, dumpTraffic) {
    // At debug level the trace line in open() is dropped, while the info and warn lines pass.
    logger->set_level(spdlog::level::debug);
}

IoLayer::~IoLayer() = default;

// Merging is on unless its flag is set, whereas the dump below is off unless its flag is set.
bool IoLayer::mergePartialFromFlags() {
    return (cachedLogFlags() & LF_NoTrafficMerge) == 0;
}

bool IoLayer::dumpTrafficFromFlags() {
    return (cachedLogFlags() & LF_TrafficDump) != 0;
}

int64_t IoLayer::timeout() const {
    return ioTimeout;
}

// A negative value is stored as 0. The stored value is returned, so the caller learns what is in
// effect.
int64_t IoLayer::setTimeout(int64_t ms) {
    ioTimeout = ms < 0 ? 0 : ms;
    return ioTimeout;
}

bool IoLayer::isOpen() const {
    return openFlag;
}

bool IoLayer::hasOption(const std::string&) const {
    return false;
}

int32_t IoLayer::getOption(const std::string&) const {
    return 0;
}

void IoLayer::setOption(const std::string&, int32_t) {}

bool IoLayer::supportsPlainTransfer() const {
    return false;
}

bool IoLayer::clearInput() {
    return false;
}

void IoLayer::releaseAdopted() {}

void IoLayer::confirmAdopted() {}

int64_t IoLayer::writeSome(ConstBufferSequence buffers) {
    const auto block = gather(buffers);
    return writeSome(block.data(), block.size());
}

// Reads into a temporary block and hands out only the `rc` bytes that arrived. On 0 or -1 the
// caller's buffers keep their content.
int64_t IoLayer::readSome(MutableBufferSequence buffers) {
    std::vector<uint8_t> block(totalSize(buffers));
    const int64_t rc = readSome(block.data(), block.size());
    if (rc > 0)
        scatter(block.data(), static_cast<std::size_t>(rc), buffers);
    return rc;
}

// One deadline, built from timeout() at the start, spans all partial steps instead of restarting
// for each. On failure `done` still tells how many bytes went out.
bool IoLayer::writeAll(const void* data, std::size_t n, std::size_t& done) {
    return transferUntilDone(static_cast<const uint8_t*>(data), n, done, tavrix::Deadline(timeout()),
                             [this](const uint8_t* p, std::size_t left) { return writeSome(p, left); });
}

bool IoLayer::readAll(void* data, std::size_t n, std::size_t& done) {
    return transferUntilDone(static_cast<uint8_t*>(data), n, done, tavrix::Deadline(timeout()),
                             [this](uint8_t* p, std::size_t left) { return readSome(p, left); });
}

// Each step goes through write(), so a closed transport fails at the first step with `done` at 0,
// and each partial write is handed to the traffic log.
bool IoLayer::writeAll(ConstBufferSequence buffers, std::size_t& done) {
    const auto block = gather(buffers);
    return transferUntilDone(block.data(), block.size(), done, tavrix::Deadline(timeout()),
                             [this](const uint8_t* p, std::size_t left) { return write(p, left); });
}

// The caller's buffers are filled only once the full total has arrived. On failure they stay
// unchanged, although `done` may be above 0.
bool IoLayer::readAll(MutableBufferSequence buffers, std::size_t& done) {
    std::vector<uint8_t> block(totalSize(buffers));
    const bool ok = readAll(block.data(), block.size(), done);
    if (ok)
        scatter(block.data(), block.size(), buffers);
    return ok;
}

// A repeated call on an open transport succeeds without reaching openImpl(). A failed attempt
// leaves `openFlag` false, so a later call tries again.
bool IoLayer::open() {
    if (openFlag)
        return true;
    logger->trace("IO timeout = {}ms", ioTimeout);
    const bool result = openImpl();
    logger->log(result ? spdlog::level::info : spdlog::level::warn, "open() {}", result);
    openFlag = result;
    return result;
}

void IoLayer::close() {
    if (!openFlag)
        return;
    logger->info("close()");
    // `openFlag` is still true while closeImpl() runs and drops only afterwards.
    closeImpl();
    openFlag = false;
}

int64_t IoLayer::read(void* data, std::size_t n) {
    if (!openFlag) {
        logger->warn("read() called, but IO closed");
        return -1;
    }
    // The log gets both the result and the requested size, for timeouts and failures too; only a
    // call on a closed transport bypasses it.
    const int64_t result = readSome(data, n);
    trafficLog.logReceived(result, n, static_cast<const uint8_t*>(data));
    return result;
}

int64_t IoLayer::write(const void* data, std::size_t n) {
    if (!openFlag) {
        logger->warn("write() called, but IO closed");
        return -1;
    }
    const int64_t result = writeSome(data, n);
    trafficLog.logSent(result, n, static_cast<const uint8_t*>(data));
    return result;
}

void IoLayer::maskTraffic(TrafficDirection direction, uint64_t offset, uint64_t length) {
    trafficLog.mask(direction, offset, length);
}

void IoLayer::clearTrafficMasks(TrafficDirection direction) {
    trafficLog.clearMasks(direction);
}

}  // namespace tvx_tools
