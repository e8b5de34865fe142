// Timed blocking I/O over a Boost.Asio I/O object, shared by the serial and
// TCP transports. Each transport owns a private event loop that runs only on
// the calling thread, inside each transfer, for at most the timeout.
#pragma once

#include <spdlog/spdlog.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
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
        uint64_t count = 0;
        return timedWrite(boost::asio::buffer(data, n), count, false);
    }
    int64_t readSome(MutableBufferSequence buffers) override {
        uint64_t count = 0;
        return timedRead(toAsio(buffers), count, false);
    }
    int64_t readSome(void* data, std::size_t n) override {
        uint64_t count = 0;
        return timedRead(boost::asio::buffer(data, n), count, false);
    }
    bool writeAll(ConstBufferSequence buffers, std::size_t& done) override {
        const auto asioBuffers = toAsio(buffers);
        return allDone(timedWrite(asioBuffers, done, true), boost::asio::buffer_size(asioBuffers));
    }
    bool writeAll(const void* data, std::size_t n, std::size_t& done) override {
        return allDone(timedWrite(boost::asio::buffer(data, n), done, true), n);
    }
    bool readAll(MutableBufferSequence buffers, std::size_t& done) override {
        const auto asioBuffers = toAsio(buffers);
        return allDone(timedRead(asioBuffers, done, true), boost::asio::buffer_size(asioBuffers));
    }
    bool readAll(void* data, std::size_t n, std::size_t& done) override {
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
    // duration has passed; a late operation is cancelled and reaped.
    void runFor(int64_t nanos) {
        try {
            ioContext.restart();
            ioContext.run_until(std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanos));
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

    boost::asio::io_context ioContext;
    IoObject ioObject;

private:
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
    uint64_t opGeneration_ = 0;
    boost::system::error_code opError_;
    std::size_t opCount_ = 0;
};

}  // namespace tvx_tools
