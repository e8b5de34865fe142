// No secret reaches the log at any log-flag setting: the whole log, captured
// through the host log callback, of a broad run of secret-carrying commands
// against the device emulator holds none of their bytes, neither in the
// traffic dump nor in any other line. Every passwords, new passwords, the
// authorisation data, the token, the password cells of the operator table,
// the passwords in the answers, typed and as raw frames, over both link
// protocols, with resends, re-reads, late answers and partial transfers.
//
// The log switches are read once per process, so each flag setting runs in a
// child process of this executable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "commands/native_fiscal_printer.h"
#include "commands/service_commands.h"
#include "foundations/log.h"
#include "link/io_layer.h"
#include "link/protocol_factory.h"
#include "support/emulator.h"
#include "support/test_child.h"
#include "tavrix/classic_interface.h"

namespace tavrix::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kChildMarker = "TAVRIX_SECRETS_CHILD";
constexpr const char* kPtyMarker = "TAVRIX_SECRETS_PTY";

// Every secret of the run, chosen so that none of their byte pairs turns up
// elsewhere in the traffic: no two neighbouring bytes below 0x40, so that no
// date, time or small counter of an answer matches by chance (the password
// cells hold at most 99999999, so their last byte is small).
constexpr std::uint32_t kOperatorPw = 0x7A4B5C6D;    // operator 1
constexpr std::uint32_t kAdminPw = 0x4E6B5A49;       // system administrator (30)
constexpr std::uint32_t kServicePw = 0x5A5A5A5A;     // service centre
constexpr std::uint32_t kTaxPw = 0x6E7D8C9B;         // tax inspector
constexpr std::uint32_t kNewTaxPw = 0x71E2D3C4;      // new tax password of 0x65
constexpr std::uint32_t kNewServicePw = 0x6B4D6F81;  // new service-centre password of 0xF3
constexpr std::uint32_t kDefaultTaxPw = 0x6A594847;  // in the model parameters (0xF7)
constexpr std::uint32_t kDefaultAdminPw = 0x5F4E3D2C;
constexpr std::uint32_t kCellPw = 0x04D3C2B1;     // operator 2's password cell, typed write
constexpr std::uint32_t kRawCellPw = 0x05A1B2C3;  // operator 3's password cell, raw write
constexpr std::array<std::uint8_t, 16> kAuthData = {0xA7, 0x96, 0x85, 0x74, 0x63, 0x52, 0x41, 0xB9,
                                                    0xE9, 0xF7, 0xC7, 0xD6, 0x65, 0x54, 0x4A, 0x5C};
constexpr const char* kToken = "TKN7Q9XZ2W";

constexpr std::uint32_t kPasswords[] = {kOperatorPw,   kAdminPw,      kServicePw,      kTaxPw,  kNewTaxPw,
                                        kNewServicePw, kDefaultTaxPw, kDefaultAdminPw, kCellPw, kRawCellPw};

void appendLe(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::string hexPair(std::uint8_t a, std::uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X %02X", a, b);
    return text;
}

// --- the host callback --------------------------------------------------------

std::mutex g_mutex;
std::string g_log;

void collect(int, const char* name, std::uint64_t nameLength, const char* text, std::uint64_t length) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.append(name, nameLength);
    g_log += ": ";
    g_log.append(text, length);
    g_log += '\n';
}

void clearCaptured() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.clear();
}

std::string captured() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_log;
}

// --- what must not be in the log -----------------------------------------------

struct Leak {
    std::string what;
    std::string line;
};

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// --- check bytes of the dumped frames ------------------------------------------

// The check bytes of a frame (the LRC of a V1 frame, the CRC of a V2 packet)
// depend on everything the frame holds, packet numbers and the device clock
// among them, so they may equal a byte pair of a secret by chance. They are
// never secret themselves (a frame that carries a secret is masked up to its
// end, its check bytes with it), so they are left out of the match: every
// unmasked frame of the dump is found, byte by byte along each transport's
// stream in each direction, and its check bytes are overwritten with "..".
class CheckBytes {
public:
    explicit CheckBytes(std::vector<std::string>& lines) : lines_(lines) {}

    void blankAll() {
        for (std::size_t i = 0; i < lines_.size(); ++i)
            blankLine(i);
    }

private:
    struct Token {
        int value;  // -1: masked
        std::size_t line;
        std::size_t at;
    };
    struct Stream {
        int kind = 0;  // 0 between frames, 1 V1 frame, 2 V2 packet
        bool masked = false;
        bool escape = false;                      // V2: the last wire byte was 9F
        std::vector<Token> raw;                   // V1: the frame's bytes
        std::vector<std::vector<Token>> logical;  // V2: the unstuffed bytes and their wire bytes
    };

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    void blank(const Token& t) { lines_[t.line].replace(t.at, 2, ".."); }

    void blankLine(std::size_t index) {
        const std::string& line = lines_[index];
        std::size_t at = line.find(": -> ");
        if (at == std::string::npos)
            at = line.find(": <- ");
        if (at == std::string::npos)
            return;
        std::string name = line.substr(0, at);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        Stream& stream = streams_[name + line.substr(at + 2, 2)];
        // Pairs of characters with or without blanks between them: partial
        // transfers that the dump merges follow each other with no blank.
        for (std::size_t i = at + 5; i < line.size();) {
            if (line[i] == ' ') {
                ++i;
                continue;
            }
            if (i + 1 >= line.size())
                break;
            if (line[i] == '*' && line[i + 1] == '*') {
                take(stream, {-1, index, i});
            } else {
                const int hi = hexDigit(line[i]);
                const int lo = hexDigit(line[i + 1]);
                if (hi < 0 || lo < 0) {  // "FAIL": the transfer broke off
                    stream = Stream{};
                    return;
                }
                take(stream, {hi * 16 + lo, index, i});
            }
            i += 2;
        }
        // A frame with a secret is masked to its end, which is the end of
        // the transfer: the next one starts between frames.
        if (stream.masked)
            stream = Stream{};
    }

    void take(Stream& s, const Token& t) {
        if (t.value < 0) {
            s.masked = true;
            return;
        }
        if (s.kind == 0 || s.masked) {
            if (t.value == 0x02 || t.value == 0x8F) {
                s = Stream{};
                s.kind = t.value == 0x02 ? 1 : 2;
                if (s.kind == 1)
                    s.raw.push_back(t);
            }
            return;
        }
        if (s.kind == 1) {
            s.raw.push_back(t);
            if (s.raw.size() == static_cast<std::size_t>(s.raw[1].value) + 3) {
                blank(s.raw.back());
                s = Stream{};
            }
            return;
        }
        // V2: 8F never occurs inside a packet; 9F 81 stands for 8F, 9F 83 for 9F.
        if (t.value == 0x8F) {
            s = Stream{};
            take(s, t);
            return;
        }
        if (s.escape) {
            s.escape = false;
            if (t.value != 0x81 && t.value != 0x83) {
                s = Stream{};
                return;
            }
            s.logical.back().push_back(t);
        } else {
            s.logical.push_back({t});
            if (t.value == 0x9F) {
                s.escape = true;  // its second byte follows
                return;
            }
        }
        if (s.logical.size() < 2)
            return;
        const std::size_t length =
            static_cast<std::size_t>(logicalValue(s.logical[0]) | (logicalValue(s.logical[1]) << 8));
        if (s.logical.size() == length + 4) {
            for (std::size_t i = s.logical.size() - 2; i < s.logical.size(); ++i)
                for (const auto& wire : s.logical[i])
                    blank(wire);
            s = Stream{};
        }
    }

    static int logicalValue(const std::vector<Token>& wire) {
        if (wire.size() == 2)
            return wire[1].value == 0x81 ? 0x8F : 0x9F;
        return wire.front().value;
    }

    std::vector<std::string>& lines_;
    std::map<std::string, Stream> streams_;
};

// Erases every run of `chars` that follows `prefix`, with the prefix.
void eraseAfter(std::string& text, const std::string& prefix, const std::string& chars) {
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
        const std::size_t stop = text.find_first_not_of(chars, at + prefix.size());
        text.erase(at, (stop == std::string::npos ? text.size() : stop) - at);
    }
}

// Erases the digits of every "<digits>ms".
void eraseDurations(std::string& text) {
    for (std::size_t at = text.find("ms"); at != std::string::npos; at = text.find("ms", at + 1)) {
        std::size_t begin = at;
        while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1])))
            --begin;
        text.erase(begin, at - begin);
        at = begin;
    }
}

// Every forbidden pattern found in the log: any two neighbouring bytes of a
// secret as dump text (blank-separated or not, any case), its first or last
// byte next to a masked byte, or its decimal or hex text.
std::vector<Leak> leaksIn(const std::string& log) {
    std::vector<std::string> patterns;
    auto addBytes = [&](const std::uint8_t* bytes, std::size_t n) {
        // A mask that starts one byte late or ends one byte early (for the
        // bytes that nothing else in the traffic holds).
        char edge[8];
        if (bytes[0] >= 0x40) {
            std::snprintf(edge, sizeof edge, "%02X **", bytes[0]);
            patterns.push_back(edge);
        }
        if (bytes[n - 1] >= 0x40) {
            std::snprintf(edge, sizeof edge, "** %02X", bytes[n - 1]);
            patterns.push_back(edge);
        }
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const std::string pair = hexPair(bytes[i], bytes[i + 1]);
            patterns.push_back(pair);
            patterns.push_back(pair.substr(0, 2) + pair.substr(3));
        }
    };
    for (const std::uint32_t pw : kPasswords) {
        Bytes le;
        appendLe(le, pw);
        addBytes(le.data(), le.size());
        patterns.push_back(std::to_string(pw));
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", pw);
        patterns.push_back(hex);
    }
    addBytes(kAuthData.data(), kAuthData.size());
    addBytes(reinterpret_cast<const std::uint8_t*>(kToken), std::strlen(kToken));
    patterns.push_back(kToken);

    std::vector<std::string> lines;
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        lines.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> blanked = lines;
    CheckBytes(blanked).blankAll();

    std::vector<Leak> leaks;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Texts that differ from run to run and may hold any digit pair by
        // chance: object addresses in logger names ("ProtocolV1_0x55d1...",
        // lower-case hex), the emulator's ephemeral port and pty number, and
        // durations ("execution took 3257ms" under load).
        std::string text = blanked[i];
        eraseAfter(text, "0x", "0123456789abcdef");
        eraseAfter(text, "127.0.0.1:", "0123456789");
        eraseAfter(text, "/dev/pts/", "0123456789");
        eraseDurations(text);
        const std::string up = upper(text);
        for (const auto& p : patterns)
            if (up.find(p) != std::string::npos)
                leaks.push_back({p, lines[i]});
    }
    return leaks;
}

// The check bytes of unmasked frames never count as a leak, wherever the
// dump puts them (split over transfers, merged, stuffed); secret bytes in the
// clear still do.
TEST(LogSecretScan, CheckBytesOfUnmaskedFramesAreLeftOut) {
    const std::string io = "TcpSocketIO_0x55d1  : ";
    const std::string harmless =
        // V1: the LRC 5C after a data byte 6D (the operator password's first two bytes).
        io + "<- 06 02 03 13 00 6D 5C\n" +
        // Merged partial transfers, no blank between them.
        io + "<- 0602 03 13 00 6D5C\n" +
        // V2: a CRC 4B 7A split over two transfers, after a data byte 5C.
        io + "<- 8F 04 00\n" + io + "<- 01 00 FC 5C 4B\n" + io + "<- 7A\n" +
        // V2: a stuffed packet number, the CRC 6D 5C.
        io + "<- 8F 02 00 9F 81 00 6D 5C\n" +
        // A masked frame and what follows it.
        io + "-> 02 05 13 ** ** ** ** **\n" + io + "<- 06 02 03 13 00 01 11\n";
    EXPECT_TRUE(leaksIn(harmless).empty());
    // The run's ephemeral port and pty number ("9X" of the token is 39 58).
    EXPECT_TRUE(leaksIn("ci_0x55d1 : Set_ConnectionURI(`tcp://127.0.0.1:39589?protocol=v1`)\n"
                        "ci_0x55d1 : open(/dev/pts/3958) true\n"
                        "ProtocolV1_0x55d1 : command 13 (Beep) return code: 0 execution took 3257ms\n")
                    .empty());
    const std::string leaking = io + "-> 02 05 13 6D 5C 4B 7A 00\n";
    const auto leaks = leaksIn(harmless + leaking);
    ASSERT_FALSE(leaks.empty());
    for (const auto& leak : leaks)
        EXPECT_EQ(leak.line + "\n", leaking);
}

// --- where a command's secrets are ------------------------------------------------

std::vector<std::pair<std::uint32_t, std::uint32_t>> rangesOf(const SecretRanges& ranges) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& r : ranges)
        out.emplace_back(r.offset, r.length);
    return out;
}

TEST(LogSecretRanges, RawFramesOfTheOperatorTable) {
    using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    struct Case {
        Bytes frame;
        Ranges request;
        std::uint32_t answerStart;  // UINT32_MAX: nothing secret
    };
    const Case cases[] = {
        // A user's password cell: written value and read answer.
        {{0x1E, 1, 2, 3, 4, 2, 5, 0, 1, 9, 8, 7, 6}, {{1, 4}, {9, 4}}, UINT32_MAX},
        {{0x1F, 1, 2, 3, 4, 2, 5, 0, 1}, {{1, 4}}, 2},
        // The name field and other tables are not secret.
        {{0x1E, 1, 2, 3, 4, 2, 5, 0, 2, 0x41, 0x42}, {{1, 4}}, UINT32_MAX},
        {{0x1F, 1, 2, 3, 4, 3, 1, 0, 1}, {{1, 4}}, UINT32_MAX},
        // Cut short before the field: only the password.
        {{0x1E, 1, 2, 3, 4, 2, 5, 0}, {{1, 4}}, UINT32_MAX},
        // The token of 0xFF53 (no password).
        {{0xFF, 0x53}, {}, 3},
    };
    for (const auto& c : cases) {
        const ProtocolRiderCommand command(c.frame);
        SecretRanges request;
        command.requestSecrets(request);
        EXPECT_EQ(rangesOf(request), c.request) << static_cast<int>(c.frame[0]);
        SecretRanges answer;
        command.answerSecrets(answer);
        EXPECT_EQ(answer.firstOffset(), c.answerStart) << static_cast<int>(c.frame[0]);
    }
}

// --- the run ---------------------------------------------------------------------

// The link's timeout, and the shorter one of the exchanges that a fault of the
// link spoils: a NAK, a bad LRC or a lost ACK has the driver read again until
// the exchange's time is up, and a late answer comes after it.
constexpr std::int64_t kLinkTimeout = 2000;
constexpr std::int64_t kSpoiledTimeout = 800;
// The device's wait for the driver's ACK of an answer (--ack-wait).
constexpr useconds_t kAckWait = 300 * 1000;

// Waits until the emulator's journal holds an entry of `kind` for `code` after
// the entry numbered `mark`.
bool waitForJournal(const Emulator& emulator, const std::string& kind, int code, int mark) {
    for (int i = 0; i < 3000; ++i) {
        for (const auto& entry : emulator.journal())
            if (entry.seq > mark && entry.kind == kind && entry.code == code)
                return true;
        ::usleep(10 * 1000);
    }
    return false;
}

// The device clock stands still, so that the dates and times of the answers
// are the same in every run.
std::vector<std::string> emulatorArgs() {
    return {"--clock",
            "2026-03-14 15:26:53",
            "--operator-password",
            "1=" + std::to_string(kOperatorPw),
            "--admin-password",
            std::to_string(kAdminPw),
            "--service-password",
            std::to_string(kServicePw),
            "--tax-password",
            std::to_string(kTaxPw),
            "--ack-wait",
            std::to_string(kAckWait / 1000),
            "--profile",
            R"({"token": ")" + std::string(kToken) + R"(", "params": {"defaultTaxPassword": )" +
                std::to_string(kDefaultTaxPw) + R"(, "defaultAdminPassword": )" +
                std::to_string(kDefaultAdminPw) + "}}"};
}

Bytes frame(std::initializer_list<std::uint8_t> head, std::uint32_t password, Bytes tail = {}) {
    Bytes out(head);
    appendLe(out, password);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

Bytes littleEndian(std::uint32_t value) {
    Bytes out;
    appendLe(out, value);
    return out;
}

// The answer of a raw frame holds its secrets inside the answer ranges that
// its command declares, the typed command's (`typed`) and the raw frame's
// alike. The dump masks the whole of an answer that has any range, so a range
// that misses a byte does not show in the log by itself: each secret is found
// by its value in the answer the device gave, and every one of its bytes must
// lie in a declared range.
void expectAnswerSecretsDeclared(NativeFiscalPrinter& printer, const WireRequest& typed, const Bytes& request,
                                 const std::vector<Bytes>& secrets) {
    const ProtocolRiderCommand raw(request);
    SCOPED_TRACE(testing::Message() << "answer to " << std::hex << raw.code());
    const auto answer = printer.protocolRider(request);
    ASSERT_EQ(answer.error, 0);
    // The answer as counted by the ranges: the echoed code, the error byte, the fields.
    Bytes whole(request.begin(), request.begin() + commandCodeLength(raw.code()));
    whole.push_back(0);
    whole.insert(whole.end(), answer.data.begin(), answer.data.end());
    for (const WireRequest* command : {&typed, static_cast<const WireRequest*>(&raw)}) {
        SecretRanges ranges;
        command->answerSecrets(ranges);
        for (const Bytes& secret : secrets) {
            const auto at = std::search(whole.begin(), whole.end(), secret.begin(), secret.end());
            ASSERT_NE(at, whole.end()) << "the answer lacks a secret of the run";
            for (auto offset = static_cast<std::uint32_t>(at - whole.begin());
                 offset <
                 static_cast<std::uint32_t>(at - whole.begin() + static_cast<std::ptrdiff_t>(secret.size()));
                 ++offset)
                EXPECT_TRUE(std::any_of(ranges.begin(), ranges.end(),
                                        [offset](const SecretRange& r) {
                                            return offset >= r.offset && offset - r.offset < r.length;
                                        }))
                    << "secret byte " << std::dec << offset << " outside the answer's ranges";
        }
    }
}

// Sends every secret-carrying command once; `faults` adds faults of the link
// before some of them (resends, re-reads, late and partial answers).
void runCommands(Emulator& emulator, NativeFiscalPrinter& printer, bool v2) {
    // Operator commands.
    printer.setPassword(kOperatorPw);
    EXPECT_EQ(printer.beep().error, 0);
    EXPECT_EQ(printer.readShortStatus().error, 0);

    // The operator table's password cells, typed.
    printer.setPassword(kAdminPw);
    EXPECT_EQ(printer.writeTableInt(2, 2, 1, kCellPw, 4).error, 0);
    const auto cell = printer.readTable(2, 2, 1, true, 4);
    EXPECT_EQ(cell.error, 0);

    // Answers with passwords, a token; the authorisation data.
    const auto model = printer.getDeviceModelWide();
    EXPECT_EQ(model.error, 0);
    EXPECT_EQ(model.defaultTaxPassword, kDefaultTaxPw);
    const auto token = printer.orvoGenerateToken();
    EXPECT_EQ(token.error, 0);
    EXPECT_EQ(token.token, kToken);
    EXPECT_EQ(printer.authorizeToFn(kAuthData).error, 0);

    // New passwords: service centre (0xF3), fiscalisation (0x65), and the
    // tax password in the fiscalisation parameters (0x69).
    printer.setPassword(kServicePw);
    EXPECT_EQ(printer.setNewSCPassword(kNewServicePw).error, 0);
    printer.setPassword(kTaxPw);
    EXPECT_EQ(printer.fiscalization(kNewTaxPw, 1234567890, 7712345678).error, 0);
    printer.setPassword(kNewTaxPw);
    const auto parameters = printer.readFiscalizationParametrs(1);
    EXPECT_EQ(parameters.error, 0);

    // The same as raw frames the host assembled.
    EXPECT_EQ(printer.protocolRider(frame({0x13}, kOperatorPw)).error, 0);
    EXPECT_EQ(printer.protocolRider(frame({0x1E}, kAdminPw, {2, 3, 0, 1, 0xC3, 0xB2, 0xA1, 0x05})).error, 0);
    EXPECT_EQ(printer.protocolRider(frame({0x1F}, kAdminPw, {2, 3, 0, 1})).error, 0);
    EXPECT_EQ(
        printer.protocolRider(frame({0xFF, 0x66}, kAdminPw, Bytes(kAuthData.begin(), kAuthData.end()))).error,
        0);
    EXPECT_EQ(printer.protocolRider(frame({0x69}, kNewTaxPw, {1})).error, 0);
    EXPECT_EQ(printer.protocolRider(Bytes{0xF7, 0x01}).error, 0);
    EXPECT_EQ(printer.protocolRider(Bytes{0xFF, 0x53}).error, 0);
    EXPECT_EQ(printer.protocolRider(frame({0xF3}, kNewServicePw, Bytes{0x81, 0x6F, 0x4D, 0x6B})).error, 0);

    // The secrets of the answers lie where their commands say.
    expectAnswerSecretsDeclared(printer, GetDeviceModelWideCommand(), Bytes{0xF7, 0x01},
                                {littleEndian(kDefaultTaxPw), littleEndian(kDefaultAdminPw)});
    expectAnswerSecretsDeclared(printer, ReadFiscalizationParametrsCommand(kNewTaxPw, 1),
                                frame({0x69}, kNewTaxPw, {1}), {littleEndian(kNewTaxPw)});
    expectAnswerSecretsDeclared(printer, OrvoGenerateTokenCommand(), Bytes{0xFF, 0x53},
                                {Bytes(kToken, kToken + std::strlen(kToken))});
    expectAnswerSecretsDeclared(printer, ReadTableCommand(kAdminPw, 2, 3, 1, true, 4),
                                frame({0x1F}, kAdminPw, {2, 3, 0, 1}), {littleEndian(kRawCellPw)});

    // Faults of the link around the answers that carry secrets.
    const std::vector<std::pair<std::string, std::string>> faults =
        v2 ? std::vector<std::pair<std::string, std::string>>{{"bad_crc", ""},
                                                              {"stale_id", ""},
                                                              {"noise", R"("bytes": "0011")"},
                                                              {"chunked", R"("size": 1, "gap_ms": 2)"},
                                                              {"chunked", R"("at": 7)"}}
           : std::vector<std::pair<std::string, std::string>>{{"nak", ""},
                                                              {"bad_lrc", ""},
                                                              {"garbage", ""},
                                                              {"chunked", R"("size": 1, "gap_ms": 2)"},
                                                              {"chunked", R"("at": 6)"},
                                                              {"ignore_ack", ""},
                                                              {"lost_ack", ""}};
    for (const auto& [name, members] : faults) {
        for (const int code : {0x69, 0x1F, 0xF7, 0x13}) {
            std::string m = R"("codes": [)" + std::to_string(code) + "]";
            if (!members.empty())
                m += ", " + members;
            ASSERT_TRUE(emulator.fault(name, m)) << name;
            printer.setPassword(code == 0x69 ? kNewTaxPw : code == 0x13 ? kOperatorPw : kAdminPw);
            printer.protocol().setTimeout(kSpoiledTimeout);
            if (code == 0x69)
                printer.readFiscalizationParametrs(1);
            else if (code == 0x1F)
                printer.readTable(2, 2, 1, true, 4);
            else if (code == 0xF7)
                printer.getDeviceModelWide();
            else
                printer.beep();
            printer.protocol().setTimeout(kLinkTimeout);
            ASSERT_TRUE(emulator.controlOk(R"({"cmd": "clear_faults"})"));
            printer.setPassword(kOperatorPw);
            printer.readShortStatus();  // picks up what a fault left behind
        }
    }

    // A late answer: the device answers after the command gave up, and the
    // answer has arrived (V1: and waits held for the next ENQ) before the
    // next command starts.
    for (const int code : {0x69, 0xF7}) {
        const std::string delay = std::to_string(kSpoiledTimeout + 400);
        ASSERT_TRUE(
            emulator.fault("delay", R"("ms": )" + delay + R"(, "codes": [)" + std::to_string(code) + "]"));
        const int mark = emulator.lastSeq();
        printer.setPassword(code == 0x69 ? kNewTaxPw : kAdminPw);
        printer.protocol().setTimeout(kSpoiledTimeout);
        if (code == 0x69)
            printer.readFiscalizationParametrs(1);
        else
            printer.getDeviceModelWide();
        printer.protocol().setTimeout(kLinkTimeout);
        if (v2) {
            // Its packet goes out right after its journal line.
            ASSERT_TRUE(waitForJournal(emulator, "answer", code, mark));
            ::usleep(300 * 1000);
        } else {
            ASSERT_TRUE(waitForJournal(emulator, "ack_timeout", code, mark));
        }
        printer.setPassword(kOperatorPw);
        printer.readShortStatus();
        printer.readShortStatus();
    }
}

void runLink(bool pty, bool v2) {
    EmulatorOptions options;
    options.pty = pty;
    options.args = emulatorArgs();
    Emulator emulator(options);
    const std::string uri = emulator.uri(std::string(v2 ? "protocol=v2" : "protocol=v1") +
                                         "&timeout=" + std::to_string(kLinkTimeout));
    auto printer =
        std::make_unique<NativeFiscalPrinter>(getProtocolFromString(uri, getIoLayerFromString(uri)));
    ASSERT_EQ(printer->connect().error, 0);
    runCommands(emulator, *printer, v2);
    // The secrets really went over the link.
    EXPECT_GE(emulator.executedCount(0x65), 1);
    EXPECT_GE(emulator.executedCount(0xF3), 2);
    EXPECT_GE(emulator.executedCount(0xFF66), 2);
    printer.reset();
}

// The host's road: the driver object with its secret properties and, when
// `rawFrames`, raw frames through ExchangeBytes (a password in the request's
// hex text, the default passwords in the answer's).
void runDriver(bool v2, bool rawFrames) {
    Emulator emulator(emulatorArgs());
    classic_interface driver;
    driver.Set_ConnectionURI(emulator.uri(std::string(v2 ? "protocol=v2" : "protocol=v1") + "&timeout=3000"));
    driver.Set_Password(kOperatorPw);
    driver.Set_SysAdminPassword(kAdminPw);
    EXPECT_EQ(driver.Connect(), 0) << driver.Get_ResultCodeDescription();
    EXPECT_EQ(driver.Beep(), 0) << driver.Get_ResultCodeDescription();
    if (rawFrames) {
        driver.Set_BinaryConversion(classic_interface::TBinaryConversion::BINARY_CONVERSION_HEX);
        driver.Set_TransferBytes("13 6D 5C 4B 7A");
        EXPECT_EQ(driver.ExchangeBytes(), 0) << driver.Get_ResultCodeDescription();
        driver.Set_TransferBytes("F7 01");
        EXPECT_EQ(driver.ExchangeBytes(), 0) << driver.Get_ResultCodeDescription();
        EXPECT_FALSE(driver.Get_TransferBytes().empty());
    }
    driver.Disconnect();
}

void expectNoLeak() {
    const std::string log = captured();
    ASSERT_FALSE(log.empty());
    for (const auto& leak : leaksIn(log))
        ADD_FAILURE() << "secret " << leak.what << " in: " << leak.line;
}

// The raw frames of ExchangeBytes, request and answer, in the call log.
TEST(LogSecretsChild, RawFramesThroughTheDriver) {
    if (std::getenv(kChildMarker) == nullptr)
        GTEST_SKIP() << "child process only";
    tvx_tools::registerLogCallbackV2(collect);
    clearCaptured();
    runDriver(false, true);
    runDriver(true, true);
    expectNoLeak();
}

TEST(LogSecretsChild, AllCommandsBothLinks) {
    if (std::getenv(kChildMarker) == nullptr)
        GTEST_SKIP() << "child process only";
    tvx_tools::registerLogCallbackV2(collect);
    clearCaptured();
    const bool pty = std::getenv(kPtyMarker) != nullptr;
    runLink(pty, false);
    runLink(pty, true);
    if (!pty) {
        runDriver(false, false);
        runDriver(true, false);
    }
    expectNoLeak();
}

// Runs the child with TAVRIX_LOG_FLAGS=flags (unset when null); its output
// goes to the parent's stderr only when it fails.
bool runChild(const char* flags, bool pty, std::string& output) {
    const TempDir logs("tavrix-secrets-log-");
    const ChildResult child = runTestChild("test_commands", "LogSecretsChild.*", [&] {
        if (flags != nullptr)
            ::setenv("TAVRIX_LOG_FLAGS", flags, 1);
        else
            ::unsetenv("TAVRIX_LOG_FLAGS");
        ::setenv(kChildMarker, "1", 1);
        if (pty)
            ::setenv(kPtyMarker, "1", 1);
        // The default file log stays out of the build tree.
        ::setenv("TAVRIX_LOG_PATH", logs.file("child.log").c_str(), 1);
    });
    output = child.output;
    return child.exited && child.code == 0;
}

struct FlagCase {
    const char* flags;  // null: TAVRIX_LOG_FLAGS unset (every bit set)
    bool pty;
};

class LogSecrets : public ::testing::TestWithParam<FlagCase> {};

TEST_P(LogSecrets, NoSecretInTheWholeLog) {
    std::string output;
    const bool passed = runChild(GetParam().flags, GetParam().pty, output);
    EXPECT_TRUE(passed) << output;
}

std::string flagCaseName(const ::testing::TestParamInfo<FlagCase>& info) {
    std::string name = info.param.flags == nullptr ? "Unset" : std::string("Flags") + info.param.flags;
    return name + (info.param.pty ? "Pty" : "Tcp");
}

INSTANTIATE_TEST_SUITE_P(Flags, LogSecrets,
                         ::testing::Values(FlagCase{nullptr, false}, FlagCase{nullptr, true},
                                           FlagCase{"0", false}, FlagCase{"1", false}, FlagCase{"3", false},
                                           FlagCase{"13", false}, FlagCase{"18446744073709551615", false}),
                         flagCaseName);

}  // namespace
}  // namespace tavrix::test
