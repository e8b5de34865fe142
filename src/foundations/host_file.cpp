#include "foundations/host_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tavrix {
namespace {

// Opens without blocking, makes sure the file is regular, then turns the
// descriptor back to blocking use and wraps it in a stream.
HostFile openRegular(const std::string& path, int flags, const char* mode, bool truncate) {
    HostFile result;
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    struct stat info {};
    int error = ::fstat(fd, &info) != 0 ? errno : notRegularFileError(info.st_mode);
    if (error == 0) {
        const int current = ::fcntl(fd, F_GETFL);
        if (current < 0 || ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0 ||
            (truncate && ::ftruncate(fd, 0) != 0))
            error = errno;
    }
    if (error == 0) {
        result.file.reset(::fdopen(fd, mode));
        if (!result.file)
            error = errno;
    }
    if (error != 0) {
        ::close(fd);
        result.error = error;
        return result;
    }
    result.size = truncate ? 0 : static_cast<std::uint64_t>(info.st_size);
    return result;
}

// The directory part of a path: "." for a bare name, "/" for a name in the root.
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

// Follows the symbolic links of `path` itself (the last name; the kernel
// resolves the directories) to the name of the file it stands for, which may
// not exist yet (`exists` false); `info` is that name's own status. False
// with errno set when a link cannot be read or the chain does not end.
bool followLinks(std::string& path, bool& exists, struct stat& info) {
    exists = false;
    for (int hop = 0; hop < 40; ++hop) {
        if (::lstat(path.c_str(), &info) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(info.st_mode)) {
            exists = true;
            return true;
        }
        std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        ssize_t length = 0;
        while ((length = ::readlink(path.c_str(), target.data(), target.size())) >= 0 &&
               static_cast<std::size_t>(length) == target.size())
            target.resize(target.size() * 2);
        if (length < 0)
            return false;
        const std::string named(target.data(), static_cast<std::size_t>(length));
        if (named.empty()) {
            errno = ENOENT;
            return false;
        }
        path = named.front() == '/' ? named : directoryOf(path) + "/" + named;
    }
    errno = ELOOP;
    return false;
}

// A descriptor closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const noexcept { return fd_; }

private:
    int fd_ = -1;
};

// The file a new one would replace: the name after its links, and when a
// file of that name exists, that very file opened for writing (never through
// a link, never blocking) with its status taken from the descriptor, so that
// what is checked, what is carried over and what the rename replaces are one
// file.
struct Replaced {
    std::string name;
    Descriptor file;  // -1: no file of that name yet
    struct stat info {};
};

// Opens the file the name stands for and answers whether it can be replaced
// by a new one without changing more than its content: a regular file of one
// link, owned and writable by the caller (the open proves it), with no
// extended attributes, or no file yet; in a directory the caller can write.
bool openReplaceable(Replaced& target) {
    const auto oneLinkOfTheCaller = [](const struct stat& info) {
        return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
    };
    bool exists = false;
    if (!followLinks(target.name, exists, target.info))
        return false;
    if (::faccessat(AT_FDCWD, directoryOf(target.name).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    if (!exists)
        return true;
    // What the name showed decides only whether to open it at all (nothing
    // but a regular file is opened); the file opened decides the rest.
    if (!oneLinkOfTheCaller(target.info))
        return false;
    target.file =
        Descriptor(::open(target.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return target.file.get() >= 0 && ::fstat(target.file.get(), &target.info) == 0 &&
           oneLinkOfTheCaller(target.info) && ::flistxattr(target.file.get(), nullptr, 0) <= 0;
}

// Whether the name still stands for the file that was checked (or still for
// no file at all).
bool stillNames(const Replaced& target) {
    struct stat now {};
    if (::lstat(target.name.c_str(), &now) != 0)
        return errno == ENOENT && target.file.get() < 0;
    return target.file.get() >= 0 && now.st_dev == target.info.st_dev && now.st_ino == target.info.st_ino;
}

// Creates a new file of a short unique name (".tavrix-" and 16 hex digits,
// whatever the length of the target's name) in `directory`, with the mode a
// new file gets (the umask applies); its name goes to `name`.
int createTemporaryIn(const std::string& directory, std::string& name) {
    static std::atomic<std::uint64_t> counter{0};
    const auto seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char unique[32];
        std::snprintf(unique, sizeof unique, "/.tavrix-%016llx",
                      static_cast<unsigned long long>(seed + ++counter * 0x9E3779B97F4A7C15u));
        name = directory + unique;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// The save by a new file put in the target's place. Nothing is saved (and
// `started` stays false) when the new file cannot be made like the old one
// or the name no longer stands for the file that was checked: the caller then
// writes in place. A new file that cannot be made for lack of room fails the
// save (writing in place would cut the earlier file short on that same full
// disk). Once bytes are written, a failure removes the new file and leaves
// the target as it was.
HostFileSave saveByRename(const Replaced& target, const void* data, std::size_t size, bool& started) {
    HostFileSave result;
    started = false;
    std::string temporary;
    const int fd = createTemporaryIn(directoryOf(target.name), temporary);
    if (fd < 0) {
        if (errno == ENOSPC || errno == EDQUOT) {
            started = true;
            result.error = errno;
            result.step = "open";
        }
        return result;
    }
    if (target.file.get() >= 0) {
        // The old file's group and mode, or no replacing at all (a group the
        // caller is not in, a set-group-id bit the system drops).
        const mode_t mode = target.info.st_mode & 07777;
        const gid_t group = target.info.st_gid;
        struct stat made {};
        const bool alike = ::fstat(fd, &made) == 0 &&
                           (made.st_gid == group || ::fchown(fd, static_cast<uid_t>(-1), group) == 0) &&
                           ::fchmod(fd, mode) == 0 && ::fstat(fd, &made) == 0 &&
                           (made.st_mode & 07777) == mode && made.st_gid == group;
        if (!alike) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return result;
        }
    }
    started = true;
    const auto fail = [&](const char* step, bool open) {
        result.error = errno;
        result.step = step;
        if (open)
            ::close(fd);
        ::unlink(temporary.c_str());
        return result;
    };
    if (!writeAllToFd(fd, data, size))
        return fail("write", true);
    if (::fsync(fd) != 0)
        return fail("write", true);
    if (::close(fd) != 0)
        return fail("close", false);
    if (!stillNames(target)) {
        ::unlink(temporary.c_str());
        started = false;
        return result;
    }
    if (::rename(temporary.c_str(), target.name.c_str()) != 0)
        return fail("replace", false);
    return result;
}

HostFileSave saveInPlace(const std::string& path, const void* data, std::size_t size) {
    HostFileSave result;
    HostFile file = openHostFileForWriting(path);
    if (!file) {
        result.error = file.error;
        result.step = "open";
        return result;
    }
    const bool written = writeAllToFd(::fileno(file.file.get()), data, size);
    const int writeError = errno;
    if (std::fclose(file.file.release()) != 0 && written) {
        result.error = errno;
        result.step = "close";
    }
    if (!written) {
        result.error = writeError;
        result.step = "write";
    }
    return result;
}

}  // namespace

HostFileSave saveHostFile(const std::string& path, const void* data, std::size_t size) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return HostFileSave{errno, "open"};
    } else if (const int error = notRegularFileError(info.st_mode); error != 0) {
        return HostFileSave{error, "open"};
    }
    {
        // Closed before any writing in place.
        Replaced target;
        target.name = path;
        if (openReplaceable(target)) {
            bool started = false;
            HostFileSave result = saveByRename(target, data, size, started);
            if (started)
                return result;
        }
    }
    return saveInPlace(path, data, size);
}

bool writeAllToFd(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void HostFileCloser::operator()(std::FILE* file) const noexcept {
    if (file != nullptr)
        std::fclose(file);
}

int notRegularFileError(mode_t mode) noexcept {
    if (S_ISREG(mode))
        return 0;
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

HostFile openHostFileForReading(const std::string& path) {
    return openRegular(path, O_RDONLY, "rb", false);
}

HostFile openHostFileForWriting(const std::string& path) {
    return openRegular(path, O_WRONLY | O_CREAT, "wb", true);
}

HostFile openHostFileKeepingContent(const std::string& path) {
    HostFile existing = openRegular(path, O_WRONLY, "wb", false);
    if (existing || existing.error != ENOENT)
        return existing;
    // Created here by the name the links end at, so that the file made is
    // the one that can be removed again.
    std::string target = path;
    bool exists = false;
    struct stat info {};
    if (!followLinks(target, exists, info))
        return HostFile{nullptr, errno, 0, {}};
    HostFile made = openRegular(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, "wb", false);
    if (made)
        made.created = target;
    return made;
}

void removeCreatedHostFile(HostFile& file) {
    if (!file || file.created.empty())
        return;
    struct stat opened {};
    struct stat named {};
    const bool same = ::fstat(::fileno(file.file.get()), &opened) == 0 &&
                      ::lstat(file.created.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
                      opened.st_ino == named.st_ino;
    file.file.reset();
    if (same)
        ::unlink(file.created.c_str());
}

std::string hostFileErrorText(int error) {
    return error == EINVAL ? std::string("not a regular file") : std::string(std::strerror(error));
}

}  // namespace tavrix
