// Fuzz entry for the declarative interface: any document text and any answer
// bytes go through the dapi_fr_ functions without a crash, and every reply and
// result they write is valid JSON.
//
// Input: one byte choosing the path, the document text up to the first zero
// byte, then the answers, each a length byte and that many bytes (fed after
// the command's own echoed code when the first of them is odd).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "tavrix/dapi.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "dapi fuzz: %s\n", what);
    std::abort();
}

void requireJson(const char* text, std::uint64_t length, const char* where) {
    boost::json::error_code error;
    (void)boost::json::parse(std::string(text, static_cast<std::size_t>(length)), error);
    if (error)
        fail(where);
}

const char* const kPaths[] = {
    "0123456789service/status",    "0123456789service/registration", "0123456789service/day/open",
    "0123456789service/day/close", "0123456789operation/check",      "0123456789operation/correction",
    "0123456789unknown",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const char* path = kPaths[data[0] % (sizeof kPaths / sizeof kPaths[0])];
    std::size_t at = 1;
    std::string text;
    while (at < size && data[at] != 0)
        text += static_cast<char>(data[at++]);
    ++at;

    dapi_api_context* api = dapi_fr_init(nullptr, nullptr);
    if (api == nullptr)
        fail("no context");
    dapi_document_context* document = dapi_fr_doc_open(api, path, text.c_str());
    if (document == nullptr)
        fail("no document");
    std::vector<char> reply(512);
    std::uint64_t length = 0;
    std::uint64_t count = 0;
    const std::int32_t parsed = dapi_fr_doc_parse(document, &count, reply.data(), reply.size(), &length);
    if (parsed != DAPI_OK && parsed != DAPI_OUTPUT_BUFFER_TOO_SMALL)
        requireJson(reply.data(), length, "parse reply");
    std::vector<std::uint8_t> command(1024);
    for (std::uint64_t index = 0; parsed == DAPI_OK && index < count; ++index) {
        std::uint64_t commandLength = 0;
        if (dapi_fr_doc_command_output(document, index, command.data(), command.size(), &commandLength) !=
            DAPI_OK)
            break;
        std::vector<std::uint8_t> answer;
        if (at < size) {
            const std::size_t n = data[at++];
            const bool echo = n % 2 == 1;
            if (echo) {
                answer.push_back(command[0]);
                if (command[0] == 0xFF && commandLength > 1)
                    answer.push_back(command[1]);
            }
            for (std::size_t i = 0; i < n && at < size; ++i)
                answer.push_back(data[at++]);
        }
        const std::int32_t fed = dapi_fr_doc_command_input(document, index, answer.data(), answer.size(),
                                                           reply.data(), reply.size(), &length);
        if (fed != DAPI_OK && fed != DAPI_OUTPUT_BUFFER_TOO_SMALL && fed != DAPI_BAD_STATE &&
            fed != DAPI_COMMAND_FAILED && fed != DAPI_UNKNOWN_ERROR)
            fail("unexpected input code");
        if (fed == DAPI_OK || fed == DAPI_COMMAND_FAILED || fed == DAPI_UNKNOWN_ERROR)
            requireJson(reply.data(), length, "answer reply");
        if (fed != DAPI_OK)
            break;
    }
    std::vector<char> result(65536);
    const std::int32_t done = dapi_fr_doc_result(document, result.data(), result.size(), &length);
    if (done == DAPI_OK)
        requireJson(result.data(), length, "result");
    dapi_fr_doc_close(document);
    dapi_fr_deinit(api);
    return 0;
}
