#include "foundations/host_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tavrix {
namespace {

// Opens `name`, relative to the directory `at` (AT_FDCWD: the working
// directory), without blocking, makes sure the file is regular, then turns
// the descriptor back to blocking use and wraps it in a stream. Links on the
// way are the kernel's to follow, under its own rules for links.
HostFile openRegular(int at, const std::string& name, int flags, const char* mode, bool truncate) {
    HostFile result;
    const int fd = ::openat(at, name.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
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

// A descriptor closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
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

// Where a save puts its bytes: the target's directory, opened once, and the
// target's last name in it. Every step of a save goes relative to that one
// directory (the checks of the name, the new file, the rename, the removal,
// the open for writing in place), so a link among the path's directories
// that changes during the save cannot split them between two directories.
// A path whose last part is no name of its own ("dir/", ".", "..") or whose
// directory cannot be opened keeps the working directory and the whole path,
// and is only ever written in place.
struct Place {
    Descriptor directory;
    std::string name;
    bool own() const noexcept { return directory.get() >= 0; }
    int at() const noexcept { return own() ? directory.get() : AT_FDCWD; }
};

Place placeOf(const std::string& path) {
    Place place;
    place.name = path;
    const std::size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..")
        return place;
    const std::string directory =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    place.directory = Descriptor(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (place.own())
        place.name = last;
    return place;
}

// The file a new one would replace: when the name is a file's own entry,
// that very file opened for writing (never through a link, never blocking)
// with its status taken from the descriptor, so that what is checked, what
// is carried over and what the rename replaces are one file.
struct Replaced {
    const Place& place;
    Descriptor file;  // -1: no entry of that name yet
    struct stat info {};
};

// Opens the file the name stands for and answers whether it can be replaced
// by a new one without changing more than its content: a regular file of one
// link, owned and writable by the caller (the open proves it), with no
// extended attributes, or no entry of that name yet; in a directory the
// caller can write. A name that is a symbolic link is never replaced: it is
// written in place, through the kernel's own following of the link.
bool openReplaceable(Replaced& target) {
    const auto oneLinkOfTheCaller = [](const struct stat& info) {
        return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
    };
    if (!target.place.own())
        return false;
    const int at = target.place.at();
    const char* name = target.place.name.c_str();
    const bool exists = ::fstatat(at, name, &target.info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (::faccessat(at, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    if (!exists)
        return true;
    // What the name showed decides only whether to open it at all (nothing
    // but a regular file is opened); the file opened decides the rest.
    if (!oneLinkOfTheCaller(target.info))
        return false;
    target.file = Descriptor(::openat(at, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return target.file.get() >= 0 && ::fstat(target.file.get(), &target.info) == 0 &&
           oneLinkOfTheCaller(target.info) && ::flistxattr(target.file.get(), nullptr, 0) <= 0;
}

// Whether the name still stands for the file that was checked (or still for
// no entry at all).
bool stillNames(const Replaced& target) {
    struct stat now {};
    if (::fstatat(target.place.at(), target.place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && target.file.get() < 0;
    return target.file.get() >= 0 && now.st_dev == target.info.st_dev && now.st_ino == target.info.st_ino;
}

// Creates a new file of a short unique name (".tavrix-" and 16 hex digits,
// whatever the length of the target's name) in the directory `at`, with the
// mode a new file gets (the umask applies); its name goes to `name`.
int createTemporaryIn(int at, std::string& name) {
    static std::atomic<std::uint64_t> counter{0};
    const auto seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char unique[32];
        std::snprintf(unique, sizeof unique, ".tavrix-%016llx",
                      static_cast<unsigned long long>(seed + ++counter * 0x9E3779B97F4A7C15u));
        name = unique;
        const int fd = ::openat(at, unique, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// The save by a new file put in the target's place. Nothing is saved (and
// `started` stays false) when the new file cannot be made like the old one,
// the name no longer stands for the file that was checked, or the name is
// one a rename cannot replace (a mount point: a file bound into its place):
// the caller then writes in place. A new file that cannot be made for lack
// of room fails the save (writing in place would cut the earlier file short
// on that same full disk). Once bytes are written, a failure removes the new
// file and leaves the target as it was.
HostFileSave saveByRename(const Replaced& target, const void* data, std::size_t size, bool& started) {
    HostFileSave result;
    started = false;
    const int at = target.place.at();
    std::string temporary;
    const int fd = createTemporaryIn(at, temporary);
    if (fd < 0) {
        if (errno == ENOSPC || errno == EDQUOT) {
            started = true;
            result.error = errno;
            result.step = "open";
        }
        return result;
    }
    const auto remove = [&] { ::unlinkat(at, temporary.c_str(), 0); };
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
            remove();
            return result;
        }
    }
    started = true;
    const auto fail = [&](const char* step, bool open) {
        result.error = errno;
        result.step = step;
        if (open)
            ::close(fd);
        remove();
        return result;
    };
    if (!writeAllToFd(fd, data, size))
        return fail("write", true);
    if (::fsync(fd) != 0)
        return fail("write", true);
    if (::close(fd) != 0)
        return fail("close", false);
    // Someone who may rename in this directory can still swap the name
    // between this check and the rename; such a caller could replace the
    // file anyway.
    if (!stillNames(target)) {
        remove();
        started = false;
        return result;
    }
    if (::renameat(at, temporary.c_str(), at, target.place.name.c_str()) != 0) {
        if (errno != EBUSY)
            return fail("replace", false);
        remove();
        started = false;
    }
    return result;
}

HostFileSave saveInPlace(const Place& place, const void* data, std::size_t size) {
    HostFileSave result;
    HostFile file = openRegular(place.at(), place.name, O_WRONLY | O_CREAT, "wb", true);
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
    const Place place = placeOf(path);
    struct stat info {};
    if (::fstatat(place.at(), place.name.c_str(), &info, 0) != 0) {
        if (errno != ENOENT)
            return HostFileSave{errno, "open"};
    } else if (const int error = notRegularFileError(info.st_mode); error != 0) {
        return HostFileSave{error, "open"};
    }
    {
        // Closed before any writing in place.
        Replaced target{place, Descriptor(), {}};
        if (openReplaceable(target)) {
            bool started = false;
            HostFileSave result = saveByRename(target, data, size, started);
            if (started)
                return result;
        }
    }
    return saveInPlace(place, data, size);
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
    return openRegular(AT_FDCWD, path, O_RDONLY, "rb", false);
}

HostFile openHostFileForWriting(const std::string& path) {
    return openRegular(AT_FDCWD, path, O_WRONLY | O_CREAT, "wb", true);
}

HostFile openHostFileKeepingContent(const std::string& path) {
    HostFile existing = openRegular(AT_FDCWD, path, O_WRONLY, "wb", false);
    if (existing || existing.error != ENOENT)
        return existing;
    // A symbolic link to no file yet: the file is made through the kernel's
    // following of the link, once it is wanted (openHostFileForWriting).
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        HostFile later;
        later.linkToNoFile = true;
        return later;
    }
    // No entry of that name: made here, never through a link (O_EXCL), so
    // that the file made is the one that can be removed again.
    HostFile made = openRegular(AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL, "wb", false);
    if (made)
        made.created = path;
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
