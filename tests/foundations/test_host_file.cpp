// Files the host names: only regular files open, and opening never blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "foundations/host_file.h"
#include "support/interrupting_reader.h"
#include "support/open_descriptors.h"
#include "support/temp_dir.h"

namespace tavrix {
namespace {

class HostFileTest : public ::testing::Test {
protected:
    // Files of every kind but a regular one, made in the test's directory: a
    // FIFO, a symlink loop, a bound socket and a device node of the test's
    // own (a fault replaces no more than that node).
    void SetUp() override {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
        device = test::makeDevice(dir + "/zero", "/dev/zero");
        sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    void TearDown() override {
        if (sock >= 0)
            ::close(sock);
    }

    test::TempDir temp{"tavrix-host-file-"};
    std::string dir = temp.path();
    std::string fifo = dir + "/fifo";
    std::string loop = dir + "/loop";
    std::string device;
    std::string socketPath = dir + "/socket";
    int sock = -1;
};

TEST_F(HostFileTest, RefusesEveryKindButARegularFileAtOnce) {
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {dir, EISDIR},       {fifo, EINVAL}, {device, EINVAL},
        {socketPath, ENXIO}, {loop, ELOOP},  {dir + "/missing", ENOENT},
    };
    for (const auto& c : cases) {
        const HostFile read = openHostFileForReading(c.path);
        EXPECT_FALSE(read) << c.path;
        EXPECT_EQ(read.error, c.error) << c.path;
        if (c.error == ENOENT)
            continue;  // a missing file is created for writing
        const HostFile write = openHostFileForWriting(c.path);
        EXPECT_FALSE(write) << c.path;
        EXPECT_NE(write.error, 0) << c.path;
    }
}

// A refusal closes what it opened: a directory, a FIFO and a device open
// for reading before they are found not to be regular files (a device for
// writing too), fifty times each.
TEST_F(HostFileTest, ARefusalLeavesNoDescriptorOpen) {
    const std::string data = "an archive";
    for (const std::string& path : {dir, fifo, device, socketPath}) {
        SCOPED_TRACE(path);
        const std::size_t before = test::openDescriptorCount();
        for (int i = 0; i < 50; ++i) {
            EXPECT_FALSE(openHostFileForReading(path));
            EXPECT_FALSE(openHostFileForWriting(path));
            EXPECT_FALSE(saveHostFile(path, data.data(), data.size()));
        }
        EXPECT_EQ(test::openDescriptorCount(), before);
    }
}

TEST_F(HostFileTest, ReadsARegularFileAndEmptiesOneOnlyForWriting) {
    const std::string path = dir + "/data.bin";
    std::ofstream(path, std::ios::binary) << "twelve bytes";
    {
        const HostFile read = openHostFileForReading(path);
        ASSERT_TRUE(read);
        EXPECT_EQ(read.size, 12u);
        char buffer[16] = {};
        EXPECT_EQ(std::fread(buffer, 1, sizeof(buffer), read.file.get()), 12u);
        EXPECT_EQ(std::string(buffer), "twelve bytes");
    }
    {
        const HostFile write = openHostFileForWriting(path);
        ASSERT_TRUE(write);
        EXPECT_GE(std::fputs("new", write.file.get()), 0);
    }
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");

    const HostFile created = openHostFileForWriting(dir + "/created.bin");
    ASSERT_TRUE(created);
    struct stat info {};
    EXPECT_EQ(::stat((dir + "/created.bin").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes whose first read waits until `during` has run: the pages are mapped
// empty and handed to a userfaultfd, whose handler thread runs `during` on
// the first fault and only then fills the page the reader waits for. A
// write(2) from these bytes thus stops inside the system call, exactly as
// long as `during` takes: a step of another thread put at a known point of a
// save without any timing. `ready()` is false (with `why`) where the system
// does not allow it.
class PausingBytes {
public:
    PausingBytes(const std::string& bytes, std::function<void()> during) : during_(std::move(during)) {
        const long page = ::sysconf(_SC_PAGESIZE);
        length_ = (bytes.size() + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page) *
                  static_cast<std::size_t>(page);
        source_.assign(length_, '\0');
        bytes.copy(source_.data(), bytes.size());
        size_ = bytes.size();
        uffd_ = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
        if (uffd_ < 0) {
            why_ = std::string("userfaultfd: ") + std::strerror(errno);
            return;
        }
        uffdio_api api{};
        api.api = UFFD_API;
        if (::ioctl(uffd_, UFFDIO_API, &api) != 0) {
            why_ = std::string("UFFDIO_API: ") + std::strerror(errno);
            return;
        }
        void* mapped = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            why_ = std::string("mmap: ") + std::strerror(errno);
            return;
        }
        pages_ = static_cast<char*>(mapped);
        uffdio_register range{};
        range.range.start = reinterpret_cast<std::uintptr_t>(pages_);
        range.range.len = length_;
        range.mode = UFFDIO_REGISTER_MODE_MISSING;
        if (::ioctl(uffd_, UFFDIO_REGISTER, &range) != 0) {
            why_ = std::string("UFFDIO_REGISTER: ") + std::strerror(errno);
            return;
        }
        handler_ = std::jthread([this](const std::stop_token& stop) { serve(stop); });
    }
    ~PausingBytes() {
        if (handler_.joinable()) {
            handler_.request_stop();
            handler_.join();
        }
        if (pages_ != nullptr)
            ::munmap(pages_, length_);
        if (uffd_ >= 0)
            ::close(uffd_);
    }
    PausingBytes(const PausingBytes&) = delete;
    PausingBytes& operator=(const PausingBytes&) = delete;

    bool ready() const { return handler_.joinable(); }
    const std::string& why() const { return why_; }
    const void* data() const { return pages_; }
    std::size_t size() const { return size_; }
    // Whether `during` has run.
    bool paused() const { return paused_; }

private:
    void serve(const std::stop_token& stop) {
        const long page = ::sysconf(_SC_PAGESIZE);
        while (!stop.stop_requested()) {
            pollfd ready{uffd_, POLLIN, 0};
            if (::poll(&ready, 1, 10) <= 0)
                continue;
            uffd_msg message{};
            if (::read(uffd_, &message, sizeof message) != static_cast<ssize_t>(sizeof message) ||
                message.event != UFFD_EVENT_PAGEFAULT)
                continue;
            if (!paused_.exchange(true))
                during_();
            const auto start = message.arg.pagefault.address & ~static_cast<std::uint64_t>(page - 1);
            uffdio_copy copy{};
            copy.dst = start;
            copy.src = reinterpret_cast<std::uintptr_t>(source_.data()) +
                       (start - reinterpret_cast<std::uintptr_t>(pages_));
            copy.len = static_cast<std::uint64_t>(page);
            ::ioctl(uffd_, UFFDIO_COPY, &copy);
        }
    }

    std::function<void()> during_;
    std::vector<char> source_;
    std::size_t length_ = 0;
    std::size_t size_ = 0;
    int uffd_ = -1;
    char* pages_ = nullptr;
    std::atomic<bool> paused_{false};
    std::string why_;
    std::jthread handler_;
};

// The names in the test's directory that a save leaves behind: its new
// files (".tavrix-" and 16 hex digits) and anything named after `prefix`.
std::vector<std::string> leftBehind(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".tavrix-", 0) == 0 || (!prefix.empty() && name.rfind(prefix, 0) == 0))
            names.push_back(name);
    }
    return names;
}

// The content of an open file, read through its descriptor.
std::string contentThrough(int fd) {
    std::string content;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

// The host names a file it holds open by its descriptor's link in /proc,
// after the file's own name is gone: the save goes into that very file
// (the kernel follows the link), never into a new file named after the
// link's text ("gone.bin (deleted)").
TEST_F(HostFileTest, AnOpenFilesDescriptorLinkGetsTheSave) {
    const std::string gone = dir + "/gone.bin";
    std::ofstream(gone, std::ios::binary) << "the earlier archive, longer than the new one";
    const int fd = ::open(gone.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    const std::string archive = "a new archive";
    const HostFileSave saved = saveHostFile(name, archive.data(), archive.size());
    EXPECT_TRUE(saved) << saved.step << ": " << std::strerror(saved.error);
    EXPECT_EQ(contentThrough(fd), archive);
    EXPECT_EQ(leftBehind(dir, "gone.bin"), std::vector<std::string>{});
    ::close(fd);
}

// The directory of the path is a link that a thread turns between two
// directories while saves go on: every save makes its new file, checks the
// name, renames and removes in one directory, so none fails and none leaves
// a new file behind. Bounded by the number of saves, not by time.
TEST_F(HostFileTest, ADirectoryLinkTurnedDuringTheSavesSplitsNone) {
    const std::string first = dir + "/first";
    const std::string second = dir + "/second";
    ASSERT_EQ(::mkdir(first.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(second.c_str(), 0755), 0);
    const std::string through = dir + "/through";
    ASSERT_EQ(::symlink("first", through.c_str()), 0);
    std::jthread turner([&](const std::stop_token& stop) {
        const std::string next = dir + "/through.next";
        for (bool toSecond = true; !stop.stop_requested(); toSecond = !toSecond) {
            ::unlink(next.c_str());
            if (::symlink(toSecond ? "second" : "first", next.c_str()) == 0)
                ::rename(next.c_str(), through.c_str());
        }
    });
    const std::string archive = "a new archive";
    int failed = 0;
    for (int round = 0; round < 300; ++round)
        failed += saveHostFile(through + "/archive.bin", archive.data(), archive.size()) ? 0 : 1;
    turner.request_stop();
    turner.join();
    EXPECT_EQ(failed, 0);
    for (const std::string& each : {first, second}) {
        SCOPED_TRACE(each);
        EXPECT_EQ(leftBehind(each, ""), std::vector<std::string>{});
        if (std::filesystem::exists(each + "/archive.bin")) {
            EXPECT_EQ(contentOf(each + "/archive.bin"), archive);
        }
    }
}

// The export's opener: an existing file opens as it is, a name with no entry
// is made (and can be removed again), a link to no file yet makes nothing
// until the caller makes it through the link; a made file whose name has
// been given to another file since keeps that other file at the removal.
TEST_F(HostFileTest, TheExportsOpenerMakesOnlyWhatItCanRemove) {
    const std::string existing = dir + "/existing.txt";
    std::ofstream(existing, std::ios::binary) << "an earlier export";
    {
        HostFile file = openHostFileKeepingContent(existing);
        ASSERT_TRUE(file);
        EXPECT_EQ(file.size, 17u);
        EXPECT_TRUE(file.created.empty());
        removeCreatedHostFile(file);
        EXPECT_EQ(contentOf(existing), "an earlier export");
    }
    const std::string dangling = dir + "/dangling.txt";
    ASSERT_EQ(::symlink("linked.txt", dangling.c_str()), 0);
    {
        const HostFile file = openHostFileKeepingContent(dangling);
        EXPECT_FALSE(file);
        EXPECT_EQ(file.error, 0);
        EXPECT_TRUE(file.linkToNoFile);
        EXPECT_FALSE(std::filesystem::exists(dir + "/linked.txt"));
    }
    const std::string fresh = dir + "/fresh.txt";
    {
        HostFile file = openHostFileKeepingContent(fresh);
        ASSERT_TRUE(file);
        EXPECT_EQ(file.created, fresh);
        removeCreatedHostFile(file);
        EXPECT_FALSE(std::filesystem::exists(fresh));
    }
    {
        HostFile file = openHostFileKeepingContent(fresh);
        ASSERT_TRUE(file);
        const std::string other = dir + "/other.txt";
        std::ofstream(other, std::ios::binary) << "another file";
        ASSERT_EQ(::rename(other.c_str(), fresh.c_str()), 0);
        removeCreatedHostFile(file);
        EXPECT_EQ(contentOf(fresh), "another file");
    }
}

// The one write loop of the saves and the log file, writing megabytes into
// a pipe while its reader keeps interrupting it: each byte arrives once and
// in order, and the loop answers true.
TEST(WriteAllToFd, WritesInterruptedBySignalsLoseAndRepeatNothing) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const std::string bytes = test::countingBytes(4u << 20);
    bool written = false;
    const test::InterruptedWriting reading = test::readWhileInterrupting(ends[0], [&] {
        written = writeAllToFd(ends[1], bytes.data(), bytes.size());
        ::close(ends[1]);
    });
    ::close(ends[0]);
    EXPECT_TRUE(written);
    EXPECT_GT(reading.signals, 100);
    ASSERT_EQ(reading.received.size(), bytes.size());
    EXPECT_TRUE(reading.received == bytes);
}

constexpr uid_t kOtherUser = 65534;

// Another user's file of two links (theirs/archive.bin and
// theirs/second.bin, mode 0640): a save may write it in place, never put a
// new file in its place.
class HostFileOfAnotherUser : public HostFileTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give files to another user";
        HostFileTest::SetUp();
        ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
        std::ofstream(twoLinks, std::ios::binary) << earlier;
        ASSERT_EQ(::link(twoLinks.c_str(), secondLink.c_str()), 0);
        ASSERT_EQ(::chown(twoLinks.c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(::chmod(twoLinks.c_str(), 0640), 0);
        ASSERT_EQ(::lstat(twoLinks.c_str(), &before), 0);
    }
    // The other user's file is the same file with `links` links, its owner,
    // group and mode, and holds the earlier bytes or `archive` whole.
    void expectKept(nlink_t links, const std::string& archive) const {
        struct stat after {};
        ASSERT_EQ(::lstat(twoLinks.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, links);
        EXPECT_EQ(after.st_uid, kOtherUser);
        EXPECT_EQ(after.st_gid, static_cast<gid_t>(kOtherUser));
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        const std::string content = contentOf(twoLinks);
        EXPECT_TRUE(content == earlier || content == archive) << content;
        EXPECT_EQ(contentOf(secondLink), content);
    }
    // No temporary file of a save is left in the test's directory.
    void expectNoTemporary() const {
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            EXPECT_NE(entry.path().filename().string().rfind(".tavrix-", 0), 0u) << entry.path();
    }

    std::string theirs = dir + "/theirs";
    std::string twoLinks = theirs + "/archive.bin";
    std::string secondLink = theirs + "/second.bin";
    std::string earlier = "the earlier archive";
    struct stat before {};
};

// A name that turns from a file of one link of the caller's into a link to
// the other user's file and back while saves go to it: the save checks the
// very file it replaces, so the other user's file is at most written in
// place. Bounded by the number of saves, not by time.
TEST_F(HostFileOfAnotherUser, ANameThatTurnsIntoALinkDuringTheSaveNeverReplacesTheFileItNames) {
    // The name and a second one trade places over and over; where a save has
    // put a file in the place of the link, the link is made again.
    const std::string name = dir + "/flipping";
    const std::string other = dir + "/other";
    std::ofstream(name, std::ios::binary) << "mine";
    ASSERT_EQ(::symlink("theirs/archive.bin", other.c_str()), 0);
    // Stopped and joined when it goes, also when an assertion ends the test.
    std::jthread flipper([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0) {
                // No exchange on this file system: a fresh link, then a fresh file.
                ::unlink(other.c_str());
                if (::symlink("theirs/archive.bin", other.c_str()) == 0)
                    ::rename(other.c_str(), name.c_str());
                std::ofstream(other, std::ios::binary) << "mine";
                ::rename(other.c_str(), name.c_str());
                continue;
            }
            struct stat first {};
            struct stat second {};
            if (::lstat(name.c_str(), &first) == 0 && ::lstat(other.c_str(), &second) == 0 &&
                !S_ISLNK(first.st_mode) && !S_ISLNK(second.st_mode)) {
                ::unlink(other.c_str());
                ::symlink("theirs/archive.bin", other.c_str());
            }
        }
    });
    const std::string archive = "a new archive";
    int failed = 0;
    // Ends early once the other user's file is replaced (the test then fails).
    struct stat now = before;
    for (int round = 0; round < 300 && now.st_ino == before.st_ino && now.st_nlink == 2; ++round) {
        failed += saveHostFile(name, archive.data(), archive.size()) ? 0 : 1;
        ASSERT_EQ(::lstat(twoLinks.c_str(), &now), 0);
    }
    flipper.request_stop();
    flipper.join();
    EXPECT_EQ(failed, 0);
    expectKept(2, archive);
}

// The name is given to the other user's file while the new file is being
// written (the write waits for the step): the name no longer stands for the
// file that was checked, so the new file goes and the other user's file is
// written in place, keeping its links (three now).
TEST_F(HostFileOfAnotherUser, ANameGivenToAnotherFileDuringTheWriteIsWrittenInPlace) {
    struct Case {
        const char* name;
        bool fileBefore;  // a file of the caller's of that name before the save
    };
    for (const Case& c : {Case{"the caller's file", true}, Case{"no file yet", false}}) {
        SCOPED_TRACE(c.name);
        const std::string name = dir + "/archive-" + (c.fileBefore ? "mine" : "new");
        if (c.fileBefore) {
            std::ofstream(name, std::ios::binary) << "mine";
        }
        const std::string archive = "a new archive";
        PausingBytes bytes(archive, [&] {
            const std::string given = name + ".given";
            EXPECT_EQ(::link(twoLinks.c_str(), given.c_str()), 0);
            EXPECT_EQ(::rename(given.c_str(), name.c_str()), 0);
        });
        if (!bytes.ready())
            GTEST_SKIP() << "no pause inside a write here: " << bytes.why();
        const HostFileSave saved = saveHostFile(name, bytes.data(), bytes.size());
        EXPECT_TRUE(saved) << saved.step << ": " << std::strerror(saved.error);
        EXPECT_TRUE(bytes.paused());
        expectKept(3, archive);
        EXPECT_EQ(contentOf(twoLinks), archive);
        expectNoTemporary();
        ASSERT_EQ(::unlink(name.c_str()), 0);
    }
}

}  // namespace
}  // namespace tavrix
