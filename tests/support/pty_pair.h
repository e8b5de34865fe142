// A socat pseudo-terminal pair for the tests that need a serial port: one
// link for the code under test, the other end held by the test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace tavrix::test {

// A socat pty pair with links `dir/dev` (for the transport) and `dir/peer`.
class PtyPair {
public:
    PtyPair() {
        device_ = dir_.file("dev");
        const std::string peerLink = dir_.file("peer");
        const std::string a = "pty,raw,echo=0,link=" + device_;
        const std::string b = "pty,raw,echo=0,link=" + peerLink;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !(exists(device_) && exists(peerLink)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!exists(device_) || !exists(peerLink))
            return;
        peer_ = ::open(peerLink.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (peer_ >= 0) {
            termios t{};
            ::tcgetattr(peer_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(peer_, TCSANOW, &t);
        }
    }
    ~PtyPair() {
        if (peer_ >= 0)
            ::close(peer_);
        stop();
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return peer_ >= 0; }
    const std::string& device() const { return device_; }
    int peer() const { return peer_; }
    void closePeer() {
        if (peer_ >= 0)
            ::close(peer_);
        peer_ = -1;
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    static bool exists(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    TempDir dir_{"tavrix_pty_"};  // removed after stop()
    std::string device_;
    pid_t pid_ = -1;
    int peer_ = -1;
};

}  // namespace tavrix::test
