#include "foundations/log.h"

#include <sys/utsname.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

namespace tvx_tools {
namespace {

// The two host callback slots. At most one of them is set after a
// registration; the callback sink reads both for every record.
std::atomic<LogCallback> g_logCallback{nullptr};
std::atomic<LogCallbackV2> g_logCallbackV2{nullptr};

std::atomic<bool> g_sinkFallback{false};

using DistSink = spdlog::sinks::dist_sink<std::mutex>;

// The process-wide distributing sink; released by its static destructor at unload.
std::shared_ptr<DistSink> g_distSink;

// Skips leading white space, takes an optional sign and decimal digits up to
// the first non-digit, like strtoul/strtoull with an unsigned type of
// `maxValue`: a '-' negates modulo maxValue + 1. False when there are no
// digits or the magnitude exceeds maxValue.
bool parseUnsigned(const char* text, std::uint64_t maxValue, std::uint64_t& value) {
    if (text == nullptr) {
        return false;
    }
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9') {
        return false;
    }
    std::uint64_t result = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        if (result > (maxValue - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    if (negative) {
        result = (maxValue - result + 1) & maxValue;
    }
    value = result;
    return true;
}

std::unique_ptr<spdlog::formatter> makeFormatter() {
    return std::make_unique<spdlog::pattern_formatter>(log_detail::kLogPattern,
                                                       spdlog::pattern_time_type::local, log_detail::kLogEol);
}

spdlog::sink_ptr makeConsoleSink() {
    return std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::automatic);
}

std::shared_ptr<DistSink> makeDistSink() {
    bool fallback = false;
    auto destination = log_detail::makeLogSink(log_detail::readLogConfig(), fallback);
    g_sinkFallback = fallback;
    g_distSink = std::make_shared<DistSink>(std::vector<spdlog::sink_ptr>{std::move(destination)});
    return g_distSink;
}

// "6.1.0-13-amd64" -> "6.1": the major and minor numbers of a kernel release.
std::string majorMinor(const char* release) {
    std::string text(release);
    std::size_t dots = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        if (text[i] == '.') {
            if (++dots == 2) {
                break;
            }
        } else if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            break;
        }
    }
    return text.substr(0, i);
}

void logSystemBanner(const std::shared_ptr<DistSink>& sink) {
    spdlog::set_pattern(log_detail::kLogPattern, spdlog::pattern_time_type::local);
    auto banner = std::make_shared<spdlog::logger>(log_detail::loggerDisplayName("tavrix"), sink);
    banner->set_formatter(makeFormatter());
    banner->set_level(spdlog::level::info);
    banner->info(std::string(100, '-'));
    banner->info("tavrix log start!");
    if (g_sinkFallback) {
        banner->warn("driver was unable to open log file path. fallback to console sink");
    }
    struct utsname un {};
    if (uname(&un) == 0) {
        banner->info("OS: {} {}", un.sysname, majorMinor(un.release));
        banner->info("ARCH: {}", std::string_view(un.machine) == "x86_64" ? "x86_64" : un.machine);
    } else {
        banner->info("OS: {} {}", "Linux", "unknown");
        banner->info("ARCH: {}", "unknown");
    }
}

// One copy of the TAVRIX_LOG_FLAGS reader; each instantiation keeps its own
// pointer to the environment value.
template <int Copy>
std::uint64_t readLogFlags() {
    static const char* const env = std::getenv("TAVRIX_LOG_FLAGS");
    if (env == nullptr) {
        return LF_All;
    }
    std::uint64_t value = 0;
    if (!log_detail::parseLogFlags(env, value)) {
        getLogger("getLogFlags")->error("invalid TAVRIX_LOG_FLAGS value, only numbers allowed");
        return LF_All;
    }
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------
namespace log_detail {

bool parseLogFlags(const char* text, std::uint64_t& value) {
    return parseUnsigned(text, ~std::uint64_t{0}, value);
}

bool parseLogCount(const char* text, std::uint64_t& value) {
    return parseUnsigned(text, 0xFFFFFFFFu, value);
}

bool sinkFallback() {
    return g_sinkFallback;
}

LogConfig readLogConfig() {
    LogConfig config;
    config.callbackSet = g_logCallback.load() != nullptr || g_logCallbackV2.load() != nullptr;
    config.console = std::getenv("TAVRIX_DEBUG_CONSOLE") != nullptr;
    if (const char* path = std::getenv("TAVRIX_LOG_PATH")) {
        config.path = path;
    }
    config.nullLog = config.path == "/dev/null" || config.path == "NUL";
    std::uint64_t value = 0;
    if (parseLogCount(std::getenv("TAVRIX_LOG_FILE_COUNT"), value)) {
        config.fileCount = value;
    }
    if (parseLogCount(std::getenv("TAVRIX_LOG_PART_SIZE"), value)) {
        config.partSize = value;
    }
    return config;
}

spdlog::sink_ptr makeLogSink(const LogConfig& config, bool& fallback) {
    fallback = false;
    if (config.callbackSet) {
        return std::make_shared<callback_sink>();
    }
    if (config.console) {
        return makeConsoleSink();
    }
    if (config.nullLog) {
        return std::make_shared<spdlog::sinks::null_sink_st>();
    }
    try {
        if (config.partSize == 0 && config.fileCount == 1) {
            return std::make_shared<spdlog::sinks::basic_file_sink_mt>(config.path, false);
        }
        return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            config.path, static_cast<std::size_t>(config.partSize),
            static_cast<std::size_t>(config.fileCount), false);
    } catch (...) {
        fallback = true;
        return makeConsoleSink();
    }
}

namespace {
bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}
}  // namespace

std::string shortenLoggerName(std::string_view name, std::size_t limit) {
    // Count code points; remember where the (limit - 1)-th one ends.
    std::size_t columns = 0;
    std::size_t cut = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (isContinuation(static_cast<unsigned char>(name[i]))) {
            continue;
        }
        if (columns + 1 == limit) {
            cut = i;
        }
        if (++columns > limit) {
            std::string result(name.substr(0, limit == 0 ? 0 : cut));
            if (limit > 0) {
                result += "\xE2\x80\xA6";  // U+2026 HORIZONTAL ELLIPSIS
            }
            return result;
        }
    }
    return std::string(name);
}

std::string loggerDisplayName(std::string_view name, std::size_t limit) {
    std::string result = shortenLoggerName(name, limit);
    std::size_t columns = 0;
    for (unsigned char c : result) {
        columns += isContinuation(c) ? 0 : 1;
    }
    if (columns < limit) {
        result.append(limit - columns, ' ');
    }
    return result;
}

}  // namespace log_detail

// ---------------------------------------------------------------------------
Logger getLogger(std::string_view name) {
    static const std::shared_ptr<DistSink> sink = makeDistSink();
    static const bool bannerWritten = (logSystemBanner(sink), true);
    (void)bannerWritten;
    auto logger = std::make_shared<spdlog::logger>(log_detail::loggerDisplayName(name), sink);
    logger->set_level(spdlog::level::info);
    return logger;
}

std::uint64_t getLogFlags() {
    return readLogFlags<0>();
}

std::uint64_t cachedLogFlags() {
    static const std::uint64_t flags = getLogFlags();
    return flags;
}

const std::uint64_t loadTimeLogFlags = readLogFlags<1>();

const Logger& followComponentDebug(const Logger& logger) {
    logger->set_level((cachedLogFlags() & LF_ComponentDebug) != 0 ? spdlog::level::debug
                                                                  : spdlog::level::off);
    return logger;
}

void registerLogCallback(LogCallback callback) {
    static std::once_flag once;
    std::call_once(once, [callback] {
        g_logCallback = callback;
        g_logCallbackV2 = nullptr;
    });
}

void registerLogCallbackV2(LogCallbackV2 callback) {
    static std::once_flag once;
    std::call_once(once, [callback] {
        g_logCallbackV2 = callback;
        g_logCallback = nullptr;
    });
}

void callback_sink::sink_it_(const spdlog::details::log_msg& msg) {
    if (LogCallback callback = g_logCallback.load()) {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        callback(std::string(formatted.data(), formatted.size()));
    }
    if (LogCallbackV2 callback = g_logCallbackV2.load()) {
        callback(static_cast<int>(msg.level), msg.logger_name.data(), msg.logger_name.size(),
                 msg.payload.data(), msg.payload.size());
    }
}

}  // namespace tvx_tools
