// Runs a part of a test program in a child process: the child runs `prepare`
// (environment, working directory, namespaces; it may end itself with
// _exit), then executes this same program again with a test filter. Its
// standard output and its standard error are collected apart, in files of a
// temporary directory of the run.
//
// Every test that starts its own program goes through here: the child is
// given the filter alone, so the sharding variables of a sharded runner are
// taken out of its environment (a shard that held none of the child's tests
// would otherwise run nothing and report success).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace tavrix::test {

struct ChildResult {
    bool exited = false;  // ended by exit, not by a signal
    int code = -1;        // its exit code
    std::string out;      // standard output (gtest's report)
    std::string err;      // standard error
    std::string output;   // both, the output first, for failure messages
};

inline ChildResult runTestChild(const char* program, const std::string& filter,
                                const std::function<void()>& prepare) {
    ChildResult result;
    const TempDir dir("tavrix-child-");
    const std::string outPath = dir.file("stdout");
    const std::string errPath = dir.file("stderr");
    const std::string filterArgument = "--gtest_filter=" + filter;
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const char* name : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE"})
            ::unsetenv(name);
        // Opened before `prepare`, which may change the directory or the user.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 || err < 0)
            ::_exit(126);
        prepare();
        if (::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        ::execl("/proc/self/exe", program, filterArgument.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    const bool waited = pid > 0 && ::waitpid(pid, &status, 0) == pid;
    const auto contents = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    result.out = contents(outPath);
    result.err = contents(errPath);
    result.output = result.out + result.err;
    result.exited = waited && WIFEXITED(status);
    result.code = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace tavrix::test
