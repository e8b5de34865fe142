#pragma once
// The abstract link protocol between the command layer and one transport:
// connection, the device lock, timeouts, statistics, the context handed to
// every command and the exchange of one command, which both link protocols
// share. ProtocolV1 and ProtocolV2 supply only their framing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundations/result_codes.h"
#include "wire/byte_stream.h"
#include "wire/deadline.h"
#include "wire/exceptions.h"
#include "wire/execution_context.h"
#include "wire/secret_ranges.h"
#include "wire/wire_request.h"

namespace spdlog {
class logger;
}

namespace tvx_tools {
class IoLayer;
enum class TrafficDirection : std::int32_t;
}  // namespace tvx_tools

namespace tavrix {

// Per-protocol command counts and the running mean of execution times.
struct CommandStatistics {
    double meanExecTime = 0.0;
    std::int64_t lastExecTime = 0;
    std::uint64_t totalCommands = 0;
    std::uint64_t succeededCommands = 0;
    std::uint64_t failedCommands = 0;
    std::uint64_t avgExecTime = 0;

    // Updates the mean with `totalCommands` as the count (already counted).
    void addExecTime(std::int64_t milliseconds);
};

// Per-command timeouts from TAVRIX_CMD_TIMEOUTS ("0A:30000,FF45:333444").
using CommandTimeouts = std::unordered_map<std::uint16_t, std::int64_t>;
CommandTimeouts getCommandsTimeoutsFromENV();

// Result codes of an exchange.
inline constexpr int kExchangeOk = kResultOk;
inline constexpr int kExchangeFailed = kResultIoError;
inline constexpr int kExchangeRefused = kResultBadParameters;
inline constexpr int kExchangeTooLong = kResultInvalidLength;

// What reading one answer frame gave.
enum class AnswerFrame {
    Read,      // an answer is in the execution's stream
    Failed,    // the exchange fails
    Unusable,  // no usable answer: the request may go out again
};

// How a variant goes on after an unusable answer.
enum class Resend {
    Stop,       // the exchange fails
    ReadAgain,  // the answer is read again; nothing is sent
    SameFrame,  // the same bytes go out again
};

class PrinterProtocol : public ExecutionHost {
public:
    using Lock = std::unique_lock<std::recursive_mutex>;

    PrinterProtocol(const PrinterProtocol&) = delete;
    PrinterProtocol& operator=(const PrinterProtocol&) = delete;
    virtual ~PrinterProtocol();

    // Connects once; true when connected afterwards. Holds the mutex.
    bool connect();
    // Disconnects when connected. Holds the mutex.
    void disconnect();
    // connected := the transport's open state.
    void updateConnected();
    // After a failed connect: a socket handle that the host handed in is given
    // back to it unclosed (the transport forgets it); other transports stay.
    void releaseAdoptedTransport();
    bool isConnected() const noexcept { return connected; }

    // The device lock, re-entrant on one thread.
    Lock lock() { return Lock(mutex); }
    std::recursive_mutex& deviceMutex() noexcept { return mutex; }

    void setTimeout(std::int64_t milliseconds) override;
    std::int64_t timeout() const noexcept { return currentTimeout; }
    std::int64_t timeoutForCommand(std::uint16_t code) const override;

    void setDeviceContext(DeviceCapabilities* device) noexcept { context.device = device; }
    const ProtocolContext& protocolContext() const noexcept { return context; }

    const CommandStatistics& commandStatistics() const noexcept { return statistics; }
    std::uint64_t frameSize() const noexcept { return maxFrameSize; }
    tvx_tools::IoLayer* io() const noexcept { return transport.get(); }
    const std::shared_ptr<spdlog::logger>& protocolLogger() const noexcept { return logger; }

    // Runs one command: lock, timeout, exchange, answer, log line and
    // statistics. A command names its answer type as `Answer` (with the
    // result code in `error` and the echoed code in `code`) and reads it from
    // the stream with `readAnswer`.
    template <class Command>
    typename Command::Answer executeCommand(const Command& command);

    // One command on the wire, the same for both link protocols: the
    // command's check, the frame and its length bound, the secret masks of
    // the traffic dump, writing until everything is sent, the answer frame,
    // what follows an unusable answer, all within the execution's
    // deadline. 0: an answer is in the context's stream; 51: refused by the
    // command's check; 126: too long to frame; -1: failure. Virtual only so
    // that a test double can script whole exchanges.
    virtual int exchange(const WireRequest& command, ExecutionContext& context);

    // The end step of an execution: the per-command log line and the statistics.
    void endExecution(const ExecutionContext& execution) noexcept override;

    // Frame buffers of executions, reused so that an exchange does not
    // allocate; taken and given back under the mutex.
    std::vector<std::uint8_t> takeFrameBuffer(std::size_t size);
    void giveBackFrameBuffer(std::vector<std::uint8_t>&& buffer);

protected:
    // `maxDataLength`: the most data bytes one request frame carries.
    PrinterProtocol(std::unique_ptr<tvx_tools::IoLayer> transport, std::shared_ptr<spdlog::logger> logger,
                    std::uint64_t maxFrameSize, std::size_t maxDataLength);

    // The logger of one protocol object: "<name>_<address>".
    static std::shared_ptr<spdlog::logger> makeLogger(std::string_view name, const void* self);

    virtual bool connectImpl() = 0;
    virtual void afterConnect();
    virtual void disconnectImpl();

    // The framing of a variant, called by exchange in this order.
    // Brings the link to where a request may go out; false fails the
    // exchange before anything is framed.
    virtual bool prepareLink(const Deadline& deadline);
    // Serialises the command into its frame: the number of data bytes, which
    // exchange bounds by `maxDataLength` before the frame is finished.
    virtual std::size_t frameRequest(const WireRequest& command, ExecutionContext& execution) = 0;
    // Finishes the frame (length, check bytes, stuffing): the bytes to send,
    // and in `wireSecrets` the wire offsets of the request's `secrets` and of
    // whatever would give them away.
    virtual std::span<const std::uint8_t> sealRequest(ExecutionContext& execution,
                                                      const SecretRanges& secrets,
                                                      SecretRanges& wireSecrets) = 0;
    // Reads the answer frame into the execution's stream; `secret`: the
    // answer is dumped without any of its bytes.
    virtual AnswerFrame readAnswerFrame(ExecutionContext& execution, bool secret) = 0;
    // After an unusable answer, when `resends` resends went out already.
    virtual Resend afterUnusableAnswer(int resends) = 0;
    // The end of an exchange whose request was framed: answered or not.
    virtual void exchangeEnded(bool answered);

    // Writes through the transport until `bytes` are all sent, each write
    // bounded by the deadline: false when a write fails or time is up first.
    bool writeUntilSent(std::span<const std::uint8_t> bytes, const Deadline& deadline);

    // Tells the transport's dump which bytes of the coming transfer in one
    // direction are secret, counted from its next transfer (offsets of
    // `ranges` shifted by `base`, which may be negative for bytes already
    // transferred). Clears the earlier masks of that direction first.
    void maskTraffic(tvx_tools::TrafficDirection direction, const SecretRange* begin, const SecretRange* end,
                     std::int64_t base);
    void maskTrafficFrom(tvx_tools::TrafficDirection direction, std::int64_t offset);
    void clearTrafficMasks(tvx_tools::TrafficDirection direction);

    std::unique_ptr<tvx_tools::IoLayer> transport;
    ProtocolContext context;
    // Read without the lock by other threads (isConnected, timeout).
    std::atomic<bool> connected{false};
    std::recursive_mutex mutex;
    CommandStatistics statistics;
    std::uint64_t maxFrameSize;
    std::shared_ptr<spdlog::logger> logger;
    std::atomic<std::int64_t> currentTimeout{15000};
    CommandTimeouts commandTimeouts;
    // An exchange ended without the answer it waited for, and that answer
    // carries secrets: a late copy of it must not reach the dump.
    bool staleSecretAnswer = false;

private:
    // Sends the sealed frame and reads its answer, sending or reading again
    // as the variant says after an unusable answer: kExchangeOk or kExchangeFailed.
    int transferFrame(std::span<const std::uint8_t> frame, const SecretRanges& wireSecrets,
                      ExecutionContext& execution, bool answerSecret);

    std::size_t maxDataLength_;
    std::vector<std::vector<std::uint8_t>> frameBuffers_;
    bool masksSet_[2] = {false, false};
};

// A frame buffer of the protocol's size, taken from the protocol's pool for
// one execution and given back at its end.
class FrameBuffer {
public:
    explicit FrameBuffer(PrinterProtocol& protocol)
        : bytes(protocol.takeFrameBuffer(protocol.frameSize())), protocol_(protocol) {}
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;
    ~FrameBuffer() { protocol_.giveBackFrameBuffer(std::move(bytes)); }

    std::vector<std::uint8_t> bytes;

private:
    PrinterProtocol& protocol_;
};

template <class Command>
typename Command::Answer PrinterProtocol::executeCommand(const Command& command) {
    using Answer = typename Command::Answer;
    static_assert(std::is_base_of_v<WireRequest, Command>, "commands derive from WireRequest");

    std::lock_guard<std::recursive_mutex> guard(mutex);
    Answer answer;
    answer.code = command.code();
    FrameBuffer frame(*this);
    ByteStream stream(frame.bytes);
    ExecutionContext executionContext(command, *this, answer.error, stream);

    if (!connected)
        return answer;

    int result = kExchangeFailed;
    try {
        result = exchange(command, executionContext);
        answer.error = result;
    } catch (const BadCommandResultException& e) {
        // Raised while the request was written: nothing went out.
        answer.error = e.code();
        answer.refusedLocally = true;
        updateConnected();
        return answer;
    }
    if (result == kExchangeFailed) {
        updateConnected();
        return answer;
    }
    if (result != kExchangeOk) {
        answer.refusedLocally = true;  // refused by the command's check or too long to frame
        return answer;
    }

    answer = command.readAnswer(stream);
    return answer;
}

}  // namespace tavrix
