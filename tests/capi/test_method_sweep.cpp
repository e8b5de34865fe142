// Every method of the catalogue called once through the C interface against
// the emulator, with the inputs a host would set for it: none crashes or
// hangs, every result is a catalogue code with its text, the methods the
// library does not implement answer -12 and send nothing, and each working
// method sends the command that does its work.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundations/messages.h"
#include "support/emulator.h"
#include "tavrix/c_interface.h"

namespace tavrix::test {
namespace {

struct MethodRow {
    const char* name;
    int (*call)(c_classic_handle);
    const char* state;
};

#define TAVRIX_SWEEP_ROW_c(Name, State) {#Name, &::Name, #State},
#define TAVRIX_SWEEP_ROW_noc(Name, State)
#define TAVRIX_METHOD(Name, Operation, State, CInterface) TAVRIX_SWEEP_ROW_##CInterface(Name, State)
constexpr MethodRow kMethods[] = {
#include "tavrix/classic_interface_methods.def"
};
#undef TAVRIX_METHOD
#undef TAVRIX_SWEEP_ROW_c
#undef TAVRIX_SWEEP_ROW_noc

bool isWorking(const MethodRow& row) {
    const std::string state = row.state;
    return state == "ready" || state == "ready_alias";
}

bool isPending(const MethodRow& row) {
    const std::string state = row.state;
    return state == "pending" || state == "pending_alias";
}

void setText(c_classic_handle h, void (*setter)(c_classic_handle, const char*, std::size_t),
             const std::string& text) {
    setter(h, text.data(), text.size());
}

std::string readText(c_classic_handle h, std::size_t (*getter)(c_classic_handle, char*, std::size_t)) {
    const std::size_t length = getter(h, nullptr, 0);
    std::string text(length + 1, '\0');
    getter(h, text.data(), text.size());
    text.resize(length);
    return text;
}

// The text the catalogue gives a code it does not know.
const std::string& unknownCodeText() {
    static const std::string text = describeResultCode(0x7FFFFFF0, MessageLanguage{ML_English});
    return text;
}

using Inputs = std::function<void(c_classic_handle, const std::string& dir)>;

// Inputs beyond the defaults, by method.
const std::map<std::string, Inputs>& methodInputs() {
    static const std::map<std::string, Inputs> inputs = {};
    return inputs;
}

// Command codes one of which each working method must send; an empty list:
// the method does its work without the device.
const std::map<std::string, std::vector<int>>& expectedCommands() {
    static const std::map<std::string, std::vector<int>> commands = {};
    return commands;
}

std::string codeList(const std::vector<int>& codes) {
    std::string out;
    for (const int c : codes) {
        char text[8];
        std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(c));
        out += (out.empty() ? "" : " ") + std::string(text);
    }
    return out;
}

class MethodSweep : public ::testing::Test {
protected:
    void SetUp() override {
        h = c_classic_init("sweep");
        ASSERT_NE(h, nullptr);
        connect();
    }
    void TearDown() override { c_classic_deinit(h); }

    void connect() {
        setText(h, Set_ConnectionURI, emulator.uri("timeout=3000"));
        ASSERT_EQ(Connect(h), 0) << readText(h, Get_ResultCodeDescription);
        Set_WaitForPrintingDelay(h, 0);
    }

    Emulator emulator;
    c_classic_handle h = nullptr;
};

TEST_F(MethodSweep, EveryMethodOnce) {
    const bool print = std::getenv("TAVRIX_SWEEP_PRINT") != nullptr;
    const std::string dir = emulator.tempDir();
    std::set<std::string> seen;
    for (const MethodRow& row : kMethods) {
        SCOPED_TRACE(row.name);
        seen.insert(row.name);
        if (auto found = methodInputs().find(row.name); found != methodInputs().end())
            found->second(h, dir);
        const int mark = emulator.lastSeq();
        const int result = row.call(h);
        std::vector<int> codes;
        for (const auto& request : emulator.requests(-1, mark))
            codes.push_back(request.code);
        const std::string description = readText(h, Get_ResultCodeDescription);
        if (print)
            std::printf("SWEEP %s %s %d [%s] %s\n", row.name, row.state, result, codeList(codes).c_str(),
                        description.c_str());

        EXPECT_EQ(Get_ResultCode(h), result);
        EXPECT_FALSE(description.empty());
        if (result != -8) {
            EXPECT_NE(describeResultCode(result, MessageLanguage{ML_English}), unknownCodeText())
                << "code " << result;
        }
        if (!isWorking(row)) {
            EXPECT_EQ(result, -12);
            EXPECT_EQ(description, describeResultCode(-12, MessageLanguage{ML_English}));
            EXPECT_TRUE(codes.empty()) << codeList(codes);
            EXPECT_FALSE(isPending(row)) << "the method's body is not built";
        } else {
            const auto expected = expectedCommands().find(row.name);
            if (expected == expectedCommands().end()) {
                ADD_FAILURE() << "no expected command for " << row.name << "; sent [" << codeList(codes)
                              << "]";
            } else if (!expected->second.empty()) {
                bool sent = false;
                for (const int code : expected->second)
                    for (const int c : codes)
                        sent = sent || c == code;
                EXPECT_TRUE(sent) << "expected one of [" << codeList(expected->second) << "], sent ["
                                  << codeList(codes) << "]: " << result << " " << description;
            }
        }
        // A method that took the link down (Disconnect, a reboot) leaves the
        // next one a connected device.
        if (!Get_Connected(h))
            connect();
    }
    for (const auto& entry : expectedCommands())
        EXPECT_TRUE(seen.count(entry.first)) << entry.first << " is not a method";
    for (const auto& entry : methodInputs())
        EXPECT_TRUE(seen.count(entry.first)) << entry.first << " is not a method";
}

}  // namespace
}  // namespace tavrix::test
