// Timed blocking I/O over a Boost.Asio I/O object, shared by the serial and
// TCP transports. Each transport owns a private event loop that runs only on
// the calling thread, inside each transfer, for at most the timeout.
//
// Sockets take a shorter way for single buffers: the transfer is first tried
// without waiting, and the event loop only runs when the socket would block.
// A transfer whose data is already there costs one system call and no loop,
// timer or clock reading.
#pragma once

#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <vector>

#include "link/io_layer.h"

namespace tvx_tools {

template <typename IoObject>
class ASIOLayer : public IoLayer {
public:
    int64_t writeSome(ConstBufferSequence buffers) override {
        uint64_t count = 0;
        return timedWrite(toAsio(buffers), count, false);
    }
    int64_t writeSome(const void* data, std::size_t n) override {
        std::size_t count = 0;
        if constexpr (kImmediate)
            return immediateTransfer(true, const_cast<void*>(data), n, count, false);
        else
            return timedWrite(boost::asio::buffer(data, n), count, false);
    }
    int64_t readSome(MutableBufferSequence buffers) override {
        uint64_t count = 0;
        return timedRead(toAsio(buffers), count, false);
    }
    int64_t readSome(void* data, std::size_t n) override {
        std::size_t count = 0;
        if constexpr (kImmediate)
            return immediateTransfer(false, data, n, count, false);
        else
            return timedRead(boost::asio::buffer(data, n), count, false);
    }
    bool writeAll(ConstBufferSequence buffers, std::size_t& done) override {
        const auto asioBuffers = toAsio(buffers);
        return allDone(timedWrite(asioBuffers, done, true), boost::asio::buffer_size(asioBuffers));
    }
    bool writeAll(const void* data, std::size_t n, std::size_t& done) override {
        if constexpr (kImmediate)
            return allDone(immediateTransfer(true, const_cast<void*>(data), n, done, true), n);
        else
            return allDone(timedWrite(boost::asio::buffer(data, n), done, true), n);
    }
    bool readAll(MutableBufferSequence buffers, std::size_t& done) override {
        const auto asioBuffers = toAsio(buffers);
        return allDone(timedRead(asioBuffers, done, true), boost::asio::buffer_size(asioBuffers));
    }
    bool readAll(void* data, std::size_t n, std::size_t& done) override {
        if constexpr (kImmediate)
            return allDone(immediateTransfer(false, data, n, done, true), n);
        else
            return allDone(timedRead(boost::asio::buffer(data, n), done, true), n);
    }

    // Number of bytes that can be read at once without waiting.
    virtual std::size_t pendingInput(boost::system::error_code& ec) = 0;

    // Discards the bytes waiting in the receive buffer.
    bool clearInput() override {
        boost::system::error_code ec;
        const std::size_t waiting = pendingInput(ec);
        if (ec) {
            logger->error("{}", ec.message());
            return false;
        }
        if (waiting == 0)
            return true;
        logger->warn("{} bytes in recv buffer, clearing now", waiting);
        std::vector<uint8_t> scratch(waiting);
        const int64_t rc = readSome(scratch.data(), scratch.size());
        if (rc > 0 && static_cast<std::size_t>(rc) == waiting) {
            logger->debug("cleared ok");
            return true;
        }
        logger->debug("unable to clear ok");
        return false;
    }

    // A flag another thread may raise to end the connect or transfer in
    // progress at once, as though its time had run out; the later ones end at
    // once too while it stays raised. The flag must outlive the transport;
    // nullptr (the default) waits out the whole timeout.
    void setInterruptFlag(const std::atomic<bool>* flag) { interruptFlag_ = flag; }

protected:
    ASIOLayer(std::shared_ptr<spdlog::logger> logger_, bool mergePartial)
        : IoLayer(std::move(logger_), mergePartial, dumpTrafficFromFlags()), ioObject(ioContext) {}

    // Stops the outstanding operation when the deadline has passed.
    virtual void cancelOutstanding() {
        boost::system::error_code ignored;
        ioObject.cancel(ignored);
    }

    // The transport timeout in nanoseconds, capped so that the deadline cannot
    // overflow the clock.
    int64_t timeoutNanos() const {
        constexpr int64_t maxMs = 1'000'000'000'000;  // about 31 years
        const int64_t ms = timeout();
        return (ms < 0 ? 0 : ms > maxMs ? maxMs : ms) * 1'000'000;
    }

    // Runs the private loop until the started operation has completed or the
    // duration has passed (or the interrupt flag was raised); a late operation
    // is cancelled and reaped.
    void runFor(int64_t nanos) {
        try {
            ioContext.restart();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanos);
            if (interruptFlag_ == nullptr) {
                ioContext.run_until(deadline);
            } else {
                // The loop belongs to this thread alone, so another thread
                // cannot stop it: it runs in short slices instead and looks at
                // the flag between them.
                while (!interruptFlag_->load() && !ioContext.stopped()) {
                    const auto now = std::chrono::steady_clock::now();
                    if (now >= deadline)
                        break;
                    ioContext.run_until(std::min(deadline, now + kInterruptPoll));
                }
            }
            if (ioContext.stopped())
                return;
            cancelOutstanding();
            ioContext.run();
        } catch (const boost::system::system_error& e) {
            logger->error("{}", e.code().message());
        } catch (const std::exception& e) {
            logger->error("{}", e.what());
        }
    }

    template <typename Buffers>
    int64_t timedRead(const Buffers& buffers, std::size_t& count, bool all) {
        count = 0;
        const std::size_t atLeast = all ? boost::asio::buffer_size(buffers) : 1;
        startOperation();
        boost::asio::async_read(ioObject, buffers, boost::asio::transfer_at_least(atLeast), completion());
        runFor(timeoutNanos());
        count = opCount_;
        if (!opError_)
            return static_cast<int64_t>(count);
        if (opError_ == boost::asio::error::operation_aborted)
            return static_cast<int64_t>(count);
        logger->error("read problem: {}", opError_.message());
        close();
        return -1;
    }

    template <typename Buffers>
    int64_t timedWrite(const Buffers& buffers, std::size_t& count, bool all) {
        count = 0;
        const std::size_t atLeast = all ? boost::asio::buffer_size(buffers) : 1;
        startOperation();
        boost::asio::async_write(ioObject, buffers, boost::asio::transfer_at_least(atLeast), completion());
        runFor(timeoutNanos());
        count = opCount_;
        if (!opError_)
            return static_cast<int64_t>(count);
        if (opError_ == boost::asio::error::operation_aborted)
            return 0;
        logger->error("write problem: {}", opError_.message());
        close();
        return -1;
    }

    // Private to the transport and run only by the thread that is making a
    // transfer (a transport has one owner at a time), so the loop needs none
    // of Asio's internal locking.
    boost::asio::io_context ioContext{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE};
    IoObject ioObject;

private:
    // Sockets can be read and written without waiting and waited on for
    // readiness; other objects (serial ports) keep the plain timed operations.
    static constexpr bool kImmediate = requires(IoObject & o) {
        o.native_handle();
        o.async_wait(boost::asio::socket_base::wait_read, [](const boost::system::error_code&) {});
    };

    // One transfer of a single buffer. It is tried at once without waiting,
    // except for a read right after a write, whose answer has rarely arrived
    // yet. What cannot move at once goes through the timed operation, which
    // waits in the loop within the timeout. Results as the timed operations
    // give them: the count (reads) or 0 (writes) on a timeout, -1 after a
    // failure, which closes the transport.
    int64_t immediateTransfer(bool write, void* data, std::size_t n, std::size_t& count, bool all) {
        count = 0;
        if (n == 0)
            return 0;
        auto* bytes = static_cast<uint8_t*>(data);
        const bool tryAtOnce = write || !lastWasWrite_;
        lastWasWrite_ = write;
        while (tryAtOnce) {
            const int fd = ioObject.native_handle();
            const ssize_t r = write ? ::send(fd, bytes + count, n - count, MSG_DONTWAIT | MSG_NOSIGNAL)
                                    : ::recv(fd, bytes + count, n - count, MSG_DONTWAIT);
            if (r > 0) {
                count += static_cast<std::size_t>(r);
                if (!all || count == n)
                    return static_cast<int64_t>(count);
                continue;
            }
            if (r == 0 && !write) {
                logger->error("read problem: {}",
                              boost::system::error_code(boost::asio::error::eof).message());
                close();
                return -1;
            }
            const int error = r == 0 ? EAGAIN : errno;
            if (error == EINTR)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK || error == ECANCELED)
                break;  // would block: wait below
            const boost::system::error_code ec(error, boost::system::system_category());
            if (write)
                logger->error("write problem: {}", ec.message());
            else
                logger->error("read problem: {}", ec.message());
            close();
            return -1;
        }
        std::size_t more = 0;
        const auto rest = boost::asio::buffer(bytes + count, n - count);
        const int64_t r = write ? timedWrite(rest, more, all) : timedRead(rest, more, all);
        if (r < 0)
            return -1;
        count += more;
        if (write && r == 0)
            return 0;  // timed out
        return static_cast<int64_t>(count);
    }

    bool lastWasWrite_ = false;

    static bool allDone(int64_t result, std::size_t total) {
        return result >= 0 && static_cast<std::size_t>(result) == total;
    }

    static std::vector<boost::asio::const_buffer> toAsio(ConstBufferSequence buffers) {
        std::vector<boost::asio::const_buffer> out;
        out.reserve(buffers.size());
        for (const auto& b : buffers)
            out.emplace_back(b.data, b.size);
        return out;
    }
    static std::vector<boost::asio::mutable_buffer> toAsio(MutableBufferSequence buffers) {
        std::vector<boost::asio::mutable_buffer> out;
        out.reserve(buffers.size());
        for (const auto& b : buffers)
            out.emplace_back(b.data, b.size);
        return out;
    }

protected:
    void startOperation() {
        ++opGeneration_;
        opError_ = {};
        opCount_ = 0;
    }

    // Completion handler of the current operation. A handler of an earlier
    // operation that was never reaped (the loop failed) cannot overwrite the
    // result of a later one.
    auto completion() {
        return [this, generation = opGeneration_](const boost::system::error_code& ec, std::size_t n) {
            if (generation != opGeneration_)
                return;
            opError_ = ec;
            opCount_ = n;
        };
    }

private:
    // How often a wait looks at the interrupt flag.
    static constexpr std::chrono::milliseconds kInterruptPoll{20};

    const std::atomic<bool>* interruptFlag_ = nullptr;
    uint64_t opGeneration_ = 0;
    boost::system::error_code opError_;
    std::size_t opCount_ = 0;
};

}  // namespace tvx_tools
