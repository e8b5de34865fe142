// The hex dump of a transport's traffic, with the secret bytes masked.
#include "link/io_layer.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <string_view>

#include "foundations/codepage.h"

namespace tvx_tools {

namespace {}  // namespace

TrafficLog::TrafficLog(IoLayer& owner, bool mergePartial, bool dumpTraffic)
    : owner_(owner), mergePartial_(mergePartial), dumpTraffic_(dumpTraffic) {}

// Offsets count from the next byte to be transferred in this direction, not from the start of the
// connection. An empty range adds nothing.
void TrafficLog::mask(TrafficDirection direction, uint64_t offset, uint64_t length) {
    if (length == 0)
        return;
    Side& side = direction == TrafficDirection::Sent ? sent_ : received_;
    // Offset 4 with length 8 gives the range 4 up to, not including, 12. A range that would reach
    // past kMaskToEnd becomes open-ended, which is tested before the sum is formed.
    const uint64_t end = length == kMaskToEnd || offset > kMaskToEnd - length ? kMaskToEnd : offset + length;
    side.masks.push_back({offset, end});
}

void TrafficLog::clearMasks(TrafficDirection direction) {
    (direction == TrafficDirection::Sent ? sent_ : received_).masks.clear();
}

// Moves the ranges on after count bytes, so that they stay relative to the next one. After 6 bytes
// the range 4 to 12 becomes 0 to 6; after 12 bytes it is dropped. Open-ended ranges keep their end
// and are never dropped here.
void TrafficLog::advanceMasks(Side& side, uint64_t count) {
    if (side.masks.empty() || count == 0)
        return;
    // Kept ranges are moved to the front in place; out never gets ahead of the element being read.
    auto out = side.masks.begin();
    for (auto& r : side.masks) {
        if (r.end != kMaskToEnd && r.end <= count)
            continue;  // fully passed
        r.begin = r.begin > count ? r.begin - count : 0;
        if (r.end != kMaskToEnd)
            r.end -= count;
        *out++ = r;
    }
    side.masks.erase(out, side.masks.end());
}

std::string TrafficLog::hexText(Side& side, int64_t result, const uint8_t* bytes) const {
    if (result < 0)
        return "FAIL ";
    if (result == 0)
        return {};
    const auto count = static_cast<std::size_t>(result);
    // Upper-case pairs separated by blanks; secret bytes become "**".
    std::string text(count * 3 - 1, ' ');
    for (std::size_t i = 0; i < count; ++i) {
        text[i * 3] = tavrix::hexDigit(bytes[i] >> 4);
        text[i * 3 + 1] = tavrix::hexDigit(bytes[i]);
    }
    for (const auto& r : side.masks) {
        // A range may reach into later transfers; only its part within this one is starred.
        const uint64_t end = std::min<uint64_t>(r.end, count);
        for (uint64_t i = r.begin; i < end; ++i)
            text[i * 3] = text[i * 3 + 1] = '*';
    }
    return text;
}

void TrafficLog::writeLine(TrafficDirection direction, const std::string& text) const {
    owner_.ioLogger()->debug("{}{}", direction == TrafficDirection::Sent ? "-> " : "<- ",
                             tavrix::trimmedRight(text, " \t"));
}

void TrafficLog::logTransfer(TrafficDirection direction, int64_t result, std::size_t n,
                             const uint8_t* bytes) {
    Side& own = direction == TrafficDirection::Sent ? sent_ : received_;
    Side& other = direction == TrafficDirection::Sent ? received_ : sent_;
    const TrafficDirection otherDirection =
        direction == TrafficDirection::Sent ? TrafficDirection::Received : TrafficDirection::Sent;

    if (!dumpTraffic_ || !owner_.ioLogger()->should_log(spdlog::level::debug)) {
        // The ranges move on even when nothing is dumped; otherwise, once debug logging is turned
        // on, the wrong bytes would be masked.
        if (result > 0)
            advanceMasks(own, static_cast<uint64_t>(result));
        lastDirection_ = direction;
        return;
    }

    // The text must be made before the ranges advance, since they still refer to the first byte of
    // this transfer.
    std::string text = hexText(own, result, bytes);
    if (result > 0)
        advanceMasks(own, static_cast<uint64_t>(result));

    if (!mergePartial_) {
        writeLine(direction, text);
    } else {
        // Pieces held back for the other direction are written first, which keeps the log in the
        // order of the traffic.
        if (lastDirection_ == otherDirection && !other.pending.empty()) {
            writeLine(otherDirection, other.pending);
            other.pending.clear();
        }
        // A transfer of all n bytes is written at once. A short or failed one waits: 4 bytes
        // received out of 10 stay in pending until something is sent.
        if (result > 0 && static_cast<std::size_t>(result) == n)
            writeLine(direction, text);
        else
            own.pending += text;
    }
    lastDirection_ = direction;
}

void TrafficLog::logReceived(int64_t result, std::size_t n, const uint8_t* bytes) {
    logTransfer(TrafficDirection::Received, result, n, bytes);
}

void TrafficLog::logSent(int64_t result, std::size_t n, const uint8_t* bytes) {
    logTransfer(TrafficDirection::Sent, result, n, bytes);
}

}  // namespace tvx_tools
