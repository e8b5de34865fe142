#include "foundations/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "foundations/host_file.h"
#include "foundations/numbers.h"

namespace tvx_tools {
namespace {

// The two host callback slots. At most one of them is set after a
// registration; the callback sink reads both for every record.
std::atomic<LogCallback> g_logCallback{nullptr};
std::atomic<LogCallbackV2> g_logCallbackV2{nullptr};

std::atomic<bool> g_sinkFallback{false};

// The process-wide distributing sink: the loggers' only sink, handing every
// record to its one destination, chosen once and never replaced. It takes no
// lock itself; each destination guards only its own output.
class DistSink final : public spdlog::sinks::sink {
public:
    explicit DistSink(spdlog::sink_ptr destination) : destination_(std::move(destination)) {}
    void log(const spdlog::details::log_msg& msg) override { destination_->log(msg); }
    void flush() override { destination_->flush(); }
    void set_pattern(const std::string& pattern) override { destination_->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        destination_->set_formatter(std::move(formatter));
    }

private:
    const spdlog::sink_ptr destination_;
};

// The process-wide distributing sink; released by its static destructor at unload.
std::shared_ptr<DistSink> g_distSink;

// Generations of the formatting sinks' formatters, unique in the process, so
// that a thread's copy is never taken for the copy of another formatter.
std::atomic<std::uint64_t> g_formatterGenerations{0};

// What one thread keeps for logging: its copy of the destination's formatter,
// the line being formatted, and the lines a batch holds back.
struct ThreadLog {
    const log_detail::formatting_sink* formatterOwner = nullptr;
    std::uint64_t generation = 0;
    std::unique_ptr<spdlog::formatter> formatter;
    spdlog::memory_buf_t line;

    unsigned batchDepth = 0;
    log_detail::formatting_sink* batchOwner = nullptr;
    spdlog::memory_buf_t batch;
    std::vector<std::size_t> batchEnds;
};

ThreadLog& threadLog() {
    static thread_local ThreadLog state;
    return state;
}

// Writes and forgets the lines the thread's batch holds back.
void writeBatch(ThreadLog& state) {
    log_detail::formatting_sink* owner = state.batchOwner;
    state.batchOwner = nullptr;
    if (owner == nullptr || state.batchEnds.empty()) {
        return;
    }
    struct Clear {
        ThreadLog& state;
        ~Clear() {
            state.batch.clear();
            state.batchEnds.clear();
        }
    } clear{state};
    owner->writeLines(state.batch, state.batchEnds);
}

// One open log file, shared by the writers that took it before a rotation
// replaced it; closed by the last of them.
struct LogFile {
    int fd = -1;
    LogFile(const std::string& path, bool truncate) {
        spdlog::details::os::create_dir(spdlog::details::os::dir_name(path));
        const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
        // Tried a few times, like the logging library's own file helper.
        for (int attempt = 0; attempt < 5 && fd < 0; ++attempt) {
            fd = ::open(path.c_str(), flags, 0666);
            if (fd < 0) {
                spdlog::details::os::sleep_for_millis(10);
            }
        }
        if (fd < 0) {
            spdlog::throw_spdlog_ex("Failed opening file " + path + " for writing", errno);
        }
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() { ::close(fd); }

    std::size_t size() const {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    }

    // One append of whole lines: the kernel keeps it in one piece among the
    // appends of other threads.
    void write(const char* data, std::size_t size, const std::string& path) const {
        if (!tavrix::writeAllToFd(fd, data, size)) {
            spdlog::throw_spdlog_ex("Failed writing to file " + path, errno);
        }
    }
};

// A file destination: one growing file, or a rotating set of files of at most
// `maxSize` bytes each (0: never rotated). Lines are formatted outside any
// lock; the lock only counts the file's size, rotates when a line would not
// fit, and hands out the current file, which the writer then appends to
// unbuffered, so that every line is in the file before the call that logged
// it returns (a batch's lines before the batch ends). Rotation is that of
// spdlog's rotating file sink.
class FileSink final : public log_detail::formatting_sink {
public:
    FileSink(const std::string& path, std::size_t maxSize, std::size_t maxFiles)
        : path_(path), maxSize_(maxSize), maxFiles_(maxFiles) {
        if (maxFiles_ > 200000) {
            spdlog::throw_spdlog_ex("rotating sink constructor: max_files arg cannot exceed 200000");
        }
        file_ = std::make_shared<LogFile>(path_, false);
        size_ = file_->size();
    }

    void log(const spdlog::details::log_msg& msg) override {
        const spdlog::memory_buf_t& line = format(msg);
        ThreadLog& state = threadLog();
        if (state.batchDepth > 0) {
            if (state.batchOwner != this) {
                writeBatch(state);
                state.batchOwner = this;
            }
            state.batch.append(line.data(), line.data() + line.size());
            state.batchEnds.push_back(state.batch.size());
            return;
        }
        append(line.data(), line.size());
    }

    void writeLines(const spdlog::memory_buf_t& bytes, const std::vector<std::size_t>& ends) override {
        if (std::shared_ptr<LogFile> file = reserve(bytes.size(), false)) {
            file->write(bytes.data(), bytes.size(), path_);  // no rotation within the batch: all at once
            return;
        }
        std::size_t begin = 0;
        for (const std::size_t end : ends) {
            append(bytes.data() + begin, end - begin);
            begin = end;
        }
    }

    void flush() override {}

private:
    void append(const char* data, std::size_t size) { reserve(size, true)->write(data, size, path_); }

    // Counts `size` more bytes into the current file and returns it; when
    // they would take it past its size, rotates first (when `rotate`), or
    // returns nothing.
    std::shared_ptr<LogFile> reserve(std::size_t size, bool rotate) {
        std::lock_guard lock(mutex_);
        std::size_t newSize = size_ + size;
        // Rotate when the line would take the file past its size, unless the
        // file is still empty (the real size is read only then).
        if (maxSize_ != 0 && newSize > maxSize_) {
            if (!rotate) {
                return nullptr;
            }
            if (file_->size() > 0) {
                rotateFiles();
                newSize = size;
            }
        }
        size_ = newSize;
        return file_;
    }

    // log -> log.1, log.1 -> log.2, ...; the oldest beyond maxFiles_ is
    // dropped. Called with the lock held.
    void rotateFiles() {
        using spdlog::details::os::path_exists;
        for (std::size_t i = maxFiles_; i > 0; --i) {
            const std::string source = RotatingNames::calc_filename(path_, i - 1);
            if (!path_exists(source)) {
                continue;
            }
            const std::string target = RotatingNames::calc_filename(path_, i);
            if (!renameFile(source, target)) {
                spdlog::details::os::sleep_for_millis(100);
                if (!renameFile(source, target)) {
                    // Truncated anyway, so that it never grows beyond its limit.
                    file_ = std::make_shared<LogFile>(path_, true);
                    size_ = 0;
                    spdlog::throw_spdlog_ex("rotating_file_sink: failed renaming " + source + " to " + target,
                                            errno);
                }
            }
        }
        file_ = std::make_shared<LogFile>(path_, true);
    }

    static bool renameFile(const std::string& source, const std::string& target) {
        (void)spdlog::details::os::remove(target);
        return spdlog::details::os::rename(source, target) == 0;
    }

    using RotatingNames = spdlog::sinks::rotating_file_sink<std::mutex>;

    std::mutex mutex_;
    std::shared_ptr<LogFile> file_;
    const std::string path_;
    const std::size_t maxSize_;
    const std::size_t maxFiles_;
    std::size_t size_ = 0;
};

// strtoul/strtoull with an unsigned type of `maxValue`: a '-' negates modulo
// maxValue + 1. False when there are no digits or the magnitude exceeds it.
bool parseUnsigned(const char* text, std::uint64_t maxValue, std::uint64_t& value) {
    if (text == nullptr)
        return false;
    const auto parsed = tavrix::parseUnsigned(text, 10, maxValue, tavrix::MinusSign::Negates);
    if (parsed)
        value = *parsed;
    return parsed.has_value();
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
    g_distSink = std::make_shared<DistSink>(std::move(destination));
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

// A record the destination cannot take (a full disk, a file size limit, a
// host callback that throws) is dropped without a word: the logging
// library's own handler would print every such failure on the host's
// standard error, and the log has no other channel left to report it on.
void quietLogError(const std::string&) {}

std::shared_ptr<spdlog::logger> makeLogger(std::string_view name, const std::shared_ptr<DistSink>& sink) {
    auto logger = std::make_shared<spdlog::logger>(log_detail::loggerDisplayName(name), sink);
    logger->set_error_handler(quietLogError);
    return logger;
}

void logSystemBanner(const std::shared_ptr<DistSink>& sink) {
    spdlog::set_pattern(log_detail::kLogPattern, spdlog::pattern_time_type::local);
    auto banner = makeLogger("tavrix", sink);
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
            return std::make_shared<FileSink>(config.path, 0, 0);
        }
        if (config.partSize == 0) {
            spdlog::throw_spdlog_ex("rotating sink constructor: max_size arg cannot be zero");
        }
        return std::make_shared<FileSink>(config.path, static_cast<std::size_t>(config.partSize),
                                          static_cast<std::size_t>(config.fileCount));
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
    auto logger = makeLogger(name, sink);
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

void beginLogBatch() noexcept {
    ++threadLog().batchDepth;
}

void endLogBatch() noexcept {
    ThreadLog& state = threadLog();
    if (state.batchDepth == 0 || --state.batchDepth > 0) {
        return;
    }
    try {
        writeBatch(state);
    } catch (const std::exception& e) {
        // Dropped like any record the destination cannot take; never to the caller.
        quietLogError(e.what());
    } catch (...) {
        quietLogError("unknown exception");
    }
}

namespace log_detail {

formatting_sink::formatting_sink()
    : formatter_(std::make_unique<spdlog::pattern_formatter>()), generation_(++g_formatterGenerations) {}

void formatting_sink::set_pattern(const std::string& pattern) {
    set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void formatting_sink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
    std::lock_guard lock(formatterMutex_);
    formatter_ = std::move(formatter);
    generation_ = ++g_formatterGenerations;
}

void formatting_sink::writeLines(const spdlog::memory_buf_t&, const std::vector<std::size_t>&) {}

const spdlog::memory_buf_t& formatting_sink::format(const spdlog::details::log_msg& msg) {
    ThreadLog& state = threadLog();
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    if (state.formatterOwner != this || state.generation != generation || !state.formatter) {
        std::lock_guard lock(formatterMutex_);
        state.formatter = formatter_->clone();
        state.formatterOwner = this;
        state.generation = generation_.load(std::memory_order_relaxed);
    }
    state.line.clear();
    state.formatter->format(msg, state.line);
    return state.line;
}

}  // namespace log_detail

void callback_sink::log(const spdlog::details::log_msg& msg) {
    if (LogCallback callback = g_logCallback.load()) {
        const spdlog::memory_buf_t& formatted = format(msg);
        const std::string line(formatted.data(), formatted.size());
        std::lock_guard lock(mutex_);
        callback(line);
    }
    if (LogCallbackV2 callback = g_logCallbackV2.load()) {
        std::lock_guard lock(mutex_);
        callback(static_cast<int>(msg.level), msg.logger_name.data(), msg.logger_name.size(),
                 msg.payload.data(), msg.payload.size());
    }
}

}  // namespace tvx_tools
