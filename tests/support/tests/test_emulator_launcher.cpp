// Smoke test of the emulator launcher: the device answers on TCP and on a pty,
// the journal shows the exact request bytes and the control interface works.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/emulator.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads up to n bytes, waiting at most ms for each chunk.
Bytes readSome(int fd, size_t n, int ms) {
    Bytes out;
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            break;
        unsigned char buf[256];
        ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0)
            break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

void writeAll(int fd, const Bytes& data) {
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
}

int connectTo(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Beep with password 30 in a V1 frame: 02 05 13 1E 00 00 00 LRC.
const Bytes kBeepFrame{0x02, 0x05, 0x13, 0x1E, 0x00, 0x00, 0x00, 0x05 ^ 0x13 ^ 0x1E};
// Its answer: ACK, then 02 03 13 00 1E LRC (operator 30).
const Bytes kBeepAnswer{0x06, 0x02, 0x03, 0x13, 0x00, 0x1E, 0x03 ^ 0x13 ^ 0x1E};

TEST(EmulatorLauncher, AnswersOverTcpAndJournalsTheRequest) {
    tavrix::test::Emulator emu;
    ASSERT_NE(emu.port(), 0);
    EXPECT_EQ(emu.uri(), "tcp://127.0.0.1:" + std::to_string(emu.port()));
    EXPECT_EQ(emu.uri("protocol=v2"), "tcp://127.0.0.1:" + std::to_string(emu.port()) + "?protocol=v2");
    int fd = connectTo(emu.port());
    ASSERT_GE(fd, 0);
    writeAll(fd, {0x05});
    EXPECT_EQ(readSome(fd, 1, 3000), Bytes{0x15});
    writeAll(fd, kBeepFrame);
    EXPECT_EQ(readSome(fd, kBeepAnswer.size(), 3000), kBeepAnswer);
    writeAll(fd, {0x06});
    ::close(fd);

    auto beeps = emu.requests(0x13);
    ASSERT_EQ(beeps.size(), 1u);
    EXPECT_GT(beeps[0].seq, 0);
    EXPECT_TRUE(emu.requests(0x13, emu.lastSeq()).empty());
    EXPECT_EQ(beeps[0].data, "131E000000");
    EXPECT_EQ(beeps[0].proto, "v1");
    EXPECT_EQ(emu.executedCount(0x13), 1);
}

TEST(EmulatorLauncher, ControlInterfaceInjectsAFault) {
    tavrix::test::Emulator emu;
    EXPECT_TRUE(emu.controlOk(R"({"cmd": "ping"})"));
    EXPECT_FALSE(emu.controlOk(R"({"cmd": "no such command"})"));
    ASSERT_TRUE(emu.fault("busy", R"("count": 1)"));
    int fd = connectTo(emu.port());
    ASSERT_GE(fd, 0);
    writeAll(fd, kBeepFrame);
    // Error 80 instead of the beep: 06 02 02 13 50 LRC.
    EXPECT_EQ(readSome(fd, 6, 3000), (Bytes{0x06, 0x02, 0x02, 0x13, 0x50, 0x02 ^ 0x13 ^ 0x50}));
    writeAll(fd, {0x06});
    ::close(fd);
    EXPECT_EQ(emu.executedCount(0x13), 0);
}

TEST(EmulatorLauncher, StateHelpers) {
    tavrix::test::Emulator emu;
    EXPECT_EQ(emu.cashRegister(241), 0);
    ASSERT_TRUE(emu.controlOk(R"({"cmd": "register", "number": 241, "value": 500})"));
    EXPECT_EQ(emu.cashRegister(241), 500);
    EXPECT_EQ(emu.operationRegister(152), 0);
    EXPECT_EQ(emu.tableCell(6, 1, 1), "2000");
    EXPECT_EQ(emu.tableCell(2, 30, 2), "\"SYSADMIN\"");
    ASSERT_TRUE(emu.setTableCell(2, 30, 2, "\"BOSS\""));
    EXPECT_EQ(emu.tableCell(2, 30, 2), "\"BOSS\"");
    EXPECT_NE(emu.state().find("\"session_open\":false"), std::string::npos);
    EXPECT_FALSE(emu.waitForRequests(0x13, 1, std::chrono::milliseconds(50)));
    int fd = connectTo(emu.port());
    ASSERT_GE(fd, 0);
    writeAll(fd, kBeepFrame);
    EXPECT_TRUE(emu.waitForRequests(0x13, 1, std::chrono::seconds(5)));
    ::close(fd);
}

// A request in a V1 frame: STX, length, data, LRC.
Bytes v1Frame(const Bytes& data) {
    Bytes out{0x02, static_cast<unsigned char>(data.size())};
    unsigned char lrc = out[1];
    for (unsigned char b : data) {
        out.push_back(b);
        lrc ^= b;
    }
    out.push_back(lrc);
    return out;
}

TEST(EmulatorLauncher, PrintedPictureAndDocumentHelpers) {
    tavrix::test::Emulator emu;
    int fd = connectTo(emu.port());
    ASSERT_GE(fd, 0);
    Bytes line{0x17, 0x1E, 0x00, 0x00, 0x00, 0x02, 'H', 'i'};
    line.resize(6 + 40, 0);
    Bytes dots{0xC5, 0x1E, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0xF0, 0x0F};
    dots.resize(8 + 64, 0);
    for (const auto& request : {line, dots}) {
        writeAll(fd, v1Frame(request));
        Bytes answer = readSome(fd, 7, 3000);  // ACK, STX, 03, code, error, operator, LRC
        ASSERT_EQ(answer.size(), 7u);
        EXPECT_EQ(answer[4], 0);
        writeAll(fd, {0x06});
    }
    ::close(fd);
    EXPECT_EQ(emu.printedLines(), std::vector<std::string>{"Hi"});
    auto rows = emu.dotRows();
    ASSERT_EQ(rows.size(), 2u);  // the line repeated twice
    ASSERT_EQ(rows[1].size(), 64u);
    EXPECT_EQ(rows[1][0], 0xF0);
    EXPECT_EQ(rows[1][1], 0x0F);
    EXPECT_NE(emu.paper(1).find("\"kind\":\"dots\""), std::string::npos);
    EXPECT_NE(emu.fsReceipt().find("\"open\":false"), std::string::npos);
    EXPECT_EQ(emu.tableCells(6).rfind("[[6,1,1,2000]", 0), 0u);
}

TEST(EmulatorLauncher, ServesAPseudoTerminal) {
    tavrix::test::EmulatorOptions options;
    options.pty = true;
    tavrix::test::Emulator emu(options);
    ASSERT_FALSE(emu.ptyPath().empty());
    EXPECT_EQ(emu.uri(), "serial://" + emu.ptyPath());
    int fd = ::open(emu.ptyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::cfmakeraw(&t);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    writeAll(fd, {0x05});
    EXPECT_EQ(readSome(fd, 1, 3000), Bytes{0x15});
    ::close(fd);
}

// True when the process is gone or only a zombie is left of it.
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(EmulatorLauncher, EndsWhenTheTestProcessDies) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        auto* emu = new tavrix::test::Emulator();  // never destroyed: the process just ends
        pid_t pid = emu->pid();
        (void)!::write(fds[1], &pid, sizeof pid);
        (void)!::write(fds[1], emu->tempDir().data(), emu->tempDir().size());
        ::_exit(0);
    }
    ::close(fds[1]);
    pid_t emulatorPid = -1;
    ASSERT_EQ(::read(fds[0], &emulatorPid, sizeof emulatorPid), static_cast<ssize_t>(sizeof emulatorPid));
    const Bytes dir = readSome(fds[0], 4096, 5000);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = processEnded(emulatorPid);
        if (!ended)
            ::usleep(10000);
    }
    EXPECT_TRUE(ended);
    ASSERT_FALSE(dir.empty());
    std::error_code ec;
    std::filesystem::remove_all(std::string(dir.begin(), dir.end()), ec);
}

TEST(EmulatorLauncher, StopsTheProcessWhenDestroyed) {
    pid_t pid = -1;
    {
        tavrix::test::Emulator emu;
        pid = emu.pid();
        EXPECT_TRUE(emu.running());
    }
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
