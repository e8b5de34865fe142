/*
 * Frames requests and answers for the first link protocol and keeps host and printer in step
 * through ENQ, ACK and NAK. A normal frame is STX, a length byte, the data and an LRC; in plain
 * transfer only the length byte and the data remain. The base class's exchange calls prepareLink,
 * frameRequest, sealRequest and readAnswerFrame in that order, with request and answer sharing the
 * execution's stream buffer. linkInSync_ carries the outcome of one exchange to the next: once it
 * is false, prepareLink runs the checkState handshake before another request goes out.
 */
#include "link/protocol_v1.h"

#include <algorithm>
#include <array>
#include <exception>

#include <spdlog/logger.h>

#include "foundations/log.h"
#include "link/io_layer.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

using tvx_tools::TrafficDirection;

}  // namespace

// XOR of all bytes, starting from `start`: 02 10 00 with start 0 gives 12. With n = 0 the start
// value comes back, so a sum can be continued over several pieces.
std::uint8_t lrc(const std::uint8_t* bytes, std::size_t n, std::uint8_t start) noexcept {
    for (std::size_t i = 0; i < n; ++i)
        start ^= bytes[i];
    return start;
}

ProtocolV1::ProtocolV1(std::unique_ptr<tvx_tools::IoLayer> io)
    : PrinterProtocol(std::move(io), makeLogger("ProtocolV1", this), kFrameSize, kMaxData) {
    context.protocolVersion = 0;
    context.headBytes = frameHead();
}

// Disconnects here and not in the base destructor, because by then the virtual call would no
// longer reach this class's disconnectImpl.
ProtocolV1::~ProtocolV1() {
    disconnect();
}

// Callers pass what is left of a deadline, which can be negative once time is up; the transport
// then gets 0.
void ProtocolV1::setIoTimeout(std::int64_t milliseconds) {
    transport->setTimeout(milliseconds < 0 ? 0 : milliseconds);
}

bool ProtocolV1::connectImpl() {
    if (!transport)
        return false;
    // One deadline covers opening and all handshake passes, so retries do not extend the connect
    // time.
    const Deadline deadline(timeout());
    transport->setTimeout(timeout());
    if (!transport->open()) {
        linkInSync_ = false;
        return false;
    }
    // A pass that fails early, for instance on a read error, is repeated while time remains. Input
    // is dropped between passes so that leftovers of the failed one are not read as a reply.
    for (int pass = 0;; ++pass) {
        if (pass > 0)
            transport->clearInput();
        if (!transport->isOpen()) {
            linkInSync_ = false;
            return false;
        }
        if (checkState(deadline)) {
            linkInSync_ = true;
            return true;
        }
        linkInSync_ = false;
        if (deadline.expired()) {
            logger->error("can't get NAK in {}ms. stopping...", deadline.elapsed());
            return false;
        }
    }
}

void ProtocolV1::afterConnect() {
    if (plainTransferAuto_)
        switchToPlainTransfer();
}

// The next connection starts with STX framing and a real ENQ handshake, since checkState skips
// both in plain mode. headBytes has to follow the flag, as it does in setPlainTransfer.
void ProtocolV1::disconnectImpl() {
    PrinterProtocol::disconnectImpl();
    plainTransfer_ = false;
    context.headBytes = frameHead();
}

// Sends ENQ until the printer answers NAK, which means that it is ready for a request. An ACK
// instead announces an answer still pending from before: it is read, checked and acknowledged,
// then ENQ goes out again. Returns false on an I/O failure or when the deadline passes.
bool ProtocolV1::checkState(const Deadline& deadline) {
    if (plainTransfer_)
        return true;
    if (!transport)
        return false;

    enum class State { SendEnq, AwaitReply, Classify, AwaitStx, AwaitLen, AwaitFrame, CheckLrc };
    std::array<std::uint8_t, kFrameSize> buffer{};
    std::size_t held = 0;
    std::size_t examined = 0;
    std::size_t frameStart = 0;
    State state = State::SendEnq;

    // A late answer that may carry secrets is dumped without any of its bytes.
    const bool masked = staleSecretAnswer;
    if (masked)
        maskTrafficFrom(TrafficDirection::Received, 0);
    // Lifts the mask on every return path. It holds its own copy of the flag because
    // staleSecretAnswer is cleared on NAK, before this destructor runs.
    struct Unmask {
        ProtocolV1& self;
        bool active;
        ~Unmask() {
            if (active)
                self.clearTrafficMasks(TrafficDirection::Received);
        }
    } unmask{*this, masked};

    // Reads more into the buffer: false on a read failure. When the buffer
    // is full (no progress is possible), one byte is read and dropped so the
    // wait still follows the transport's timeout.
    auto readMore = [&]() -> bool {
        std::int64_t r;
        if (held < buffer.size()) {
            r = transport->read(buffer.data() + held, buffer.size() - held);
            if (r > 0)
                held += static_cast<std::size_t>(r);
        } else {
            std::uint8_t scratch = 0;
            r = transport->read(&scratch, 1);
        }
        return r >= 0;
    };
    // A state that can make no progress: wait for the deadline.
    auto stall = [&]() -> bool {
        // The byte is dropped and the state stays as it is, so a malformed frame is drained until
        // the deadline ends the handshake or a read fails.
        std::uint8_t scratch = 0;
        return transport->read(&scratch, 1) >= 0;
    };

    for (;;) {
        setIoTimeout(deadline.remaining());
        switch (state) {
            case State::SendEnq:
                // Bytes that arrived before this ENQ must not be taken for its reply, so both the
                // transport's input and the local counters are reset.
                transport->clearInput();
                held = examined = 0;
                if (!writeUntilSent({&ENQ, 1}, deadline))
                    return false;
                state = State::AwaitReply;
                break;
            case State::AwaitReply: {
                const std::size_t before = held;
                if (!readMore()) {
                    logger->error("read failed");
                    return false;
                }
                if (held > before)
                    state = State::Classify;
                break;
            }
            case State::Classify:
                // Filler bytes may precede the reply: for FF FF NAK, `examined` stops at 2. If all
                // held bytes are filler, more are awaited without another ENQ.
                while (examined < held && buffer[examined] == kFiller)
                    ++examined;
                if (examined >= held) {
                    state = State::AwaitReply;
                } else if (buffer[examined] == NAK) {
                    // The printer has no answer left to deliver, so later traffic needs no mask on
                    // that account.
                    staleSecretAnswer = false;
                    return true;
                } else if (buffer[examined] == ACK) {
                    frameStart = examined;
                    state = State::AwaitStx;
                } else {
                    state = State::SendEnq;
                }
                break;
            case State::AwaitStx:
                if (held <= frameStart + 1) {
                    if (!readMore())
                        return false;
                } else if (buffer[frameStart + 1] == STX) {
                    state = State::AwaitLen;
                } else if (!stall()) {
                    return false;
                }
                break;
            case State::AwaitLen:
                if (held <= frameStart + 2) {
                    if (!readMore())
                        return false;
                } else {
                    state = State::AwaitFrame;
                }
                break;
            case State::AwaitFrame: {
                const std::size_t len = buffer[frameStart + 2];
                // Counts ACK, STX, length, data and LRC: with one filler byte in front (frameStart
                // 1) and len 5, 10 bytes must be held.
                if (held < frameStart + 3 + len + 1) {
                    if (!readMore())
                        return false;
                } else {
                    state = State::CheckLrc;
                }
                break;
            }
            case State::CheckLrc: {
                const std::size_t len = buffer[frameStart + 2];
                if (lrc(buffer.data() + frameStart + 2, len + 1) != buffer[frameStart + 3 + len]) {
                    if (!stall())
                        return false;
                    break;
                }
                // Acknowledges the old answer, whose content is discarded, so that the next ENQ
                // can get a NAK.
                if (!writeUntilSent({&ACK, 1}, deadline))
                    return false;
                state = State::SendEnq;
                break;
            }
        }
        if (deadline.expired())
            return false;
    }
}

bool ProtocolV1::prepareLink(const Deadline& deadline) {
    setIoTimeout(deadline.remaining());
    // In auto mode ENQ is sent only after something went wrong; after an answered exchange the
    // request goes out directly. Mode 1 performs the handshake before each request.
    const bool ok = (checkStateType_ == 1 || !linkInSync_) ? checkState(deadline) : true;
    // A handshake that succeeds just as time runs out still counts as a failure, so the next
    // command repeats it.
    linkInSync_ = ok && !deadline.expired();
    return linkInSync_;
}

std::size_t ProtocolV1::frameRequest(const WireRequest& command, ExecutionContext& execution) {
    ByteStream& stream = *execution.stream;
    stream.reset(false);
    if (plainTransfer_) {
        // Only reserves the byte. The length is unknown until the command is serialised, and
        // sealRequest fills it in, as it does for the 0 in the STX head.
        stream.setEnd(1);  // the length byte
    } else {
        const std::uint8_t head[2] = {STX, 0};  // STX and the length byte
        stream.write(head, sizeof head);
    }
    command.serialize(stream, &context);
    return stream.dataSize() - frameHead();
}

// Five data bytes give an 8-byte frame with STX, length and LRC, or 6 bytes in plain transfer. The
// returned span points into the stream's buffer, so it holds the request only until the answer is
// read over it.
std::span<const std::uint8_t> ProtocolV1::sealRequest(ExecutionContext& execution,
                                                      const SecretRanges& secrets,
                                                      SecretRanges& wireSecrets) {
    ByteStream& stream = *execution.stream;
    const std::size_t head = frameHead();
    const std::size_t dataLength = stream.dataSize() - head;
    std::uint8_t* frame = stream.buffer().data();
    // Written before the LRC is computed, because the LRC covers the length byte and the data but
    // not STX. One byte holds the length, so exchange must have applied its bound already.
    frame[head - 1] = static_cast<std::uint8_t>(dataLength);
    if (!plainTransfer_) {
        const std::uint8_t check = lrc(frame + 1, dataLength + 1);
        stream.write(&check, 1);
    }
    const std::size_t frameLength = stream.dataSize();
    if (!secrets.empty()) {
        // Secret offsets count from the first data byte; adding the head turns them into wire
        // offsets, so offset 3 becomes 5 in an STX frame.
        for (const auto& r : secrets)
            wireSecrets.add(static_cast<std::uint32_t>(head) + r.offset, r.length);
        // The LRC is masked too: XORed with the visible bytes it would yield the XOR of the secret
        // ones, and a single secret byte completely.
        if (!plainTransfer_)
            wireSecrets.add(static_cast<std::uint32_t>(frameLength - 1), 1);  // the LRC
    }
    return {stream.buffer().data(), frameLength};
}

// Must not return SameFrame: the request's bytes lie in the buffer that the answer has been read
// into.
Resend ProtocolV1::afterUnusableAnswer(int) {
    linkInSync_ = false;  // a protocol error: the answer is read again, the next command shakes hands
    return Resend::ReadAgain;
}

void ProtocolV1::exchangeEnded(bool answered) {
    // A late answer may still arrive; the handshake before the next request collects it, so it is
    // not mistaken for that request's answer.
    if (!answered)
        linkInSync_ = false;
}

// Collects bytes from the start of the buffer until one whole frame is held, then leaves the
// stream limited to its data. Failed covers I/O errors and timeouts; Unusable covers a wrong first
// byte, a bad LRC and a full buffer without a frame. Each call starts with nothing held, so a
// repeated read discards what the previous one collected.
AnswerFrame ProtocolV1::readAnswerFrame(ExecutionContext& execution, bool secret) {
    ByteStream& stream = *execution.stream;
    const Deadline& deadline = execution.deadline;
    std::vector<std::uint8_t>& buffer = stream.buffer();
    const bool plain = plainTransfer_;
    bool ackSeen = plain;
    // The shortest answer without data: ACK, STX, length and LRC, or the length byte alone in
    // plain transfer.
    const std::size_t headLength = plain ? 1 : 4;
    std::size_t held = 0;
    // An answer that carries secrets is dumped without any of its bytes: a
    // byte lost or added on the link would shift a mask placed by the
    // answer's layout onto the wrong bytes.
    auto read = [&]() -> std::int64_t {
        if (secret)
            maskTrafficFrom(TrafficDirection::Received, -static_cast<std::int64_t>(held));
        if (held >= buffer.size())
            return 0;
        const std::int64_t r = transport->read(buffer.data() + held, buffer.size() - held);
        if (r > 0)
            held += static_cast<std::size_t>(r);
        return r;
    };

    for (;;) {
        const std::int64_t remaining = deadline.remaining();
        if (remaining < 0)
            return AnswerFrame::Failed;
        std::int64_t ioTimeout = remaining;
        // Until the ACK is seen, the shorter limit applies. With an ACK timeout of 2000, 500 ms
        // elapsed and 14500 left, the read may wait 1500 ms. After the ACK the full remaining time
        // counts.
        if (timeout() != ackTimeout_ && !ackSeen) {
            const std::int64_t left = ackTimeout_ - deadline.elapsed();
            if (left <= 0) {
                logger->warn("ack timeout...stopping");
                return AnswerFrame::Failed;
            }
            ioTimeout = std::min(left, remaining);
        }
        setIoTimeout(ioTimeout);
        const std::int64_t r = read();
        if (r < 0)
            return AnswerFrame::Failed;
        if (r == 0) {
            // The lambda also returns 0 when the buffer has no room left, which must be told apart
            // from a read that brought nothing.
            if (held >= buffer.size())
                return AnswerFrame::Unusable;  // full without a frame: start over
            if (deadline.expired())
                return AnswerFrame::Failed;
            continue;
        }
        if (!plain) {
            if (buffer[0] == ACK) {
                ackSeen = true;
            } else if (buffer[0] == kFiller) {
                if (held >= 2 && buffer[1] == ACK)
                    ackSeen = true;
            } else {
                logger->error("only 06 or FF expected here, got {:02X}", buffer[0]);
                return AnswerFrame::Unusable;
            }
        }
        if (held < headLength) {
            if (deadline.expired())
                return AnswerFrame::Failed;
            continue;
        }
        std::size_t offset = 0;
        std::size_t length = 0;
        std::size_t needed = 0;
        if (plain) {
            length = buffer[0];
            needed = length + 1;
        } else {
            offset = buffer[0] == kFiller ? 1 : 0;
            // At most one filler byte is skipped. If ACK and STX do not follow it, reading goes on
            // until time is up or the buffer is full.
            if (held < offset + 3 || buffer[offset] != ACK || buffer[offset + 1] != STX) {
                if (deadline.expired())
                    return AnswerFrame::Failed;
                continue;
            }
            length = buffer[offset + 2];
            needed = length + 4 + offset;
        }
        while (held < needed) {
            if (deadline.expired())
                return AnswerFrame::Failed;
            setIoTimeout(deadline.remaining());
            // A read of 0 ends the wait here, unlike above: the timeout already spans all
            // remaining time, and a full buffer would otherwise keep the loop spinning.
            if (read() <= 0)
                return AnswerFrame::Failed;
        }
        if (plain) {
            stream.setEnd(length + 1);
            stream.setPosition(1);
            return AnswerFrame::Read;
        }
        // No ACK is sent for a damaged answer.
        if (lrc(buffer.data() + offset + 2, length + 1) != buffer[offset + 3 + length])
            return AnswerFrame::Unusable;
        if (!writeUntilSent({&ACK, 1}, deadline))
            return AnswerFrame::Failed;
        // The end excludes the LRC and the position skips filler, ACK, STX and length, so the
        // command reads data only. With offset 1 and length 5, data lies at 4 to 8 and the end is
        // 9.
        stream.setEnd(offset + 3 + length);
        stream.setPosition(offset + 3);
        return AnswerFrame::Read;
    }
}

// A failure is logged and reported as false but not thrown; afterConnect ignores the result, so
// the connection then carries on with STX framing.
bool ProtocolV1::switchToPlainTransfer() {
    logger->info("trying to switch to plain transfer");
    if (!transport || !transport->supportsPlainTransfer()) {
        logger->warn("plain transfer does not supported by underlying IO layer");
        return false;
    }
    if (switch_ == nullptr) {
        logger->error("failed to switch to plain transfer: {}", "no switch command");
        return false;
    }
    try {
        // The switch command still runs under the old framing. The flag changes only after result
        // 0, since changing it earlier would make both sides disagree about the frame layout.
        const std::int32_t error = switch_->switchOn(*this);
        if (error == 0) {
            setPlainTransfer(true);
            logger->info("successfully switched to plain transfer mode!");
            return true;
        }
        logger->error("failed to switch to plain transfer: {}", BadCommandResultException(error).what());
    } catch (const std::exception& e) {
        logger->error("failed to switch to plain transfer: {}", e.what());
    } catch (...) {
        logger->error("failed to switch to plain transfer: {}", "unknown error");
    }
    return false;
}

// The warnings do not reject the value. It is compared with the current timeout, so that should be
// set first. An ACK timeout above it has no effect of its own, as readAnswerFrame takes the
// smaller limit.
void ProtocolV1::setAckTimeout(std::int64_t milliseconds) {
    if (milliseconds == ackTimeout_)
        return;
    ackTimeout_ = milliseconds;
    if (timeout() < milliseconds)
        logger->warn("ACK timeout > timeout");
    if (milliseconds < 1000)
        logger->warn("ack_timeout too short <1 second");
}

void ProtocolV1::setPlainTransfer(bool enabled) {
    if (enabled == plainTransfer_)
        return;
    plainTransfer_ = enabled;
    // Commands receive this context when they serialise, so the head size in it must change
    // together with the flag.
    context.headBytes = frameHead();
    logger->info("plain transfer mode {}", enabled ? "enabled" : "disabled");
}

}  // namespace tavrix
