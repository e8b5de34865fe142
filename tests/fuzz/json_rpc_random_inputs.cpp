// A bounded random-input run of the JSON-RPC fuzz entry, for builds without
// libFuzzer (and under the sanitizers of the main build): requests built from
// the names of the two tables with parameters of every JSON kind, and byte
// mutations of such texts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "jsonrpc/bindings.h"

// Drives the JSON-RPC fuzz entry, which is defined in another source and linked in, from one
// generator with a fixed seed, so a given run count replays the same inputs. Each round composes a
// request text, damages every third one and passes the bytes to the entry, which aborts the
// process on a malformed reply. The helpers all take the generator by reference, so adding,
// removing or reordering a draw changes every input after it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Random = std::mt19937;

// Gives an index from 0 to n - 1; the zero case avoids a division by zero and draws nothing.
std::size_t below(Random& random, std::size_t n) {
    return n == 0 ? 0 : random() % n;
}

std::string propertyName(Random& random) {
    const auto rows = json_rpc::property_bindings();
    const auto& row = rows[below(random, rows.size())];
    return std::string(row.name, row.length);
}

std::string methodName(Random& random) {
    const auto rows = json_rpc::method_bindings();
    const auto& row = rows[below(random, rows.size())];
    return std::string(row.name, row.length);
}

// Escapes nothing, so the text must hold no quote, backslash or control character.
std::string quoted(const std::string& text) {
    return '"' + text + '"';
}

// A JSON value text of a random kind, nested at most depth levels.
std::string value(Random& random, int depth) {
    static const char* const kScalars[] = {
        "0",
        "1",
        "-1",
        "2",
        "4294967297",
        "18446744073709551615",
        "-9223372036854775808",
        "1.0",
        "3.5e2",
        "-0.0",
        "true",
        "false",
        "null",
        "\"\"",
        "\"AQID\"",
        "\"AQI\"",
        "\"A\"",
        "\"====\"",
        "\"AQ I\"",
        "\"baRight\"",
        "\"Tcp\"",
        "\"CODE_PAGE_RUSSIAN\"",
        "\"a\\u0000b\"",
        "\"\\u00e9\"",
        "\"fdmTrailerEnabled\"",
        "\"BINARY_CONVERSION_HEX\"",
        "\"x\"",
    };
    // At depth 0 only a scalar can come out, which ends the recursion. Above that, 1 and 2 nest
    // and the other four of six draws fall to the scalar list.
    switch (depth > 0 ? below(random, 6) : 0) {
        case 1: {
            std::string text = "[";
            // Counting down puts a comma after each element but the last: with i starting at 3,
            // commas follow at 3 and 2, none at 1.
            for (std::size_t i = below(random, 4); i > 0; --i)
                text += value(random, depth - 1) + (i > 1 ? "," : "");
            return text + "]";
        }
        case 2: {
            std::string text = "{";
            for (std::size_t i = below(random, 4); i > 0; --i) {
                // A setter accepts an object only with the single key "value", while a method's
                // named parameters are property names, so both kinds of key are needed.
                const std::string key = below(random, 4) == 0 ? "value" : propertyName(random);
                text += quoted(key) + ":" + value(random, depth - 1) + (i > 1 ? "," : "");
            }
            return text + "}";
        }
        default:
            return kScalars[below(random, std::size(kScalars))];
    }
}

std::string requestText(Random& random) {
    std::string method;
    switch (below(random, 5)) {
        case 0:
            method = "Get_" + propertyName(random);
            break;
        case 1:
            method = "Set_" + propertyName(random);
            break;
        case 2:
            method = methodName(random);
            break;
        case 3:
            // A bare prefix with an empty property name.
            method = below(random, 2) ? "Get_" : "Set_";
            break;
        default:
            method = propertyName(random);
            break;
    }
    std::string text = "{";
    // One request in eight carries the number 2.0 instead of the string, which must be refused as
    // invalid.
    text += below(random, 8) == 0 ? R"("jsonrpc":2.0)" : R"("jsonrpc":"2.0")";
    text += R"(,"method":)" + (below(random, 10) == 0 ? value(random, 1) : quoted(method));
    if (below(random, 4) != 0)
        text += R"(,"params":)" + value(random, 2);
    // About a third go without "id", as notifications.
    if (below(random, 3) != 0)
        text += R"(,"id":)" + value(random, 1);
    return text + "}";
}

void mutate(std::string& text, Random& random) {
    // Truncation or erasure can empty the text, and the later steps need a character to work on.
    for (std::size_t steps = 1 + below(random, 4); steps > 0 && !text.empty(); --steps) {
        const std::size_t at = below(random, text.size());
        switch (below(random, 4)) {
            case 0:
                text[at] = static_cast<char>(random());
                break;
            case 1:
                // erase stops at the end of the text, so a count past it is harmless.
                text.erase(at, 1 + below(random, 4));
                break;
            case 2:
                // The literal has nine characters; a bound of 9 keeps its terminating NUL out.
                text.insert(at, 1, "{}[]\",:0\\"[below(random, 9)]);
                break;
            default:
                text.resize(at);
                break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // An argument that is not a number gives 0 runs.
    const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    Random random(20261226);
    for (long i = 0; i < runs; ++i) {
        std::string text = requestText(random);
        if (i % 3 == 0)
            mutate(text, random);
        // Exactly the text's bytes on the heap, so that reads past them are seen.
        auto* copy = static_cast<std::uint8_t*>(std::malloc(text.size() + 1));
        std::memcpy(copy, text.data(), text.size());
        LLVMFuzzerTestOneInput(copy, text.size());
        std::free(copy);
    }
    // Reached only when no request made the entry abort.
    std::printf("%ld requests\n", runs);
    return 0;
}
