// A driver object connected to the device emulator, with the helpers the
// operation tests share: the requests that reached the device since a mark,
// the emulator's registers, and tables of operations with their exact bytes.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "core/impl.h"
#include "core/texts.h"
#include "support/emulator.h"
#include "support/local_time.h"
#include "support/python_check.h"
#include "tavrix/classic_interface.h"

namespace tavrix::test {

// One operation of a table: its inputs, the method, the one request it must
// send (upper-case hex, code byte first) and the checks of what it stored.
struct OperationCase {
    const char* name;
    std::function<void(classic_interface&)> inputs;
    int (classic_interface::*method)();
    std::string request;
    std::function<void(classic_interface&)> stored;
};

// A property out of range: the method fails with -9 naming it and sends nothing.
struct RefusalCase {
    const char* name;
    std::function<void(classic_interface&)> inputs;
    int (classic_interface::*method)();
    const char* property;
};

class OpsTest : public ::testing::Test {
protected:
    OpsTest() = default;
    explicit OpsTest(std::vector<std::string> emulatorArgs) : emulator(std::move(emulatorArgs)) {}

    void SetUp() override {
        ci.Set_ConnectionURI(emulator.uri("timeout=3000"));
        ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
        // Polling without pauses keeps the waits short.
        ci.Set_WaitForPrintingDelay(0);
        mark();
    }

    // Forget the requests so far.
    void mark() { marked = emulator.requests().size(); }

    // Requests (upper-case hex of the command bytes) since the last mark.
    std::vector<std::string> sent() const {
        const auto all = emulator.requests();
        std::vector<std::string> out;
        for (std::size_t i = marked; i < all.size(); ++i)
            out.push_back(all[i].data);
        return out;
    }
    // Codes of the requests since the last mark.
    std::vector<int> sentCodes() const {
        const auto all = emulator.requests();
        std::vector<int> out;
        for (std::size_t i = marked; i < all.size(); ++i)
            out.push_back(all[i].code);
        return out;
    }

    boost::json::value controlJson(const std::string& line) const {
        return boost::json::parse(emulator.control(line));
    }
    std::int64_t registerValue(const char* kind, int number) const {
        return controlJson(std::string(R"({"cmd": "register", "kind": ")") + kind + R"(", "number": )" +
                           std::to_string(number) + "}")
            .at("value")
            .to_number<std::int64_t>();
    }
    std::int64_t cashRegister(int number) const { return registerValue("cash", number); }
    std::int64_t operationRegister(int number) const { return registerValue("operation", number); }
    boost::json::value state() const { return controlJson(R"({"cmd": "state"})").at("state"); }

    void runOperationCases(const std::vector<OperationCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.inputs)
                c.inputs(ci);
            mark();
            ASSERT_EQ((ci.*c.method)(), 0) << ci.Get_ResultCodeDescription();
            EXPECT_EQ(sent(), std::vector<std::string>{c.request});
            if (c.stored)
                c.stored(ci);
        }
    }

    void runRefusalCases(const std::vector<RefusalCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            c.inputs(ci);
            mark();
            EXPECT_EQ((ci.*c.method)(), -9);
            EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::invalidProperty(c.property));
            EXPECT_TRUE(sent().empty());
        }
    }

    Emulator emulator;
    classic_interface ci{"ops"};
    classic_interface::Impl& impl = *ci.impl();
    std::size_t marked = 0;
};

inline std::string zeros(std::size_t bytes) {
    return std::string(2 * bytes, '0');
}

inline std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::vector<std::uint8_t> hexToByteVector(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The lines that a Python script of the source tree (path from the tree's
// root) prints when given a file holding `input` as its one argument; the
// reference encoders of the tests run this way.
inline std::vector<std::string> pythonLines(const std::string& script, const std::string& input) {
    const std::string output = runPythonScriptOn(std::string(TAVRIX_SOURCE_DIR) + "/" + script, input).output;
    std::vector<std::string> lines;
    std::string line;
    for (const char c : output) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

// Text as the hex of a field of `width` bytes padded with zero bytes.
inline std::string textField(const std::string& text, std::size_t width) {
    return hexOf(text) + zeros(width - text.size());
}

// A number as `width` little-endian bytes in upper-case hex.
inline std::string le(std::uint64_t value, std::size_t width) {
    std::string bytes;
    for (std::size_t i = 0; i < width; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return hexOf(bytes);
}

}  // namespace tavrix::test
