// A temporary directory of a test: made fresh (mkdtemp) under the system's
// temporary directory, removed with all it holds when the object goes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix::test {

// Makes at `path` a device node like the system's `systemDevice` (for
// example "/dev/full") and returns `path`: a test of a device as a target
// never names the system's node, so a fault that writes over or replaces its
// target harms only this copy. Where nodes cannot be made or used (not root,
// a file system without devices), a link to the system's node stands in; a
// caller that is not root cannot replace /dev entries through it.
inline std::string makeDevice(const std::string& path, const std::string& systemDevice) {
    struct stat info {};
    if (::stat(systemDevice.c_str(), &info) != 0)
        throw std::runtime_error("no device " + systemDevice);
    if (::mknod(path.c_str(), info.st_mode, info.st_rdev) == 0) {
        // On a file system mounted without devices the node opens nowhere.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        ::unlink(path.c_str());
    }
    if (::symlink(systemDevice.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot make the device " + path);
    return path;
}

class TempDir {
public:
    // A directory named prefix and six random characters, under parent.
    explicit TempDir(const std::string& prefix = "tavrix-",
                     const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        const std::string pattern = (parent / (prefix + "XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = name.data();
    }
    ~TempDir() {
        if (keep_)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of name inside the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Leaves the directory and what it holds in place when the object goes.
    void keep() { keep_ = true; }

private:
    std::string path_;
    bool keep_ = false;
};

}  // namespace tavrix::test
