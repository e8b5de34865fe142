// A bounded random-input run of a fuzz entry (the link deframers or the
// answer readers), for builds without libFuzzer and under the sanitizers of
// the main build: random bytes, and mutations of well-formed device traffic.
//
//   link_fuzz_random RUNS

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "link/protocol_v2.h"

#include "random_inputs.h"

namespace {

using fuzzrun::Bytes;

void append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// ACK, STX, LEN, data, LRC.
Bytes v1Answer(const Bytes& data) {
    Bytes out{0x06, 0x02, static_cast<std::uint8_t>(data.size())};
    std::uint8_t lrc = static_cast<std::uint8_t>(data.size());
    for (const auto b : data)
        lrc ^= b;
    append(out, data);
    out.push_back(lrc);
    return out;
}

Bytes v2Packet(std::uint16_t id, const Bytes& data) {
    Bytes body{static_cast<std::uint8_t>(data.size() + 2), static_cast<std::uint8_t>((data.size() + 2) >> 8),
               static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)};
    append(body, data);
    const std::uint16_t crc = tavrix::crc16(body.data(), body.size());
    body.push_back(static_cast<std::uint8_t>(crc));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    Bytes out{0x8F};
    for (const auto b : body) {
        if (b == 0x8F || b == 0x9F) {
            out.push_back(0x9F);
            out.push_back(b == 0x8F ? 0x81 : 0x83);
        } else {
            out.push_back(b);
        }
    }
    return out;
}

// Well-formed traffic of a whole run: the handshake and three answers.
std::vector<Bytes> seeds() {
    Bytes v1{0x00, 0x15};
    for (const Bytes& answer :
         {Bytes{0x10, 0x00, 0x1E}, Bytes{0x13, 0x00, 0x1E}, Bytes{0xFF, 0x01, 0x00, 0x04}}) {
        v1.push_back(0x15);
        append(v1, v1Answer(answer));
    }
    Bytes v2{0x01};
    append(v2, v2Packet(0, {}));
    append(v2, v2Packet(1, {0x10, 0x00, 0x1E}));
    append(v2, v2Packet(2, {0x13, 0x00, 0x8F}));
    append(v2, v2Packet(3, {0xFF, 0x01, 0x00, 0x9F, 0x01}));
    Bytes status{0x00, 0x10, 0x00, 0x1E, 0x01, 0x02, 0x03, 0x04,
                 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
    return {v1, v2, status};
}

}  // namespace

int main(int argc, char** argv) {
    const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
    std::mt19937 random(20240611);
    const auto base = seeds();
    for (const auto& seed : base)
        fuzzrun::feed(seed);
    for (long i = 0; i < runs; ++i) {
        Bytes input;
        if (i % 3 == 0) {
            input.resize(random() % 96);
            for (auto& b : input)
                b = static_cast<std::uint8_t>(random());
        } else {
            input = fuzzrun::mutate(base[static_cast<std::size_t>(i) % base.size()], random);
        }
        fuzzrun::feed(input);
    }
    std::printf("%ld inputs\n", runs);
    return 0;
}
