/*
 * Runs the device emulator as a child process and talks to it over three channels: its output
 * pipe, its journal file and its control port. start() builds the command line, forks, and then
 * reads the TCP port or terminal path and the control port from the child's output, so a
 * constructed object is ready for use. The journal queries share one cache behind a mutex, and
 * each first takes in the lines added since the last query. The device state calls each send one
 * JSON line over a fresh connection, which needs the control interface switched on. stop() ends
 * the child and closes the pipes.
 */
#include "support/emulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#ifndef TAVRIX_EMULATOR
#error "TAVRIX_EMULATOR must name the emulator script"
#endif

namespace tavrix::test {
namespace {

// Reads one line from fd within the time limit; false on end of file or timeout.
bool readLine(int fd, std::string& line, std::chrono::milliseconds limit) {
    line.clear();
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The remaining time is worked out anew on each pass, so interrupted polls and slowly
        // arriving bytes cannot stretch the limit.
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        // Reading one byte at a time leaves everything after the newline in the descriptor.
        // start() relies on this: the control port line may already be waiting behind the address
        // line, and a larger read would swallow it.
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line.push_back(c);
    }
}

// Starts argv as a child process with standard input, output and error on the given
// descriptors (left alone when negative). Everything the child needs is prepared
// before the fork, so the child runs nothing but async-signal-safe calls (the test
// process may have other threads).
pid_t spawn(const std::vector<std::string>& argv, int inFd, int outFd, int errFd) {
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which must stay unchanged until the exec; the null
    // pointer added below ends the list as execvp requires.
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("emulator: fork failed");
    // dup2 gives the child copies without the close-on-exec flag, so descriptors 0 to 2 survive
    // the exec while the O_CLOEXEC originals vanish. That matters for the input pipe: a child that
    // kept its write end would never see its own input end.
    if (pid == 0) {
        if (inFd >= 0)
            ::dup2(inFd, 0);
        if (outFd >= 0)
            ::dup2(outFd, 1);
        if (errFd >= 0)
            ::dup2(errFd, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Blocks until the command has ended, so the files it makes are there for the next step.
void runCommand(const std::vector<std::string>& argv) {
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = -1;
    try {
        pid = spawn(argv, devnull, devnull, devnull);
    } catch (...) {
        ::close(devnull);
        throw;
    }
    ::close(devnull);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as failure, as does a program that could not be started, which
    // spawn() turns into exit code 127.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("emulator: " + argv[0] + " failed");
}

// Serves every text member, not only hex; a missing member and one of another type both give an
// empty string.
std::string hexField(const boost::json::object& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->value().is_string())
        return {};
    return std::string(it->value().as_string());
}

// Only a JSON integer is taken: 5 gives 5, while "5", 5.0 or a missing member gives -1.
int intField(const boost::json::object& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->value().is_int64())
        return -1;
    return static_cast<int>(it->value().as_int64());
}

bool boolField(const boost::json::object& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->value().is_bool() && it->value().as_bool();
}

}  // namespace

Emulator::Emulator() : Emulator(EmulatorOptions{}) {}

Emulator::Emulator(std::vector<std::string> args) {
    EmulatorOptions options;
    options.args = std::move(args);
    start(options);
}

Emulator::Emulator(const EmulatorOptions& options) {
    start(options);
}

Emulator::~Emulator() {
    stop();
}

// The steps depend on their order: the certificate must exist before the child starts, and the
// output lines must be read in the order address, then control port.
void Emulator::start(const EmulatorOptions& options) {
    journalPath_ = dir_.file("journal.jsonl");
    // A pseudo-terminal wins over TLS when both are asked for; uri() and the certificate step
    // below go by this combined flag.
    tls_ = options.tls && !options.pty;
    std::vector<std::string> argv{TAVRIX_PYTHON3, TAVRIX_EMULATOR};
    if (options.pty) {
        argv.push_back("--pty");
    } else {
        // Port 0 lets the system pick a free port, so several emulators can run side by side; the
        // number really used comes back in the first output line.
        argv.insert(argv.end(), {"--tcp", "127.0.0.1:0"});
    }
    if (tls_) {
        certPath_ = dir_.file("cert.pem");
        std::string key = dir_.file("key.pem");
        // The certificate is self-signed, so uri() can hand the same file to the client as its CA.
        // Its names cover localhost, which uri() passes as cn_host, and the loopback address.
        runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", certPath_, "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
        argv.insert(argv.end(), {"--tls", certPath_, key});
    }
    if (options.control)
        argv.insert(argv.end(), {"--control", "127.0.0.1:0"});
    argv.insert(argv.end(), {"--journal", journalPath_, "--log", dir_.file("emulator.log")});
    argv.insert(argv.end(), options.args.begin(), options.args.end());

    // The emulator ends when its standard input ends, that is when this process goes
    // (however it ends) or stop() closes the pipe.
    argv.push_back("--exit-on-stdin-eof");
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("emulator: pipe failed");
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("emulator: pipe failed");
    }
    // A failed open is tolerated: spawn() leaves standard error alone for a negative descriptor,
    // and the closing code below checks for it.
    const int err = ::open(dir_.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    try {
        pid_ = spawn(argv, in[0], out[1], err);
    } catch (...) {
        for (int fd : {out[0], out[1], in[0], in[1], err})
            if (fd >= 0)
                ::close(fd);
        throw;
    }
    // The parent gives up its copies of the child's ends. If it kept the write end of the output
    // pipe, a child that died early would cause no end of file and readLine() would wait out its
    // full 20 seconds.
    if (err >= 0)
        ::close(err);
    ::close(out[1]);
    ::close(in[0]);
    // Held open only to keep the child alive; nothing is written to it.
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    std::string line;
    if (!readLine(stdoutFd_, line, std::chrono::seconds(20))) {
        // A destructor does not run for an object whose constructor throws, so the child and the
        // pipes must be released here first.
        stop();
        throw std::runtime_error("emulator: no address line from the emulator");
    }
    if (options.pty) {
        ptyPath_ = line;
    } else {
        port_ = static_cast<std::uint16_t>(std::stoul(line));
    }
    if (options.control) {
        if (!readLine(stdoutFd_, line, std::chrono::seconds(20))) {
            stop();
            throw std::runtime_error("emulator: no control port line from the emulator");
        }
        controlPort_ = static_cast<std::uint16_t>(std::stoul(line));
    }
}

void Emulator::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // The child gets 5 seconds to end after SIGTERM, checked about every 10 ms; after that
        // SIGKILL is sent and the wait blocks.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            // An error other than EINTR also ends the wait, for instance when running() has
            // already collected the exit status.
            if (r == pid_ || (r < 0 && errno != EINTR))
                break;
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            ::usleep(10000);
        }
        pid_ = -1;
    }
    // Setting each descriptor to -1, like pid_ above, makes a second stop() skip what is already
    // released.
    for (int* fd : {&stdoutFd_, &stdinFd_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    // Only the presence of the variable counts, so even an empty value keeps the directory.
    if (std::getenv("TAVRIX_KEEP_EMULATOR_DIR"))
        dir_.keep();
}

bool Emulator::running() const {
    if (pid_ <= 0)
        return false;
    // A child that has ended but was not waited for still answers signal 0, so waitpid must also
    // report 0, meaning no change of state. If the child has ended, this call collects its exit
    // status.
    return ::kill(pid_, 0) == 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

std::string Emulator::uri(const std::string& query) const {
    std::string base;
    std::string sep = "?";
    if (!ptyPath_.empty()) {
        base = "serial://" + ptyPath_;
    } else if (tls_) {
        base = "ssl://127.0.0.1:" + std::to_string(port_) + "?ca_path=" + certPath_ + "&cn_host=localhost";
        sep = "&";
    } else {
        base = "tcp://127.0.0.1:" + std::to_string(port_);
    }
    return query.empty() ? base : base + sep + query;
}

namespace {

// Missing numbers become -1 here, also for seq and conn, whose defaults in the struct are 0;
// requests() therefore leaves out an entry without a seq.
JournalEntry journalEntry(const boost::json::object& o, const std::string& line) {
    JournalEntry e;
    e.dir = hexField(o, "dir");
    e.kind = hexField(o, "kind");
    e.proto = hexField(o, "proto");
    e.seq = intField(o, "seq");
    e.conn = intField(o, "conn");
    e.code = intField(o, "code");
    e.error = intField(o, "error");
    e.id = intField(o, "id");
    e.executed = boolField(o, "executed");
    e.repeat = boolField(o, "repeat");
    e.data = hexField(o, "data");
    e.frame = hexField(o, "frame");
    e.fault = hexField(o, "fault");
    e.line = line;
    return e;
}

}  // namespace

void Emulator::readNewJournalLines() const {
    // The emulator only appends whole lines; a line it is writing right now
    // (no newline yet) waits for the next call.
    std::ifstream in(journalPath_, std::ios::binary);
    if (!in)
        return;
    in.seekg(static_cast<std::streamoff>(journalRead_));
    std::string line;
    // getline sets end of file when it runs out of data before a newline, which is how an
    // unfinished line is told apart. With "abc\nde" in the file, the first line moves the offset
    // to 4, and "de" is dropped and read again from there next time.
    while (std::getline(in, line) && !in.eof()) {
        // The extra 1 is the newline that getline removed; binary mode keeps the count equal to
        // file bytes. Counting comes before the checks below, so blank or unparsable lines are
        // passed over once and not met again.
        journalRead_ += line.size() + 1;
        if (line.empty())
            continue;
        boost::system::error_code ec;
        auto value = boost::json::parse(line, ec);
        if (ec || !value.is_object())
            continue;
        journal_.push_back(journalEntry(value.as_object(), line));
    }
}

// Returns a copy made under the lock, so the caller's list does not change when a later query
// extends the cache.
std::vector<JournalEntry> Emulator::journal() const {
    const std::lock_guard<std::mutex> lock(journalMutex_);
    readNewJournalLines();
    return journal_;
}

std::vector<JournalEntry> Emulator::requests(int code, int afterSeq) const {
    const std::lock_guard<std::mutex> lock(journalMutex_);
    readNewJournalLines();
    std::vector<JournalEntry> out;
    // Take lastSeq() before an action and pass it as afterSeq to see only what the action caused:
    // with a mark of 12, entries from 13 on match.
    for (const auto& e : journal_)
        if (e.kind == "request" && (code < 0 || e.code == code) && e.seq > afterSeq)
            out.push_back(e);
    return out;
}

int Emulator::lastSeq() const {
    const std::lock_guard<std::mutex> lock(journalMutex_);
    readNewJournalLines();
    return journal_.empty() ? 0 : journal_.back().seq;
}

int Emulator::executedCount(int code) const {
    const std::lock_guard<std::mutex> lock(journalMutex_);
    readNewJournalLines();
    int n = 0;
    for (const auto& e : journal_)
        if (e.kind == "answer" && e.code == code && e.executed)
            ++n;
    return n;
}

// Each call opens its own connection and touches no shared member, so it needs no lock.
std::string Emulator::control(const std::string& jsonLine) const {
    if (controlPort_ == 0)
        throw std::runtime_error("emulator: started without the control interface");
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("emulator: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(controlPort_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("emulator: control connect failed");
    }
    std::string out = jsonLine + "\n";
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE that would end the test process. send may also take only part of the line, hence
        // the loop.
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    std::string answer;
    bool ok = readLine(fd, answer, std::chrono::seconds(10));
    ::close(fd);
    if (!ok)
        throw std::runtime_error("emulator: no control answer");
    return answer;
}

bool Emulator::waitForRequests(int code, std::size_t count, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The count is checked before the clock, so a limit of zero still looks once. The journal
        // lock is taken anew in each round and is free during the sleep.
        if (requests(code).size() >= count)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        ::usleep(10000);
    }
}

namespace {

// The member of a control answer, or null when the answer is not ok.
boost::json::value controlMember(const std::string& answer, const char* key) {
    // An unparsable answer, or one without "ok": true, throws; null comes back only when a good
    // answer lacks the key.
    boost::system::error_code ec;
    auto value = boost::json::parse(answer, ec);
    if (ec || !value.is_object() || !boolField(value.as_object(), "ok"))
        throw std::runtime_error("emulator: control failed: " + answer);
    auto it = value.as_object().find(key);
    return it == value.as_object().end() ? boost::json::value() : it->value();
}

std::int64_t registerValue(const Emulator& emu, const char* kind, int number) {
    auto v = controlMember(emu.control(std::string(R"({"cmd": "register", "kind": ")") + kind +
                                       R"(", "number": )" + std::to_string(number) + "}"),
                           "value");
    // A missing or non-integer value reads as 0, the same as a register that holds zero.
    return v.is_int64() ? v.as_int64() : 0;
}

}  // namespace

std::int64_t Emulator::cashRegister(int number) const {
    return registerValue(*this, "cash", number);
}

std::int64_t Emulator::operationRegister(int number) const {
    return registerValue(*this, "operation", number);
}

std::string Emulator::tableCell(int table, int row, int field) const {
    // Serializing keeps the JSON form, so a text cell comes back with its quotes and a missing
    // value as "null".
    return boost::json::serialize(
        controlMember(control(R"({"cmd": "table", "table": )" + std::to_string(table) + R"(, "row": )" +
                              std::to_string(row) + R"(, "field": )" + std::to_string(field) + "}"),
                      "value"));
}

bool Emulator::setTableCell(int table, int row, int field, const std::string& jsonValue) const {
    // The same "table" command becomes a write through its "value" member. jsonValue is pasted in
    // as it stands, so a text must bring its own quotes. A refusal returns false, but a failed
    // connection still throws.
    return controlOk(R"({"cmd": "table", "table": )" + std::to_string(table) + R"(, "row": )" +
                     std::to_string(row) + R"(, "field": )" + std::to_string(field) + R"(, "value": )" +
                     jsonValue + "}");
}

std::string Emulator::state() const {
    return boost::json::serialize(controlMember(control(R"({"cmd": "state"})"), "state"));
}

std::string Emulator::fsReceipt() const {
    boost::system::error_code ec;
    auto value = boost::json::parse(control(R"({"cmd": "fs_receipt"})"), ec);
    if (ec || !value.is_object() || !boolField(value.as_object(), "ok"))
        throw std::runtime_error("emulator: control fs_receipt failed");
    // The receipt's members lie directly in the answer rather than under one key, so taking out
    // "ok" leaves just the receipt.
    value.as_object().erase("ok");
    return boost::json::serialize(value);
}

std::string Emulator::paper(int since) const {
    return boost::json::serialize(
        controlMember(control(R"({"cmd": "paper", "since": )" + std::to_string(since) + "}"), "paper"));
}

namespace {

// The entries of the paper list of the given kind.
std::vector<boost::json::object> paperEntries(const Emulator& emu, const char* kind) {
    std::vector<boost::json::object> out;
    auto list = controlMember(emu.control(R"({"cmd": "paper"})"), "paper");
    if (!list.is_array())
        return out;
    for (const auto& e : list.as_array())
        if (e.is_object() && hexField(e.as_object(), "kind") == kind)
            out.push_back(e.as_object());
    return out;
}

}  // namespace

std::vector<std::string> Emulator::printedLines() const {
    std::vector<std::string> out;
    for (const auto& e : paperEntries(*this, "text"))
        out.push_back(hexField(e, "text"));
    return out;
}

std::vector<std::vector<std::uint8_t>> Emulator::dotRows() const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& e : paperEntries(*this, "dots")) {
        std::string hex = hexField(e, "line");
        std::vector<std::uint8_t> row;
        // Two digits make one byte, so "0AFF" gives 10 and 255; a lone last digit is ignored, and
        // characters that are not hex make stoi throw.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            row.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out.push_back(std::move(row));
    }
    return out;
}

std::string Emulator::tableCells(int table) const {
    std::string line = R"({"cmd": "tables")";
    if (table > 0)
        line += R"(, "table": )" + std::to_string(table);
    return boost::json::serialize(controlMember(control(line + "}"), "cells"));
}

bool Emulator::sendAnnouncement(std::uint16_t udpPort, const std::string& text) const {
    // Built as a JSON object so that quotes and backslashes in the text are escaped, unlike the
    // commands pasted together as strings.
    boost::json::object line{{"cmd", "announce"}, {"port", udpPort}};
    if (!text.empty())
        line["text"] = text;
    return controlOk(boost::json::serialize(line));
}

// Hands back the whole answer line, "ok" included, without checking it; fsUpload() does the same.
std::string Emulator::fsTags() const {
    return control(R"({"cmd": "fs_tags"})");
}

std::string Emulator::fsUpload() const {
    return control(R"({"cmd": "fs_upload"})");
}

std::string Emulator::fsDocument(std::uint32_t number) const {
    return boost::json::serialize(controlMember(
        control(R"({"cmd": "fs_document", "number": )" + std::to_string(number) + "}"), "document"));
}

std::uint32_t Emulator::fsAddDocument(int type, const std::string& members) const {
    // Type 3 with the members "fields": {"sum": 100} becomes {"cmd": "fs_add_document", "type": 3,
    // "fields": {"sum": 100}}.
    std::string line = R"({"cmd": "fs_add_document", "type": )" + std::to_string(type);
    if (!members.empty())
        line += ", " + members;
    line += "}";
    auto document = controlMember(control(line), "document");
    // A good answer without a document object, or without an integer number in it, gives 0.
    if (!document.is_object())
        return 0;
    auto* number = document.as_object().if_contains("number");
    return number && number->is_int64() ? static_cast<std::uint32_t>(number->as_int64()) : 0;
}

bool Emulator::controlOk(const std::string& jsonLine) const {
    boost::system::error_code ec;
    auto value = boost::json::parse(control(jsonLine), ec);
    return !ec && value.is_object() && boolField(value.as_object(), "ok");
}

bool Emulator::fault(const std::string& name, const std::string& members) const {
    // Name and members are pasted in unescaped, so they must already be valid JSON text.
    std::string line = "{\"cmd\": \"fault\", \"name\": \"" + name + "\"";
    if (!members.empty())
        line += ", " + members;
    line += "}";
    return controlOk(line);
}

}  // namespace tavrix::test
