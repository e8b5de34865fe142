// A bounded random-input run of the TLV fuzz entry, for builds without
// libFuzzer (and under the address sanitizer of the main build): random bytes
// and mutations of well-formed documents.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "device/tlv/parse.h"
#include "device/tlv/tag_info.h"

#include "random_inputs.h"

namespace {

using fuzzrun::Bytes;
using fuzzrun::mutate;

// A receipt: type 3 { 1040 = 5, 1059 { 1030 "Хлеб", 1023 = 1.500, 1079 = 4500 },
// 1055 = 1, 1077 fiscal sign, 1205 = 5 }.
const Bytes kReceipt = {
    0x03, 0x00, 0x40, 0x00,                                      // document
    0x10, 0x04, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00,              // 1040
    0x23, 0x04, 0x15, 0x00,                                      // 1059
    0x06, 0x04, 0x04, 0x00, 0x95, 0xAB, 0xA5, 0xA1,              //  1030
    0xFF, 0x03, 0x03, 0x00, 0x03, 0xDC, 0x05,                    //  1023
    0x37, 0x04, 0x02, 0x00, 0x94, 0x11,                          //  1079
    0x1F, 0x04, 0x01, 0x00, 0x01,                                // 1055
    0x35, 0x04, 0x06, 0x00, 0x31, 0x04, 0x12, 0x34, 0x56, 0x78,  // 1077
    0xB5, 0x04, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00,              // 1205
    0xE8, 0x03, 0x04, 0x00, 0x41, 0x42, 0x43, 0x44,              // 1000
};

}  // namespace

int main(int argc, char** argv) {
    const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    std::mt19937 random(20240305);
    for (long i = 0; i < runs; ++i) {
        Bytes input;
        if (i % 4 == 0) {
            input.resize(random() % 64);
            for (auto& b : input)
                b = static_cast<std::uint8_t>(random());
        } else {
            input = mutate(kReceipt, random);
        }
        fuzzrun::feed(input);
    }
    // The well-formed document itself parses (and round-trips in the entry).
    if (tavrix::tlv::parse(kReceipt.data(), kReceipt.size(), 1, tavrix::tlv::tagInfo).size() != 1) {
        return 1;
    }
    LLVMFuzzerTestOneInput(kReceipt.data(), kReceipt.size());
    std::printf("%ld inputs\n", runs);
    return 0;
}
