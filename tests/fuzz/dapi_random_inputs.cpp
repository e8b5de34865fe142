// A bounded random-input run of the declarative fuzz entry, for builds
// without libFuzzer (and under the sanitizers of the main build): random bytes
// and mutations of well-formed documents with answers.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// Drives the fuzz entry from an ordinary main: the seeds go in unchanged first, then a chosen
// number of generated inputs. Seeds and generated inputs are flat byte vectors, and one random
// generator feeds all the choices. The entry's return value is ignored, so a failure shows only
// through a crash or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lays out the path byte, the text, a zero that ends it, then each answer behind its length:
// seed(3, "{}", {Bytes{0, 30}}) gives 3, '{', '}', 0, 2, 0, 30.
Bytes seed(std::uint8_t path, const std::string& text, const std::vector<Bytes>& answers) {
    Bytes out{path};
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    for (const Bytes& answer : answers) {
        // The length takes one byte, so an answer must not exceed 255 bytes.
        out.push_back(static_cast<std::uint8_t>(answer.size()));
        out.insert(out.end(), answer.begin(), answer.end());
    }
    return out;
}

const std::vector<Bytes> kSeeds = {
    seed(0, "", {Bytes(31, 0), Bytes(15, 0), Bytes(15, 0), Bytes(19, 0), Bytes(7, 0)}),
    seed(2, R"({"cashier": "Петрова"})", {Bytes{0}, Bytes{0, 30}}),
    seed(3, "{}", {Bytes{0, 30}}),
    seed(4,
         R"({"operation_type": "in", "tax_system_type": 1, "cashier": "Иванов", "cashier_inn": "7700000000",
             "items": [{"name": "Хлеб", "price": 45.5, "quantity": 2, "vat_type": 2, "total": 91,
             "item_code": {"codes": ["QUJD", "QUI="]}}], "total_cash": 91, "vat2_sum": 15.17})",
         {Bytes{0, 30}, Bytes{0}, Bytes{0}, Bytes{0}, Bytes{0, 1, 2, 3, 4, 5, 6}, Bytes{0, 1, 2, 3, 4, 5, 6},
          Bytes(15, 1)}),
    seed(1, R"({"type": "reg_report", "user_name": "A", "user_inn": "1", "tax_systems": 1, "rnm": "1",
             "cashier": "B", "ofd_inn": "2", "marking_flag": true})",
         {}),
    seed(5, R"({"correction_type": 0, "operation_type": 1, "correction_reason_document": {"date": "x"},
             "items": [], "tax_system_type": 0})",
         {}),
};

// Works on its own copy, so the seed stays intact; one to six edits build on each other.
Bytes mutate(Bytes input, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    const int steps = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < steps; ++i) {
        // An empty input takes position 0, which avoids a modulo by zero and is still valid for
        // the insert and the resize.
        const std::size_t at = input.empty() ? 0 : random() % input.size();
        switch (random() % 5) {
            case 0:
                if (!input.empty())
                    input[at] = static_cast<std::uint8_t>(byte(random));
                break;
            case 1:
                input.resize(at);
                break;
            case 2:
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<std::uint8_t>(byte(random)));
                break;
            case 3:
                if (!input.empty())
                    input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default: {
                // A JSON-ish character where it matters most.
                static const char kSpecial[] = "{}[]\":,0-.e9 nulltrue\\";
                // The subtraction keeps the literal's terminating zero out of the choice.
                if (!input.empty())
                    input[at] = static_cast<std::uint8_t>(kSpecial[random() % (sizeof kSpecial - 1)]);
                break;
            }
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    // An argument that is not a number reads as 0, which leaves just the seeds to run.
    const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    // The fixed seed lets the same build repeat a failing run.
    std::mt19937 random(20261226);
    for (const Bytes& s : kSeeds)
        LLVMFuzzerTestOneInput(s.data(), s.size());
    for (long run = 0; run < runs; ++run) {
        Bytes input;
        // With 20000 runs, 2000 inputs are plain random bytes, 0 to 299 long, and 18000 are
        // mutated seeds.
        if (run % 10 == 0) {
            input.resize(random() % 300);
            for (auto& b : input)
                b = static_cast<std::uint8_t>(random());
        } else {
            input = mutate(kSeeds[random() % kSeeds.size()], random);
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("dapi fuzz: %ld runs\n", runs);
    return 0;
}
