// Helpers of the printing tests: running the image tools (ImageMagick's
// convert, zbarimg), the emulator's printed paper and graphics buffers, and
// bit-level views of printed lines.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "operations/test_ops_support.h"
#include "support/temp_dir.h"

namespace tavrix::test {

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command line (the test's own, from fixed parts and temp
// paths); its standard output and exit status.
struct CommandResult {
    int status = -1;
    std::string output;
};

inline CommandResult runTool(const std::string& commandLine) {
    CommandResult result;
    FILE* pipe = ::popen((commandLine + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool toolAvailable(const std::string& name) {
    return runTool("command -v " + name).status == 0;
}

inline std::vector<std::uint8_t> hexBytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::uint8_t mirrored(std::uint8_t b) {
    std::uint8_t out = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i))
            out |= static_cast<std::uint8_t>(0x80 >> i);
    return out;
}

// What the emulator put on paper since an earlier count.
inline boost::json::array paperSince(const Emulator& emulator, std::int64_t since) {
    return boost::json::parse(emulator.paper(static_cast<int>(since))).as_array();
}

inline std::int64_t paperCount(const Emulator& emulator) {
    const auto answer = boost::json::parse(emulator.control(R"({"cmd": "paper"})"));
    return answer.at("count").to_number<std::int64_t>();
}

// Loaded lines of a graphics buffer ("graphics512" or "graphics_ex") by number.
inline boost::json::object graphicsLines(const Emulator& emulator, const char* buffer) {
    const auto answer = boost::json::parse(emulator.control(R"({"cmd": "graphics"})"));
    return answer.at(buffer).as_object();
}

}  // namespace tavrix::test
