// Runs a part of a test program in a child process: the child runs `prepare`
// (environment, namespaces; it may end itself with _exit), then executes this
// same program again with a test filter. Its standard output and error are
// collected in a temporary file.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace tavrix::test {

struct ChildResult {
    bool exited = false;  // ended by exit, not by a signal
    int code = -1;        // its exit code
    std::string output;   // standard output and error
};

inline ChildResult runTestChild(const char* program, const std::string& filter,
                                const std::function<void()>& prepare) {
    ChildResult result;
    char path[] = "/tmp/tavrix_child_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return result;
    const std::string filterArgument = "--gtest_filter=" + filter;
    const pid_t pid = ::fork();
    if (pid == 0) {
        prepare();
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl("/proc/self/exe", program, filterArgument.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    ::lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    ::unlink(path);
    result.exited = pid > 0 && WIFEXITED(status);
    result.code = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace tavrix::test
