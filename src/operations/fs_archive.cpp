// The fiscal-document archive: start it with the registration document, add
// documents by number, save it into the host's file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/impl.h"
#include "device/document_archive.h"
#include "foundations/host_file.h"
#include "foundations/result_codes.h"

namespace tavrix {

namespace {

// Result code of a file that cannot be opened, written or closed: the
// input-output error, with a text that names the file.
constexpr std::int32_t kFileError = kResultIoError;

[[noreturn]] void throwFileError(const std::string& path, const char* step, int error) {
    throw BadCommandResultException(
        kFileError, fmt::format("cannot {} archive file \"{}\": {}", step, path, hostFileErrorText(error)));
}

// The file the archive replaces: the target, or the file a symbolic link
// names (the link stays). A target that exists but is not a regular file is
// refused; a missing one is created. `mode` gets an existing file's mode.
std::string replacedFile(const std::string& path, mode_t& mode, bool& exists) {
    struct stat info {};
    exists = false;
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            throwFileError(path, "open", errno);
        return path;
    }
    if (const int error = notRegularFileError(info.st_mode); error != 0)
        throwFileError(path, "open", error);
    exists = true;
    mode = info.st_mode & 07777;
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return path;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        throwFileError(path, "open", errno);
    return resolved.get();
}

// Creates a new file of a unique name beside `target`, with the mode a new
// file gets (the umask applies); its name goes to `name`.
int createTemporaryBeside(const std::string& target, std::string& name) {
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    static std::atomic<std::uint64_t> counter{0};
    const auto seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint64_t unique = seed + ++counter * 0x9E3779B97F4A7C15u;
        name = fmt::format("{}/.{}.{:016x}.tmp", dir, base, unique);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes the whole image into a temporary file beside the target and puts
// it in the target's place only once it is written, synced and closed. Any
// failure leaves the earlier file as it was, removes the temporary file and
// throws with the target's name.
void writeFile(const std::string& path, const tlv::Bytes& image) {
    mode_t mode = 0;
    bool exists = false;
    const std::string target = replacedFile(path, mode, exists);
    std::string temporary;
    const int fd = createTemporaryBeside(target, temporary);
    if (fd < 0)
        throwFileError(path, "open", errno);
    const auto fail = [&](const char* step, int error, bool open) {
        if (open)
            ::close(fd);
        ::unlink(temporary.c_str());
        throwFileError(path, step, error);
    };
    if (exists && ::fchmod(fd, mode) != 0)
        fail("open", errno, true);
    for (std::size_t done = 0; done < image.size();) {
        const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("write", n < 0 ? errno : EIO, true);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        fail("write", errno, true);
    if (::close(fd) != 0)
        fail("close", errno, false);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        fail("replace", errno, false);
}

}  // namespace

void classic_interface::Impl::FNBeginReadArchive() {
    archiveDocuments.clear();
    archiveDocuments = device->beginArchive();
}

void classic_interface::Impl::FNReadArchiveItem() {
    if (archiveDocuments.empty())
        throw BadCommandResultException(kResultUnknownError, "Call FNBeginReadArchive first");
    device->addDocToArchive(static_cast<std::uint32_t>(DocumentNumber.effectiveValue()), archiveDocuments);
}

void classic_interface::Impl::FNSaveArchive() {
    ArchiveOptions options;
    options.filterTag = MarkingOnly.effectiveValue() ? kTagItemCode : 0;
    options.appendCrc = true;
    const tlv::Bytes image = ZelvanFiscalPrinter::createBinaryArchive(options, archiveDocuments);
    writeFile(FileName.effectiveValue(), image);
    // Only a saved archive is let go; after a failure the host can save again.
    archiveDocuments.clear();
}

}  // namespace tavrix
