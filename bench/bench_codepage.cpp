// Code-page conversions on 1 MiB of Russian text, against glibc iconv on the
// same text in the same run; prints the throughput ratios at the end.

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "foundations/codepage.h"

namespace {

// Russian prose with digits and ASCII punctuation, every character of which
// exists in both Windows-1251 and CP866.
const std::string& russianText() {
    // Built on the first call and kept until the program ends, so every benchmark that reads UTF-8
    // works on the same buffer.
    static const std::string text = [] {
        const std::string paragraph =
            "Съешь же ещё этих мягких французских булок, да выпей чаю. Кассир пробил чек на сумму 1234,56 "
            "руб.: "
            "молоко 2 шт. по 89,90, хлеб ржаной 1 шт. по 45,00, сыр Российский 0,350 кг по 720,00 за кг. "
            "Итого к оплате; наличными - 500,00, сдача 12,34. Спасибо за покупку! Приходите ещё.\n";
        std::string s;
        // Whole paragraphs are appended, so no multi-byte character is cut in half. The size is
        // counted in UTF-8 bytes and passes 1 MiB by less than one paragraph.
        while (s.size() < (1u << 20))
            s += paragraph;
        return s;
    }();
    return text;
}

// The input for both decoding benchmarks comes from the library's own encoder, so the two sides
// decode identical bytes.
const std::string& cp1251Text() {
    static const std::string text = tavrix::utf8ToCp1251(russianText());
    return text;
}

// One iconv descriptor and an output buffer reused across iterations (the
// most favourable use of iconv).
class Iconv {
public:
    // maxOut is a hard limit in bytes: convert() does not grow the buffer.
    Iconv(const char* to, const char* from, std::size_t maxOut)
        : cd_(iconv_open(to, from)), out_(maxOut, '\0') {
        // iconv_open reports failure as -1, not as null. Throwing here also means the destructor
        // does not run, so iconv_close is not given the invalid descriptor.
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv_open failed");
    }
    ~Iconv() { iconv_close(cd_); }
    // A copy would close the same descriptor a second time.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Returns the number of bytes written. The converted text stays in out_ until the next call
    // overwrites it.
    std::size_t convert(const std::string& in) {
        // A call with null buffers puts the descriptor back into its initial state, so each
        // iteration starts alike.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // iconv advances the pointers and lowers the counts it is given, so it works on local
        // copies. The cast is for its signature; the input text is not written to.
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char* dst = out_.data();
        std::size_t dstLeft = out_.size();
        // A full output buffer is reported as -1 too, just like an invalid or incomplete sequence,
        // so passing this test means the whole input was converted.
        if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1))
            throw std::runtime_error("iconv failed");
        return out_.size() - dstLeft;
    }

private:
    iconv_t cd_;
    std::string out_;
};

template <class F>
void runConversion(benchmark::State& state, const std::string& input, F&& convert) {
    for (auto _ : state) {
        auto out = convert(input);
        benchmark::DoNotOptimize(out);
    }
    // Input bytes are counted on both sides of a pair, which keeps their ratio fair although the
    // output sizes differ from the input.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_utf8ToCp1251(benchmark::State& state) {
    runConversion(state, russianText(), [](const std::string& s) { return tavrix::utf8ToCp1251(s); });
}
void BM_iconv_utf8ToCp1251(benchmark::State& state) {
    // A character takes at least one byte in UTF-8 and exactly one in the target, so the input
    // size is enough.
    Iconv cd("CP1251", "UTF-8", russianText().size());
    runConversion(state, russianText(), [&](const std::string& s) { return cd.convert(s); });
}
void BM_cp1251ToUtf8(benchmark::State& state) {
    runConversion(state, cp1251Text(), [](const std::string& s) { return tavrix::cp1251ToUtf8(s); });
}
void BM_iconv_cp1251ToUtf8(benchmark::State& state) {
    // One CP1251 byte becomes at most three in UTF-8: a Cyrillic letter takes two, the euro sign
    // three.
    Iconv cd("UTF-8", "CP1251", cp1251Text().size() * 3);
    runConversion(state, cp1251Text(), [&](const std::string& s) { return cd.convert(s); });
}
void BM_utf8ToCp866(benchmark::State& state) {
    runConversion(state, russianText(), [](const std::string& s) { return tavrix::utf8ToCp866(s); });
}
void BM_iconv_utf8ToCp866(benchmark::State& state) {
    Iconv cd("CP866", "UTF-8", russianText().size());
    runConversion(state, russianText(), [&](const std::string& s) { return cd.convert(s); });
}

// main() pairs the results by name, BM_x with BM_iconv_x, so a renamed function loses its line in
// the summary.
BENCHMARK(BM_utf8ToCp1251);
BENCHMARK(BM_iconv_utf8ToCp1251);
BENCHMARK(BM_cp1251ToUtf8);
BENCHMARK(BM_iconv_cp1251ToUtf8);
BENCHMARK(BM_utf8ToCp866);
BENCHMARK(BM_iconv_utf8ToCp866);

// Console output as usual, and each run's throughput kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            // Aggregates such as the mean are passed over. With repetitions, the last one stored
            // under a name is the one kept.
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                throughput[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> throughput;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nThroughput against glibc iconv on %zu bytes of Russian text (target: 2x or more):\n",
                russianText().size());
    for (const char* name : {"utf8ToCp1251", "cp1251ToUtf8", "utf8ToCp866"}) {
        const auto ours = reporter.throughput.find(std::string("BM_") + name);
        const auto theirs = reporter.throughput.find(std::string("BM_iconv_") + name);
        // A benchmark filter can leave out one half of a pair; such a pair is skipped, and so is a
        // zero divisor.
        if (ours == reporter.throughput.end() || theirs == reporter.throughput.end() || theirs->second <= 0)
            continue;
        // Megabytes are decimal here: 900e6 against 300e6 bytes per second prints 900.0, 300.0 and
        // 3.00x.
        std::printf("  %-14s %8.1f MB/s vs iconv %8.1f MB/s: %.2fx\n", name, ours->second / 1e6,
                    theirs->second / 1e6, ours->second / theirs->second);
    }
    return 0;
}
