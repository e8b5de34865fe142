// A scripted device on a loopback TCP socket for the link-protocol tests: the
// test gives a script that runs on the device side of one connection and uses
// the framing helpers below.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/protocol_v2.h"
#include "link/tcp_socket_io.h"
#include "support/check_values.h"
#include "test_io_helpers.h"

namespace prototest {

using Bytes = std::vector<std::uint8_t>;

// Whether a log holds the hex bytes, in the dump's blank-separated form or in
// the merged form of partial transfers (no blank between chunks).
inline bool holdsHex(const std::string& log, const std::string& hexWithBlanks) {
    // Both strings lose their blanks for the second search, so "1A 2B" is also found where two
    // chunks were logged as "1A2B". Line breaks stay in, which keeps a match from running on from
    // one log line into the next.
    std::string compactLog;
    for (const char c : log)
        if (c != ' ')
            compactLog += c;
    std::string compactHex;
    for (const char c : hexWithBlanks)
        if (c != ' ')
            compactHex += c;
    return log.find(hexWithBlanks) != std::string::npos || compactLog.find(compactHex) != std::string::npos;
}

inline std::uint8_t xorOf(const Bytes& bytes, std::size_t from, std::size_t to) {
    std::uint8_t x = 0;
    for (std::size_t i = from; i < to; ++i)
        x ^= bytes[i];
    return x;
}

// The device side of one connection.
class PeerConnection {
public:
    // Borrows the descriptor: ScriptedPeer closes it once the script returns, while this object
    // lives on in its connection list. After that, the received bytes and the counters can still
    // be read, but no I/O may be started.
    explicit PeerConnection(int fd) : fd_(fd) {}

    // One byte, or -1 when nothing came within the time (or the link closed).
    int readByte(int timeoutMs = 5000) {
        const Bytes b = iotest::readExact(fd_, 1, timeoutMs);
        if (b.empty())
            return -1;
        log(b);
        return b[0];
    }
    Bytes read(std::size_t n, int timeoutMs = 5000) {
        Bytes b = iotest::readExact(fd_, n, timeoutMs);
        log(b);
        return b;
    }
    void send(const Bytes& bytes) { iotest::sendAll(fd_, bytes); }
    // Shuts both directions down so that the driver sees the link end, but leaves the descriptor
    // open, because ScriptedPeer's loop closes it after the script.
    void close() { ::shutdown(fd_, SHUT_RDWR); }

    // --- V1 ---------------------------------------------------------------
    // Reads one request frame after STX (which the caller has read): the data.
    Bytes readV1FrameAfterStx() {
        const int len = readByte();
        if (len < 0)
            return {};
        Bytes data = read(static_cast<std::size_t>(len));
        const int check = readByte();
        Bytes lenAndData{static_cast<std::uint8_t>(len)};
        lenAndData.insert(lenAndData.end(), data.begin(), data.end());
        // Overwritten by each frame whose length byte arrived, so it speaks for the last one and
        // has to be looked at before the next request. A missing check byte is -1, which equals no
        // byte value and gives false.
        lrcOk = check == xorOf(lenAndData, 0, lenAndData.size());
        return data;
    }
    // Serves ENQ with NAK until a request frame arrives; returns its data.
    Bytes nextV1Request(int timeoutMs = 5000) {
        // The time applies to each byte waited for, not to the whole wait. Bytes other than ENQ
        // (05) and STX (02) are dropped, for example a leftover ACK. An empty result is what a
        // script sees when the link ended or stayed silent.
        for (;;) {
            const int b = readByte(timeoutMs);
            if (b < 0)
                return {};
            if (b == 0x05) {
                ++enqCount;
                send({0x15});
            } else if (b == 0x02) {
                return readV1FrameAfterStx();
            }
        }
    }
    // Layout: optional filler FF, ACK 06, STX 02, length, data, LRC. {FC, 00, 01} becomes 06 02 03
    // FC 00 01 FE, with FE = 03 ^ FC ^ 00 ^ 01. The length has one byte, so data may hold at most
    // 255 bytes.
    static Bytes v1Answer(const Bytes& data, bool filler = false) {
        Bytes out;
        if (filler)
            out.push_back(0xFF);
        out.push_back(0x06);
        out.push_back(0x02);
        out.push_back(static_cast<std::uint8_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
        Bytes lenAndData{static_cast<std::uint8_t>(data.size())};
        lenAndData.insert(lenAndData.end(), data.begin(), data.end());
        out.push_back(xorOf(lenAndData, 0, lenAndData.size()));
        return out;
    }
    // Sends an answer and waits for the driver's ACK.
    bool answerV1(const Bytes& data, bool filler = false) {
        send(v1Answer(data, filler));
        return readByte() == 0x06;
    }

    // --- V2 ---------------------------------------------------------------
    struct Packet {
        std::uint16_t id = 0;
        Bytes data;
        bool ok = false;
        bool sync = false;
    };
    Packet readV2Packet(int timeoutMs = 5000) {
        Packet p;
        int b;
        // The caller's time covers the wait for the start byte 8F; the bytes of the packet itself
        // are read with readByte's default.
        do {
            b = readByte(timeoutMs);
            if (b < 0)
                return p;
        } while (b != 0x8F);
        // Undoes the stuffing: 9F 81 stands for 8F and 9F 83 for 9F. A wrong pair or a lost byte
        // gives -1, which goes into the body as FF but cannot match when it falls on a CRC byte.
        auto next = [&]() -> int {
            const int c = readByte();
            if (c == 0x9F) {
                const int d = readByte();
                return d == 0x81 ? 0x8F : d == 0x83 ? 0x9F : -1;
            }
            return c;
        };
        Bytes body;
        for (int i = 0; i < 2; ++i)
            body.push_back(static_cast<std::uint8_t>(next()));
        const std::size_t len = body[0] | (body[1] << 8);
        for (std::size_t i = 0; i < len; ++i)
            body.push_back(static_cast<std::uint8_t>(next()));
        const int lo = next();
        const int hi = next();
        const std::uint16_t crc = tavrix::test::crc16CcittFalse(body.data(), body.size());
        p.ok = lo == (crc & 0xFF) && hi == (crc >> 8);
        if (len == 0) {
            p.sync = true;
            return p;
        }
        p.id = static_cast<std::uint16_t>(body[2] | (body[3] << 8));
        p.data.assign(body.begin() + 4, body.end());
        return p;
    }
    static Bytes v2Packet(std::uint16_t id, const Bytes& data, bool breakCrc = false) {
        Bytes body;
        // The two extra bytes are the packet number, so an answer without data has length 2.
        // Length 0 is the form of the driver's synchronisation packet, which has no number.
        const std::size_t len = data.size() + 2;
        body.push_back(static_cast<std::uint8_t>(len));
        body.push_back(static_cast<std::uint8_t>(len >> 8));
        body.push_back(static_cast<std::uint8_t>(id));
        body.push_back(static_cast<std::uint8_t>(id >> 8));
        body.insert(body.end(), data.begin(), data.end());
        // The CRC is computed before stuffing and then stuffed along with the rest, because it can
        // contain 8F or 9F itself. Packet 1 with data FC becomes 8F 03 00 01 00 FC 7D E6.
        std::uint16_t crc = tavrix::test::crc16CcittFalse(body.data(), body.size());
        if (breakCrc)
            crc ^= 0x5555;
        body.push_back(static_cast<std::uint8_t>(crc));
        body.push_back(static_cast<std::uint8_t>(crc >> 8));
        Bytes out{0x8F};
        for (const auto b : body) {
            if (b == 0x8F) {
                out.push_back(0x9F);
                out.push_back(0x81);
            } else if (b == 0x9F) {
                out.push_back(0x9F);
                out.push_back(0x83);
            } else {
                out.push_back(b);
            }
        }
        return out;
    }
    // Answers synchronisation packets until a request arrives.
    Packet nextV2Request(std::uint16_t syncAnswerId = 0) {
        for (;;) {
            Packet p = readV2Packet();
            if (!p.ok && p.data.empty() && !p.sync)
                return p;
            if (p.sync) {
                send(v2Packet(syncAnswerId, {}));
                continue;
            }
            return p;
        }
    }

    // Everything the device received, in order.
    Bytes received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    std::atomic<int> enqCount{0};
    std::atomic<bool> lrcOk{true};

private:
    void log(const Bytes& b) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.insert(received_.end(), b.begin(), b.end());
    }

    int fd_;
    std::mutex mutex_;
    Bytes received_;
};

// Accepts connections on a loopback port and runs the script on each, one
// after the other, on its own thread.
class ScriptedPeer {
public:
    using Script = std::function<void(PeerConnection&, int connectionIndex)>;

    // The thread starts in the constructor body, when the members it uses are already built.
    // Scripts often capture test locals by reference, so these have to be declared before the
    // peer, whose destructor joins the thread.
    explicit ScriptedPeer(Script script) : script_(std::move(script)) {
        thread_ = std::thread([this] {
            for (int index = 0; !stop_; ++index) {
                const int fd = listener_.accept(200);
                if (fd < 0) {
                    // Cancels the loop's increment: an accept that ran out of time must not use up
                    // an index. The short wait is what lets stop_ be noticed.
                    --index;
                    continue;
                }
                auto connection = std::make_shared<PeerConnection>(fd);
                {
                    // The lock covers the list alone and not the script, so connection() stays
                    // usable while a script runs.
                    std::lock_guard<std::mutex> lock(mutex_);
                    connections_.push_back(connection);
                }
                script_(*connection, index);
                ::close(fd);
            }
        });
    }
    ~ScriptedPeer() { finish(); }
    // Stops accepting and waits for the running script to end.
    void finish() {
        // A script blocked in a read holds up the join until its time runs out or the driver
        // closes, so tests reset the protocol before calling this. Joining also makes what the
        // script wrote to plain locals readable, and a second call does nothing.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    std::uint16_t port() const { return listener_.port(); }
    std::unique_ptr<tvx_tools::TcpSocketIO> transport() const {
        return std::make_unique<tvx_tools::TcpSocketIO>("127.0.0.1", port());
    }
    std::string uri(const std::string& query = "") const {
        return "tcp://127.0.0.1:" + std::to_string(port()) + (query.empty() ? "" : "?" + query);
    }
    std::shared_ptr<PeerConnection> connection(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return i < connections_.size() ? connections_[i] : nullptr;
    }

private:
    iotest::Listener listener_;
    Script script_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::shared_ptr<PeerConnection>> connections_;
    std::thread thread_;
};

}  // namespace prototest
