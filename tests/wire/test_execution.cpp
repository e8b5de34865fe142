// Typed command execution over a protocol whose exchange the test scripts:
// answers, driver codes, exceptions, timeouts, the log line, the statistics,
// nesting, and the scoped password.

#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/base_command.h"
#include "commands/native_fiscal_printer.h"
#include "commands/scoped_password.h"
#include "foundations/log.h"
#include "link/io_layer.h"
#include "link/printer_protocol.h"
#include "link/protocol_v1.h"
#include "link/stub_io_layer.h"
#include "support/scripted_exchange.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Capture : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& m) override {
        lines_.emplace_back(m.payload.data(), m.payload.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

// A transport that is open and never transfers anything.
class OpenIo : public tvx_tools::IoLayer {
public:
    OpenIo() : IoLayer(tvx_tools::getLogger("OpenIo"), true, false) {}
    ~OpenIo() override { close(); }
    std::int64_t writeSome(const void*, std::size_t) override { return -1; }
    std::int64_t readSome(void*, std::size_t) override { return -1; }
    bool isOpen() const override { return openFlag && !broken; }
    bool broken = false;

protected:
    bool openImpl() override { return true; }
    void closeImpl() override {}
};

class ScriptedProtocol : public test::ScriptedExchangeProtocol {
public:
    using Exchange = std::function<int(const BaseCommand&, ExecutionContext&)>;

    ScriptedProtocol()
        : ScriptedExchangeProtocol(std::make_unique<OpenIo>(), tvx_tools::getLogger("ScriptedProtocol"),
                                   384) {
        capture = std::make_shared<Capture>();
        logger->sinks().push_back(capture);
    }
    ~ScriptedProtocol() override { disconnect(); }

    int exchange(const WireRequest& command, ExecutionContext& execution) override {
        ++exchanges;
        if (!command.validate(&context))
            return 51;
        return script ? script(static_cast<const BaseCommand&>(command), execution) : -1;
    }
    OpenIo& openIo() { return static_cast<OpenIo&>(*transport); }

    Exchange script;
    int exchanges = 0;
    std::shared_ptr<Capture> capture;

protected:
    bool connectImpl() override { return transport->open(); }
};

// Puts the answer bytes into the execution's stream as a protocol would.
int answerWith(ExecutionContext& execution, const Bytes& bytes) {
    execution.stream->reset(false);
    execution.stream->write(bytes.data(), bytes.size());
    execution.stream->setPosition(0);
    return 0;
}

bool commandLogOn() {
    const std::uint64_t bits = tvx_tools::LF_CommandLog | tvx_tools::LF_CommandStatistics;
    return (tvx_tools::loadTimeLogFlags & bits) == bits;
}

class RefusedCommand : public BaseCommand {
public:
    RefusedCommand() : BaseCommand(0x4F) {}
    bool validate(const ProtocolContext*) const override { return false; }
};

TEST(Execution, NotConnectedReturnsMinusOneAndStillAppliesTheTimeout) {
    ::setenv("TAVRIX_CMD_TIMEOUTS", "13:4321", 1);
    ScriptedProtocol protocol;
    ::unsetenv("TAVRIX_CMD_TIMEOUTS");
    const auto answer = protocol.executeCommand(TemplatePasswordCommand<0x13, BaseOperatorNumberResponse>(1));
    EXPECT_EQ(answer.error, -1);
    EXPECT_EQ(answer.code, 0x13);
    EXPECT_EQ(protocol.exchanges, 0);
    EXPECT_EQ(protocol.timeout(), 4321);
    if (!commandLogOn())
        return;
    const auto lines = protocol.capture->lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "setTimeout(4321ms)");
    EXPECT_EQ(lines[1].rfind("command 13 (", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(") return code: -1 execution took 0ms"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[3], "commands total: 1, succeed: 0, failed: 1, avg. exec time: 0ms");
    EXPECT_EQ(protocol.commandStatistics().totalCommands, 1u);
    EXPECT_EQ(protocol.commandStatistics().failedCommands, 1u);
}

TEST(Execution, AnswersAndDriverCodes) {
    ScriptedProtocol protocol;
    ASSERT_TRUE(protocol.connect());

    protocol.script = [](const BaseCommand&, ExecutionContext& e) {
        return answerWith(e, {0x13, 0x00, 0x1E});
    };
    auto ok = protocol.executeCommand(TemplatePasswordCommand<0x13, BaseOperatorNumberResponse>(1));
    EXPECT_EQ(ok.error, 0);
    EXPECT_EQ(ok.operatorNumber, 0x1E);

    protocol.script = [](const BaseCommand&, ExecutionContext& e) { return answerWith(e, {0x13, 0x50}); };
    auto deviceError = protocol.executeCommand(TemplatePasswordCommand<0x13, BaseOperatorNumberResponse>(1));
    EXPECT_EQ(deviceError.error, 0x50);
    EXPECT_EQ(deviceError.operatorNumber, 0);

    protocol.script = [](const BaseCommand&, ExecutionContext& e) {
        return answerWith(e, {0x14, 0x00, 0x1E});
    };
    auto wrongCode = protocol.executeCommand(TemplatePasswordCommand<0x13, BaseOperatorNumberResponse>(1));
    EXPECT_EQ(wrongCode.error, -11);
    EXPECT_EQ(wrongCode.code, 0x14);

    const int before = protocol.exchanges;
    EXPECT_EQ(protocol.executeCommand(RefusedCommand()).error, 51);
    EXPECT_EQ(protocol.exchanges, before + 1);

    protocol.script = [](const BaseCommand&, ExecutionContext&) { return 77; };
    EXPECT_EQ(protocol.executeCommand(BaseCommand(0x10)).error, 77);
    EXPECT_TRUE(protocol.isConnected());

    protocol.script = [&](const BaseCommand&, ExecutionContext&) {
        protocol.openIo().broken = true;
        return -1;
    };
    EXPECT_EQ(protocol.executeCommand(BaseCommand(0x10)).error, -1);
    EXPECT_FALSE(protocol.isConnected());  // refreshed after a link failure
}

TEST(Execution, ExceptionsWhileWritingAndReading) {
    ScriptedProtocol protocol;
    ASSERT_TRUE(protocol.connect());

    protocol.script = [&](const BaseCommand&, ExecutionContext&) -> int {
        protocol.openIo().broken = true;
        throw OutOfRangeException("min string size must be less then max string size");
    };
    const auto caught = protocol.executeCommand(BaseCommand(0x80));
    EXPECT_EQ(caught.error, -9);
    EXPECT_FALSE(protocol.isConnected());  // refreshed
    protocol.openIo().broken = false;
    ASSERT_TRUE(protocol.connect());

    protocol.script = [](const BaseCommand&, ExecutionContext&) -> int {
        throw Exception(-11, "ByteStream data position > command end position");
    };
    EXPECT_THROW(protocol.executeCommand(BaseCommand(0x80)), Exception);

    // An answer shorter than its fields: the reader's exception reaches the caller.
    protocol.script = [](const BaseCommand&, ExecutionContext& e) { return answerWith(e, {0x13, 0x00}); };
    EXPECT_THROW(protocol.executeCommand(TemplatePasswordCommand<0x13, BaseOperatorNumberResponse>(1)),
                 OutOfRangeException);

    if (!commandLogOn())
        return;
    const auto& stats = protocol.commandStatistics();
    EXPECT_EQ(stats.totalCommands, 3u);
    EXPECT_EQ(stats.succeededCommands, 1u);  // the short answer counts as a success
    EXPECT_EQ(stats.failedCommands, 2u);
    bool sawReturnZero = false;
    for (const auto& line : protocol.capture->lines())
        if (line.find("return code: 0 ") != std::string::npos)
            sawReturnZero = true;
    EXPECT_TRUE(sawReturnZero);
}

TEST(Execution, TimeoutOfACommandStaysForTheNext) {
    ::setenv("TAVRIX_CMD_TIMEOUTS", "0A:30000,0C:15000", 1);
    ScriptedProtocol protocol;
    ::unsetenv("TAVRIX_CMD_TIMEOUTS");
    ASSERT_TRUE(protocol.connect());
    protocol.script = [](const BaseCommand& c, ExecutionContext& e) {
        return answerWith(e, {static_cast<std::uint8_t>(c.code()), 0x00});
    };
    std::vector<std::int64_t> seen;
    for (std::uint16_t code : {0x0A, 0x0B, 0x0C}) {
        protocol.executeCommand(BaseCommand(code));
        seen.push_back(protocol.timeout());
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{30000, 30000, 15000}));
    int changes = 0;
    for (const auto& line : protocol.capture->lines())
        if (line.rfind("setTimeout(", 0) == 0)
            ++changes;
    EXPECT_EQ(changes, 2);
}

TEST(Execution, NestedExecutionLogsFirst) {
    if (!commandLogOn())
        GTEST_SKIP() << "command log off";
    ScriptedProtocol protocol;
    ASSERT_TRUE(protocol.connect());
    protocol.script = [&](const BaseCommand& c, ExecutionContext& e) {
        // The outer command's serialisation runs another command first.
        if (c.code() == 0x80) {
            EXPECT_EQ(protocol.executeCommand(BaseCommand(0xF7)).error, 0);
        }
        return answerWith(e, {static_cast<std::uint8_t>(c.code()), 0x00});
    };
    EXPECT_EQ(protocol.executeCommand(BaseCommand(0x80)).error, 0);
    std::vector<std::string> commands;
    for (const auto& line : protocol.capture->lines())
        if (line.rfind("command ", 0) == 0)
            commands.push_back(line.substr(0, 10));
    EXPECT_EQ(commands, (std::vector<std::string>{"command F7", "command 80"}));
}

TEST(Execution, StatisticsMean) {
    CommandStatistics stats;
    stats.totalCommands = 1;
    stats.addExecTime(10);
    EXPECT_DOUBLE_EQ(stats.meanExecTime, 10.0);
    stats.totalCommands = 2;
    stats.addExecTime(15);
    EXPECT_DOUBLE_EQ(stats.meanExecTime, 12.5);
    EXPECT_EQ(stats.avgExecTime, 13u);
}

TEST(Execution, DeadlineArithmetic) {
    const Deadline deadline(100);
    EXPECT_LE(deadline.elapsed(), 100);
    EXPECT_FALSE(Deadline(100000).expired());
    const Deadline zero(0);
    EXPECT_TRUE(zero.expired());
    EXPECT_LE(zero.remaining(), 0);
}

// A printer with a protocol and a stored password, as the scoped password sees it.
struct FakePrinter {
    ScriptedProtocol& protocol() { return protocol_; }
    std::uint32_t password() {
        auto lock = protocol_.lock();
        return password_;
    }
    void setPassword(std::uint32_t p) {
        auto lock = protocol_.lock();
        password_ = p;
    }
    ScriptedProtocol protocol_;
    std::uint32_t password_ = 1;
};

TEST(ScopedPasswordGuard, SwapsRestoresAndBlocksOtherThreads) {
    FakePrinter printer;
    try {
        ScopedPassword outer(printer, 30);
        EXPECT_EQ(printer.password(), 30u);
        {
            ScopedPassword inner(printer, 0);
            EXPECT_EQ(printer.password(), 0u);
        }
        EXPECT_EQ(printer.password(), 30u);
        std::atomic<bool> locked{true};
        std::thread other([&] { locked = printer.protocol().deviceMutex().try_lock(); });
        other.join();
        EXPECT_FALSE(locked.load());
        throw Exception(-1, "failure inside the sequence");
    } catch (const Exception&) {
    }
    EXPECT_EQ(printer.password(), 1u);
    std::atomic<bool> locked{false};
    std::thread other([&] {
        locked = printer.protocol().deviceMutex().try_lock();
        if (locked)
            printer.protocol().deviceMutex().unlock();
    });
    other.join();
    EXPECT_TRUE(locked.load());
}

TEST(ScopedPasswordGuard, OnTheNativePrinter) {
    NativeFiscalPrinter printer(std::make_unique<ProtocolV1>(std::make_unique<tvx_tools::StubIoLayer>()));
    printer.setPassword(7);
    {
        ScopedPassword guard(printer, 30);
        EXPECT_EQ(printer.password(), 30u);
    }
    EXPECT_EQ(printer.password(), 7u);
}

}  // namespace
}  // namespace tavrix
