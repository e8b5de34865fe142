#pragma once
// Runs one test of this executable in a fresh child process (exec of the
// test binary itself with a filter), for behaviour that happens once per
// process: the choice of the log destination, the banner, the callbacks and
// the log switches read at load.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tavrix_test {

inline constexpr const char* kChildMarker = "TAVRIX_TEST_CHILD";

// Child-only tests skip themselves when the executable runs normally.
#define TAVRIX_CHILD_ONLY()                            \
    do {                                               \
        if (std::getenv(kChildMarker) == nullptr) {    \
            GTEST_SKIP() << "runs in a child process"; \
        }                                              \
    } while (0)

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh, unique directory under the build tree.
inline std::filesystem::path uniqueDir(const std::string& tag) {
    static std::atomic<int> counter{0};
    auto dir = std::filesystem::path(TAVRIX_BINARY_DIR) / "tests" / "tmp" /
               (tag + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

struct ChildResult {
    int exitCode = -1;
    std::string out;  // the child's standard output (gtest's report)
    std::string err;  // the child's standard error (console log)
};

// Runs the test `LogChild.<name>` in a child whose working directory is
// `dir`, with every logging variable removed and then `env` set (a null value
// leaves the variable absent).
inline ChildResult runChild(const std::string& name, const std::filesystem::path& dir,
                            const std::vector<std::pair<std::string, const char*>>& env) {
    const std::string filter = "--gtest_filter=LogChild." + name;
    const auto outPath = dir / "child.stdout";
    const auto errPath = dir / "child.stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        for (const char* var : {"TAVRIX_LOG_PATH", "TAVRIX_LOG_FILE_COUNT", "TAVRIX_LOG_PART_SIZE",
                                "TAVRIX_DEBUG_CONSOLE", "TAVRIX_LOG_FLAGS"}) {
            unsetenv(var);
        }
        for (const auto& [key, value] : env) {
            if (value != nullptr) {
                setenv(key.c_str(), value, 1);
            }
        }
        setenv(kChildMarker, "1", 1);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) {
            _exit(120);
        }
        execl("/proc/self/exe", "test_child", filter.c_str(), static_cast<char*>(nullptr));
        _exit(121);
    }
    ChildResult result;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
}

inline std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) {
        ++n;
    }
    return n;
}

}  // namespace tavrix_test
