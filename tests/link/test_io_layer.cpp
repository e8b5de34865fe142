// The transport base: open/close wrappers, the closed guard, the traffic dump
// with merging and secret masks, the base read/write-all forms, and the stub.
#include <gtest/gtest.h>

#include <deque>

#include "foundations/log.h"
#include "link/io_layer.h"
#include "link/stub_io_layer.h"
#include "test_io_helpers.h"

using namespace tvx_tools;
using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

namespace {

// An in-memory transport whose transfers return scripted results, so that
// the dump can be checked against exact partial transfers.
class ScriptedIo : public IoLayer {
public:
    // Merging and dumping are given by each test, so the cases do not depend on the log switches
    // of the process.
    ScriptedIo(bool merge, bool dump) : IoLayer(getLogger("ScriptedIo"), merge, dump) {}
    // Closing has to happen here: once the base destructor runs, the closeImpl() of this class can
    // no longer be reached.
    ~ScriptedIo() override { close(); }

    // Each read returns the next scripted chunk (bytes) or result (-1, 0).
    std::deque<std::vector<uint8_t>> readChunks;
    std::deque<int64_t> readResults;  // used when a chunk is empty
    // Each write accepts at most the next scripted count (all when none left).
    std::deque<int64_t> writeLimits;
    std::vector<uint8_t> written;
    int opens = 0;
    bool openResult = true;

    // Takes one chunk per call, and 0, a timeout, when none is left. An empty chunk takes its
    // result from readResults, so a test must supply one result for each empty chunk. Bytes that
    // do not fit into n are dropped, not kept for the next read.
    int64_t readSome(void* data, std::size_t n) override {
        if (readChunks.empty())
            return 0;
        auto chunk = readChunks.front();
        readChunks.pop_front();
        if (chunk.empty()) {
            const int64_t rc = readResults.front();
            readResults.pop_front();
            return rc;
        }
        const std::size_t count = std::min(n, chunk.size());
        std::copy_n(chunk.begin(), count, static_cast<uint8_t*>(data));
        return static_cast<int64_t>(count);
    }
    // A limit of 2 for three bytes stores two and returns 2. A limit of 0 or below stores nothing
    // and is itself the result.
    int64_t writeSome(const void* data, std::size_t n) override {
        int64_t limit = static_cast<int64_t>(n);
        if (!writeLimits.empty()) {
            limit = std::min<int64_t>(limit, writeLimits.front());
            writeLimits.pop_front();
        }
        if (limit > 0)
            written.insert(written.end(), static_cast<const uint8_t*>(data),
                           static_cast<const uint8_t*>(data) + limit);
        return limit;
    }
    using IoLayer::readSome;
    using IoLayer::writeSome;

protected:
    bool openImpl() override {
        ++opens;
        return openResult;
    }
    void closeImpl() override {}
};

// The order of the members matters: log is initialised from the logger of io, so io has to be
// declared first.
struct Fixture {
    explicit Fixture(bool merge, bool dump = true) : io(merge, dump), log(iotest::capture(io.ioLogger())) {
        EXPECT_TRUE(io.open());
        // Removes the record of open() itself, so that each test starts with an empty capture.
        log->clear();
    }
    ScriptedIo io;
    std::shared_ptr<iotest::CaptureSink> log;
};

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Goes through write(), which dumps the transfer, and not through writeSome(), which the transport
// implements.
int64_t writeBytes(IoLayer& io, const std::vector<uint8_t>& data) {
    return io.write(data.data(), data.size());
}

}  // namespace

TEST(IoLayerDump, CompleteWriteIsLoggedAtOnce) {
    // Merging is on, but all three bytes are taken in one call, so nothing is left to wait for and
    // the line appears without a read.
    Fixture f(true);
    EXPECT_EQ(writeBytes(f.io, bytes({0x02, 0x05, 0x0A})), 3);
    EXPECT_EQ(f.log->dump(), (std::vector<std::string>{"-> 02 05 0A"}));
}

TEST(IoLayerDump, PartialReadsAreMergedUntilTheOtherDirection) {
    Fixture f(true);
    f.io.readChunks = {bytes({0xAA}), bytes({0xBB}), bytes({0xCC, 0xDD, 0xEE, 0xFF, 0x00})};
    // Larger than any of the chunks, so every read counts as partial and its text is held back.
    uint8_t buffer[384];
    EXPECT_EQ(f.io.read(buffer, sizeof(buffer)), 1);
    EXPECT_EQ(f.io.read(buffer, sizeof(buffer)), 1);
    EXPECT_EQ(f.io.read(buffer, sizeof(buffer)), 5);
    EXPECT_TRUE(f.log->dump().empty());
    EXPECT_EQ(writeBytes(f.io, bytes({0x06})), 1);
    // Chunks are joined without a separator.
    EXPECT_EQ(f.log->dump(), (std::vector<std::string>{"<- AABBCC DD EE FF 00", "-> 06"}));
}

TEST(IoLayerDump, TimeoutAppendsNothingAndFailureAppendsFail) {
    Fixture f(true);
    f.io.readChunks = {bytes({0x01}), {}, {}};
    // Paired in order with the two empty chunks: the second read returns 0 and the third -1.
    f.io.readResults = {0, -1};
    uint8_t buffer[10];
    EXPECT_EQ(f.io.read(buffer, sizeof(buffer)), 1);
    EXPECT_EQ(f.io.read(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(f.io.read(buffer, sizeof(buffer)), -1);
    writeBytes(f.io, bytes({0x05}));
    EXPECT_EQ(f.log->dump(), (std::vector<std::string>{"<- 01FAIL", "-> 05"}));
}

TEST(IoLayerDump, PendingSentTextIsFlushedByTheNextRead) {
    Fixture f(true);
    // Two of the three bytes are accepted, which makes the write partial and keeps its text
    // pending.
    f.io.writeLimits = {2};
    EXPECT_EQ(writeBytes(f.io, bytes({0x10, 0x11, 0x12})), 2);
    EXPECT_TRUE(f.log->dump().empty());
    f.io.readChunks = {bytes({0x06})};
    uint8_t b = 0;
    // The one-byte buffer is filled, so this read is complete and logged at once. The pending sent
    // text comes out before it, which keeps the lines in the order of the traffic.
    EXPECT_EQ(f.io.read(&b, 1), 1);
    EXPECT_EQ(f.log->dump(), (std::vector<std::string>{"-> 10 11", "<- 06"}));
}

TEST(IoLayerDump, WithoutMergingEveryTransferHasItsLine) {
    Fixture f(false);
    f.io.readChunks = {bytes({0x01}), {}, {}};
    f.io.readResults = {0, -1};
    uint8_t buffer[10];
    f.io.read(buffer, sizeof(buffer));
    f.io.read(buffer, sizeof(buffer));
    f.io.read(buffer, sizeof(buffer));
    // Without merging even a timeout has its line, with nothing after the arrow.
    EXPECT_EQ(f.log->dump(), (std::vector<std::string>{"<- 01", "<- ", "<- FAIL"}));
}

TEST(IoLayerDump, SwitchedOffWritesNothing) {
    Fixture f(true, false);
    writeBytes(f.io, bytes({1, 2, 3}));
    f.io.readChunks = {bytes({4})};
    uint8_t b = 0;
    f.io.read(&b, 1);
    writeBytes(f.io, bytes({5}));
    EXPECT_TRUE(f.log->dump().empty());
}

TEST(IoLayerDump, LoggerAboveDebugWritesNothing) {
    Fixture f(false);
    // The dump switch is on here; the level of the logger alone silences the dump, whose lines are
    // debug records.
    f.io.ioLogger()->set_level(info);
    writeBytes(f.io, bytes({1, 2, 3}));
    EXPECT_TRUE(f.log->dump().empty());
}

TEST(IoLayerDump, PendingTextIsLostWithTheTransport) {
    // Held by pointer so that the transport can be destroyed before the log is examined; the
    // capture is shared and outlives it.
    auto io = std::make_unique<ScriptedIo>(true, true);
    auto log = iotest::capture(io->ioLogger());
    io->open();
    io->readChunks = {bytes({0x42})};
    uint8_t buffer[4];
    io->read(buffer, sizeof(buffer));
    // One byte read into a buffer of four is a partial transfer, so its text is still pending
    // here. Destruction does not write it out.
    io.reset();
    EXPECT_TRUE(log->dump().empty());
}

// Secret bytes: the framing layer marks them, the dump shows "**".
TEST(IoLayerDumpMasks, MarkedBytesOfTheNextWriteAreHidden) {
    Fixture f(false);
    // The range is an offset and a length, so bytes 2 to 5 of the next write are hidden: 1E 00 00
    // 00.
    f.io.maskTraffic(TrafficDirection::Sent, 2, 4);
    writeBytes(f.io, bytes({0x02, 0x06, 0x1E, 0x00, 0x00, 0x00, 0x10, 0x11}));
    writeBytes(f.io, bytes({0x1E, 0x00}));  // the mask was used up by the first write
    EXPECT_EQ(f.log->dump(), (std::vector<std::string>{"-> 02 06 ** ** ** ** 10 11", "-> 1E 00"}));
    // The bytes themselves reach the transport unchanged.
    EXPECT_EQ(f.io.written, bytes({0x02, 0x06, 0x1E, 0x00, 0x00, 0x00, 0x10, 0x11, 0x1E, 0x00}));
}

TEST(IoLayerDumpMasks, RangesFollowPartialTransfers) {
    Fixture f(false);
    // With these limits the five bytes leave as 2, 1 and 2. The mask covers offsets 1 to 3 of the
    // frame, so one hidden byte falls into each part, and its position has to carry over from
    // write to write.
    f.io.writeLimits = {2, 1};
    f.io.maskTraffic(TrafficDirection::Sent, 1, 3);
    const auto frame = bytes({0xA0, 0x31, 0x32, 0x33, 0xA4});
    std::size_t done = 0;
    while (done < frame.size())
        done += static_cast<std::size_t>(f.io.write(frame.data() + done, frame.size() - done));
    EXPECT_EQ(f.log->dump(), (std::vector<std::string>{"-> A0 **", "-> **", "-> ** A4"}));
}

TEST(IoLayerDumpMasks, MergedTextIsMaskedWhenTaken) {
    Fixture f(true);
    // Offsets count across the reads: 02 08 69 are bytes 0 to 2, so the mask hits 00 1E in the
    // second chunk. Each chunk is joined without a space, giving "02 08", "69 ** **" and "00 07"
    // in one line.
    f.io.maskTraffic(TrafficDirection::Received, 3, 2);
    f.io.readChunks = {bytes({0x02, 0x08}), bytes({0x69, 0x00, 0x1E}), bytes({0x00, 0x07})};
    uint8_t buffer[16];
    f.io.read(buffer, sizeof(buffer));
    f.io.read(buffer, sizeof(buffer));
    f.io.read(buffer, sizeof(buffer));
    writeBytes(f.io, bytes({0x06}));
    EXPECT_EQ(f.log->dump(), (std::vector<std::string>{"<- 02 0869 ** **00 07", "-> 06"}));
}

TEST(IoLayerDumpMasks, OpenEndedMaskHoldsUntilCleared) {
    Fixture f(false);
    // Unlike a counted range, this mask is not used up by the reads and has to be cleared
    // explicitly.
    f.io.maskTraffic(TrafficDirection::Received, 0, kMaskToEnd);
    f.io.readChunks = {bytes({1, 2}), bytes({3}), bytes({4})};
    uint8_t buffer[4];
    f.io.read(buffer, sizeof(buffer));
    f.io.read(buffer, sizeof(buffer));
    f.io.clearTrafficMasks(TrafficDirection::Received);
    f.io.read(buffer, sizeof(buffer));
    EXPECT_EQ(f.log->dump(), (std::vector<std::string>{"<- ** **", "<- **", "<- 04"}));
}

TEST(IoLayerDumpMasks, MasksAdvanceWhileTheDumpIsOff) {
    Fixture f(false);
    f.io.ioLogger()->set_level(info);
    f.io.maskTraffic(TrafficDirection::Sent, 0, 2);
    // Nothing is logged, yet the two bytes use up the mask. If it stayed, it would hide 33 44,
    // which are not secret, once the dump is back on.
    writeBytes(f.io, bytes({0x11, 0x22}));
    f.io.ioLogger()->set_level(debug);
    writeBytes(f.io, bytes({0x33, 0x44}));
    EXPECT_EQ(f.log->dump(), (std::vector<std::string>{"-> 33 44"}));
}

TEST(IoLayer, TimeoutIsNeverNegative) {
    ScriptedIo io(true, true);
    EXPECT_EQ(io.timeout(), 10000);
    // The setter returns the value it stored, so a negative argument comes back as 0.
    EXPECT_EQ(io.setTimeout(-5), 0);
    EXPECT_EQ(io.timeout(), 0);
    EXPECT_EQ(io.setTimeout(2500), 2500);
}

TEST(IoLayer, ClosedTransportRefusesTransfersWithoutDump) {
    ScriptedIo io(false, true);
    auto log = iotest::capture(io.ioLogger());
    uint8_t b = 0;
    // The transport has not been opened: the guard answers -1 with a warning before any transfer,
    // so no dump line appears even with merging off.
    EXPECT_EQ(io.read(&b, 1), -1);
    EXPECT_EQ(io.write(&b, 1), -1);
    EXPECT_TRUE(log->has(warn, "read() called, but IO closed"));
    EXPECT_TRUE(log->has(warn, "write() called, but IO closed"));
    EXPECT_TRUE(log->dump().empty());
}

TEST(IoLayer, OpenRunsOnceAndCloseOnlyWhenOpen) {
    ScriptedIo io(true, true);
    auto log = iotest::capture(io.ioLogger());
    io.close();
    EXPECT_FALSE(log->has(info, "close()"));
    EXPECT_TRUE(io.open());
    // Opening an open transport succeeds without running openImpl() again, so the counter stays at
    // 1.
    EXPECT_TRUE(io.open());
    EXPECT_EQ(io.opens, 1);
    EXPECT_TRUE(log->has(info, "open() true"));
    EXPECT_TRUE(io.isOpen());
    io.close();
    EXPECT_TRUE(log->has(info, "close()"));
    EXPECT_FALSE(io.isOpen());
    // After close() the next open() does run openImpl() again, and its failure leaves the
    // transport closed.
    io.openResult = false;
    EXPECT_FALSE(io.open());
    EXPECT_TRUE(log->has(warn, "open() false"));
    EXPECT_FALSE(io.isOpen());
}

TEST(IoLayer, BaseReadAllAndWriteAllLoopOverPartialTransfers) {
    ScriptedIo io(true, true);
    io.open();
    io.readChunks = {bytes({1, 2}), bytes({3}), bytes({4, 5, 6})};
    uint8_t buffer[5] = {};
    std::size_t done = 0;
    // Collects 2, 1 and 2 bytes. The last chunk has three, but only two are still wanted, and the
    // scripted transport drops the 6.
    EXPECT_TRUE(io.readAll(buffer, 5, done));
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), bytes({1, 2, 3, 4, 5}));

    io.readChunks = {bytes({9}), {}};
    io.readResults = {-1};
    // The error after one byte ends the loop. The count restarts with each call, so it is 1 and
    // not 5 plus 1.
    EXPECT_FALSE(io.readAll(buffer, 5, done));
    EXPECT_EQ(done, 1u);

    // The four bytes go as 1, 2 and then 1, the last write having no limit.
    io.writeLimits = {1, 2};
    const auto data = bytes({7, 8, 9, 10});
    EXPECT_TRUE(io.writeAll(data.data(), data.size(), done));
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(io.written, data);
}

TEST(IoLayer, BaseBufferSequencesGatherAndScatter) {
    ScriptedIo io(false, true);
    auto log = iotest::capture(io.ioLogger());
    io.open();
    const uint8_t a[] = {1, 2}, b[] = {3};
    const ConstBuffer out[] = {{a, 2}, {b, 1}};
    EXPECT_EQ(io.writeSome(ConstBufferSequence(out)), 3);
    EXPECT_EQ(io.written, bytes({1, 2, 3}));

    io.readChunks = {bytes({4, 5, 6})};
    uint8_t x[1] = {}, y[4] = {};
    const MutableBuffer in[] = {{x, 1}, {y, 4}};
    // The scripted read forgets what does not fit, so all three bytes arrive only if the base asks
    // once for the total of five and then spreads the result: 4 into x, 5 and 6 into y.
    EXPECT_EQ(io.readSome(MutableBufferSequence(in)), 3);
    EXPECT_EQ(x[0], 4);
    EXPECT_EQ(y[0], 5);
    EXPECT_EQ(y[1], 6);

    // The buffer-sequence write-all goes through the dumped write.
    log->clear();
    std::size_t done = 0;
    EXPECT_TRUE(io.writeAll(ConstBufferSequence(out), done));
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(log->dump(), (std::vector<std::string>{"-> 01 02 03"}));
}

TEST(StubIoLayer, NeverOpens) {
    StubIoLayer stub;
    auto log = iotest::capture(stub.ioLogger());
    EXPECT_FALSE(stub.isOpen());
    EXPECT_FALSE(stub.open());
    EXPECT_FALSE(stub.open());
    // A failed open() does not change later attempts: the second one runs and warns just as the
    // first.
    EXPECT_EQ(log->texts(warn).size(), 4u);  // two attempts, each with its two lines
    EXPECT_TRUE(log->has(warn, "Connection not established"));
    EXPECT_TRUE(log->has(warn, "open() false"));
    EXPECT_FALSE(stub.isOpen());
    EXPECT_FALSE(stub.clearInput());
    EXPECT_FALSE(stub.supportsPlainTransfer());
    EXPECT_FALSE(stub.hasOption("baudrate"));
    uint8_t b = 0;
    EXPECT_EQ(stub.readSome(&b, 1), -1);
    EXPECT_EQ(stub.writeSome(&b, 1), -1);
    EXPECT_EQ(stub.read(&b, 1), -1);
    // Starts at a value other than 0 to show that a failed readAll() still resets the count.
    std::size_t done = 7;
    EXPECT_FALSE(stub.readAll(&b, 1, done));
    EXPECT_EQ(done, 0u);
}
