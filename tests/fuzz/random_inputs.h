#pragma once
// What the bounded random-input runs of the fuzz entries share: mutations of
// a well-formed input, and a call of the entry with exactly the input's bytes
// on the heap, so that a read past them is seen by the sanitizer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzzrun {

using Bytes = std::vector<std::uint8_t>;

inline Bytes mutate(Bytes input, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    const int steps = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < steps; ++i) {
        const std::size_t at = input.empty() ? 0 : random() % input.size();
        switch (random() % 6) {
            case 0:
                if (!input.empty())
                    input[at] = static_cast<std::uint8_t>(byte(random));
                break;
            case 1:
                if (!input.empty())
                    input[at] ^= static_cast<std::uint8_t>(1U << (random() % 8));
                break;
            case 2:
                input.resize(at);
                break;
            case 3:
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<std::uint8_t>(byte(random)));
                break;
            case 4:
                if (!input.empty())
                    input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default: {
                // Splice a copy of four bytes of the input into it.
                if (input.size() > 4) {
                    const std::size_t from = random() % (input.size() - 4);
                    const Bytes chunk(input.begin() + static_cast<std::ptrdiff_t>(from),
                                      input.begin() + static_cast<std::ptrdiff_t>(from + 4));
                    input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
                }
                break;
            }
        }
    }
    return input;
}

inline void feed(const Bytes& input) {
    auto* copy = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(input.size(), 1)));
    std::copy(input.begin(), input.end(), copy);
    LLVMFuzzerTestOneInput(copy, input.size());
    std::free(copy);
}

}  // namespace fuzzrun
