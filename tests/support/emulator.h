// Launcher of the device emulator (tests/emulator/tavrix_emulator.py) for the C++ tests:
// starts it as a child process, tells its address, reads its journal back and sends
// control commands. The process is stopped when the object goes, and ends by itself
// when the test process dies (its standard input is a pipe from this process).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tavrix::test {

// One line of the emulator's journal.
struct JournalEntry {
    std::string dir;        // "rx" (from the client), "tx" (to the client) or "event"
    std::string kind;       // "request", "answer", "frame", "enq", "ack", "nak", "sync", ...
    std::string proto;      // "v1", "v1plain", "v2" (empty before the first frame)
    int seq = 0;            // position in the journal, from 1
    int conn = 0;           // connection number, from 1
    int code = -1;          // command code (0xFF01 for a two-byte code), -1 when none
    int error = -1;         // answer error byte, -1 when none
    int id = -1;            // V2 packet id, -1 when none
    bool executed = false;  // the device ran the command for this answer
    bool repeat = false;    // V2: a repeated packet id, answered from the store
    std::string data;       // command or answer bytes, upper-case hex without blanks
    std::string frame;      // the bytes on the wire, upper-case hex without blanks
    std::string fault;      // name of the fault that shaped this entry, if any
    std::string line;       // the whole JSON line
};

struct EmulatorOptions {
    bool pty = false;               // serve a pseudo-terminal instead of TCP
    bool tls = false;               // TLS over TCP with a certificate made at start
    bool control = true;            // open the control interface
    std::vector<std::string> args;  // further command-line arguments
};

class Emulator {
public:
    Emulator();
    explicit Emulator(std::vector<std::string> args);
    explicit Emulator(const EmulatorOptions& options);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& ptyPath() const { return ptyPath_; }
    std::uint16_t controlPort() const { return controlPort_; }
    const std::string& tempDir() const { return dir_.path(); }
    const std::string& journalPath() const { return journalPath_; }
    const std::string& certPath() const { return certPath_; }
    // Connection URI: "tcp://127.0.0.1:PORT", "serial:///dev/pts/N" or, with TLS,
    // "ssl://127.0.0.1:PORT?ca_path=CERT&cn_host=localhost". query (without "?" or "&")
    // is appended.
    std::string uri(const std::string& query = "") const;

    std::vector<JournalEntry> journal() const;
    // Journal entries of kind "request" (of one code when code >= 0), those after the
    // entry numbered afterSeq (see lastSeq) when it is given.
    std::vector<JournalEntry> requests(int code = -1, int afterSeq = 0) const;
    // The number of the journal's last entry (0 when empty): a mark to count from.
    int lastSeq() const;
    // How many times the device ran a command (answers with executed true).
    int executedCount(int code) const;

    // Sends one JSON object line to the control interface and returns the answer line.
    std::string control(const std::string& jsonLine) const;
    // Sends a control line and returns true when the answer says "ok": true.
    bool controlOk(const std::string& jsonLine) const;
    // Adds a fault: name and further JSON members, e.g. fault("delay", "\"ms\": 3000").
    bool fault(const std::string& name, const std::string& members = "") const;

    // Waits until the journal holds at least count requests of code (any code when
    // code < 0); false when the time runs out first.
    bool waitForRequests(int code, std::size_t count, std::chrono::milliseconds limit) const;

    // Device state through the control interface.
    std::int64_t cashRegister(int number) const;
    std::int64_t operationRegister(int number) const;
    // A settings cell as JSON text (a number, or a quoted text); setTableCell takes the same form.
    std::string tableCell(int table, int row, int field) const;
    bool setTableCell(int table, int row, int field, const std::string& jsonValue) const;
    // The whole state object ("mode", "session_open", "cash_registers", ...) as JSON text.
    std::string state() const;
    // The fiscal-storage receipt ("open", "items", "held_tags", "closed") as JSON text.
    std::string fsReceipt() const;
    // What is on paper in order (the "paper" list, from entry `since` on) as JSON text.
    std::string paper(int since = 0) const;
    // The texts of the printed text lines, and the printed dot rows as received, in order.
    std::vector<std::string> printedLines() const;
    std::vector<std::vector<std::uint8_t>> dotRows() const;
    // Every settings cell as [table, row, field, value] (table 0: all tables) as JSON text.
    std::string tableCells(int table = 0) const;

    // Fiscal storage and discovery through the control interface.
    // One announcement datagram to 127.0.0.1:udpPort: the text given, or the default
    // "KKT SN {serial}; IP 127.0.0.1; port {TCP port}" when text is empty.
    bool sendAnnouncement(std::uint16_t udpPort, const std::string& text = "") const;
    // TLV writes that reached the storage ("pending" for the document being built, "log"
    // of every 0xFF0C/0xFF4D/0xFF64 with its item and document), as JSON text.
    std::string fsTags() const;
    // The 0xDD upload buffers ("buffers": type -> block -> hex, "last") as JSON text.
    std::string fsUpload() const;
    // A stored document (type, number, fiscal_sign, tlv hex, ticket, received), as JSON text
    // ("null" when the storage has no such document).
    std::string fsDocument(std::uint32_t number) const;
    // Puts a document into the storage: members of the fs_add_document control command
    // besides "type" (e.g. R"("fields": {"sum": 100})"); returns its number (throws when the
    // control command fails).
    std::uint32_t fsAddDocument(int type, const std::string& members = "") const;

    bool running() const;
    pid_t pid() const { return pid_; }

private:
    void start(const EmulatorOptions& options);
    void stop();
    // Parses the journal's lines added since the last call into journal_
    // (the journal only grows); called with journalMutex_ held.
    void readNewJournalLines() const;

    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    int stdinFd_ = -1;  // the emulator's standard input: it ends when this closes
    std::uint16_t port_ = 0;
    std::uint16_t controlPort_ = 0;
    std::string ptyPath_;
    TempDir dir_{"tavrix-emu-"};  // removed after stop()
    std::string journalPath_;
    std::string certPath_;
    bool tls_ = false;
    mutable std::mutex journalMutex_;
    mutable std::vector<JournalEntry> journal_;  // the entries read so far
    mutable std::uint64_t journalRead_ = 0;      // the bytes of the journal read so far
};

}  // namespace tavrix::test
