#include "link/protocol_v1.h"

#include <algorithm>
#include <array>
#include <exception>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "foundations/log.h"
#include "foundations/messages.h"
#include "link/io_layer.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

using tvx_tools::TrafficDirection;

std::shared_ptr<spdlog::logger> makeLogger(const void* self) {
    return tvx_tools::getLogger(fmt::format("ProtocolV1_{}", fmt::ptr(self)));
}

}  // namespace

std::uint8_t lrc(const std::uint8_t* bytes, std::size_t n, std::uint8_t start) noexcept {
    for (std::size_t i = 0; i < n; ++i)
        start ^= bytes[i];
    return start;
}

ProtocolV1::ProtocolV1(std::unique_ptr<tvx_tools::IoLayer> io)
    : PrinterProtocol(std::move(io), makeLogger(this), kFrameSize) {
    context.protocolVersion = 0;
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
}

bool ProtocolV1::checkState(const Deadline& deadline) {
    if (plainTransfer_)
        return true;
    if (!transport)
        return false;

    enum class State { SendEnq, AwaitReply, Classify, AwaitStx, AwaitLen, AwaitFrame, CheckLrc, SendAck };
    std::array<std::uint8_t, kFrameSize> buffer{};
    std::size_t held = 0;
    std::size_t examined = 0;
    std::size_t frameStart = 0;
    State state = State::SendEnq;

    // A late answer that may carry secrets is dumped without any of its bytes.
    const bool masked = staleSecretAnswer_;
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
        std::uint8_t scratch = 0;
        return transport->read(&scratch, 1) >= 0;
    };

    for (;;) {
        setIoTimeout(deadline.remaining());
        switch (state) {
            case State::SendEnq: {
                transport->clearInput();
                held = examined = 0;
                const std::int64_t w = transport->write(&ENQ, 1);
                if (w < 0)
                    return false;
                if (w == 1)
                    state = State::AwaitReply;
                break;
            }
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
                while (examined < held && buffer[examined] == kFiller)
                    ++examined;
                if (examined >= held) {
                    state = State::AwaitReply;
                } else if (buffer[examined] == NAK) {
                    staleSecretAnswer_ = false;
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
                const std::int64_t w = transport->write(&ACK, 1);
                if (w < 0)
                    return false;
                state = w == 1 ? State::SendEnq : State::SendAck;
                break;
            }
            case State::SendAck: {
                const std::int64_t w = transport->write(&ACK, 1);
                if (w < 0)
                    return false;
                if (w == 1)
                    state = State::SendEnq;
                break;
            }
        }
        if (deadline.expired())
            return false;
    }
}

int ProtocolV1::exchange(const WireRequest& command, ExecutionContext& execution) {
    if (!command.validate(&context))
        return kExchangeRefused;
    if (!transport)
        return kExchangeFailed;

    ByteStream& stream = *execution.stream;
    const Deadline& deadline = execution.deadline;
    SecretRanges requestSecrets;
    command.requestSecrets(requestSecrets);
    SecretRanges answerSecrets;
    command.answerSecrets(answerSecrets);
    const std::uint32_t answerSecretStart = answerSecrets.firstOffset();

    struct Unmask {
        ProtocolV1& self;
        ~Unmask() {
            self.clearTrafficMasks(TrafficDirection::Sent);
            self.clearTrafficMasks(TrafficDirection::Received);
        }
    } unmask{*this};

    enum class Phase { Handshake, Send, Receive };
    Phase phase = Phase::Handshake;
    std::size_t sent = 0;
    std::size_t frameLength = 0;

    for (;;) {
        setIoTimeout(deadline.remaining());
        switch (phase) {
            case Phase::Handshake: {
                const bool ok = (checkStateType_ == 1 || !linkInSync_) ? checkState(deadline) : true;
                linkInSync_ = ok;
                if (!ok)
                    return kExchangeFailed;
                stream.reset(false);
                const std::size_t head = plainTransfer_ ? 1 : 2;
                if (plainTransfer_) {
                    stream.setEnd(1);
                    command.serialize(stream, &context);
                } else {
                    stream.write(&STX, 1);
                    const std::uint8_t reserved = 0;
                    stream.write(&reserved, 1);
                    command.serialize(stream, &context);
                }
                const std::size_t dataLength = stream.dataSize() - head;
                if (dataLength > kMaxData) {
                    logger->error("too large data to transfer asked {} while max {}", dataLength, kMaxData);
                    return kResultInvalidLength;
                }
                std::uint8_t* frame = stream.buffer().data();
                frame[head - 1] = static_cast<std::uint8_t>(dataLength);
                if (!plainTransfer_) {
                    const std::uint8_t check = lrc(frame + 1, dataLength + 1);
                    stream.write(&check, 1);
                }
                frameLength = stream.dataSize();
                if (!requestSecrets.empty()) {
                    SecretRanges wire;
                    for (const auto& r : requestSecrets)
                        wire.add(static_cast<std::uint32_t>(head) + r.offset, r.length);
                    if (!plainTransfer_)
                        wire.add(static_cast<std::uint32_t>(frameLength - 1), 1);  // the LRC
                    maskTraffic(TrafficDirection::Sent, wire.begin(), wire.end(), 0);
                }
                sent = 0;
                phase = Phase::Send;
                break;
            }
            case Phase::Send: {
                const std::int64_t w = transport->write(stream.buffer().data() + sent, frameLength - sent);
                if (w < 0) {
                    linkInSync_ = false;
                    staleSecretAnswer_ = staleSecretAnswer_ || answerSecretStart != UINT32_MAX;
                    return kExchangeFailed;
                }
                sent += static_cast<std::size_t>(w);
                if (sent == frameLength) {
                    clearTrafficMasks(TrafficDirection::Sent);
                    phase = Phase::Receive;
                }
                break;
            }
            case Phase::Receive: {
                const int r = receiveAnswer(execution, answerSecretStart);
                if (r == kExchangeOk) {
                    staleSecretAnswer_ = false;
                    return kExchangeOk;
                }
                if (r == kExchangeFailed) {
                    linkInSync_ = false;
                    staleSecretAnswer_ = staleSecretAnswer_ || answerSecretStart != UINT32_MAX;
                    return kExchangeFailed;
                }
                linkInSync_ = false;  // a protocol error: the answer is read again
                break;
            }
        }
        if (deadline.expired()) {
            linkInSync_ = false;
            staleSecretAnswer_ = staleSecretAnswer_ || answerSecretStart != UINT32_MAX;
            return kExchangeFailed;
        }
    }
}

int ProtocolV1::receiveAnswer(ExecutionContext& execution, std::uint32_t answerSecretStart) {
    ByteStream& stream = *execution.stream;
    const Deadline& deadline = execution.deadline;
    std::vector<std::uint8_t>& buffer = stream.buffer();
    const bool plain = plainTransfer_;
    bool ackSeen = plain;
    const std::size_t headLength = plain ? 1 : 4;
    std::size_t held = 0;
    // An answer that carries secrets is dumped without any of its bytes: a
    // byte lost or added on the link would shift a mask placed by the
    // answer's layout onto the wrong bytes.
    const bool secret = answerSecretStart != UINT32_MAX || staleSecretAnswer_;
    const std::int64_t secretStart = 0;

    auto read = [&]() -> std::int64_t {
        if (secret)
            maskTrafficFrom(TrafficDirection::Received, secretStart - static_cast<std::int64_t>(held));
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
            return kExchangeFailed;
        std::int64_t ioTimeout = remaining;
        if (timeout() != ackTimeout_ && !ackSeen) {
            const std::int64_t left = ackTimeout_ - deadline.elapsed();
            if (left <= 0) {
                logger->warn("ack timeout...stopping");
                return kExchangeFailed;
            }
            ioTimeout = std::min(left, remaining);
        }
        setIoTimeout(ioTimeout);
        const std::int64_t r = read();
        if (r < 0)
            return kExchangeFailed;
        if (r == 0) {
            if (held >= buffer.size())
                return kProtocolError;  // full without a frame: start over
            if (deadline.expired())
                return kExchangeFailed;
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
                return kProtocolError;
            }
        }
        if (held < headLength) {
            if (deadline.expired())
                return kExchangeFailed;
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
            if (held < offset + 3 || buffer[offset] != ACK || buffer[offset + 1] != STX) {
                if (deadline.expired())
                    return kExchangeFailed;
                continue;
            }
            length = buffer[offset + 2];
            needed = length + 4 + offset;
        }
        while (held < needed) {
            if (deadline.expired())
                return kExchangeFailed;
            setIoTimeout(deadline.remaining());
            if (read() <= 0)
                return kExchangeFailed;
        }
        if (plain) {
            stream.setEnd(length + 1);
            stream.setPosition(1);
            return kExchangeOk;
        }
        if (lrc(buffer.data() + offset + 2, length + 1) != buffer[offset + 3 + length])
            return kProtocolError;
        for (;;) {
            const std::int64_t w = transport->write(&ACK, 1);
            if (w < 0)
                return kExchangeFailed;
            if (w == 1)
                break;
            if (deadline.expired())
                return kExchangeFailed;
        }
        stream.setEnd(offset + 3 + length);
        stream.setPosition(offset + 3);
        return kExchangeOk;
    }
}

bool ProtocolV1::switchToPlainTransfer() {
    logger->info("trying to switch to plain transfer");
    if (!transport || !transport->supportsPlainTransfer()) {
        logger->warn("plain transfer does not supported by underlying IO layer");
        return false;
    }
    try {
        const std::int32_t error = plainTransferSwitch().switchOn(*this);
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
    logger->info("plain transfer mode {}", enabled ? "enabled" : "disabled");
}

}  // namespace tavrix
