// Files the host names: only regular files open, and opening never blocks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "foundations/host_file.h"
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

}  // namespace
}  // namespace tavrix
