/*
 * Runs a command over a byte transport as one request and its answer, and keeps the connection
 * state, timeouts and statistics around it. exchange() validates the command, has the variant
 * frame and seal it, writes the frame and then reads until an answer is usable, the variant gives
 * up or the deadline expires. Secret bytes are masked in the traffic dump before they are written,
 * and the masks are removed on every way out. Connecting, disconnecting and changing the timeout
 * share a recursive mutex, which exchange() does not take itself. Per-command timeouts are read
 * from the environment once, at construction.
 */
#include "link/printer_protocol.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "foundations/codepage.h"
#include "foundations/log.h"
#include "foundations/messages.h"
#include "foundations/numbers.h"
#include "link/io_layer.h"

namespace tavrix {
namespace {

constexpr std::int64_t kDefaultProtocolTimeout = 15000;
// Upper bound of the buffers kept for reuse; giveBackFrameBuffer() keeps no more than this.
constexpr std::size_t kMaxPooledFrames = 4;

const std::shared_ptr<spdlog::logger>& timeoutsLogger() {
    // Created on the first call rather than at program load; the language makes this
    // initialisation thread-safe.
    static const auto logger = tvx_tools::getLogger("tavrix::getCommandsTimeoutsFromENV");
    return logger;
}

}  // namespace

// Updates the mean without keeping a sum, so `totalCommands` must already include this command.
// With a mean of 10, a count of 2 and a new time of 20, it becomes 10 + (20 - 10) / 2 = 15. The
// rounded average is derived from the exact mean, so rounding errors do not build up.
void CommandStatistics::addExecTime(std::int64_t milliseconds) {
    if (totalCommands == 0)
        return;
    meanExecTime += (static_cast<double>(milliseconds) - meanExecTime) / static_cast<double>(totalCommands);
    avgExecTime = static_cast<std::uint64_t>(std::llround(meanExecTime));
}

// Reads comma-separated pairs of a hexadecimal code and decimal milliseconds: "0A:30000" maps code
// 10 to 30000. An unset or blank variable gives an empty table. One malformed item discards the
// whole table, including the pairs already read.
CommandTimeouts getCommandsTimeoutsFromENV() {
    const auto& logger = timeoutsLogger();
    tvx_tools::followComponentDebug(logger);
    CommandTimeouts timeouts;
    const char* env = std::getenv("TAVRIX_CMD_TIMEOUTS");
    if (env == nullptr)
        return timeouts;
    std::string_view text = trimmed(env);
    if (text.empty())
        return timeouts;

    bool ok = true;
    while (ok) {
        const std::size_t comma = text.find(',');
        // Without a comma `find` gives npos and `substr` takes the rest, so the last item needs no
        // special case.
        const std::string_view item = text.substr(0, comma);
        const std::size_t colon = item.find(':');
        std::optional<std::uint64_t> code;
        std::optional<std::uint64_t> time;
        if (colon != std::string_view::npos) {
            std::string_view timeText = item.substr(colon + 1);
            // Text after a second colon is ignored: "0A:30000:5" still gives 30000.
            timeText = timeText.substr(0, timeText.find(':'));
            code = parseUnsigned(item.substr(0, colon), 16, 0xFFFFFFFFu);
            time = parseUnsigned(timeText, 10, 0xFFFFFFFFu);
        }
        // Tests whether both numbers were parsed, not their values, so a time of 0 is accepted.
        ok = code && time;
        if (!ok)
            break;
        // Only the low 16 bits of the code count, so 1000A is stored as 000A. When a code is
        // repeated, the last time wins.
        timeouts[static_cast<std::uint16_t>(*code & 0xFFFF)] = static_cast<std::int64_t>(*time);
        if (comma == std::string_view::npos)
            break;
        // An empty item is tolerated only at the end: "0A:1," is valid, while "0A:1,,0B:2" fails
        // at its second item, which has no colon.
        text.remove_prefix(comma + 1);
        if (text.empty())
            break;  // a trailing comma ends the list
    }
    if (!ok) {
        logger->error(
            "invalid TAVRIX_CMD_TIMEOUTS format (0A:30000,0B:15000,FF45:333444), using protocol timeout for "
            "all "
            "commands");
        timeouts.clear();
    }
    return timeouts;
}

// ---------------------------------------------------------------------------

PrinterProtocol::PrinterProtocol(std::unique_ptr<tvx_tools::IoLayer> io, std::shared_ptr<spdlog::logger> log,
                                 std::uint64_t frameSize, std::size_t maxDataLength)
    : transport(std::move(io)),
      maxFrameSize(frameSize),
      logger(std::move(log)),
      currentTimeout(kDefaultProtocolTimeout),
      commandTimeouts(getCommandsTimeoutsFromENV()),
      maxDataLength_(maxDataLength) {
    // The command's own validation sees the same limit that exchange() checks again after framing.
    context.maxDataLength = maxDataLength;
    logger->set_level((tvx_tools::loadTimeLogFlags & tvx_tools::LF_CommandLog) != 0 ? spdlog::level::debug
                                                                                    : spdlog::level::info);
}

PrinterProtocol::~PrinterProtocol() = default;

// The object's address is part of the name, so protocols alive at the same time use different
// logger names.
std::shared_ptr<spdlog::logger> PrinterProtocol::makeLogger(std::string_view name, const void* self) {
    return tvx_tools::getLogger(fmt::format("{}_{}", name, fmt::ptr(self)));
}

bool PrinterProtocol::connect() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // Only a link this protocol connected counts: an adopted socket is open
    // from its construction on, before anything was synchronised over it.
    if (connected && transport != nullptr && transport->isOpen())
        return true;
    logger->info("timeout: {}", currentTimeout.load());
    for (const auto& [code, ms] : commandTimeouts)
        logger->info("command {:02X} specific timeout: {}ms", code, ms);
    const bool result = connectImpl();
    connected = result;
    if (result)
        logger->info("connect() {}", result);
    else
        logger->warn("connect() {}", result);
    // The handle is confirmed only after a successful connectImpl(), so a failed attempt leaves an
    // adopted handle with its owner. `connected` is already set when afterConnect() runs.
    if (result) {
        transport->confirmAdopted();
        afterConnect();
    }
    return result;
}

void PrinterProtocol::disconnect() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // Refreshes the flag from the transport, so a transport left open by a failed connect() is
    // closed too. This call locks the mutex a second time, which is why it has to be recursive.
    updateConnected();
    if (!connected)
        return;
    logger->info("disconnect()");
    disconnectImpl();
    connected = false;
}

void PrinterProtocol::releaseAdoptedTransport() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (transport)
        transport->releaseAdopted();
    // This can only turn the flag off: an open transport that was never connected does not become
    // connected here.
    connected = connected && transport != nullptr && transport->isOpen();
}

void PrinterProtocol::updateConnected() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    connected = transport != nullptr && transport->isOpen();
}

void PrinterProtocol::setTimeout(std::int64_t milliseconds) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (milliseconds == currentTimeout)
        return;
    logger->info("setTimeout({}ms)", milliseconds);
    currentTimeout = milliseconds;
}

// An entry from the environment wins over setTimeout(), which therefore has no effect on that
// code.
std::int64_t PrinterProtocol::timeoutForCommand(std::uint16_t code) const {
    if (!commandTimeouts.empty()) {
        const auto it = commandTimeouts.find(code);
        if (it != commandTimeouts.end())
            return it->second;
    }
    return currentTimeout;
}

// Without the command-log flag nothing is recorded, not even statistics; those need the statistics
// flag as well.
void PrinterProtocol::endExecution(const ExecutionContext& execution) noexcept {
    const std::uint64_t flags = tvx_tools::loadTimeLogFlags;
    if ((flags & tvx_tools::LF_CommandLog) == 0)
        return;
    try {
        const std::int64_t duration = execution.deadline.elapsed();
        const MessageLanguage language = getMessageLanguage();
        const std::int32_t error = *execution.error;
        const std::uint16_t code = execution.command.code();
        logger->debug("command {:X} ({}) return code: {} execution took {}ms", code,
                      nameCommand(code, language), error, duration);
        if (error != 0)
            logger->error("{}", describeResultCode(error, language));
        if ((flags & tvx_tools::LF_CommandStatistics) == 0)
            return;
        statistics.lastExecTime = duration;
        // Counted before addExecTime(), which divides by this number.
        statistics.totalCommands += 1;
        // A negative code counts as a failure without feeding its time into the mean; a positive
        // code is a failure whose time does count.
        if (error >= 0) {
            statistics.addExecTime(duration);
            if (error == 0)
                statistics.succeededCommands += 1;
            else
                statistics.failedCommands += 1;
        } else {
            statistics.failedCommands += 1;
        }
        logger->debug("commands total: {}, succeed: {}, failed: {}, avg. exec time: {}ms",
                      statistics.totalCommands, statistics.succeededCommands, statistics.failedCommands,
                      statistics.avgExecTime);
    } catch (...) {
        // The end step runs while an exception may be unwinding: it never throws.
    }
}

void PrinterProtocol::afterConnect() {}

void PrinterProtocol::disconnectImpl() {
    if (transport)
        transport->close();
}

// A reused buffer keeps its old bytes, and only bytes added by growing are zero, so the caller
// must overwrite whatever it uses.
std::vector<std::uint8_t> PrinterProtocol::takeFrameBuffer(std::size_t size) {
    if (!frameBuffers_.empty()) {
        std::vector<std::uint8_t> buffer = std::move(frameBuffers_.back());
        frameBuffers_.pop_back();
        if (buffer.size() != size)
            buffer.resize(size);
        return buffer;
    }
    return std::vector<std::uint8_t>(size);
}

void PrinterProtocol::giveBackFrameBuffer(std::vector<std::uint8_t>&& buffer) {
    // An empty buffer without storage is not worth a place. When the pool is full, nothing is
    // moved and the buffer stays with the caller.
    if (frameBuffers_.size() < kMaxPooledFrames && buffer.capacity() != 0)
        frameBuffers_.push_back(std::move(buffer));
}

// The deadline of `execution` covers the whole exchange, resends included. A refused command or
// one with too much data returns before a byte of its frame is written.
int PrinterProtocol::exchange(const WireRequest& command, ExecutionContext& execution) {
    if (!command.validate(&context))
        return kExchangeRefused;
    if (!transport)
        return kExchangeFailed;

    SecretRanges requestSecrets;
    command.requestSecrets(requestSecrets);
    bool answerSecret = false;
    {
        SecretRanges answerSecrets;
        command.answerSecrets(answerSecrets);
        // UINT32_MAX as first offset means that the answer has no secret. Only this yes or no is
        // kept; the ranges themselves are dropped.
        answerSecret = answerSecrets.firstOffset() != UINT32_MAX;
    }

    // On every way out: the masks go, and a variant whose request was framed
    // learns how the exchange ended.
    struct End {
        PrinterProtocol& self;
        bool framed = false;
        bool answered = false;
        ~End() {
            if (framed)
                self.exchangeEnded(answered);
            self.clearTrafficMasks(tvx_tools::TrafficDirection::Sent);
            self.clearTrafficMasks(tvx_tools::TrafficDirection::Received);
        }
    } end{*this};
    // After a failure the answer may still arrive late and be read by the next exchange. The flag
    // remembers that it may hold a secret, and stays set until some answer is read successfully.
    const auto fail = [&] {
        staleSecretAnswer = staleSecretAnswer || answerSecret;
        return kExchangeFailed;
    };

    const Deadline& deadline = execution.deadline;
    // Returns directly instead of through `fail`: the request has not been sent, so no late answer
    // to it can follow.
    if (!prepareLink(deadline))
        return kExchangeFailed;
    const std::size_t dataLength = frameRequest(command, execution);
    // Data of exactly `maxDataLength_` bytes still passes.
    if (dataLength > maxDataLength_) {
        logger->error("too large data to transfer asked {} while max {}", dataLength, maxDataLength_);
        return kExchangeTooLong;
    }
    SecretRanges wireSecrets;
    // `wireSecrets` holds positions within the finished frame, which is why the masks below are
    // set with a base of 0.
    const std::span<const std::uint8_t> frame = sealRequest(execution, requestSecrets, wireSecrets);
    end.framed = true;

    int resends = 0;
    for (bool send = true;;) {
        if (send) {
            // Set again for every send, because the masks are cleared after each write and count
            // from the next transfer on.
            if (!wireSecrets.empty())
                maskTraffic(tvx_tools::TrafficDirection::Sent, wireSecrets.begin(), wireSecrets.end(), 0);
            if (!writeUntilSent(frame, deadline))
                return fail();
            clearTrafficMasks(tvx_tools::TrafficDirection::Sent);
            // A write that completes reports success even if time ran out during its last step, so
            // the deadline is checked before waiting for an answer.
            if (deadline.expired())
                return fail();
        }

        const AnswerFrame read = readAnswerFrame(execution, answerSecret || staleSecretAnswer);
        if (read == AnswerFrame::Read) {
            end.answered = true;
            staleSecretAnswer = false;
            return kExchangeOk;
        }
        if (read == AnswerFrame::Failed)
            return fail();
        // ReadAgain waits for another answer without writing; SameFrame writes the identical bytes
        // again. Only the latter raises `resends`, the count on which the variant can base its
        // decision.
        switch (afterUnusableAnswer(resends)) {
            case Resend::Stop:
                return fail();
            case Resend::ReadAgain:
                send = false;
                break;
            case Resend::SameFrame:
                send = true;
                ++resends;
                break;
        }
        // Bounds the loop even if the variant keeps asking to read again.
        if (deadline.expired())
            return fail();
    }
}

bool PrinterProtocol::prepareLink(const Deadline&) {
    return true;
}

void PrinterProtocol::exchangeEnded(bool) {}

// Before each partial write the transport's timeout is cut to the time left, so a single step
// cannot be given the full timeout again. A step that writes 0 bytes is repeated until the
// deadline expires.
bool PrinterProtocol::writeUntilSent(std::span<const std::uint8_t> bytes, const Deadline& deadline) {
    std::size_t sent = 0;
    return tvx_tools::transferUntilDone(bytes.data(), bytes.size(), sent, deadline,
                                        [&](const std::uint8_t* from, std::size_t left) {
                                            const std::int64_t remaining = deadline.remaining();
                                            transport->setTimeout(remaining < 0 ? 0 : remaining);
                                            return transport->write(from, left);
                                        });
}

// Replaces the masks of the direction. `base` shifts the ranges onto the coming traffic and may be
// negative for bytes that have already passed: with base -4, offset 2 and length 5, the range
// starts at -2, so its last 3 bytes are masked from 0. A range that lies wholly in the past is
// skipped.
void PrinterProtocol::maskTraffic(tvx_tools::TrafficDirection direction, const SecretRange* begin,
                                  const SecretRange* end, std::int64_t base) {
    clearTrafficMasks(direction);
    if (!transport)
        return;
    for (const SecretRange* r = begin; r != end; ++r) {
        std::int64_t start = base + static_cast<std::int64_t>(r->offset);
        std::int64_t length = r->length;
        if (start + length <= 0)
            continue;
        if (start < 0) {
            length += start;
            start = 0;
        }
        transport->maskTraffic(direction, static_cast<std::uint64_t>(start),
                               static_cast<std::uint64_t>(length));
        masksSet_[static_cast<int>(direction)] = true;
    }
}

// Masks everything from `offset` on until the masks are cleared; a negative offset counts as 0.
void PrinterProtocol::maskTrafficFrom(tvx_tools::TrafficDirection direction, std::int64_t offset) {
    clearTrafficMasks(direction);
    if (!transport)
        return;
    transport->maskTraffic(direction, static_cast<std::uint64_t>(offset < 0 ? 0 : offset),
                           tvx_tools::kMaskToEnd);
    masksSet_[static_cast<int>(direction)] = true;
}

// Repeated calls are harmless, since the flag lets only the first one after a mask reach the
// transport. exchange() relies on this when it clears both directions at its end.
void PrinterProtocol::clearTrafficMasks(tvx_tools::TrafficDirection direction) {
    bool& set = masksSet_[static_cast<int>(direction)];
    if (!set)
        return;
    if (transport)
        transport->clearTrafficMasks(direction);
    set = false;
}

}  // namespace tavrix
