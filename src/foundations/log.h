#pragma once
// Process-wide logging: named loggers on one shared distributing sink, the log
// switches read from TAVRIX_LOG_FLAGS, and the host log callbacks.
//
// The destination (host callback, console, nothing, a plain file or a rotating
// file) is chosen once, at the first getLogger() of the process, from
// TAVRIX_LOG_PATH, TAVRIX_LOG_FILE_COUNT, TAVRIX_LOG_PART_SIZE,
// TAVRIX_DEBUG_CONSOLE and the host callback registered before that moment.
//
// Many objects on many threads log at once: each line is formatted on its own
// thread outside any lock, and a file destination appends the finished bytes
// unbuffered, so every line is in the file before the call that logged it
// returns. Loggers below their level format nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/sink.h>

namespace tvx_tools {

using Logger = std::shared_ptr<spdlog::logger>;

// Returns a new logger named after a component, on the process-wide sink, at
// info level. The name is shortened to 32 columns when longer (ending in "…")
// and padded with blanks to exactly 32 columns. Loggers are not registered with
// spdlog: two calls with one name give two independent loggers. Never fails for
// want of a destination.
Logger getLogger(std::string_view name);

// Bits of the log switches.
enum LogFlag : std::uint64_t {
    LF_TrafficDump = 0x01,        // hex dump of transport traffic (debug level)
    LF_NoTrafficMerge = 0x02,     // one dump line per partial transfer
    LF_CommandLog = 0x04,         // per-command line, protocol loggers at debug
    LF_CommandStatistics = 0x08,  // command statistics line (only with LF_CommandLog)
    LF_ComponentDebug = 0x10,     // diagnostic function loggers at debug (off otherwise)
};

inline constexpr std::uint64_t LF_All = ~std::uint64_t{0};

// Parses TAVRIX_LOG_FLAGS (decimal; all bits set when absent or not a number,
// the latter also logged at error level). The pointer to the environment value
// is taken at the first call.
std::uint64_t getLogFlags();

// The log switches as read at the first call, kept for the process.
std::uint64_t cachedLogFlags();

// The log switches as read while the library was loaded (static initialiser).
extern const std::uint64_t loadTimeLogFlags;

// For the diagnostic function loggers (a function-local static logger named
// after the qualified function): sets the level from LF_ComponentDebug, debug
// when set and off otherwise, and returns the logger. Call it at every use:
//     static const auto log = tvx_tools::getLogger("tavrix::getTimeout");
//     tvx_tools::followComponentDebug(log)->debug("...");
const Logger& followComponentDebug(const Logger& logger);

// Host log callbacks. The plain form receives each complete formatted line
// (ending in CR LF); the second form receives the level, the 32-column logger
// name and the bare message text with their byte lengths (not NUL-terminated).
using LogCallback = void (*)(const std::string& line);
using LogCallbackV2 = void (*)(int level, const char* loggerName, std::uint64_t loggerNameLength,
                               const char* text, std::uint64_t textLength);

// Only the first call of each registration takes effect; it also clears the
// other form. A callback reaches the log only when it is registered before the
// first getLogger() of the process.
void registerLogCallback(LogCallback callback);
void registerLogCallbackV2(LogCallbackV2 callback);

// Lines logged on a thread while a batch is open there are formatted at once
// but kept in the thread's buffer when the destination is a file; the
// outermost batch's end writes them with one flush, before it returns. Other
// destinations (callbacks, console) are not held back. Used around one command
// execution, so that its traffic dump and command lines cost one write.
void beginLogBatch() noexcept;
void endLogBatch() noexcept;

namespace log_detail {

// A destination that formats each record on the logging thread, outside any
// lock, with that thread's own copy of the sink's formatter, into that
// thread's buffer; only the finished bytes pass the destination's lock.
class formatting_sink : public spdlog::sinks::sink {
public:
    formatting_sink();
    void set_pattern(const std::string& pattern) final;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) final;

    // Writes finished lines held back by a batch (`ends` holds the end offset
    // of each line in `bytes`). The file destinations override it.
    virtual void writeLines(const spdlog::memory_buf_t& bytes, const std::vector<std::size_t>& ends);

protected:
    // The record formatted by this thread's copy of the formatter; valid
    // until the thread's next call.
    const spdlog::memory_buf_t& format(const spdlog::details::log_msg& msg);

private:
    std::mutex formatterMutex_;
    std::unique_ptr<spdlog::formatter> formatter_;
    std::atomic<std::uint64_t> generation_;
};

}  // namespace log_detail

// The sink that hands every record to the registered host callback, on the
// logging thread, one record at a time.
class callback_sink final : public log_detail::formatting_sink {
public:
    void log(const spdlog::details::log_msg& msg) override;
    void flush() override {}

private:
    std::mutex mutex_;
};

// ---------------------------------------------------------------------------
// Steps of the set-up, visible for the tests.
namespace log_detail {

inline constexpr std::size_t kLoggerNameColumns = 32;
inline constexpr const char* kLogPattern = "[%Y-%m-%d %H:%M:%S.%e] [%t] [%n] %^[%L] %v%$";
inline constexpr const char* kLogEol = "\r\n";

struct LogConfig {
    bool callbackSet = false;
    bool console = false;
    bool nullLog = false;
    std::uint64_t fileCount = 2;
    std::uint64_t partSize = 10485760;
    std::string path = "tavrix.log";
};

LogConfig readLogConfig();

// The destination sink for a configuration; sets `fallback` when the file
// destination could not be created and the console took its place.
spdlog::sink_ptr makeLogSink(const LogConfig& config, bool& fallback);

// A name of more than `limit` columns (code points) becomes its first
// limit - 1 code points followed by "…" (U+2026); shorter names stay.
std::string shortenLoggerName(std::string_view name, std::size_t limit);

// shortenLoggerName, then padded with blanks to `limit` columns.
std::string loggerDisplayName(std::string_view name, std::size_t limit = kLoggerNameColumns);

// strtoull-style parse of a TAVRIX_LOG_FLAGS value; false when it holds no
// digits or overflows.
bool parseLogFlags(const char* text, std::uint64_t& value);

// Parses an unsigned 32-bit setting (TAVRIX_LOG_FILE_COUNT, TAVRIX_LOG_PART_SIZE)
// like strtoul; false when it holds no digits or exceeds 4294967295.
bool parseLogCount(const char* text, std::uint64_t& value);

}  // namespace log_detail
}  // namespace tvx_tools
