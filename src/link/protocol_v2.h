#pragma once
// The packet link protocol: START, 16-bit length, packet number, data and a
// CRC-16/CCITT-FALSE, with byte stuffing so that the start byte never occurs
// inside a packet. The connection is synchronised with an empty packet.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/printer_protocol.h"

namespace tavrix {

// CRC-16/CCITT-FALSE update (polynomial 0x1021, no reflection).
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t n, std::uint16_t start = 0xFFFF) noexcept;
// Undoes the stuffing in place; the new length, or -1 on a stuffing error.
std::int64_t unstuff(std::uint8_t* bytes, std::size_t n) noexcept;

class ProtocolV2 : public PrinterProtocol {
public:
    static constexpr std::uint8_t kStart = 0x8F;
    static constexpr std::uint8_t kEscape = 0x9F;
    static constexpr std::uint64_t kFrameSize = 0x20006;
    // LEN covers the packet number (2 bytes) and the data.
    static constexpr std::size_t kMaxData = 0xFFFF - 2;
    // Resends of one request (and synchronisation packets after the first)
    // that an unusable answer may cause before the command fails: a device
    // that answers with noise or bad CRCs cannot make the driver flood it.
    static constexpr int kMaxResends = 10;

    explicit ProtocolV2(std::unique_ptr<tvx_tools::IoLayer> transport);
    ~ProtocolV2() override;

    // 0 when a packet with a good CRC and the expected number (-1: any) is in
    // the context's stream, -1 otherwise; `secret`: dumped without its bytes.
    int receivePacket(std::int32_t expected, ExecutionContext& context, bool secret);
    bool sendSyncPacket();

    std::uint16_t packetId() const noexcept { return packetId_; }

protected:
    bool connectImpl() override;

    // Drains what a failed exchange left, then frames
    // `START stuffed(LEN ID DATA CRC)`; an unusable answer (noise, a bad CRC,
    // a wrong packet number) sends the same packet again, at most
    // kMaxResends times.
    bool prepareLink(const Deadline& deadline) override;
    std::size_t frameRequest(const WireRequest& command, ExecutionContext& execution) override;
    std::span<const std::uint8_t> sealRequest(ExecutionContext& execution, const SecretRanges& secrets,
                                              SecretRanges& wireSecrets) override;
    AnswerFrame readAnswerFrame(ExecutionContext& execution, bool secret) override;
    Resend afterUnusableAnswer(int resends) override;
    void exchangeEnded(bool answered) override;

private:
    struct PacketBytes;
    // Every wait stays within the command's deadline.
    void limitWait(const Deadline& deadline);
    // Reads until a start byte comes: what followed it in that read is moved
    // to buffer[1...]; its length, or -1 on a failure.
    std::int64_t huntStart(const Deadline& deadline, std::vector<std::uint8_t>& buffer, bool secret);
    // Reads until the packet holds `count` unstuffed bytes after its start byte.
    bool readUnstuffed(const Deadline& deadline, PacketBytes& packet, std::size_t count, bool secret);

    std::uint16_t packetId_ = 1;
    // The packet number of the request on the wire.
    std::uint16_t sentId_ = 0;
    // The request's unstuffed body and its packet, kept between exchanges
    // so that an exchange does not allocate.
    std::vector<std::uint8_t> body_;
    std::vector<std::uint8_t> packet_;
    // A command failed: what is still arriving from it is dropped before the
    // next request, so a late burst cannot make that request go out twice.
    bool drainBeforeNext_ = false;
};

}  // namespace tavrix
