#include "foundations/host_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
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

}  // namespace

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

std::string hostFileErrorText(int error) {
    return error == EINVAL ? std::string("not a regular file") : std::string(std::strerror(error));
}

}  // namespace tavrix
