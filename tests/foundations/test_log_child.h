#pragma once
// Runs one test of this executable in a fresh child process (exec of the
// test binary itself with a filter), for behaviour that happens once per
// process: the choice of the log destination, the banner, the callbacks and
// the log switches read at load.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/test_child.h"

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

using tavrix::test::ChildResult;
using tavrix::test::TempDir;

// Runs the test `LogChild.<name>` in a child whose working directory is
// `dir`, with every logging variable removed and then `env` set (a null value
// leaves the variable absent); `prepare` runs last.
inline ChildResult runChild(
    const std::string& name, const std::filesystem::path& dir,
    const std::vector<std::pair<std::string, const char*>>& env,
    const std::function<void()>& prepare = [] {}) {
    return tavrix::test::runTestChild("test_child", "LogChild." + name, [&] {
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
        if (chdir(dir.c_str()) != 0) {
            _exit(120);
        }
        prepare();
    });
}

inline std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) {
        ++n;
    }
    return n;
}

}  // namespace tavrix_test
