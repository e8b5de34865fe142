#pragma once
// Files that the host names (pictures, fonts, settings-table files,
// archives). Only regular files are opened: a directory, a FIFO, a device,
// a socket or a symlink loop is refused at once, and opening never blocks
// (a FIFO without a writer would otherwise hold the caller forever).

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <sys/types.h>

namespace tavrix {

struct HostFileCloser {
    void operator()(std::FILE* file) const noexcept;
};
using HostFilePtr = std::unique_ptr<std::FILE, HostFileCloser>;

// The result of an open: the stream, or nothing and errno's value (EISDIR
// for a directory, EINVAL for any other kind of file that is not regular).
struct HostFile {
    HostFilePtr file;
    int error = 0;
    std::uint64_t size = 0;  // the size of the file when it was opened
    explicit operator bool() const noexcept { return file != nullptr; }
};

// Opens an existing regular file for binary reading.
HostFile openHostFileForReading(const std::string& path);

// Opens a regular file for binary writing, created when missing and emptied
// only once it is known to be a regular file.
HostFile openHostFileForWriting(const std::string& path);

// What an open answers for a file of `mode`: 0 for a regular file, EISDIR
// for a directory, EINVAL for any other kind.
int notRegularFileError(mode_t mode) noexcept;

// The reason of a failed open for a text: "not a regular file" for EINVAL,
// the system's text for any other error.
std::string hostFileErrorText(int error);

}  // namespace tavrix
