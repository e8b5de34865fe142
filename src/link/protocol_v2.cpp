#include "link/protocol_v2.h"

#include <algorithm>
#include <cstring>

#include <spdlog/logger.h>

#include "foundations/log.h"
#include "link/io_layer.h"

namespace tavrix {
namespace {

using tvx_tools::TrafficDirection;

// receivePacket: any packet number is taken.
constexpr std::int32_t kAnyPacket = -1;
constexpr std::uint8_t kStuffedStart = 0x81;
constexpr std::uint8_t kStuffedEscape = 0x83;
constexpr std::uint8_t kSyncPacket[] = {0x8F, 0x00, 0x00, 0x0F, 0x1D};

// The synchronisation packet runs as an execution of code 0 (for its
// deadline and its log line); its bytes are written directly.
class SyncRequest final : public WireRequest {
public:
    SyncRequest() noexcept : WireRequest(0) {}
    bool validate(const ProtocolContext*) const override { return true; }
    ByteStream& serialize(ByteStream& stream, const ProtocolContext*) const override { return stream; }
    void requestSecrets(SecretRanges&) const override {}
    void answerSecrets(SecretRanges&) const override {}
};

bool needsStuffing(std::uint8_t b) {
    return b == ProtocolV2::kStart || b == ProtocolV2::kEscape;
}

void appendStuffed(std::vector<std::uint8_t>& out, std::uint8_t b) {
    if (b == ProtocolV2::kStart) {
        out.push_back(ProtocolV2::kEscape);
        out.push_back(kStuffedStart);
    } else if (b == ProtocolV2::kEscape) {
        out.push_back(ProtocolV2::kEscape);
        out.push_back(kStuffedEscape);
    } else {
        out.push_back(b);
    }
}

// Wire offset (after START) of the unstuffed body byte `index`.
std::uint32_t stuffedOffset(const std::uint8_t* body, std::size_t index) {
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < index; ++i)
        offset += needsStuffing(body[i]) ? 2 : 1;
    return offset;
}

}  // namespace

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t n, std::uint16_t crc) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        crc = static_cast<std::uint16_t>((crc >> 8) | (crc << 8));
        crc ^= bytes[i];
        crc ^= static_cast<std::uint16_t>((crc & 0xFF) >> 4);
        crc ^= static_cast<std::uint16_t>(crc << 12);
        crc ^= static_cast<std::uint16_t>((crc & 0xFF) << 5);
    }
    return crc;
}

std::int64_t unstuff(std::uint8_t* bytes, std::size_t n) noexcept {
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = bytes[i];
        if (b == ProtocolV2::kStart)
            return -1;
        if (b == ProtocolV2::kEscape) {
            if (i + 1 >= n)
                return -1;
            const std::uint8_t next = bytes[++i];
            if (next == kStuffedStart)
                bytes[out++] = ProtocolV2::kStart;
            else if (next == kStuffedEscape)
                bytes[out++] = ProtocolV2::kEscape;
            else
                return -1;
        } else {
            bytes[out++] = b;
        }
    }
    return static_cast<std::int64_t>(out);
}

ProtocolV2::ProtocolV2(std::unique_ptr<tvx_tools::IoLayer> io)
    : PrinterProtocol(std::move(io), makeLogger("ProtocolV2", this), kFrameSize, kMaxData) {
    context.protocolVersion = 1;
    context.headBytes = 4;  // length and packet number
}

ProtocolV2::~ProtocolV2() {
    disconnect();
}

bool ProtocolV2::connectImpl() {
    if (!transport)
        return false;
    const Deadline deadline(timeout());
    transport->setTimeout(timeout());
    if (!transport->open())
        return false;
    drainBeforeNext_ = false;
    for (int pass = 0; !deadline.expired() && pass <= kMaxResends; ++pass) {
        if (pass > 0)
            transport->clearInput();
        if (!transport->isOpen())
            return false;
        if (sendSyncPacket())
            return true;
    }
    logger->error("can't synchronize packets in {}ms. stopping...", deadline.elapsed());
    // What the device still sends is not taken for the answer to a later packet.
    transport->clearInput();
    return false;
}

bool ProtocolV2::prepareLink(const Deadline&) {
    if (drainBeforeNext_) {
        transport->clearInput();
        drainBeforeNext_ = false;
    }
    return true;
}

std::size_t ProtocolV2::frameRequest(const WireRequest& command, ExecutionContext&) {
    // The unstuffed body: LEN, ID, then the command.
    body_.clear();
    ByteStream work(body_);
    const std::uint8_t head[4] = {0, 0, 0, 0};
    work.write(head, sizeof head);
    command.serialize(work, &context);
    return body_.size() - 4;
}

std::span<const std::uint8_t> ProtocolV2::sealRequest(ExecutionContext&, const SecretRanges& secrets,
                                                      SecretRanges& wireSecrets) {
    const std::size_t length = body_.size() - 4 + 2;
    body_[0] = static_cast<std::uint8_t>(length);
    body_[1] = static_cast<std::uint8_t>(length >> 8);
    body_[2] = static_cast<std::uint8_t>(packetId_);
    body_[3] = static_cast<std::uint8_t>(packetId_ >> 8);
    const std::uint16_t crc = crc16(body_.data(), body_.size());
    sentId_ = packetId_;

    packet_.clear();
    packet_.reserve(1 + 2 * (body_.size() + 2));
    packet_.push_back(kStart);
    for (const std::uint8_t b : body_)
        appendStuffed(packet_, b);
    const std::uint32_t crcOffset = static_cast<std::uint32_t>(packet_.size());
    appendStuffed(packet_, static_cast<std::uint8_t>(crc));
    appendStuffed(packet_, static_cast<std::uint8_t>(crc >> 8));

    // Wire offsets of the request's secrets; the CRC would give them away too.
    for (const auto& r : secrets) {
        const std::size_t first = std::min<std::size_t>(4 + r.offset, body_.size());
        const std::size_t last = std::min<std::size_t>(4 + r.offset + r.length, body_.size());
        const std::uint32_t begin = 1 + stuffedOffset(body_.data(), first);
        const std::uint32_t end = 1 + stuffedOffset(body_.data(), last);
        wireSecrets.add(begin, end - begin);
    }
    if (!wireSecrets.empty())
        wireSecrets.add(crcOffset, static_cast<std::uint32_t>(packet_.size()) - crcOffset);
    return packet_;
}

AnswerFrame ProtocolV2::readAnswerFrame(ExecutionContext& execution, bool secret) {
    return receivePacket(packetId_, execution, secret) == kExchangeOk ? AnswerFrame::Read
                                                                      : AnswerFrame::Unusable;
}

Resend ProtocolV2::afterUnusableAnswer(int resends) {
    if (resends == kMaxResends) {
        logger->error("no usable answer to packet {} after {} resends", sentId_, resends);
        return Resend::Stop;
    }
    // The rest of an unusable answer (or of a flood) is not read as the
    // answer to the resend.
    transport->clearInput();
    return Resend::SameFrame;
}

void ProtocolV2::exchangeEnded(bool answered) {
    drainBeforeNext_ = !answered;
    // An exchange that ended without its answer gives up its packet number: a
    // late answer then carries a number that no later request expects, and
    // the device runs the next request instead of repeating its stored answer.
    if (!answered && packetId_ == sentId_)
        packetId_ = static_cast<std::uint16_t>(sentId_ + 1);
}

int ProtocolV2::receivePacket(std::int32_t expected, ExecutionContext& execution, bool secret) {
    const Deadline& deadline = execution.deadline;
    ByteStream& stream = *execution.stream;
    std::vector<std::uint8_t>& buffer = stream.buffer();
    clearTrafficMasks(TrafficDirection::Received);

    // Every wait stays within the command's deadline.
    auto limitWait = [&] {
        const std::int64_t remaining = deadline.remaining();
        transport->setTimeout(remaining < 0 ? 0 : remaining);
    };

    if (buffer.size() < 8)
        buffer.resize(8);
    // An answer that carries secrets is dumped without any of its bytes: a
    // byte lost or added on the link would shift a mask placed by the
    // packet's layout onto the wrong bytes.

    // Hunt for the start byte. Each read takes what has arrived, so the
    // packet usually comes whole with the start byte; what follows the start
    // byte is kept.
    std::size_t held = 0;  // bytes read after the start byte
    for (;;) {
        if (secret)
            maskTrafficFrom(TrafficDirection::Received, 0);
        limitWait();
        const std::int64_t r = transport->read(buffer.data(), buffer.size());
        if (r < 0)
            return kExchangeFailed;
        if (r > 0) {
            const std::uint8_t* begin = buffer.data();
            const std::uint8_t* end = begin + r;
            const std::uint8_t* start = std::find(begin, end, kStart);
            if (start != end) {
                held = static_cast<std::size_t>(end - start - 1);
                std::memmove(buffer.data() + 1, start + 1, held);
                break;
            }
        }
        if (deadline.expired() || !transport->isOpen())
            return kExchangeFailed;
    }
    if (deadline.expired())
        return kExchangeFailed;
    buffer[0] = kStart;

    // buffer[1, unstuffedEnd) is unstuffed; buffer[unstuffedEnd, rawEnd) waits
    // for the rest of a stuffing pair.
    std::size_t unstuffedEnd = 1;
    std::size_t rawEnd = 1 + held;
    std::uint64_t rawCount = held;  // raw bytes read after the start byte
    // Unstuffs what has arrived, keeping an unfinished stuffing pair raw.
    const auto unstuffArrived = [&]() -> bool {
        if (rawEnd == unstuffedEnd || buffer[rawEnd - 1] == kEscape)
            return true;
        const std::int64_t n = unstuff(buffer.data() + unstuffedEnd, rawEnd - unstuffedEnd);
        if (n < 0)
            return false;
        unstuffedEnd += static_cast<std::size_t>(n);
        rawEnd = unstuffedEnd;
        return true;
    };
    if (!unstuffArrived())
        return kExchangeFailed;
    std::size_t needed = 4;  // LEN and ID first
    bool haveHeader = false;

    for (;;) {
        if (unstuffedEnd - 1 >= needed && rawEnd == unstuffedEnd) {
            if (haveHeader)
                break;
            const std::size_t length = buffer[1] | (std::size_t{buffer[2]} << 8);
            if (length < 2)
                return kExchangeFailed;  // no room for the packet number: a framing error
            needed = 2 + length + 2;
            haveHeader = true;
            continue;
        }
        if (rawEnd >= buffer.size())
            return kExchangeFailed;
        // Stuffing only widens, so a secret's raw offset is at least its unstuffed one.
        if (secret)
            maskTrafficFrom(TrafficDirection::Received, -static_cast<std::int64_t>(rawCount));
        limitWait();
        const std::int64_t r = transport->read(buffer.data() + rawEnd, buffer.size() - rawEnd);
        if (r < 0)
            return kExchangeFailed;
        if (r > 0) {
            rawEnd += static_cast<std::size_t>(r);
            rawCount += static_cast<std::uint64_t>(r);
            if (!unstuffArrived())
                return kExchangeFailed;
        }
        if (deadline.expired() && !(unstuffedEnd - 1 >= needed && rawEnd == unstuffedEnd))
            return kExchangeFailed;
    }

    const std::size_t length = buffer[1] | (std::size_t{buffer[2]} << 8);
    const std::uint16_t crc = crc16(buffer.data() + 1, 2 + length);
    const std::uint16_t received =
        static_cast<std::uint16_t>(buffer[1 + 2 + length] | (std::uint16_t{buffer[1 + 2 + length + 1]} << 8));
    if (crc != received)
        return kExchangeFailed;
    const std::uint16_t id = static_cast<std::uint16_t>(buffer[3] | (std::uint16_t{buffer[4]} << 8));
    stream.setEnd(3 + length);
    stream.setPosition(5);
    packetId_ = static_cast<std::uint16_t>(id + 1);
    return (expected == kAnyPacket || expected == id) ? kExchangeOk : kExchangeFailed;
}

bool ProtocolV2::sendSyncPacket() {
    const SyncRequest syncCommand;
    std::int32_t error = kResultIoError;
    FrameBuffer frame(*this);
    ByteStream stream(frame.bytes);
    ExecutionContext execution(syncCommand, *this, error, stream);
    if (!writeUntilSent(kSyncPacket, execution.deadline))
        return false;
    const int r = receivePacket(kAnyPacket, execution, staleSecretAnswer);
    error = r;
    return r == kExchangeOk;
}

}  // namespace tavrix
