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

// Where an answer frame, ACK STX LEN DATA LRC, stands in the bytes held from
// `start` on: the answer reader and the late frames of the handshake both
// read it this way.
struct V1Frame {
    enum class Status {
        Short,      // more bytes are needed (end is known once LEN is held)
        NotAFrame,  // the two bytes at start are not ACK STX
        BadLrc,     // whole, but its LRC does not match
        Whole,      // whole, LRC matching
    };
    Status status = Status::Short;
    std::size_t length = 0;  // LEN: the data bytes
    std::size_t end = 0;     // one past the LRC; 0 while LEN is not held
};

V1Frame parseV1Frame(const std::uint8_t* bytes, std::size_t held, std::size_t start) {
    V1Frame frame;
    if (held < start + 2)
        return frame;
    if (bytes[start] != ProtocolV1::ACK || bytes[start + 1] != ProtocolV1::STX) {
        frame.status = V1Frame::Status::NotAFrame;
        return frame;
    }
    if (held < start + 3)
        return frame;
    frame.length = bytes[start + 2];
    frame.end = start + 4 + frame.length;
    if (held < frame.end)
        return frame;
    frame.status = lrc(bytes + start + 2, frame.length + 1) == bytes[frame.end - 1] ? V1Frame::Status::Whole
                                                                                    : V1Frame::Status::BadLrc;
    return frame;
}

// What the handshake has read since its last ENQ.
class HandshakeInput {
public:
    explicit HandshakeInput(tvx_tools::IoLayer& transport) : transport_(transport) {}

    void clear() {
        transport_.clearInput();
        held = examined = 0;
    }
    // Reads more into the buffer: false on a read failure. When the buffer
    // is full (no progress is possible), one byte is read and dropped so the
    // wait still follows the transport's timeout.
    bool readMore() {
        if (held >= buffer.size())
            return stall();
        const std::int64_t r = transport_.read(buffer.data() + held, buffer.size() - held);
        if (r > 0)
            held += static_cast<std::size_t>(r);
        return r >= 0;
    }
    // A state that can make no progress: wait for the deadline.
    bool stall() {
        std::uint8_t scratch = 0;
        return transport_.read(&scratch, 1) >= 0;
    }
    // Skips the filler bytes: the first other byte, or -1 when none is held.
    int firstReplyByte() {
        while (examined < held && buffer[examined] == ProtocolV1::kFiller)
            ++examined;
        return examined < held ? buffer[examined] : -1;
    }

    std::array<std::uint8_t, ProtocolV1::kFrameSize> buffer{};
    std::size_t held = 0;
    std::size_t examined = 0;

private:
    tvx_tools::IoLayer& transport_;
};

}  // namespace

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

ProtocolV1::~ProtocolV1() {
    disconnect();
}

void ProtocolV1::setIoTimeout(std::int64_t milliseconds) {
    transport->setTimeout(milliseconds < 0 ? 0 : milliseconds);
}

bool ProtocolV1::connectImpl() {
    if (!transport)
        return false;
    const Deadline deadline(timeout());
    transport->setTimeout(timeout());
    if (!transport->open()) {
        linkInSync_ = false;
        return false;
    }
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

void ProtocolV1::disconnectImpl() {
    PrinterProtocol::disconnectImpl();
    plainTransfer_ = false;
    context.headBytes = frameHead();
}

bool ProtocolV1::checkState(const Deadline& deadline) {
    if (plainTransfer_)
        return true;
    if (!transport)
        return false;

    // A late answer that may carry secrets is dumped without any of its bytes.
    const bool masked = staleSecretAnswer;
    if (masked)
        maskTrafficFrom(TrafficDirection::Received, 0);
    struct Unmask {
        ProtocolV1& self;
        bool active;
        ~Unmask() {
            if (active)
                self.clearTrafficMasks(TrafficDirection::Received);
        }
    } unmask{*this, masked};
    return handshake(deadline);
}

bool ProtocolV1::handshake(const Deadline& deadline) {
    // ENQ; NAK: ready. ACK: a late answer frame, confirmed, then ENQ again.
    // Anything else: ENQ again.
    enum class State { SendEnq, AwaitReply, Classify, AwaitFrame };
    HandshakeInput in(*transport);
    std::size_t frameStart = 0;
    State state = State::SendEnq;
    for (;;) {
        setIoTimeout(deadline.remaining());
        switch (state) {
            case State::SendEnq:
                in.clear();
                if (!writeUntilSent({&ENQ, 1}, deadline))
                    return false;
                state = State::AwaitReply;
                break;
            case State::AwaitReply: {
                const std::size_t before = in.held;
                if (!in.readMore()) {
                    logger->error("read failed");
                    return false;
                }
                if (in.held > before)
                    state = State::Classify;
                break;
            }
            case State::Classify: {
                const int reply = in.firstReplyByte();
                if (reply == NAK) {
                    staleSecretAnswer = false;
                    return true;
                }
                frameStart = in.examined;
                state = reply < 0 ? State::AwaitReply : reply == ACK ? State::AwaitFrame : State::SendEnq;
                break;
            }
            case State::AwaitFrame: {
                const V1Frame frame = parseV1Frame(in.buffer.data(), in.held, frameStart);
                if (frame.status == V1Frame::Status::Short) {
                    if (!in.readMore())
                        return false;
                } else if (frame.status != V1Frame::Status::Whole) {
                    // No STX after the ACK, or a bad LRC: the handshake
                    // waits out its deadline.
                    if (!in.stall())
                        return false;
                } else {
                    if (!writeUntilSent({&ACK, 1}, deadline))
                        return false;
                    state = State::SendEnq;
                }
                break;
            }
        }
        if (deadline.expired())
            return false;
    }
}

bool ProtocolV1::prepareLink(const Deadline& deadline) {
    setIoTimeout(deadline.remaining());
    const bool ok = (checkStateType_ == 1 || !linkInSync_) ? checkState(deadline) : true;
    linkInSync_ = ok && !deadline.expired();
    return linkInSync_;
}

std::size_t ProtocolV1::frameRequest(const WireRequest& command, ExecutionContext& execution) {
    ByteStream& stream = *execution.stream;
    stream.reset(false);
    if (plainTransfer_) {
        stream.setEnd(1);  // the length byte
    } else {
        const std::uint8_t head[2] = {STX, 0};  // STX and the length byte
        stream.write(head, sizeof head);
    }
    command.serialize(stream, &context);
    return stream.dataSize() - frameHead();
}

std::span<const std::uint8_t> ProtocolV1::sealRequest(ExecutionContext& execution,
                                                      const SecretRanges& secrets,
                                                      SecretRanges& wireSecrets) {
    ByteStream& stream = *execution.stream;
    const std::size_t head = frameHead();
    const std::size_t dataLength = stream.dataSize() - head;
    std::uint8_t* frame = stream.buffer().data();
    frame[head - 1] = static_cast<std::uint8_t>(dataLength);
    if (!plainTransfer_) {
        const std::uint8_t check = lrc(frame + 1, dataLength + 1);
        stream.write(&check, 1);
    }
    const std::size_t frameLength = stream.dataSize();
    if (!secrets.empty()) {
        for (const auto& r : secrets)
            wireSecrets.add(static_cast<std::uint32_t>(head) + r.offset, r.length);
        if (!plainTransfer_)
            wireSecrets.add(static_cast<std::uint32_t>(frameLength - 1), 1);  // the LRC
    }
    return {stream.buffer().data(), frameLength};
}

Resend ProtocolV1::afterUnusableAnswer(int) {
    linkInSync_ = false;  // a protocol error: the answer is read again, the next command shakes hands
    return Resend::ReadAgain;
}

void ProtocolV1::exchangeEnded(bool answered) {
    if (!answered)
        linkInSync_ = false;
}

std::int64_t ProtocolV1::readAnswerBytes(AnswerBytes& answer) {
    // An answer that carries secrets is dumped without any of its bytes: a
    // byte lost or added on the link would shift a mask placed by the
    // answer's layout onto the wrong bytes.
    if (answer.secret)
        maskTrafficFrom(TrafficDirection::Received, -static_cast<std::int64_t>(answer.held));
    if (answer.held >= answer.buffer.size())
        return 0;
    const std::int64_t r =
        transport->read(answer.buffer.data() + answer.held, answer.buffer.size() - answer.held);
    if (r > 0)
        answer.held += static_cast<std::size_t>(r);
    return r;
}

std::int64_t ProtocolV1::answerWait(const Deadline& deadline, bool ackSeen) {
    const std::int64_t remaining = deadline.remaining();
    if (remaining < 0)
        return -1;
    if (timeout() == ackTimeout_ || ackSeen)
        return remaining;
    const std::int64_t left = ackTimeout_ - deadline.elapsed();
    if (left <= 0) {
        logger->warn("ack timeout...stopping");
        return -1;
    }
    return std::min(left, remaining);
}

AnswerFrame ProtocolV1::readAnswerHead(const Deadline& deadline, AnswerBytes& answer, std::size_t& start,
                                       std::size_t& end) {
    const std::vector<std::uint8_t>& buffer = answer.buffer;
    bool ackSeen = plainTransfer_;
    for (;;) {
        const std::int64_t wait = answerWait(deadline, ackSeen);
        if (wait < 0)
            return AnswerFrame::Failed;
        setIoTimeout(wait);
        const std::int64_t r = readAnswerBytes(answer);
        if (r < 0)
            return AnswerFrame::Failed;
        if (r == 0) {
            if (answer.held >= buffer.size())
                return AnswerFrame::Unusable;  // full without a frame: start over
        } else if (plainTransfer_) {
            start = 0;
            end = std::size_t{buffer[0]} + 1;
            return AnswerFrame::Read;
        } else {
            if (buffer[0] == ACK) {
                ackSeen = true;
            } else if (buffer[0] == kFiller) {
                if (answer.held >= 2 && buffer[1] == ACK)
                    ackSeen = true;
            } else {
                logger->error("only 06 or FF expected here, got {:02X}", buffer[0]);
                return AnswerFrame::Unusable;
            }
            // ACK STX LEN, after at most one filler byte.
            if (answer.held >= 4) {
                start = buffer[0] == kFiller ? 1 : 0;
                const V1Frame frame = parseV1Frame(buffer.data(), answer.held, start);
                if (frame.status != V1Frame::Status::NotAFrame) {
                    end = frame.end;
                    return AnswerFrame::Read;
                }
            }
        }
        if (deadline.expired())
            return AnswerFrame::Failed;
    }
}

AnswerFrame ProtocolV1::readAnswerFrame(ExecutionContext& execution, bool secret) {
    ByteStream& stream = *execution.stream;
    const Deadline& deadline = execution.deadline;
    AnswerBytes answer{stream.buffer(), 0, secret};
    std::size_t start = 0;
    std::size_t end = 0;
    const AnswerFrame head = readAnswerHead(deadline, answer, start, end);
    if (head != AnswerFrame::Read)
        return head;
    while (answer.held < end) {
        if (deadline.expired())
            return AnswerFrame::Failed;
        setIoTimeout(deadline.remaining());
        if (readAnswerBytes(answer) <= 0)
            return AnswerFrame::Failed;
    }
    if (plainTransfer_) {  // LEN DATA
        stream.setEnd(end);
        stream.setPosition(1);
        return AnswerFrame::Read;
    }
    if (parseV1Frame(answer.buffer.data(), answer.held, start).status != V1Frame::Status::Whole)
        return AnswerFrame::Unusable;
    if (!writeUntilSent({&ACK, 1}, deadline))
        return AnswerFrame::Failed;
    stream.setEnd(end - 1);
    stream.setPosition(start + 3);
    return AnswerFrame::Read;
}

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
    context.headBytes = frameHead();
    logger->info("plain transfer mode {}", enabled ? "enabled" : "disabled");
}

}  // namespace tavrix
