// A command's secrets are the same whichever road it takes: every command
// that carries a secret is sent once as its typed command and once as a raw
// frame of the very same bytes (protocolRider), against a device that gives
// both the same answer, and the two traffic dumps must mask the same bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "commands/command_secrets.h"
#include "commands/native_fiscal_printer.h"
#include "foundations/log.h"
#include "link/protocol_v1.h"
#include "link/test_protocol_peer.h"

namespace tavrix::test {
namespace {

using prototest::Bytes;
using prototest::PeerConnection;
using prototest::ScriptedPeer;

class DumpCapture : public spdlog::sinks::base_sink<std::mutex> {
public:
    // What the dump showed since the last take, each direction's bytes in
    // one run (the split into transfers may differ from one exchange to the
    // next and is left out).
    std::pair<std::string, std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        auto out = std::make_pair(sent_, received_);
        sent_.clear();
        received_.clear();
        return out;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& m) override {
        const std::string line(m.payload.data(), m.payload.size());
        std::string* to = line.rfind("-> ", 0) == 0   ? &sent_
                          : line.rfind("<- ", 0) == 0 ? &received_
                                                      : nullptr;
        if (to == nullptr)
            return;
        for (std::size_t i = 3; i < line.size(); ++i)
            if (line[i] != ' ')
                *to += line[i];
    }
    void flush_() override {}

private:
    std::string sent_;
    std::string received_;
};

std::uint16_t codeOf(const Bytes& request) {
    if (request.empty())
        return 0;
    return request[0] == 0xFF && request.size() > 1 ? static_cast<std::uint16_t>(0xFF00 | request[1])
                                                    : request[0];
}

// The answer the device gives to a code: the echoed code, no error, then
// `fields` bytes of 0x41, 0x42, ... (the cell read of 0x1F answers exactly
// its cell's four bytes, as a device does).
Bytes answerTo(std::uint16_t code) {
    Bytes out;
    if (code > 0xFF)
        out.push_back(0xFF);
    out.push_back(static_cast<std::uint8_t>(code));
    out.push_back(0x00);
    const std::size_t fields = code == 0x1F ? 4 : 48;
    for (std::size_t i = 0; i < fields; ++i)
        out.push_back(static_cast<std::uint8_t>(0x41 + i % 26));
    return out;
}

struct SecretCase {
    const char* name;
    std::uint16_t code;
    bool secret;  // the dump masks something
    std::function<std::int32_t(NativeFiscalPrinter&)> typed;
};

const std::array<std::uint8_t, 16> kAuth = {0xA7, 0x96, 0x85, 0x74, 0x63, 0x52, 0x41, 0xB9,
                                            0xE9, 0xF7, 0xC7, 0xD6, 0x65, 0x54, 0x4A, 0x5C};

std::vector<SecretCase> cases() {
    return {
        {"operator password", 0x13, true, [](NativeFiscalPrinter& p) { return p.beep().error; }},
        {"password cell written", 0x1E, true,
         [](NativeFiscalPrinter& p) { return p.writeTableInt(2, 3, 1, 0x5C6D7E8F, 4).error; }},
        {"name cell written", 0x1E, true,
         [](NativeFiscalPrinter& p) { return p.writeTableString(2, 3, 2, "Name", 21).error; }},
        {"password cell read", 0x1F, true,
         [](NativeFiscalPrinter& p) { return p.readTable(2, 3, 1, true, 4).error; }},
        {"fiscalization", 0x65, true,
         [](NativeFiscalPrinter& p) { return p.fiscalization(0x71E2D3C4, 1234567890, 7712345678).error; }},
        {"fiscalization parameters", 0x69, true,
         [](NativeFiscalPrinter& p) { return p.readFiscalizationParametrs(1).error; }},
        {"new service password", 0xF3, true,
         [](NativeFiscalPrinter& p) { return p.setNewSCPassword(0x6B4D6F81).error; }},
        {"model parameters", 0xF7, true, [](NativeFiscalPrinter& p) { return p.getDeviceModelWide().error; }},
        {"token", 0xFF53, true, [](NativeFiscalPrinter& p) { return p.orvoGenerateToken().error; }},
        {"authorisation", 0xFF66, true, [](NativeFiscalPrinter& p) { return p.authorizeToFn(kAuth).error; }},
        {"device model", 0xFC, false, [](NativeFiscalPrinter& p) { return p.getDeviceModel().error; }},
        // Codes that carry no operator password: their requests go out in the clear.
        {"reset settings", 0x16, false, [](NativeFiscalPrinter& p) { return p.resetSettings().error; }},
        {"error description", 0x6B, false,
         [](NativeFiscalPrinter& p) { return p.getErrorDescription(2).error; }},
    };
}

TEST(CommandSecrets, EveryCodeWithSecretsHasACase) {
    const auto all = cases();
    for (const std::uint16_t code : codesWithSecrets())
        EXPECT_TRUE(
            std::any_of(all.begin(), all.end(), [code](const SecretCase& c) { return c.code == code; }))
            << std::hex << code;
}

// The cell a raw frame of the cell commands addresses is read only from a
// request long enough to hold its field byte. Each request is a view of the
// first bytes of a longer frame that addresses the user's password cell, so
// a read past the view finds that cell.
TEST(CommandSecrets, RequestedCellOnlyInsideTheRequest) {
    // code, password (4), table 2, row (2), field 1
    const std::vector<std::uint8_t> frame = {0x1F, 0x6D, 0x5C, 0x4B, 0x7A, 0x02, 0x03, 0x00, 0x01};
    for (std::size_t size = 0; size < frame.size(); ++size) {
        // A copy of exactly `size` bytes on the heap, so that the sanitizer sees a read past it.
        const std::vector<std::uint8_t> request(frame.begin(),
                                                frame.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(requestedCell(std::span(frame).first(size)).has_value()) << size;
        EXPECT_FALSE(requestedCell(request).has_value()) << size;
    }
    const auto cell = requestedCell(frame);
    ASSERT_TRUE(cell.has_value());
    EXPECT_EQ(cell->table, kUserTable);
    EXPECT_EQ(cell->field, kUserPasswordField);
}

TEST(CommandSecrets, TypedCommandAndRawFrameMaskTheSameBytes) {
    if ((tvx_tools::cachedLogFlags() & tvx_tools::LF_TrafficDump) == 0)
        GTEST_SKIP() << "dump switched off";
    std::mutex mutex;
    Bytes lastRequest;
    ScriptedPeer peer([&](PeerConnection& c, int) {
        for (;;) {
            const Bytes request = c.nextV1Request();
            if (request.empty())
                return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                lastRequest = request;
            }
            if (!c.answerV1(answerTo(codeOf(request))))
                return;
        }
    });
    auto protocol = std::make_unique<ProtocolV1>(peer.transport());
    protocol->setTimeout(3000);
    auto dump = std::make_shared<DumpCapture>();
    protocol->io()->ioLogger()->sinks().push_back(dump);
    NativeFiscalPrinter printer(std::move(protocol));
    printer.setPassword(0x7A4B5C6D);
    ASSERT_EQ(printer.connect().error, 0);

    for (const SecretCase& c : cases()) {
        SCOPED_TRACE(c.name);
        dump->take();
        EXPECT_EQ(c.typed(printer), 0);
        const auto typed = dump->take();
        Bytes frame;
        {
            std::lock_guard<std::mutex> lock(mutex);
            frame = lastRequest;
        }
        ASSERT_EQ(codeOf(frame), c.code);
        EXPECT_EQ(printer.protocolRider(frame).error, 0);
        const auto raw = dump->take();

        EXPECT_FALSE(typed.first.empty());
        EXPECT_FALSE(typed.second.empty());
        EXPECT_EQ(typed.first, raw.first) << "request";
        EXPECT_EQ(typed.second, raw.second) << "answer";
        const bool masked = (typed.first + typed.second).find("**") != std::string::npos;
        EXPECT_EQ(masked, c.secret) << typed.first << " / " << typed.second;
    }
    printer.disconnect();
    peer.finish();
}

}  // namespace
}  // namespace tavrix::test
