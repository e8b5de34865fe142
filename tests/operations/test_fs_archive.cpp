// The fiscal-document archive end to end: documents read out of the
// emulator's fiscal storage, the archive file compared byte for byte with an
// image built here, its records read back by a small reader of this test and
// its CRC-32 checked by Python's zlib; refusals of truncated or oversized
// documents, the registration document's own number, and saves that fail.

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "api/log_capture.h"
#include "device/document_archive.h"
#include "support/param_names.h"
#include "support/temp_dir.h"
#include "support/test_child.h"
#include "test_ops_support.h"

namespace tavrix::test {
namespace {

const std::string kPw = "01000000";

std::string bytesOfHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t u32At(const std::string& data, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(data.at(at + static_cast<std::size_t>(i)));
    return v;
}

std::uint16_t u16At(const std::string& data, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(data.at(at)) |
                                      (static_cast<unsigned char>(data.at(at + 1)) << 8));
}

struct Record {
    int type;
    std::string tlv;  // raw bytes
    bool operator==(const Record&) const = default;
};

// Reads an archive file: "CRPT", the count, the offsets, the records and a
// 4-byte checksum; fails the test on any inconsistency.
std::vector<Record> readArchive(const std::string& file) {
    std::vector<Record> records;
    EXPECT_GE(file.size(), 12u);
    if (file.size() < 12)
        return records;
    EXPECT_EQ(file.substr(0, 4), "CRPT");
    const std::uint32_t count = u32At(file, 4);
    const std::size_t first = 8 + 4 * static_cast<std::size_t>(count);
    std::size_t at = first;
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(u32At(file, 8 + 4 * i), at - first) << "offset of record " << i;
        const int type = u16At(file, at);
        const std::size_t length = u16At(file, at + 2);
        records.push_back({type, file.substr(at + 4, length)});
        at += 4 + length;
    }
    EXPECT_EQ(at + 4, file.size()) << "a 4-byte checksum ends the file";
    return records;
}

// The file image of the records without its checksum, built independently.
std::string imageOf(const std::vector<Record>& records) {
    std::string out = "CRPT" + bytesOfHex(le(records.size(), 4));
    std::uint32_t offset = 0;
    for (const auto& r : records) {
        out += bytesOfHex(le(offset, 4));
        offset += static_cast<std::uint32_t>(r.tlv.size()) + 4;
    }
    for (const auto& r : records)
        out += bytesOfHex(le(static_cast<std::uint64_t>(r.type), 2) + le(r.tlv.size(), 2)) + r.tlv;
    return out;
}

// STLV 107 of a ticket: time (1012), the OFD sign (1078) and, when given, 1017.
std::string ticketStlv(std::int64_t time, const std::string& signHex, const std::string& fnsHex = "") {
    std::string children =
        "F403" + le(4, 2) + le(static_cast<std::uint64_t>(time), 4) + "3604" + le(18, 2) + signHex;
    if (!fnsHex.empty())
        children += "F903" + le(fnsHex.size() / 2, 2) + fnsHex;
    return bytesOfHex("6B00" + le(children.size() / 2, 2) + children);
}

const std::string kSign = "0102030405060708090A0B0C0D0E0F101112";  // the emulator's default ticket sign

class ArchiveTest : public OpsTest {
protected:
    void useProtocol(const std::string& protocol) {
        ci.Disconnect();
        ci.Set_ConnectionURI(emulator.uri("timeout=3000&protocol=" + protocol));
        ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
        mark();
    }
    std::string heldTlv(std::uint32_t number) const {
        return bytesOfHex(boost::json::parse(emulator.fsDocument(number)).at("tlv").as_string().c_str());
    }
    std::string path(const std::string& name) const { return emulator.tempDir() + "/" + name; }
    std::uint32_t add(int type, const std::string& members) {
        const auto number = emulator.fsAddDocument(type, members);
        EXPECT_NE(number, 0u) << members;
        return number;
    }
    int readItem(std::uint32_t number) {
        ci.Set_DocumentNumber(static_cast<std::int32_t>(number));
        return ci.FNReadArchiveItem();
    }
    int save(const std::string& file, bool markingOnly = false) {
        ci.Set_FileName(file);
        ci.Set_MarkingOnly(markingOnly);
        return ci.FNSaveArchive();
    }
    // The file's CRC-32 checked by Python's zlib.
    bool zlibAcceptsCrc(const std::string& file) const {
        return runPythonProgram(
                   "import sys, zlib; d = open(sys.argv[1], 'rb').read(); "
                   "sys.exit(0 if zlib.crc32(d[:-4]) == int.from_bytes(d[-4:], 'little') else 1)",
                   {file})
                   .status == 0;
    }
    // The names in a directory, sorted.
    static std::vector<std::string> namesIn(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Reads, compares and checks a saved archive against the expected records.
    void expectArchive(const std::string& file, const std::vector<Record>& expected) {
        const std::string data = readFile(file);
        ASSERT_GE(data.size(), 4u);
        EXPECT_EQ(hexOf(data.substr(0, data.size() - 4)), hexOf(imageOf(expected)));
        EXPECT_EQ(readArchive(data), expected);
        EXPECT_TRUE(zlibAcceptsCrc(file));
    }
};

class ArchiveOverProtocols : public ArchiveTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ArchiveOverProtocols, RegistrationDocumentAloneThenTwoDocuments) {
    useProtocol(GetParam());
    const Record registration{1, heldTlv(1)};

    ASSERT_EQ(ci.FNBeginReadArchive(), 0) << ci.Get_ResultCodeDescription();
    const auto codes = sentCodes();
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(sent()[0], "FF03" + kPw);
    EXPECT_EQ(sent()[1], "FF0E" + kPw + "01FFFF");
    EXPECT_EQ(codes[2], 0x11);
    EXPECT_EQ(codes.back(), 0xFF3B);
    ASSERT_EQ(save(path("alone.bin")), 0) << ci.Get_ResultCodeDescription();
    const std::string alone = readFile(path("alone.bin"));
    EXPECT_EQ(alone.size(), 4 + 4 + 4 + 4 + registration.tlv.size() + 4);
    expectArchive(path("alone.bin"), {registration});
    // The list is empty after a save.
    EXPECT_EQ(save(path("again.bin")), -9);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::resultText(-9));
    EXPECT_EQ(readItem(2), -8);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), "Call FNBeginReadArchive first");

    // Two documents, each followed by its ticket as STLV 107.
    const auto first = add(3, R"("when": "2024-03-05 09:07", "fields": {"sum": 100})");
    const auto second = add(5, R"("when": "2024-07-15 12:00", "ticket": "00AA00BB")");
    ASSERT_EQ(ci.FNBeginReadArchive(), 0) << ci.Get_ResultCodeDescription();
    mark();
    ASSERT_EQ(readItem(first), 0) << ci.Get_ResultCodeDescription();
    const auto itemCodes = sentCodes();
    EXPECT_EQ(itemCodes.front(), 0x11);
    EXPECT_EQ(sent()[1], "FF3A" + kPw + le(first, 4));
    EXPECT_EQ(itemCodes.back(), 0xFF3C);
    ASSERT_EQ(readItem(second), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(save(path("two.bin")), 0) << ci.Get_ResultCodeDescription();
    const std::string secondSign = "00AA00BB" + zeros(14);
    expectArchive(path("two.bin"),
                  {registration,
                   {3, heldTlv(first) + ticketStlv(localTime(2024, 3, 5, 9, 7), kSign)},
                   {5, heldTlv(second) + ticketStlv(localTime(2024, 7, 15, 12, 0), secondSign)}});
}

INSTANTIATE_TEST_SUITE_P(Protocols, ArchiveOverProtocols, ::testing::Values("v1", "v2"), TextParamName());

TEST_F(ArchiveTest, FilterKeepsTheMarkedReceiptAndTheRegistrationDocument) {
    // Item code 1162 inside the item STLV 1059 of one receipt.
    const std::string item = "0604" + le(3, 2) + hexOf("abc") + "8A04" + le(4, 2) + "05010203";
    const auto marked = add(3, R"("tlv": "2304)" + le(item.size() / 2, 2) + item + R"(", "ticket": false)");
    const auto plain = add(3, R"("fields": {"sum": 5}, "ticket": false)");
    ASSERT_EQ(ci.FNBeginReadArchive(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(readItem(plain), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(readItem(marked), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(save(path("marked.bin"), true), 0) << ci.Get_ResultCodeDescription();
    // No ticket: the records are the documents as read.
    expectArchive(path("marked.bin"), {{1, heldTlv(1)}, {3, heldTlv(marked)}});
}

TEST_F(ArchiveTest, TicketCopiesTag1017AndTheSameNumberTwice) {
    const std::string fns = hexOf("7704211201  ");
    const auto number = add(3, R"("when": "2024-03-05 09:07", "tlv": "F9030C00)" + fns + R"(")");
    ASSERT_EQ(ci.FNBeginReadArchive(), 0);
    ASSERT_EQ(readItem(number), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(readItem(number), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(save(path("twice.bin")), 0);
    const Record record{3, heldTlv(number) + ticketStlv(localTime(2024, 3, 5, 9, 7), kSign, fns)};
    // 4 + 8 + 22 bytes of STLV 107, plus 4 + 12 for the copy of 1017.
    EXPECT_EQ(record.tlv.size(), heldTlv(number).size() + 4 + 8 + 22 + 4 + 12);
    expectArchive(path("twice.bin"), {{1, heldTlv(1)}, record, record});
}

TEST_F(ArchiveTest, RegistrationNumberIsSkippedWithAWarning) {
    const auto sink = std::make_shared<testing::CaptureSink>();
    addDocToArchiveLogger()->sinks().push_back(sink);
    ASSERT_EQ(ci.FNBeginReadArchive(), 0);
    mark();
    ASSERT_EQ(readItem(1), 0) << ci.Get_ResultCodeDescription();
    EXPECT_TRUE(sent().empty());
    const auto lines = sink->lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "warning|requested document 1, skip this doc because registration document is always the "
                  "first one in format"),
        lines.end());
    ASSERT_EQ(save(path("skip.bin")), 0);
    expectArchive(path("skip.bin"), {{1, heldTlv(1)}});
    auto& sinks = addDocToArchiveLogger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

TEST_F(ArchiveTest, TruncatedDocumentsAreRefused) {
    const auto good = add(3, R"("when": "2024-03-05 09:07", "fields": {"sum": 1})");
    const auto cutEmpty = add(3, R"("fields": {"sum": 2})");
    const auto cutError = add(3, R"("fields": {"sum": 3})");
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "fs_truncate", "number": )" + std::to_string(cutEmpty) +
                                   R"(, "after": 8, "end": "empty"})"));
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "fs_truncate", "number": )" + std::to_string(cutError) +
                                   R"(, "after": 8, "end": 3})"));
    ASSERT_EQ(ci.FNBeginReadArchive(), 0);
    ASSERT_EQ(readItem(good), 0);
    // An empty portion before the stated length: never a shorter document.
    EXPECT_EQ(readItem(cutEmpty), -9);
    // An error before the stated length: the device's code.
    EXPECT_EQ(readItem(cutError), 3);
    // The text of a truncated document also fails.
    ci.Set_DocumentNumber(static_cast<std::int32_t>(cutEmpty));
    EXPECT_EQ(ci.FNGetDocumentAsString(), -9);
    ASSERT_EQ(save(path("cut.bin")), 0);
    expectArchive(path("cut.bin"),
                  {{1, heldTlv(1)}, {3, heldTlv(good) + ticketStlv(localTime(2024, 3, 5, 9, 7), kSign)}});
}

TEST_F(ArchiveTest, RecordTooLongForItsLengthFieldIsRefused) {
    // 26 bytes of date, number and sign, then one text of 65490 bytes: the
    // document fits, the ticket would not.
    const std::string text(65490, 'A');
    const auto number = add(3, R"("tlv": "0604)" + le(text.size(), 2) + hexOf(text) + R"(")");
    ASSERT_EQ(heldTlv(number).size(), 65520u);
    ASSERT_EQ(ci.FNBeginReadArchive(), 0);
    EXPECT_EQ(readItem(number), -9);
    ASSERT_EQ(save(path("long.bin")), 0);
    expectArchive(path("long.bin"), {{1, heldTlv(1)}});
}

TEST_F(ArchiveTest, FailedSaveKeepsTheDocumentsForTheNextSave) {
    const auto number = add(2, R"("ticket": false)");
    ASSERT_EQ(ci.FNBeginReadArchive(), 0);
    ASSERT_EQ(readItem(number), 0);
    const std::string missing = path("no/such/dir/archive.bin");
    EXPECT_EQ(save(missing), -1);
    EXPECT_NE(ci.Get_ResultCodeDescription().find(missing), std::string::npos)
        << ci.Get_ResultCodeDescription();
    // A directory is not a file either.
    EXPECT_EQ(save(emulator.tempDir()), -1);
    // A device node of this test's own: refused before it is opened, and it
    // stays (a fault replaces no more than that node).
    const std::string device = makeDevice(path("full"), "/dev/full");
    EXPECT_EQ(save(device), -1);
    EXPECT_NE(ci.Get_ResultCodeDescription().find("\"" + device + "\""), std::string::npos)
        << ci.Get_ResultCodeDescription();
    EXPECT_TRUE(std::filesystem::is_character_file(device));
    // An existing file is replaced whole.
    const std::string good = path("good.bin");
    { std::ofstream(good, std::ios::binary) << std::string(100000, 'x'); }
    ASSERT_EQ(save(good), 0) << ci.Get_ResultCodeDescription();
    expectArchive(good, {{1, heldTlv(1)}, {2, heldTlv(number)}});
}

// ---- The file the archive goes to -------------------------------------------
//
// The archive goes into the file the name stands for, as an open for writing
// would put it there: every hard link sees it, a symbolic link stays a link,
// an owner and a mode stay, and any legal name will do.

class ArchiveTarget : public ArchiveTest {
protected:
    // Begins an archive of the registration document alone and saves it.
    int saveRegistration(const std::string& file) {
        EXPECT_EQ(ci.FNBeginReadArchive(), 0) << ci.Get_ResultCodeDescription();
        return save(file);
    }
    struct stat statOf(const std::string& file) const {
        struct stat info {};
        EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
        return info;
    }
};

TEST_F(ArchiveTarget, EveryHardLinkSeesTheNewArchive) {
    const std::string first = path("first.bin");
    const std::string second = path("second.bin");
    { std::ofstream(first, std::ios::binary) << "the earlier archive"; }
    ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
    ASSERT_EQ(saveRegistration(first), 0) << ci.Get_ResultCodeDescription();
    expectArchive(first, {{1, heldTlv(1)}});
    expectArchive(second, {{1, heldTlv(1)}});
    EXPECT_EQ(statOf(first).st_ino, statOf(second).st_ino);
    EXPECT_EQ(statOf(first).st_nlink, 2u);
}

// Makes a directory the working directory until the object goes, then the
// earlier one again (also when an assertion ends the test).
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir)
        : earlier_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        changed_ = earlier_ >= 0 && ::chdir(dir.c_str()) == 0;
    }
    ~WorkingDirectory() {
        if (changed_) {
            [[maybe_unused]] const int restored = ::fchdir(earlier_);
        }
        if (earlier_ >= 0)
            ::close(earlier_);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    bool changed() const { return changed_; }

private:
    int earlier_;
    bool changed_ = false;
};

TEST_F(ArchiveTarget, ASymbolicLinkStaysAndTheFileItNamesGetsTheArchive) {
    struct Case {
        const char* name;
        bool fileExists;
        bool relative;
        // The link is in a directory of its own and names its file through
        // "..", and the save runs from another working directory, where the
        // same text names a decoy: a relative link is read from the link's
        // own directory, never from the working directory.
        bool elsewhere;
    };
    for (const Case& c :
         {Case{"an existing file", true, false, false}, Case{"an existing file, relative", true, true, false},
          Case{"no file yet", false, false, false}, Case{"no file yet, relative", false, true, false},
          Case{"an existing file, relative, from elsewhere", true, true, true},
          Case{"no file yet, relative, from elsewhere", false, true, true}}) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::string(c.fileExists ? "existing" : "dangling") +
                                (c.relative ? "-rel" : "") + (c.elsewhere ? "-elsewhere" : "");
        ASSERT_TRUE(std::filesystem::create_directory(path("files-" + tag)));
        const std::string named = path("files-" + tag + "/archive.bin");
        std::string link = path("link-" + tag);
        std::string linkText = c.relative ? "files-" + tag + "/archive.bin" : named;
        std::string decoy;
        std::string workingDirectory = ".";  // the test's own
        if (c.elsewhere) {
            ASSERT_TRUE(std::filesystem::create_directory(path("links-" + tag)));
            link = path("links-" + tag + "/link");
            linkText = "../files-" + tag + "/archive.bin";
            workingDirectory = path("cwd-" + tag + "/inner");
            ASSERT_TRUE(std::filesystem::create_directories(workingDirectory));
            ASSERT_TRUE(std::filesystem::create_directory(path("cwd-" + tag + "/files-" + tag)));
            decoy = path("cwd-" + tag + "/files-" + tag + "/archive.bin");
            { std::ofstream(decoy, std::ios::binary) << "the decoy"; }
        }
        if (c.fileExists) {
            { std::ofstream(named, std::ios::binary) << "the earlier archive"; }
            ::chmod(named.c_str(), 0604);
        }
        ASSERT_EQ(::symlink(linkText.c_str(), link.c_str()), 0);
        {
            const WorkingDirectory moved(workingDirectory);
            ASSERT_TRUE(moved.changed()) << workingDirectory;
            ASSERT_EQ(saveRegistration(link), 0) << ci.Get_ResultCodeDescription();
        }
        EXPECT_TRUE(S_ISLNK(statOf(link).st_mode));
        EXPECT_EQ(std::filesystem::read_symlink(link), linkText);
        EXPECT_TRUE(S_ISREG(statOf(named).st_mode));
        if (c.fileExists) {
            EXPECT_EQ(statOf(named).st_mode & 07777, 0604u);
        }
        if (!decoy.empty()) {
            EXPECT_EQ(readFile(decoy), "the decoy");
        }
        expectArchive(named, {{1, heldTlv(1)}});
    }
}

TEST_F(ArchiveTarget, ANameOfAnyLegalLengthIsSaved) {
    for (const std::size_t length : {250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string file = path(std::string(length, 'a'));
        ASSERT_EQ(saveRegistration(file), 0) << ci.Get_ResultCodeDescription();
        expectArchive(file, {{1, heldTlv(1)}});
        // Over an existing file of that name too.
        ASSERT_EQ(saveRegistration(file), 0) << ci.Get_ResultCodeDescription();
        expectArchive(file, {{1, heldTlv(1)}});
    }
}

constexpr uid_t kOrdinaryUser = 65534;  // "nobody"

TEST_F(ArchiveTarget, AnotherUsersFileKeepsItsOwnerAndMode) {
    const std::string file = path("theirs.bin");
    { std::ofstream(file, std::ios::binary) << "the earlier archive"; }
    if (::chown(file.c_str(), kOrdinaryUser, kOrdinaryUser) != 0)
        GTEST_SKIP() << "files cannot be given to another user here";
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const ino_t inode = statOf(file).st_ino;
    ASSERT_EQ(saveRegistration(file), 0) << ci.Get_ResultCodeDescription();
    expectArchive(file, {{1, heldTlv(1)}});
    const struct stat info = statOf(file);
    EXPECT_EQ(info.st_uid, kOrdinaryUser);
    EXPECT_EQ(info.st_gid, static_cast<gid_t>(kOrdinaryUser));
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_ino, inode);
}

// What a new file in the old one's place would not have: the set-group-id,
// sticky and set-user-id bits are carried over to the new file, a file with
// an extended attribute is written in place. The case with the attribute
// comes last: where the file system has no user attributes it is skipped.
TEST_F(ArchiveTarget, AFileKeepsWhatANewOneWouldNotHave) {
    struct Case {
        const char* name;
        mode_t mode;
        bool attribute;
    };
    for (const Case& c : {Case{"set-group-id", 02640, false}, Case{"sticky", 01604, false},
                          Case{"set-user-id", 04600, false}, Case{"an extended attribute", 0644, true}}) {
        SCOPED_TRACE(c.name);
        const std::string file = path("kept-" + std::to_string(c.mode) + ".bin");
        { std::ofstream(file, std::ios::binary) << "the earlier archive"; }
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        ASSERT_EQ(statOf(file).st_mode & 07777, c.mode);
        if (c.attribute && ::setxattr(file.c_str(), "user.tavrix", "kept", 4, 0) != 0)
            GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
        ASSERT_EQ(saveRegistration(file), 0) << ci.Get_ResultCodeDescription();
        expectArchive(file, {{1, heldTlv(1)}});
        EXPECT_EQ(statOf(file).st_mode & 07777, c.mode);
        if (c.attribute) {
            char value[8] = {};
            EXPECT_EQ(::getxattr(file.c_str(), "user.tavrix", value, sizeof value), 4)
                << std::strerror(errno);
            EXPECT_EQ(std::string(value), "kept");
        }
    }
}

// A mount of the test's own on a directory or file inside the test's
// temporary directory, unmounted when the object goes (also when an
// assertion ends the test; lazily if something still holds it).
class TestMount {
public:
    // A small tmpfs with the given options.
    static TestMount smallFileSystem(const std::string& at, const std::string& options) {
        const int result =
            ::mount("tavrix-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str());
        return TestMount(at, result == 0 ? 0 : errno);
    }
    // The file `source` bound into the place of the file `at`.
    static TestMount boundFile(const std::string& source, const std::string& at) {
        const int result = ::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr);
        return TestMount(at, result == 0 ? 0 : errno);
    }
    ~TestMount() {
        if (mounted_ && ::umount2(at_.c_str(), 0) != 0)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    TestMount(TestMount&& other) noexcept
        : at_(std::move(other.at_)), mounted_(std::exchange(other.mounted_, false)), error_(other.error_) {}
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;
    TestMount& operator=(TestMount&&) = delete;
    bool mounted() const { return mounted_; }
    int error() const { return error_; }

private:
    // `error` 0: mounted; else the mount's errno.
    TestMount(const std::string& at, int error) : at_(at), mounted_(error == 0), error_(error) {}

    std::string at_;
    bool mounted_ = false;
    int error_ = 0;
};

// A file bound into its place (as a file is bound into a container) cannot
// be replaced by a rename: the save writes it in place, and the file bound
// there gets the archive, with no new file left beside it.
TEST_F(ArchiveTarget, AFileBoundIntoItsPlaceGetsTheArchive) {
    const TempDir top("tavrix-archive-bound-");
    const std::string source = top.file("source.bin");
    const std::string file = top.file("archive.bin");
    { std::ofstream(source, std::ios::binary) << "the earlier archive"; }
    { std::ofstream(file, std::ios::binary) << "the file underneath"; }
    const TestMount bound = TestMount::boundFile(source, file);
    if (bound.error() == EPERM)
        GTEST_SKIP() << "mounting is not allowed here";
    ASSERT_TRUE(bound.mounted()) << std::strerror(bound.error());
    ASSERT_EQ(readFile(file), "the earlier archive");
    ASSERT_EQ(saveRegistration(file), 0) << ci.Get_ResultCodeDescription();
    expectArchive(file, {{1, heldTlv(1)}});
    expectArchive(source, {{1, heldTlv(1)}});
    EXPECT_EQ(namesIn(top.path()), (std::vector<std::string>{"archive.bin", "source.bin"}));
}

// A save to a full file system fails and keeps the earlier archive whole:
// where no new file can be made (no inode left) the earlier file is not
// written in place instead, and where the new file cannot take the archive
// (no block left) the new file goes. Neither leaves a file beside it.
TEST_F(ArchiveTarget, AFullFileSystemKeepsTheEarlierFile) {
    struct Case {
        const char* name;
        const char* options;
        bool noInode;  // filled with files until no inode is left, else with bytes
    };
    for (const Case& c : {Case{"no inode left", "nr_inodes=3,size=64k", true},
                          Case{"no block left", "nr_inodes=16,size=64k", false}}) {
        SCOPED_TRACE(c.name);
        const TempDir top("tavrix-archive-full-");
        const std::string at = top.file("fs");
        ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
        const TestMount mounted = TestMount::smallFileSystem(at, c.options);
        if (mounted.error() == EPERM)
            GTEST_SKIP() << "mounting a file system is not allowed here";
        ASSERT_TRUE(mounted.mounted()) << std::strerror(mounted.error());
        const std::string file = at + "/archive.bin";
        const std::string earlier = "the earlier archive";
        { std::ofstream(file, std::ios::binary) << earlier; }
        ASSERT_EQ(readFile(file), earlier);
        if (c.noInode) {
            int count = 0;
            for (; count < 64; ++count) {
                const std::string filler = at + "/filler-" + std::to_string(count);
                const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0) {
                    ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
                    break;
                }
                ::close(fd);
            }
            ASSERT_LT(count, 64);
        } else {
            const int fd = ::open((at + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            const std::string block(4096, 'f');
            int blocks = 0;
            while (blocks < 64 && ::write(fd, block.data(), block.size()) > 0)
                ++blocks;
            const int error = errno;
            ::close(fd);
            ASSERT_LT(blocks, 64);
            ASSERT_EQ(error, ENOSPC) << std::strerror(error);
        }
        const auto namesBefore = namesIn(at);

        EXPECT_EQ(saveRegistration(file), -1);
        const std::string text = ci.Get_ResultCodeDescription();
        EXPECT_NE(text.find("\"" + file + "\""), std::string::npos) << text;
        EXPECT_NE(text.find(std::strerror(ENOSPC)), std::string::npos) << text;
        EXPECT_EQ(readFile(file), earlier);
        EXPECT_EQ(namesIn(at), namesBefore);
    }
}

// An ordinary user saves where an open for writing lets it: into its own
// writable file in a directory it cannot write, and into its own file of a
// group it is not in (in place, as no new file can be given that group; the
// new file it tried goes), into its own set-group-id file in a set-group-id
// directory of a group it is not in (in place, as the system drops that bit
// from a new file), but not into its own read-only file (nor does the table
// export write that file). Runs in a child process whose effective
// user and group become an ordinary user's once the emulator is up.
constexpr const char* kUserChildMarker = "TAVRIX_ARCHIVE_USER_CHILD";

class ArchiveAsAUserChild : public ArchiveTarget {};

TEST_F(ArchiveAsAUserChild, SavesWhereAnOpenForWritingCan) {
    if (std::getenv(kUserChildMarker) == nullptr)
        GTEST_SKIP() << "child process only";
    const TempDir top("tavrix-archive-user-");
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    // A directory of root's that the user cannot write, with the user's file.
    const std::string locked = top.file("locked");
    ASSERT_TRUE(std::filesystem::create_directory(locked));
    ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
    const std::string writable = locked + "/archive.bin";
    // The user's own directory, with the user's read-only file.
    const std::string own = top.file("own");
    ASSERT_TRUE(std::filesystem::create_directory(own));
    ASSERT_EQ(::chown(own.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
    const std::string readOnly = own + "/archive.bin";
    // The user's own file of root's group.
    const std::string rootGroup = own + "/grouped.bin";
    // The user's own set-group-id file of root's group, in the user's own
    // set-group-id directory of root's group: a new file there gets root's
    // group, but the system drops the set-group-id bit the user asks for it,
    // so the file is written in place.
    const std::string setGroupId = top.file("set-group-id");
    ASSERT_TRUE(std::filesystem::create_directory(setGroupId));
    ASSERT_EQ(::chown(setGroupId.c_str(), kOrdinaryUser, 0), 0);
    ASSERT_EQ(::chmod(setGroupId.c_str(), 02755), 0);
    const std::string setGroupIdFile = setGroupId + "/archive.bin";
    for (const auto& [file, mode, group] :
         {std::tuple{writable, 0644, kOrdinaryUser}, std::tuple{readOnly, 0444, kOrdinaryUser},
          std::tuple{rootGroup, 0644, uid_t{0}}, std::tuple{setGroupIdFile, 02644, uid_t{0}}}) {
        { std::ofstream(file, std::ios::binary) << "the earlier archive"; }
        ASSERT_EQ(::chown(file.c_str(), kOrdinaryUser, static_cast<gid_t>(group)), 0);
        ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(mode)), 0);
    }
    const ino_t setGroupIdInode = statOf(setGroupIdFile).st_ino;

    ASSERT_EQ(ci.FNBeginReadArchive(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(::setgroups(0, nullptr), 0);
    ASSERT_EQ(::setegid(kOrdinaryUser), 0);
    ASSERT_EQ(::seteuid(kOrdinaryUser), 0);
    const int intoWritable = save(writable);
    const std::string writableText = ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.FNBeginReadArchive(), 0) << ci.Get_ResultCodeDescription();
    const int intoReadOnly = save(readOnly);
    const std::string readOnlyText = ci.Get_ResultCodeDescription();
    // The table export opens the same way, before it asks the device.
    ci.Set_FileName(readOnly);
    mark();
    const int exportResult = ci.ExportTables();
    const std::string exportText = ci.Get_ResultCodeDescription();
    const auto exportSent = sent();
    EXPECT_EQ(ci.FNBeginReadArchive(), 0) << ci.Get_ResultCodeDescription();
    const int intoRootGroup = save(rootGroup);
    const std::string rootGroupText = ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.FNBeginReadArchive(), 0) << ci.Get_ResultCodeDescription();
    const int intoSetGroupId = save(setGroupIdFile);
    const std::string setGroupIdText = ci.Get_ResultCodeDescription();
    // Root again, so that the directories can be removed.
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);

    EXPECT_EQ(intoReadOnly, -1);
    EXPECT_NE(readOnlyText.find("\"" + readOnly + "\""), std::string::npos) << readOnlyText;
    EXPECT_EQ(exportResult, -1);
    EXPECT_NE(exportText.find("'" + readOnly + "'"), std::string::npos) << exportText;
    EXPECT_TRUE(exportSent.empty());
    EXPECT_EQ(readFile(readOnly), "the earlier archive");
    EXPECT_EQ(statOf(readOnly).st_mode & 07777, 0444u);
    EXPECT_EQ(intoWritable, 0) << writableText;
    EXPECT_EQ(statOf(writable).st_uid, kOrdinaryUser);
    expectArchive(writable, {{1, heldTlv(1)}});
    EXPECT_EQ(intoRootGroup, 0) << rootGroupText;
    EXPECT_EQ(statOf(rootGroup).st_gid, 0u);
    expectArchive(rootGroup, {{1, heldTlv(1)}});
    EXPECT_EQ(namesIn(own), (std::vector<std::string>{"archive.bin", "grouped.bin"}));
    EXPECT_EQ(intoSetGroupId, 0) << setGroupIdText;
    const struct stat setGroupIdAfter = statOf(setGroupIdFile);
    EXPECT_EQ(setGroupIdAfter.st_ino, setGroupIdInode);
    // Whether a write by a user outside the file's group keeps its
    // set-group-id bit is the system's own rule; the rest of the mode stays.
    EXPECT_EQ(setGroupIdAfter.st_mode & 0777, 0644u);
    EXPECT_EQ(setGroupIdAfter.st_gid, 0u);
    expectArchive(setGroupIdFile, {{1, heldTlv(1)}});
    EXPECT_EQ(namesIn(setGroupId), std::vector<std::string>{"archive.bin"});
}

TEST(ArchiveAsAUser, SavesWhereAnOpenForWritingCan) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become an ordinary user";
    const TempDir logs("tavrix-archive-user-log-");
    const ChildResult child = runTestChild("test_operations", "ArchiveAsAUserChild.*", [&] {
        ::setenv(kUserChildMarker, "1", 1);
        ::setenv("TAVRIX_LOG_PATH", logs.file("child.log").c_str(), 1);
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.code, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// A save that fails part-way (here the file size limit) leaves the earlier
// archive byte for byte as it was and no temporary file beside it; the
// documents stay for the next save. Runs in a child process, which ignores
// SIGXFSZ so that the write fails with EFBIG instead of ending the process.
constexpr const char* kFileSizeChildMarker = "TAVRIX_ARCHIVE_FILE_SIZE_CHILD";

class ArchiveFileSizeChild : public ArchiveTest {};

TEST_F(ArchiveFileSizeChild, AFailedSaveKeepsTheEarlierFile) {
    if (std::getenv(kFileSizeChildMarker) == nullptr)
        GTEST_SKIP() << "child process only";
    const auto number = add(2, R"("ticket": false)");
    const std::string dir = path("saves");
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    const std::string file = dir + "/archive.bin";
    ASSERT_EQ(ci.FNBeginReadArchive(), 0);
    ASSERT_EQ(save(file), 0) << ci.Get_ResultCodeDescription();
    const std::string earlier = readFile(file);
    const auto namesBefore = namesIn(dir);

    ASSERT_EQ(ci.FNBeginReadArchive(), 0);
    ASSERT_EQ(readItem(number), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limit = saved;
    limit.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int result = save(file);
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(result, -1);
    EXPECT_NE(ci.Get_ResultCodeDescription().find("\"" + file + "\""), std::string::npos)
        << ci.Get_ResultCodeDescription();
    EXPECT_EQ(readFile(file), earlier);
    EXPECT_EQ(namesIn(dir), namesBefore);
    // The documents were kept: the next save writes them all.
    ASSERT_EQ(save(file), 0) << ci.Get_ResultCodeDescription();
    expectArchive(file, {{1, heldTlv(1)}, {2, heldTlv(number)}});
    EXPECT_EQ(namesIn(dir), namesBefore);
}

TEST(ArchiveFileSize, AFailedSaveKeepsTheEarlierFile) {
    const TempDir logs("tavrix-archive-size-log-");
    const ChildResult child = runTestChild("test_operations", "ArchiveFileSizeChild.*", [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        ::setenv(kFileSizeChildMarker, "1", 1);
        ::setenv("TAVRIX_LOG_PATH", logs.file("child.log").c_str(), 1);
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.code, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST_F(ArchiveTest, AnUnfinishedReadingIsDrainedFirst) {
    const auto left = add(3, R"("fields": {"sum": 1})");
    const auto wanted = add(3, R"("when": "2024-03-05 09:07", "fields": {"sum": 2})");
    ASSERT_EQ(ci.FNBeginReadArchive(), 0);
    // The host starts reading one document and stops after its first block:
    // the device stays in its data-output mode.
    ci.Set_DocumentNumber(static_cast<std::int32_t>(left));
    ASSERT_EQ(ci.FNRequestFiscalDocumentTLV(), 0);
    ASSERT_EQ(ci.FNReadFiscalDocumentTLV(), 0);
    mark();
    ASSERT_EQ(readItem(wanted), 0) << ci.Get_ResultCodeDescription();
    const auto codes = sentCodes();
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes[0], 0x11);
    EXPECT_EQ(codes[1], 0xFF3B);
    const auto request = std::find(codes.begin(), codes.end(), 0xFF3A);
    ASSERT_NE(request, codes.end());
    EXPECT_TRUE(std::all_of(codes.begin() + 1, request, [](int code) { return code == 0xFF3B; }));
    ASSERT_EQ(save(path("drained.bin")), 0);
    expectArchive(path("drained.bin"),
                  {{1, heldTlv(1)}, {3, heldTlv(wanted) + ticketStlv(localTime(2024, 3, 5, 9, 7), kSign)}});
}

TEST_F(ArchiveTest, NoOtherCommandBetweenTheCommandsOfOneDocument) {
    // Another thread sends status queries all along; none may fall between
    // the long status and the ticket of one document.
    std::vector<std::uint32_t> numbers;
    for (int i = 0; i < 3; ++i)
        numbers.push_back(add(3, R"("fields": {"sum": 9})"));
    ASSERT_EQ(ci.FNBeginReadArchive(), 0);
    const int from = emulator.lastSeq();
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop)
            impl.device->native()->getFsStatus();
    });
    for (const auto number : numbers)
        EXPECT_EQ(readItem(number), 0) << ci.Get_ResultCodeDescription();
    stop = true;
    other.join();
    bool inside = false;
    int documents = 0;
    for (const auto& r : emulator.requests(-1, from)) {
        if (r.code == 0x11) {
            EXPECT_FALSE(inside);
            inside = true;
        } else if (inside && r.code == 0xFF3C) {
            inside = false;
            ++documents;
        } else if (inside) {
            EXPECT_TRUE(r.code == 0xFF3A || r.code == 0xFF3B) << std::hex << r.code;
        }
    }
    EXPECT_EQ(documents, 3);
    EXPECT_FALSE(emulator.requests(0xFF01, from).empty());
}

// A device that falls silent part-way through a reading: the method fails with
// the link's code, and no document is kept cut short or without its ticket.
struct SilentCase {
    const char* name;
    int code;                // the command the device no longer answers
    int count;               // how many times (-1: from then on)
    bool item;               // while adding a document, not while beginning the archive
    bool unfinishedReading;  // the host left a document half read first
    // The device falls silent on the read that follows the document's last
    // chunk, the one that would have ended it.
    bool afterLastChunk = false;
    friend void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }
};

class ArchiveOfASilentDevice : public ArchiveTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(ArchiveOfASilentDevice, FailsWithTheLinkCode) {
    const SilentCase& c = GetParam();
    ci.Disconnect();
    ci.Set_ConnectionURI(emulator.uri("timeout=500"));
    ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
    const auto number = add(3, R"("when": "2024-03-05 09:07", "fields": {"sum": 7})");
    const auto left = add(3, R"("fields": {"sum": 8})");
    if (c.item) {
        ASSERT_EQ(ci.FNBeginReadArchive(), 0) << ci.Get_ResultCodeDescription();
    }
    if (c.unfinishedReading) {
        ci.Set_DocumentNumber(static_cast<std::int32_t>(left));
        ASSERT_EQ(ci.FNRequestFiscalDocumentTLV(), 0);
        ASSERT_EQ(ci.FNReadFiscalDocumentTLV(), 0);
    }
    int skip = 0;
    if (c.afterLastChunk) {
        // The host reads the document once to count its chunks.
        ci.Set_DocumentNumber(static_cast<std::int32_t>(number));
        ASSERT_EQ(ci.FNRequestFiscalDocumentTLV(), 0);
        while (ci.FNReadFiscalDocumentTLV() == 0)
            ++skip;
        ASSERT_GT(skip, 0);
    }
    ASSERT_TRUE(emulator.fault("mute", R"("count": )" + std::to_string(c.count) + R"(, "skip": )" +
                                           std::to_string(skip) + R"(, "codes": [)" + std::to_string(c.code) +
                                           "]"));
    const int result = c.item ? readItem(number) : ci.FNBeginReadArchive();
    EXPECT_LT(result, 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_ResultCode(), result);
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "clear_faults"})"));
    if (c.item) {
        // The archive keeps what was read before; the failed document is not in it.
        ASSERT_EQ(save(path("silent.bin")), 0) << ci.Get_ResultCodeDescription();
        expectArchive(path("silent.bin"), {{1, heldTlv(1)}});
    } else {
        // Nothing was begun: there is nothing to save.
        EXPECT_EQ(save(path("silent.bin")), -9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveOfASilentDevice,
    ::testing::Values(SilentCase{"LongStatusAfterTheRegistrationRequest", 0x11, -1, false, false},
                      SilentCase{"RegistrationChunks", 0xFF3B, -1, false, false},
                      SilentCase{"LongStatusBeforeADocument", 0x11, -1, true, false},
                      SilentCase{"DrainOfAnUnfinishedReading", 0xFF3B, 1, true, true},
                      SilentCase{"TicketOfADocument", 0xFF3C, -1, true, false},
                      SilentCase{"ReadAfterTheLastChunk", 0xFF3B, -1, true, false, true}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrix::test
