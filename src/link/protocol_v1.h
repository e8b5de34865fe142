#pragma once
// The classic byte-oriented link protocol: STX, length, data, LRC frames
// confirmed with ACK, the ENQ handshake, and plain transfer (length and data
// only) over TCP and TLS.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/printer_protocol.h"

namespace boost::urls {
class url_view;
}

namespace tavrix {

// Exclusive or of the bytes onto a start value.
std::uint8_t lrc(const std::uint8_t* bytes, std::size_t n, std::uint8_t start = 0) noexcept;

// The plain-transfer switch runs a command of the device command set: the
// command layer implements it and gives it to each ProtocolV1 it drives
// (setPlainTransferSwitch).
class PlainTransferSwitch {
public:
    // Runs the switch command over `protocol`: the result code of its answer.
    virtual std::int32_t switchOn(PrinterProtocol& protocol) const = 0;

protected:
    ~PlainTransferSwitch() = default;
};

class ProtocolV1 : public PrinterProtocol {
public:
    static constexpr std::uint8_t ENQ = 0x05;
    static constexpr std::uint8_t STX = 0x02;
    static constexpr std::uint8_t ACK = 0x06;
    static constexpr std::uint8_t NAK = 0x15;
    static constexpr std::uint8_t kFiller = 0xFF;
    static constexpr std::uint64_t kFrameSize = 384;
    static constexpr std::size_t kMaxData = 254;

    explicit ProtocolV1(std::unique_ptr<tvx_tools::IoLayer> transport);
    ~ProtocolV1() override;

    // The ENQ handshake: true when the device is ready for a request.
    bool checkState(const Deadline& deadline);
    bool switchToPlainTransfer();

    // The URI keys "timeout", "enq_mode", "ack_timeout" and "plain_transfer",
    // in that order (defined with the protocol selection).
    static void applyUriSettings(ProtocolV1& protocol, const boost::urls::url_view& uri);

    void setAckTimeout(std::int64_t milliseconds);
    std::int64_t ackTimeout() const noexcept { return ackTimeout_; }
    void setCheckStateType(std::int32_t type) noexcept { checkStateType_ = type; }
    std::int32_t checkStateType() const noexcept { return checkStateType_; }
    void setPlainTransferAuto(bool enabled) noexcept { plainTransferAuto_ = enabled; }
    bool isPlainTransferAuto() const noexcept { return plainTransferAuto_; }
    void setPlainTransfer(bool enabled);
    bool isPlainTransfer() const noexcept { return plainTransfer_; }
    // The switch that switchToPlainTransfer runs; without one it fails.
    void setPlainTransferSwitch(const PlainTransferSwitch* plainSwitch) noexcept { switch_ = plainSwitch; }
    bool isLinkInSync() const noexcept { return linkInSync_; }

protected:
    bool connectImpl() override;
    void afterConnect() override;
    void disconnectImpl() override;

    // The ENQ handshake when the link is out of step (or always, in the
    // enforced mode), then `STX LEN DATA LRC`, or `LEN DATA` in plain transfer.
    bool prepareLink(const Deadline& deadline) override;
    std::size_t frameRequest(const WireRequest& command, ExecutionContext& execution) override;
    std::span<const std::uint8_t> sealRequest(ExecutionContext& execution, const SecretRanges& secrets,
                                              SecretRanges& wireSecrets) override;
    // ACK, then the answer frame (confirmed with ACK); after a wrong first
    // byte or LRC the answer is read again, and the next command starts with
    // the handshake.
    AnswerFrame readAnswerFrame(ExecutionContext& execution, bool secret) override;
    Resend afterUnusableAnswer(int resends) override;
    void exchangeEnded(bool answered) override;

private:
    // The answer being read into the execution's stream.
    struct AnswerBytes {
        std::vector<std::uint8_t>& buffer;
        std::size_t held = 0;
        bool secret = false;  // dumped without any of its bytes
    };
    // One read of the answer's bytes: what the transport gave (0 when the buffer is full).
    std::int64_t readAnswerBytes(AnswerBytes& answer);
    // How long the next read of an answer may wait: the deadline's rest, or
    // before the ACK the ACK timeout's; -1 when the time is up.
    std::int64_t answerWait(const Deadline& deadline, bool ackSeen);
    // Reads until the frame's head (ACK STX LEN, or LEN in plain transfer) is
    // held: Read with the frame's start and its end (one past it).
    AnswerFrame readAnswerHead(const Deadline& deadline, AnswerBytes& answer, std::size_t& start,
                               std::size_t& end);
    // checkState's exchange: ENQ until NAK, a late answer frame confirmed with ACK.
    bool handshake(const Deadline& deadline);
    void setIoTimeout(std::int64_t milliseconds);
    // Bytes before the data of a request frame: STX and LEN, or LEN alone.
    std::size_t frameHead() const noexcept { return plainTransfer_ ? 1 : 2; }

    bool linkInSync_ = true;
    bool plainTransfer_ = false;
    bool plainTransferAuto_ = false;
    std::int64_t ackTimeout_ = 15000;
    std::int32_t checkStateType_ = 0;
    const PlainTransferSwitch* switch_ = nullptr;
};

}  // namespace tavrix
