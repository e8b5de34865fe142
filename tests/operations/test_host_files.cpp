// Files the host names for fonts, table files and archives: anything but a
// regular file is refused at once (a FIFO without a writer included, so a
// test that hung here would show the method blocking), and reads are bounded
// by what the file format allows, checked under an address-space limit in a
// child process.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "api/log_capture.h"
#include "support/open_descriptors.h"
#include "support/test_child.h"
#include "support/watchdog.h"
#include "test_print_support.h"

namespace tavrix::test {
namespace {

// A file that is not a regular one, or none at all.
struct OddFile {
    const char* kind;
    std::string path;
};

class HostFiles : public OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        const std::string fifo = dir.file("fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        const std::string loop = dir.file("loop");
        ASSERT_EQ(::symlink(dir.file("loop2").c_str(), loop.c_str()), 0);
        ASSERT_EQ(::symlink(loop.c_str(), dir.file("loop2").c_str()), 0);
        // A device node of this test's own: a fault replaces no more than it.
        const std::string device = makeDevice(dir.file("zero"), "/dev/zero");
        files = {
            {"a directory", dir.file("")},
            {"a FIFO without a writer", fifo},
            {"a device", device},
            {"a symlink loop", loop},
        };
        const std::string socketPath = dir.file("socket");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath.size() < sizeof address.sun_path) {
            std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
            listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(listening, 0);
            ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            files.push_back({"a socket", socketPath});
        }
    }
    void TearDown() override {
        if (listening >= 0)
            ::close(listening);
    }

    TempDir dir;
    std::vector<OddFile> files;
    int listening = -1;
};

bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST_F(HostFiles, OnlyRegularFilesAreOpenedAndNothingBlocks) {
    const std::string missing = dir.file("missing");
    files.push_back({"a missing file", missing});
    const auto log = testing::capture(impl.logger);
    for (const auto& f : files) {
        SCOPED_TRACE(std::string(f.kind) + ": " + f.path);
        const Watchdog watchdog(std::string("a method on ") + f.kind);
        const bool isMissing = f.path == missing;

        // A font: refused as a file it cannot read, the log names the file.
        ci.Set_FileName(f.path);
        log->clear();
        mark();
        EXPECT_EQ(ci.LoadFont(), -8);
        EXPECT_EQ(ci.Get_ResultCodeDescription(), "unable o get file size");
        EXPECT_TRUE(anyLineHas(log->lines(), "'" + f.path + "'"));
        EXPECT_TRUE(sent().empty());

        // A table file to import from.
        EXPECT_EQ(ci.ImportTables(), -1);
        EXPECT_NE(ci.Get_ResultCodeDescription().find("'" + f.path + "'"), std::string::npos)
            << ci.Get_ResultCodeDescription();

        // A table file to export into, and an archive to save: a missing one
        // is created, anything else refused.
        ci.Set_FileName(f.path);
        EXPECT_EQ(ci.ExportTables(), isMissing ? 0 : -1) << ci.Get_ResultCodeDescription();
        if (!isMissing) {
            EXPECT_NE(ci.Get_ResultCodeDescription().find("'" + f.path + "'"), std::string::npos)
                << ci.Get_ResultCodeDescription();
        }
        if (isMissing)
            ::unlink(missing.c_str());

        ASSERT_EQ(ci.FNBeginReadArchive(), 0) << ci.Get_ResultCodeDescription();
        ci.Set_FileName(f.path);
        ci.Set_MarkingOnly(false);
        EXPECT_EQ(ci.FNSaveArchive(), isMissing ? 0 : -1) << ci.Get_ResultCodeDescription();
        if (!isMissing) {
            EXPECT_NE(ci.Get_ResultCodeDescription().find("\"" + f.path + "\""), std::string::npos)
                << ci.Get_ResultCodeDescription();
        }
    }
    // The missing file was created as a regular file, and nothing else was
    // left in the directory.
    struct stat info {};
    ASSERT_EQ(::stat(missing.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"fifo", "loop", "loop2", "missing", "zero"};
    if (listening >= 0)
        expected.push_back("socket");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(std::filesystem::is_character_file(dir.file("zero")));
}

// A method that refuses a file closes what it opened, fifty times over.
TEST_F(HostFiles, ARefusedFileLeavesNoDescriptorOpen) {
    ASSERT_EQ(ci.FNBeginReadArchive(), 0) << ci.Get_ResultCodeDescription();
    ci.Set_MarkingOnly(false);
    for (const auto& f : files) {
        SCOPED_TRACE(std::string(f.kind) + ": " + f.path);
        ci.Set_FileName(f.path);
        const std::size_t before = openDescriptorCount();
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(ci.LoadFont(), -8);
            EXPECT_EQ(ci.ImportTables(), -1);
            EXPECT_EQ(ci.ExportTables(), -1);
            EXPECT_EQ(ci.FNSaveArchive(), -1);
        }
        EXPECT_EQ(openDescriptorCount(), before);
    }
}

// ---- Bounded reads under an address-space limit ------------------------------

constexpr const char* kLimitChildMarker = "TAVRIX_HOST_FILES_LIMIT_CHILD";

// The address sanitizer reserves far more address space than any limit
// allows; under it the child's resident memory is limited instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
constexpr std::uint64_t kHugeFile = std::uint64_t{4} << 30;

// Lowers the soft address-space limit to what the process uses now and a
// margin, for the scope's lifetime.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::uint64_t margin) {
        ::getrlimit(RLIMIT_AS, &saved_);
        if (kAddressSanitizer) {
            ok_ = true;
            return;
        }
        std::uint64_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit limit = saved_;
        limit.rlim_cur =
            static_cast<rlim_t>(pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + margin);
        ok_ = pages != 0 && ::setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &saved_); }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

// A sparse file of `size` bytes that begins with `head` and is zero after it.
bool sparseFile(const std::string& path, const std::string& head, std::uint64_t size) {
    { std::ofstream(path, std::ios::binary) << head; }
    return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

class HostFilesLimitChild : public HostFiles {
protected:
    void SetUp() override {
        if (std::getenv(kLimitChildMarker) == nullptr)
            GTEST_SKIP() << "child process only";
        HostFiles::SetUp();
    }
};

TEST_F(HostFilesLimitChild, ALineWithoutEndEndsTheImport) {
    const std::string file = dir.file("no-newline.txt");
    ASSERT_TRUE(sparseFile(file, "1,1,6,1,0,0,99,'Rounding','", kHugeFile));
    ci.Set_FileName(file);
    const auto log = testing::capture(impl.logger);
    int result = 0;
    {
        AddressSpaceLimit limit(std::uint64_t{256} << 20);
        ASSERT_TRUE(limit.ok());
        result = ci.ImportTables();
    }
    EXPECT_EQ(result, -8) << ci.Get_ResultCodeDescription();
    EXPECT_TRUE(anyLineHas(log->lines(), "error|line 1: longer than")) << log->lines().size();
    EXPECT_TRUE(sent().empty());
}

TEST_F(HostFilesLimitChild, AFontIsReadNoFurtherThanItsHeaderAnnounces) {
    // Three glyphs of 8 x 1 dots, then gigabytes of zeros the font never uses.
    const std::string font = std::string("QZG\x01\x03\x08\x00\x01\x00", 9) + "A\x81" + "B\x42" + "C\x24";
    const std::string good = dir.file("good.qzg");
    ASSERT_TRUE(sparseFile(good, font, kHugeFile));
    const std::string bad = dir.file("bad.qzg");
    ASSERT_TRUE(sparseFile(bad, "QZX" + font.substr(3), kHugeFile));
    int goodResult = 0;
    int badResult = 0;
    {
        AddressSpaceLimit limit(std::uint64_t{256} << 20);
        ASSERT_TRUE(limit.ok());
        ci.Set_FileName(good);
        goodResult = ci.LoadFont();
        ci.Set_FileName(bad);
        badResult = ci.LoadFont();
    }
    EXPECT_EQ(goodResult, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"FE034108000100"
                                                "81",
                                                "FE034208000100"
                                                "42",
                                                "FE034308000100"
                                                "24"}));
    EXPECT_EQ(badResult, -9);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::invalidProperty("FileName"));
}

TEST(HostFilesLimit, ReadsStayBoundedUnderAnAddressSpaceLimit) {
    const TempDir logs("tavrix-host-files-log-");
    const ChildResult child = runTestChild("test_operations", "HostFilesLimitChild.*", [&] {
        ::setenv(kLimitChildMarker, "1", 1);
        ::setenv("TAVRIX_LOG_PATH", logs.file("child.log").c_str(), 1);
        if (kAddressSanitizer) {
            const char* options = std::getenv("ASAN_OPTIONS");
            const std::string limited =
                std::string(options != nullptr ? options : "") + ":hard_rss_limit_mb=1024";
            ::setenv("ASAN_OPTIONS", limited.c_str(), 1);
        }
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.code, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 2 tests"), std::string::npos) << child.output;
}

}  // namespace
}  // namespace tavrix::test
