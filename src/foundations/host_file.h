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
    std::string created;     // the file's name when this open created it
    // openHostFileKeepingContent only: the name is a symbolic link to no file
    // yet, and nothing was opened or made (`file` empty, `error` 0).
    bool linkToNoFile = false;
    explicit operator bool() const noexcept { return file != nullptr; }
};

// Opens an existing regular file for binary reading.
HostFile openHostFileForReading(const std::string& path);

// Opens a regular file for binary writing, created when missing and emptied
// only once it is known to be a regular file.
HostFile openHostFileForWriting(const std::string& path);

// Opens a regular file for binary writing and leaves its content as it is;
// links on the way are followed by the kernel. A name with no entry at all is
// created (never through a link), and `created` then holds its name for
// removeCreatedHostFile. A name that is a symbolic link to no file yet opens
// nothing and makes nothing: `linkToNoFile` is set, and the caller makes the
// file through the link with openHostFileForWriting once it is wanted.
HostFile openHostFileKeepingContent(const std::string& path);

// Closes a file that openHostFileKeepingContent created and removes it, if
// its name still stands for that file.
void removeCreatedHostFile(HostFile& file);

// Writes all `size` bytes to the descriptor, going on after interrupted and
// short writes; false with errno set when a write fails (EIO when it writes
// nothing).
bool writeAllToFd(int fd, const void* data, std::size_t size);

// How a save by saveHostFile ended.
struct HostFileSave {
    int error = 0;          // 0: saved; else errno's value (EINVAL: not a regular file)
    const char* step = "";  // what failed: "open", "write", "close" or "replace"
    explicit operator bool() const noexcept { return error == 0; }
};

// Saves `size` bytes as the whole content of the file `path` names, as an
// open for writing would: links are followed by the kernel, under its own
// rules for links, never read here; a missing file is created; anything but
// a regular file is refused before it is opened. Where putting a new file in
// the old one's place changes nothing but the content (the name is the entry
// of a regular file of one link, owned and writable by the caller, with no
// extended attributes, or no entry yet, in a directory the caller can
// write), the bytes go to a new file of a short unique name in the same
// directory, with the old file's mode and group, synced, and renamed over
// the old one only then: a failed save keeps the earlier file. The directory
// is opened once and every step goes relative to it. What is checked and
// carried over is the very file the rename replaces; a name that stands for
// another file by the time of the rename, or that a rename cannot replace (a
// mount point), is written in place instead. A new file that cannot be made
// for lack of room (ENOSPC, EDQUOT) fails the save, the earlier file left
// whole. Everywhere else (a symbolic link, any other target, a new file that
// cannot be given the old one's mode or group or that the directory refuses)
// the file is opened for writing, emptied and written in place, so what the
// system refuses to open is refused, and a failure part-way leaves the file
// cut short.
HostFileSave saveHostFile(const std::string& path, const void* data, std::size_t size);

// What an open answers for a file of `mode`: 0 for a regular file, EISDIR
// for a directory, EINVAL for any other kind.
int notRegularFileError(mode_t mode) noexcept;

// The reason of a failed open for a text: "not a regular file" for EINVAL,
// the system's text for any other error.
std::string hostFileErrorText(int error);

}  // namespace tavrix
