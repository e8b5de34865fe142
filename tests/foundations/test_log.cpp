// GCC 12 sees a std::function inside <regex> as maybe uninitialised when it
// optimises with the sanitizers on: a false alarm in its own headers, silenced
// for this test file alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "foundations/log.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/interrupting_reader.h"
#include "test_log_child.h"

namespace fs = std::filesystem;
using namespace tvx_tools;
using namespace tavrix_test;

namespace {

// Whether a byte string is well-formed UTF-8 (no overlongs, no surrogates).
bool isValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Here n is how many continuation bytes must follow the lead byte, and cp gathers the
        // payload bits. A byte of the form 10xxxxxx matches none of the lead patterns, so a stray
        // continuation byte ends in the last branch and the string is refused.
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            // The bound is tested before the byte is read, so a sequence cut off by the end of the
            // string is refused: a lone 0xD0 has n = 1 and i + 1 == size.
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        // Indexed by n, the smallest code point that needs n + 1 bytes; anything below it is an
        // overlong form. The bytes C0 80 give n = 1 and cp = 0, below 0x80, and are refused; ED A0
        // 80 gives 0xD800, a surrogate, and is refused too.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

// Counts the bytes that are not of the form 10xxxxxx, which is one per character in well-formed
// UTF-8: "Ж" is two bytes and counts 1, "…" is three bytes and counts 1. On malformed text the
// number means little, so the name tests check isValidUtf8 as well.
std::size_t codePoints(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        n += (c & 0xC0) != 0x80;
    }
    return n;
}

// Scoped environment change for in-process tests of pure readers.
class EnvGuard {
public:
    // A null value stands for an absent variable, which the readers under test treat differently
    // from an empty one. The old value is copied into a string because the pointer from getenv may
    // not outlive the setenv that follows.
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts back the old value, or removes the variable if there was none, so that one case leaves
    // nothing behind for the next one.
    ~EnvGuard() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// A line as the log pattern writes it: time, thread, name, level, text.
const std::regex kLineRegex(
    R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[\d+\] \[(.+?)\] \[([TDIWEC])\] (.*)\r$)");

// Whether a line has the log pattern's form with a 32-column logger name.
bool isLogLine(const std::string& line) {
    // The width is counted in characters, not bytes: a shortened name of 31 letters and "…" is 34
    // bytes long but still 32 columns. The lazy name group stops at the first "] [" that a level
    // letter and its bracket follow.
    std::smatch m;
    return std::regex_match(line, m, kLineRegex) && codePoints(m[1].str()) == 32;
}

// Splits at LF and leaves the CR at the end of each line, where kLineRegex expects it. Text after
// the last LF is dropped, so "a\r\nb" gives just "a\r"; a caller that must notice a cut last line
// has to check the end of the text itself.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (auto pos = text.find('\n'); pos != std::string::npos; pos = text.find('\n', start)) {
        out.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    return out;
}

// Checks the lines that open a log: a rule of 100 dashes, the start line, the system and the
// architecture. The logger name in the first is "tavrix" padded to 32 columns.
void expectBanner(const std::string& text, bool fallback) {
    EXPECT_NE(text.find("[tavrix                          ] [I] " + std::string(100, '-') + "\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] [I] tavrix log start!\r\n"), std::string::npos);
    // Compared as a bool in both directions: with `fallback` false the message must be absent, so
    // a destination that quietly fell back to the console fails here.
    EXPECT_EQ(
        text.find("driver was unable to open log file path. fallback to console sink") != std::string::npos,
        fallback);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\] \[I\] OS: Linux \d+\.\d+\r\n)"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\] \[I\] ARCH: \S+\r\n)")));
}

// The exit code alone is not enough, since a googletest run whose filter matches nothing also
// exits with 0, and a skipped test does not count as passed. The summary line shows that the one
// wanted child test really ran.
void expectPassed(const ChildResult& r) {
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure helpers, in process.

TEST(LoggerName, ShortenedAndPadded) {
    // Names one below, at and one above the width of 32: the first gets one space, the second
    // stays as it is, the third loses its last two characters to the ellipsis.
    const std::string n31(31, 'a');
    const std::string n32(32, 'b');
    const std::string n33 = n32 + "c";
    struct Case {
        std::string name;
        std::string display;
    };
    // The ellipsis counts as one of the 32 columns, so a longer name keeps its first 31
    // characters. "NativeFiscalPrinter_0x55d0c0ffee10" has 34 characters and loses "e10". "Журнал"
    // is 12 bytes but 6 characters, hence 26 spaces and not 20.
    const Case cases[] = {
        {"tavrix", "tavrix" + std::string(26, ' ')},
        {"", std::string(32, ' ')},
        {n31, n31 + " "},
        {n32, n32},
        {n33, std::string(31, 'b') + "\u2026"},
        {"NativeFiscalPrinter_0x55d0c0ffee10", "NativeFiscalPrinter_0x55d0c0ffe\u2026"},
        // Multi-byte names are counted in characters, never cut inside one.
        {"Журнал", "Журнал" + std::string(26, ' ')},
        {std::string(40, 'x').replace(30, 1, "Ж"), std::string(30, 'x') + "Ж\u2026"},
        {std::string(31, 'x') + "ЖЖ", std::string(31, 'x') + "\u2026"},
    };
    for (const auto& c : cases) {
        const std::string display = log_detail::loggerDisplayName(c.name);
        EXPECT_EQ(display, c.display) << c.name;
        EXPECT_EQ(codePoints(display), 32u) << c.name;
        EXPECT_TRUE(isValidUtf8(display)) << c.name;
    }
    // The limit includes the ellipsis: with 4, a name of six characters keeps three, while one of
    // exactly four is left alone.
    EXPECT_EQ(log_detail::shortenLoggerName("abcdef", 4), "abc\u2026");
    EXPECT_EQ(log_detail::shortenLoggerName("abcd", 4), "abcd");
}

TEST(LogFlags, ParseTable) {
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t value;
    };
    // Decimal parsing that skips leading blanks, takes a sign and stops at the first character
    // that is no digit, so "0x10" reads the 0 and gives 0. A minus wraps modulo 2^64: "-1" becomes
    // the largest value. Text without a digit to start from and a number of 2^64 or more are
    // refused.
    const Case cases[] = {
        {"0", true, 0},
        {"31", true, 31},
        {"16abc", true, 16},
        {"0x10", true, 0},
        {"  \t7", true, 7},
        {"+4", true, 4},
        {"-1", true, ~0ULL},
        {"-2", true, ~0ULL - 1},
        {"18446744073709551615", true, ~0ULL},
        {"18446744073709551616", false, 0},
        {"abc", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {" x1", false, 0},
    };
    for (const auto& c : cases) {
        // A value no case expects, so that a refusal can be seen to leave the output argument
        // untouched.
        std::uint64_t value = 12345;
        EXPECT_EQ(log_detail::parseLogFlags(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            EXPECT_EQ(value, 12345u) << c.text;
        }
    }
}

TEST(LogConfig, FromEnvironment) {
    struct Case {
        const char* path;
        const char* count;
        const char* size;
        const char* console;
        std::string wantPath;
        bool wantNull;
        std::uint64_t wantCount;
        std::uint64_t wantSize;
        bool wantConsole;
    };
    // An empty path is not the same as an absent one, and the console is switched on by the
    // variable's presence, so "" and "0" both turn it on. Numbers may carry trailing text ("5x"
    // gives 5). One without digits, or above 4294967295, falls back to the default of 2 files or
    // 10485760 bytes. Only the exact spellings "/dev/null" and "NUL" discard the log.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "tavrix.log", false, 2, 10485760, false},
        {"", nullptr, nullptr, "", "", false, 2, 10485760, true},
        {"/dev/null", "abc", "1x", nullptr, "/dev/null", true, 2, 1, false},
        {"NUL", "5x", "0", nullptr, "NUL", true, 5, 0, false},
        {"nul", "4294967295", "4294967296", nullptr, "nul", false, 4294967295u, 10485760, false},
        {"/dev/null/", "99999999999", " 12", "0", "/dev/null/", false, 2, 12, true},
    };
    for (const auto& c : cases) {
        // The guards live until the end of the round and must be made before the configuration is
        // read; readLogConfig looks at the environment anew on each call, which lets one process
        // run all the cases.
        EnvGuard p("TAVRIX_LOG_PATH", c.path), n("TAVRIX_LOG_FILE_COUNT", c.count),
            s("TAVRIX_LOG_PART_SIZE", c.size), d("TAVRIX_DEBUG_CONSOLE", c.console);
        const auto config = log_detail::readLogConfig();
        EXPECT_EQ(config.path, c.wantPath);
        EXPECT_EQ(config.nullLog, c.wantNull) << c.wantPath;
        EXPECT_EQ(config.fileCount, c.wantCount) << (c.count ? c.count : "-");
        EXPECT_EQ(config.partSize, c.wantSize) << (c.size ? c.size : "-");
        EXPECT_EQ(config.console, c.wantConsole);
    }
}

// The log file takes each line with the host files' one write loop: a FIFO
// as the log file, read by a reader that keeps interrupting the writing
// thread, gets a line of megabytes whole, once and in order.
TEST(LogFile, ALineInterruptedBySignalsArrivesWhole) {
    const TempDir temp("tavrix-log-fifo-");
    const std::string path = (fs::path(temp.path()) / "log.fifo").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The reading end first, so that the sink's open finds a reader.
    const int readEnd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    // Opening the reading end without O_NONBLOCK would wait for a writer, and the writer is opened
    // further down by this same thread. Once it is open the flag is cleared again, so that a read
    // from the empty FIFO waits for data and does not fail with EAGAIN.
    ASSERT_EQ(::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) & ~O_NONBLOCK), 0);
    log_detail::LogConfig config;
    config.path = path;
    config.fileCount = 1;
    config.partSize = 0;  // one file, never rotated
    // Starts as true, so the assertion after the call holds only if makeLogSink itself set it to
    // false.
    bool fallback = true;
    spdlog::sink_ptr sink = log_detail::makeLogSink(config, fallback);
    ASSERT_FALSE(fallback);
    const std::string payload = tavrix::test::countingBytes(3u << 20);
    std::string failure;  // what the sink threw, if anything
    const tavrix::test::InterruptedWriting reading = tavrix::test::readWhileInterrupting(readEnd, [&] {
        try {
            // The sink is called directly, with no logger in between, because an spdlog logger
            // catches what its sinks throw and a failed write would then go unnoticed here.
            sink->log(spdlog::details::log_msg("interrupted", spdlog::level::info, payload));
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // A FIFO's reader sees the end of the file only when no writer holds it open, so the sink
        // has to go before the reading can finish.
        sink.reset();  // the last writing end goes
    });
    ::close(readEnd);
    EXPECT_EQ(failure, "");
    EXPECT_GT(reading.signals, 100);
    // The line's head, the payload once, the line's end.
    const std::string& line = reading.received;
    // Searching for the first 64 bytes finds where the payload starts even if a later part of it
    // is damaged; the full comparison below then judges the rest.
    const std::size_t at = line.find(payload.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    // The head of a line is short. A payload found further in would mean that something else was
    // written before it.
    EXPECT_LT(at, 200u);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of payload.
    EXPECT_TRUE(line.compare(at, payload.size(), payload) == 0);
    ASSERT_GE(line.size(), at + payload.size());
    // Nothing but the line end may follow, which also rules out a repeated piece at the end. It is
    // a bare LF because this sink was made directly and keeps its own format; lines logged through
    // getLogger end in CR LF.
    EXPECT_EQ(line.substr(at + payload.size()), "\n");
}

// Two calls with one name give two objects, each with its own level, while the destination behind
// them is shared. Raising the level of one must therefore not make the other more talkative.
TEST(Logger, SeparateObjectsPerCall) {
    auto a = getLogger("same");
    auto b = getLogger("same");
    ASSERT_NE(a, b);
    EXPECT_EQ(a->name(), "same" + std::string(28, ' '));
    EXPECT_EQ(a->level(), spdlog::level::info);
    a->set_level(spdlog::level::trace);
    EXPECT_EQ(b->level(), spdlog::level::info);
    // One sink per logger, and the same one for both: a second sink object would mean a second
    // destination.
    ASSERT_EQ(a->sinks().size(), 1u);
    EXPECT_EQ(a->sinks()[0], b->sinks()[0]);
    EXPECT_EQ(cachedLogFlags(), cachedLogFlags());
}

TEST(Logger, ComponentDebugFollowsTheFlag) {
    const auto log = getLogger("tavrix::getTimeout");
    // Taken from the flags this process was started with, so the test holds whichever way the
    // environment sets the bit.
    const bool debug = (cachedLogFlags() & LF_ComponentDebug) != 0;
    EXPECT_EQ(followComponentDebug(log)->level(), debug ? spdlog::level::debug : spdlog::level::off);
    // A level set by hand in between shows that followComponentDebug sets the level again on each
    // call and does not keep what it finds.
    log->set_level(spdlog::level::info);
    EXPECT_EQ(followComponentDebug(log)->level(), debug ? spdlog::level::debug : spdlog::level::off);
}

// ---------------------------------------------------------------------------
// Once-per-process behaviour, each in its own child process.

namespace {
// Guards both record lists, since the callbacks run on whichever thread logs. The tests read the
// lists without it, but only after the logging threads have been joined.
std::mutex g_linesMutex;
std::vector<std::string> g_plainLines;
// What one call of the second callback form delivered, copied so that the record does not depend
// on the caller's pointers after the call.
struct V2Record {
    int level;
    std::string name;
    // The length in bytes as it was passed, kept beside the string so a test can check the number
    // itself.
    std::uint64_t nameLength;
    std::string text;
};
std::vector<V2Record> g_v2Records;

void plainCallback(const std::string& line) {
    std::lock_guard lock(g_linesMutex);
    g_plainLines.push_back(line);
}
void otherPlainCallback(const std::string&) {
    std::abort();  // never called: the first registration holds
}
void v2Callback(int level, const char* name, std::uint64_t nameLength, const char* text,
                std::uint64_t textLength) {
    std::lock_guard lock(g_linesMutex);
    // Both strings are built from pointer and length and do not rely on a terminating zero.
    g_v2Records.push_back({level, std::string(name, nameLength), nameLength, std::string(text, textLength)});
}
}  // namespace

// The callback has to be registered before the first getLogger, as that call fixes the
// destination. Of two registrations of the same form the first stays: had the second one replaced
// it, otherPlainCallback would abort the child.
TEST(LogChild, PlainCallback) {
    TAVRIX_CHILD_ONLY();
    registerLogCallback(plainCallback);
    registerLogCallback(otherPlainCallback);
    auto log = getLogger("declarative");
    log->info("hello {}", 42);
    log->debug("below the level");
    // 41 characters, so the name is shown as 31 times "L" and the ellipsis, and the two-byte
    // letter at the end is dropped whole.
    getLogger(std::string(40, 'L') + "Ж")->warn("long name");
    std::string all;
    for (const auto& line : g_plainLines) {
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        EXPECT_TRUE(isValidUtf8(line)) << line;
        // Only the LF is cut off, because the line pattern ends with the CR.
        EXPECT_TRUE(isLogLine(line.substr(0, line.size() - 1))) << line;
        all += line;
    }
    expectBanner(all, false);
    EXPECT_NE(all.find("[declarative                     ] [I] hello 42\r\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("below the level"), std::string::npos);
    EXPECT_NE(all.find("[" + std::string(31, 'L') + "\u2026] [W] long name\r\n"), std::string::npos) << all;
}

// Between the two callback forms the one registered last gets the lines; within one form the first
// registration holds, so the null passed afterwards neither replaces the callback nor silences it.
// PlainAfterV2 checks the opposite order.
TEST(LogChild, SecondFormWins) {
    TAVRIX_CHILD_ONLY();
    registerLogCallback(plainCallback);
    registerLogCallbackV2(v2Callback);
    registerLogCallbackV2(nullptr);  // a second registration of a form changes nothing
    getLogger("declarative")->error("bare text");
    getLogger(std::string(33, 'n'))->critical("x");
    EXPECT_TRUE(g_plainLines.empty());
    // Index 1 and the last two records are read below, so at least three must exist. Index 0 is
    // the banner's rule of dashes.
    ASSERT_GE(g_v2Records.size(), 3u);
    EXPECT_EQ(g_v2Records[1].text, "tavrix log start!");
    // The last but one record, from the error line; the critical line after it is the last.
    const auto& rec = g_v2Records[g_v2Records.size() - 2];
    // The numbers are spdlog's levels: err is 4 and critical is 5. This form gets the bare text,
    // without time, level letter or CR LF, while the name comes padded to its 32 columns.
    EXPECT_EQ(rec.level, 4);
    EXPECT_EQ(rec.name, "declarative" + std::string(21, ' '));
    EXPECT_EQ(rec.nameLength, 32u);
    EXPECT_EQ(rec.text, "bare text");
    const auto& last = g_v2Records.back();
    EXPECT_EQ(last.level, 5);
    EXPECT_EQ(last.name, std::string(31, 'n') + "\u2026");
    EXPECT_TRUE(isValidUtf8(last.name));
}

TEST(LogChild, PlainAfterV2) {
    TAVRIX_CHILD_ONLY();
    registerLogCallbackV2(v2Callback);
    registerLogCallback(plainCallback);
    getLogger("x")->info("to the plain form");
    EXPECT_TRUE(g_v2Records.empty());
    ASSERT_FALSE(g_plainLines.empty());
    EXPECT_NE(g_plainLines.back().find("to the plain form\r\n"), std::string::npos);
}

// The first getLogger has already chosen the file, so a callback registered after it is not used,
// even by loggers made later. That both lines reached the file is checked by the parent, in
// CallbackRegisteredLateGetsNothing.
TEST(LogChild, CallbackAfterFirstLogger) {
    TAVRIX_CHILD_ONLY();
    getLogger("first")->info("to the file");
    registerLogCallback(plainCallback);
    getLogger("second")->info("still to the file");
    EXPECT_TRUE(g_plainLines.empty());
}

// With both slots empty at the first logger the destination is picked as if no callback had been
// registered. The parent turns the console on and looks for this text on the child's standard
// error.
TEST(LogChild, NullCallbackSilences) {
    TAVRIX_CHILD_ONLY();
    registerLogCallbackV2(v2Callback);
    registerLogCallback(nullptr);  // empties both slots: no callback sink at all
    getLogger("x")->info("nowhere callback");
    EXPECT_TRUE(g_v2Records.empty());
}

namespace {
// Throws only for the marked line and passes the others on, so the banner and the line after the
// failure are still recorded.
void throwingCallback(const std::string& line) {
    if (line.find("boom") != std::string::npos) {
        throw std::runtime_error("host callback failed");
    }
    plainCallback(line);
}
}  // namespace

TEST(LogChild, ThrowingCallback) {
    TAVRIX_CHILD_ONLY();
    registerLogCallback(throwingCallback);
    auto log = getLogger("x");
    // The exception must stay inside the logger, and the next line must still reach the same
    // callback: one failure does not switch the destination off.
    EXPECT_NO_THROW(log->info("boom"));
    log->info("after the failure");
    ASSERT_FALSE(g_plainLines.empty());
    EXPECT_NE(g_plainLines.back().find("after the failure"), std::string::npos);
}

// Writes 201 lines and checks nothing itself; the parent tests run it with different settings and
// look at the files and the standard error. The numbered texts are all 50 bytes long, which makes
// the size of the log easy to work out.
TEST(LogChild, WriteLines) {
    TAVRIX_CHILD_ONLY();
    auto log = getLogger("writer");
    for (int i = 0; i < 200; ++i) {
        log->info("line {:04d} {}", i, std::string(40, '='));
    }
    log->info("last line");
}

// Lines the log file cannot take (the file size limit reached; SIGXFSZ is
// ignored, so the writes fail with EFBIG) are dropped, single and batched,
// and the lines after the limit is lifted arrive.
TEST(LogChild, AFileThatTakesNoMoreIsQuiet) {
    TAVRIX_CHILD_ONLY();
    const char* path = std::getenv("TAVRIX_LOG_PATH");
    ASSERT_NE(path, nullptr);
    auto log = getLogger("quiet");
    log->info("before the limit");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limit = saved;
    // The limit is the file's present size, so the very next append fails. Only the soft limit is
    // lowered; the hard one stays, which lets the process raise the soft one again later.
    limit.rlim_cur = static_cast<rlim_t>(fs::file_size(path));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    for (int i = 0; i < 20; ++i) {
        EXPECT_NO_THROW(log->error("while limited {}", i));
    }
    // A batch takes another path than single lines, so its failure is tried separately. It has to
    // be ended while the limit still holds, or its lines could be written after all.
    beginLogBatch();
    log->info("a batch while limited");
    log->info("its second line");
    endLogBatch();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    log->info("after the limit");
    const std::string text = readFile(path);
    EXPECT_NE(text.find("before the limit"), std::string::npos);
    // Looked for after a successful write, so a refused line that was merely held back and written
    // later would show up here.
    EXPECT_EQ(text.find("while limited"), std::string::npos);
    EXPECT_EQ(text.find("its second line"), std::string::npos);
    EXPECT_NE(text.find("after the limit"), std::string::npos);
}

// Reads what it should expect from its environment, which LogFlagsAtLoadAndFirstUse fills in for
// each of its cases.
TEST(LogChild, LogFlags) {
    TAVRIX_CHILD_ONLY();
    // The load-time copy was read before main; the environment changed now
    // reaches only the first-use copy.
    const char* expectLoad = std::getenv("EXPECT_LOAD_FLAGS");
    const char* expectCached = std::getenv("EXPECT_CACHED_FLAGS");
    ASSERT_NE(expectLoad, nullptr);
    if (const char* late = std::getenv("LATE_LOG_FLAGS")) {
        // This must come before the first call of cachedLogFlags, since that call reads the
        // variable and keeps the result.
        setenv("TAVRIX_LOG_FLAGS", late, 1);
    }
    // Also before that first call: an invalid late value is logged as an error while it is read,
    // and this callback must be there to receive it.
    registerLogCallback(plainCallback);
    EXPECT_EQ(loadTimeLogFlags, std::stoull(expectLoad));
    EXPECT_EQ(cachedLogFlags(), std::stoull(expectCached));
    // Asked a second time to show that the value stays and that an invalid text is not reported
    // again; the error count at the end would otherwise be 2.
    EXPECT_EQ(cachedLogFlags(), std::stoull(expectCached));
    auto diag = getLogger("tavrix::diagnostic");
    EXPECT_EQ(followComponentDebug(diag)->level(),
              (cachedLogFlags() & LF_ComponentDebug) ? spdlog::level::debug : spdlog::level::off);
    getLogger("after")->info("flags read");
    // An invalid value at load builds the destination before main, so the
    // callback registered in main never receives anything.
    if (std::getenv("EXPECT_NO_CALLBACK")) {
        EXPECT_TRUE(g_plainLines.empty());
        return;
    }
    std::size_t errors = 0;
    for (const auto& line : g_plainLines) {
        errors +=
            line.find("] [E] invalid TAVRIX_LOG_FLAGS value, only numbers allowed\r\n") != std::string::npos;
    }
    EXPECT_NE(g_plainLines.back().find("flags read"), std::string::npos);
    // A bad late value is reported once, by the first-use read. The load-time read saw a valid
    // value or none in the cases that get this far.
    EXPECT_EQ(errors, std::getenv("LATE_INVALID") ? 1u : 0u);
}

TEST(LogChild, ManyThreads) {
    TAVRIX_CHILD_ONLY();
    registerLogCallback(plainCallback);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread makes its own logger, so the first getLogger is raced by four threads and
        // the destination must still be set up just once.
        threads.emplace_back([t] {
            auto log = getLogger("thread_" + std::to_string(t));
            for (int i = 0; i < 100; ++i) {
                log->info("t{} i{}", t, i);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::size_t banners = 0;
    for (const auto& line : g_plainLines) {
        banners += line.find("tavrix log start!") != std::string::npos;
    }
    EXPECT_EQ(banners, 1u);
    // 4 threads with 100 lines each, and the banner's four lines: dashes, start, system and
    // architecture.
    EXPECT_EQ(g_plainLines.size(), 400u + 4u);
}

// ---------------------------------------------------------------------------

TEST(LogProcess, CallbackForms) {
    for (const char* name : {"PlainCallback", "SecondFormWins", "PlainAfterV2", "NullCallbackSilences",
                             "ManyThreads", "ThrowingCallback"}) {
        // A fresh directory for each child, so a log file left by one cannot be taken for
        // another's.
        const TempDir temp("tavrix-log-cb-");
        const fs::path dir = temp.path();
        const std::string path = (dir / "never.log").string();
        // The callback wins over the console and the file.
        const auto r =
            runChild(name, dir, {{"TAVRIX_LOG_PATH", path.c_str()}, {"TAVRIX_DEBUG_CONSOLE", "1"}});
        SCOPED_TRACE(name);
        expectPassed(r);
        // The file must not even be created: a destination that is not chosen is not opened
        // either.
        EXPECT_FALSE(fs::exists(path));
        if (std::string(name) == "NullCallbackSilences") {
            // No callback at the first logger: the console was chosen.
            EXPECT_NE(r.err.find("nowhere callback"), std::string::npos);
        } else {
            EXPECT_EQ(r.err.find("tavrix log start!"), std::string::npos) << r.err;
        }
        if (std::string(name) == "ThrowingCallback") {
            // Neither to the caller nor on the host's standard error.
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(LogProcess, CallbackRegisteredLateGetsNothing) {
    const TempDir temp("tavrix-log-late-");
    const fs::path dir = temp.path();
    const auto path = dir / "t.log";
    const auto r = runChild("CallbackAfterFirstLogger", dir, {{"TAVRIX_LOG_PATH", path.c_str()}});
    expectPassed(r);
    const std::string text = readFile(path);
    expectBanner(text, false);
    EXPECT_NE(text.find("still to the file\r\n"), std::string::npos);
}

// Two processes one after the other write to the same path; both banners and both last lines must
// be there, so the second run adds to the file and does not empty it.
TEST(LogProcess, PlainFileAppends) {
    const TempDir temp("tavrix-log-file-");
    const fs::path dir = temp.path();
    const auto path = dir / "plain.log";
    for (int run = 0; run < 2; ++run) {
        const auto r = runChild("WriteLines", dir,
                                {{"TAVRIX_LOG_PATH", path.c_str()},
                                 {"TAVRIX_LOG_PART_SIZE", "0"},
                                 {"TAVRIX_LOG_FILE_COUNT", "1"}});
        expectPassed(r);
    }
    const std::string text = readFile(path);
    EXPECT_EQ(countOf(text, "tavrix log start!"), 2u);
    EXPECT_EQ(countOf(text, "last line\r\n"), 2u);
    // A size of 0 with a count of 1 means one file that grows, so no numbered part may appear
    // beside it.
    EXPECT_FALSE(fs::exists(dir / "plain.1.log"));
    for (const auto& line : lines(text)) {
        EXPECT_TRUE(isLogLine(line)) << line;
    }
}

// A numbered line is at least 120 bytes: 50 of text, 2 of line end and 68 or more of time, thread,
// name and level. 200 of them make over 24000 bytes, while four parts of 2000 hold 8000, so the
// rotation has to drop old parts.
TEST(LogProcess, RotationBySize) {
    const TempDir temp("tavrix-log-rot-");
    const fs::path dir = temp.path();
    const auto path = dir / "rot.log";
    const auto r = runChild("WriteLines", dir,
                            {{"TAVRIX_LOG_PATH", path.c_str()},
                             {"TAVRIX_LOG_PART_SIZE", "2000"},
                             {"TAVRIX_LOG_FILE_COUNT", "3"}});
    expectPassed(r);
    EXPECT_TRUE(r.err.empty()) << r.err;
    // A count of 3 means three older parts beside the current file, four files in all. A higher
    // number is an older part.
    const fs::path parts[] = {path, dir / "rot.1.log", dir / "rot.2.log", dir / "rot.3.log"};
    for (const auto& part : parts) {
        ASSERT_TRUE(fs::exists(part)) << part;
        // The limit holds for the finished part: a line that would cross it goes into the next
        // one.
        EXPECT_LE(fs::file_size(part), 2000u) << part;
        EXPECT_GT(fs::file_size(part), 0u) << part;
    }
    EXPECT_FALSE(fs::exists(dir / "rot.4.log"));
    // The newest part ends with the last line; the oldest kept ones are gone.
    const std::string newest = readFile(path);
    EXPECT_NE(newest.find("last line\r\n"), std::string::npos);
    EXPECT_EQ(readFile(dir / "rot.3.log").find("tavrix log start!"), std::string::npos);
}

TEST(LogProcess, DestinationRules) {
    struct Case {
        const char* name;
        const char* path;  // relative to the child's directory; null: absent
        const char* count;
        const char* size;
        const char* console;
        const char* fileExpected;  // relative; null: none
        bool onConsole;
        bool fallback;
    };
    // A size of 0 is accepted only with a single file. Here the count is absent and so is 2, which
    // sends the log to the console with the fallback message. The console chosen by its variable
    // gives the same output without that message.
    const Case cases[] = {
        {"default path", nullptr, nullptr, nullptr, nullptr, "tavrix.log", false, false},
        {"console wins over the path", "c.log", nullptr, nullptr, "", nullptr, true, false},
        {"upper-case NUL discards", "NUL", nullptr, nullptr, nullptr, nullptr, false, false},
        {"lower-case nul is a file", "nul", nullptr, nullptr, nullptr, "nul", false, false},
        {"size 0 with two files falls back", "z.log", nullptr, "0", nullptr, nullptr, true, true},
        {"a directory falls back", "adir", nullptr, nullptr, nullptr, nullptr, true, true},
        {"bad count and size keep the defaults", "d.log", "abc", "x", nullptr, "d.log", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir temp("tavrix-log-dest-");
        const fs::path dir = temp.path();
        // Made for every case, though only one names it as the log path; the listing below takes
        // regular files only and so passes over it.
        fs::create_directory(dir / "adir");
        std::vector<std::pair<std::string, const char*>> env = {{"TAVRIX_LOG_PATH", c.path},
                                                                {"TAVRIX_LOG_FILE_COUNT", c.count},
                                                                {"TAVRIX_LOG_PART_SIZE", c.size},
                                                                {"TAVRIX_DEBUG_CONSOLE", c.console}};
        const auto r = runChild("WriteLines", dir, env);
        expectPassed(r);
        if (c.onConsole) {
            // The console is the standard error, and the banner there tells a chosen console from
            // one fallen back to.
            expectBanner(r.err, c.fallback);
            EXPECT_NE(r.err.find("last line\r\n"), std::string::npos);
        } else {
            EXPECT_TRUE(r.err.empty()) << r.err;
        }
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.is_regular_file()) {
                files.push_back(e.path().filename().string());
            }
        }
        if (c.fileExpected) {
            // The whole list is compared, so a stray second file fails as well as a missing one.
            ASSERT_EQ(files, std::vector<std::string>{c.fileExpected});
            const std::string text = readFile(dir / c.fileExpected);
            expectBanner(text, false);
            EXPECT_NE(text.find("last line\r\n"), std::string::npos);
        } else {
            // googletest evaluates the streamed message only on failure, so front() is not called
            // on an empty list.
            EXPECT_TRUE(files.empty()) << files.front();
        }
    }
}

TEST(LogProcess, DevNullDiscards) {
    const TempDir temp("tavrix-log-null-");
    const fs::path dir = temp.path();
    const auto r = runChild("WriteLines", dir, {{"TAVRIX_LOG_PATH", "/dev/null"}});
    expectPassed(r);
    EXPECT_TRUE(r.err.empty());
    // Discarding must not leave a default log file in the child's directory either.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(LogProcess, AFailedWriteLeavesTheStandardErrorEmpty) {
    const TempDir temp("tavrix-log-limited-");
    const fs::path dir = temp.path();
    const auto path = dir / "limited.log";
    // The default action of SIGXFSZ ends the process at the first write over the limit. Ignored,
    // it lets the write return EFBIG, which is what the child test is about.
    const auto r = runChild("AFileThatTakesNoMoreIsQuiet", dir, {{"TAVRIX_LOG_PATH", path.c_str()}},
                            [] { signal(SIGXFSZ, SIG_IGN); });
    expectPassed(r);
    EXPECT_EQ(r.err, "");
}

TEST(LogProcess, LogFlagsAtLoadAndFirstUse) {
    // All 64 bits set, the value for an absent or unreadable variable.
    const std::string all = std::to_string(~0ULL);
    struct Case {
        const char* name;
        const char* atLoad;
        const char* late;
        std::string wantLoad;
        std::string wantCached;
        std::size_t errorLines;
    };
    // The number of errors follows from how often the bad text is read. "abc" at load is read
    // twice, for the load-time copy and again at first use, and so gives 2. "junk" set late is
    // seen only by the first use and gives 1, with the load-time copy still at 8.
    const Case cases[] = {
        {"absent", nullptr, nullptr, all, all, 0},
        {"zero", "0", nullptr, "0", "0", 0},
        {"hex text", "0x10", nullptr, "0", "0", 0},
        {"trailing text", "16abc", nullptr, "16", "16", 0},
        {"late value reaches the first-use copy", "20", "4", "20", "4", 0},
        {"invalid", "abc", nullptr, all, all, 2},
        {"late invalid", "8", "junk", "8", all, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir temp("tavrix-log-flags-");
        const fs::path dir = temp.path();
        std::vector<std::pair<std::string, const char*>> env = {
            {"TAVRIX_LOG_FLAGS", c.atLoad},
            {"LATE_LOG_FLAGS", c.late},
            {"EXPECT_LOAD_FLAGS", c.wantLoad.c_str()},
            {"EXPECT_CACHED_FLAGS", c.wantCached.c_str()},
            {"TAVRIX_LOG_PATH", "flags.log"},
        };
        // With two errors expected the first comes before main, when no callback can be registered
        // yet, so the destination is already the file.
        const bool invalidAtLoad = c.errorLines == 2;
        if (invalidAtLoad) {
            env.push_back({"EXPECT_NO_CALLBACK", "1"});
        } else if (c.errorLines == 1) {
            env.push_back({"LATE_INVALID", "1"});
        }
        const auto r = runChild("LogFlags", dir, env);
        expectPassed(r);
        const std::string text = readFile(dir / "flags.log");
        // For a late invalid value the file must hold no such error: the child's callback received
        // it and counted it there.
        EXPECT_EQ(
            countOf(text,
                    "[getLogFlags                     ] [E] invalid TAVRIX_LOG_FLAGS value, only numbers "
                    "allowed\r\n"),
            invalidAtLoad ? 2u : 0u);
    }
}

// ---------------------------------------------------------------------------
// Several threads logging at once: every line whole, each thread's in order.

namespace {

constexpr int kConcurrentThreads = 8;
// 402 is 67 rounds of six lines, so the last index, 401, is a round's sixth line and closes its
// batch; no thread ends with a batch open.
constexpr int kConcurrentLines = 402;  // whole batches of three

// The text of line `i` of thread `t`: a length that varies and a letter of
// the thread's own, so that bytes of two lines mixed into one show.
std::string concurrentText(int t, int i) {
    // The run is 1 to 90 letters long. For t = 2 and i = 5 it is 1 + 37 % 90 = 38 times "c",
    // giving "t2 i5 " and 38 letters. The checker calls this same function to rebuild the expected
    // text.
    return "t" + std::to_string(t) + " i" + std::to_string(i) + " " +
           std::string(static_cast<std::size_t>(1 + (i * 7 + t) % 90), static_cast<char>('a' + t));
}

// Logs from several threads at once; every third line of a thread inside a
// batch of three, the way one command execution logs.
void logConcurrently() {
    std::vector<std::thread> threads;
    for (int t = 0; t < kConcurrentThreads; ++t) {
        threads.emplace_back([t] {
            auto log = getLogger("concurrent_" + std::to_string(t));
            for (int i = 0; i < kConcurrentLines; ++i) {
                // In each six lines the first three are logged singly and the other three (3, 4
                // and 5) in a batch, so both ways run against each other between the threads. A
                // batch begins and ends on the same thread.
                if (i % 6 == 3) {
                    beginLogBatch();
                }
                log->info("{}", concurrentText(t, i));
                if (i % 6 == 5) {
                    endLogBatch();
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
}

// Checks log lines (without their LF) in the order they were written.
void expectWholeLinesInThreadOrder(const std::vector<std::string>& logLines) {
    // The name and the text each carry the thread as a single digit, so this pattern allows at
    // most ten threads.
    const std::regex text(R"(^\[concurrent_(\d) +\] \[I\] t(\d) i(\d+) ([a-z]+)\r$)");
    // The next line number due from each thread. Lines of different threads may mix in any order,
    // but within one thread a lost, repeated or swapped line breaks the count.
    std::vector<int> next(kConcurrentThreads, 0);
    for (const auto& line : logLines) {
        ASSERT_TRUE(isLogLine(line)) << line;
        const auto nameAt = line.find("[concurrent_");
        if (nameAt == std::string::npos) {
            continue;  // the banner
        }
        std::smatch m;
        const std::string rest = line.substr(nameAt);
        ASSERT_TRUE(std::regex_match(rest, m, text)) << line;
        const int t = std::stoi(m[1].str());
        ASSERT_EQ(std::stoi(m[2].str()), t) << line;
        ASSERT_EQ(std::stoi(m[3].str()), next[static_cast<std::size_t>(t)]) << line;
        // The 6 is the length of "] [I] ", after which the text starts. Comparing it whole catches
        // a wrong length or a letter from another thread.
        ASSERT_EQ(rest.substr(rest.find("] [I] ") + 6),
                  concurrentText(t, next[static_cast<std::size_t>(t)]) + "\r");
        ++next[static_cast<std::size_t>(t)];
    }
    // The loop above cannot see lines missing from a thread's end; the final counts do.
    for (int t = 0; t < kConcurrentThreads; ++t) {
        EXPECT_EQ(next[static_cast<std::size_t>(t)], kConcurrentLines) << "thread " << t;
    }
}

}  // namespace

TEST(LogChild, ConcurrentToCallback) {
    TAVRIX_CHILD_ONLY();
    registerLogCallback(plainCallback);
    logConcurrently();
    std::vector<std::string> logLines;
    for (const auto& line : g_plainLines) {
        ASSERT_EQ(line.substr(line.size() - 2), "\r\n") << line;
        // The only LF is the last byte, so each call brings exactly one line, also for those
        // logged in a batch.
        ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
        logLines.push_back(line.substr(0, line.size() - 1));
    }
    expectWholeLinesInThreadOrder(logLines);
}

// Only writes; the parent reads the files once this process has ended.
TEST(LogChild, ConcurrentToFile) {
    TAVRIX_CHILD_ONLY();
    logConcurrently();
}

TEST(LogProcess, ConcurrentLinesStayWholeAndInOrder) {
    {
        SCOPED_TRACE("callback");
        const TempDir temp("tavrix-log-conc_cb-");
        const fs::path dir = temp.path();
        expectPassed(runChild("ConcurrentToCallback", dir, {}));
    }
    struct Case {
        const char* name;
        const char* size;
        const char* count;
    };
    // One growing file, and a rotating set that keeps every part.
    const Case cases[] = {{"plain file", "0", "1"}, {"rotating files", "20000", "1000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir temp("tavrix-log-conc_file-");
        const fs::path dir = temp.path();
        const auto path = dir / "c.log";
        expectPassed(runChild("ConcurrentToFile", dir,
                              {{"TAVRIX_LOG_PATH", path.c_str()},
                               {"TAVRIX_LOG_PART_SIZE", c.size},
                               {"TAVRIX_LOG_FILE_COUNT", c.count}}));
        // The parts from the oldest to the newest.
        std::vector<fs::path> parts;
        // Part numbers grow with age, so counting down from the configured 1000 and adding the
        // current file last gives the order of writing, which the check per thread depends on.
        for (int i = 1000; i > 0; --i) {
            const auto part = dir / ("c." + std::to_string(i) + ".log");
            if (fs::exists(part)) {
                parts.push_back(part);
            }
        }
        parts.push_back(path);
        if (std::string(c.size) != "0") {
            // Makes sure that the log really rotated several times; otherwise this case would test
            // no more than the plain file.
            EXPECT_GT(parts.size(), 3u);
        } else {
            EXPECT_EQ(parts.size(), 1u);
        }
        std::vector<std::string> all;
        for (const auto& part : parts) {
            const std::string text = readFile(part);
            if (std::string(c.size) != "0") {
                EXPECT_LE(text.size(), 20000u) << part;
            }
            // A part must end with a whole line. This is checked before the split, as lines()
            // would silently drop an unfinished tail.
            ASSERT_TRUE(text.empty() || text.back() == '\n') << part;
            for (auto& line : lines(text)) {
                all.push_back(std::move(line));
            }
        }
        // Checked over all parts together, because a thread's numbering runs on from one part into
        // the next.
        expectWholeLinesInThreadOrder(all);
    }
}
