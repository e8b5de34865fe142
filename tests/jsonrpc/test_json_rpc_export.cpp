// The entry point leaves libtavrix.so under its own name, and nothing else of
// the JSON-RPC layer does.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> exportedJsonRpcSymbols() {
    const std::string command = std::string("nm -D -C --defined-only '") + TAVRIX_BINARY_DIR +
                                "/libtavrix.so' | grep -F 'json_rpc::'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> lines;
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        lines.push_back(text.substr(text.find(' ', text.find(' ') + 1) + 1));  // after address and type
    }
    return lines;
}

TEST(JsonRpcExport, OnlyTheEntryPointIsExported) {
    EXPECT_EQ(exportedJsonRpcSymbols(),
              std::vector<std::string>{"json_rpc::call_json_rpc(tavrix::classic_interface*, "
                                       "boost::json::value const*, boost::json::value*)"});
}

}  // namespace
