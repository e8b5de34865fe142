// Rendering a Code 128 barcode line and a 384 x 200 picture, beside the bare
// work of the dependencies on the same input in the same run: zint's encoding
// of the same data, and CImg's decoding of the same PNG file. The ratios
// (library's whole path / dependency call) are printed at the end of the run.
//
//   TAVRIX_LOG_FLAGS=0 ./bench_printing   (target: both ratios <= 2)
//   ./bench_printing                      (the renderer's debug lines go to the log)

#include <unistd.h>
#include <zint.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <CImg.h>

#include "commands/test_classic_support.h"
#include "device/barcodes.h"
#include "device/picture.h"

namespace {

using namespace tavrix;

const std::string kBarcodeData = "TAVRIX-25-000042";

// The whole library path: a new item, encoding, scaling, placing and the
// command of the line.
void LibraryBarcodeLine(benchmark::State& state) {
    // A device context that only reports a capability record with a 64-byte
    // barcode line; nothing is sent anywhere.
    test::FakeDevice device(test::kBitGraphicsFlags, 255, 64);
    const std::vector<std::uint8_t> data(kBarcodeData.begin(), kBarcodeData.end());
    for (auto _ : state) {
        auto item = std::make_shared<barcodes::Barcode1D>();
        item->setType(0);
        item->setData(data);
        item->setScale(2);
        item->setLinesHeight(50);
        item->setTextPosition(barcodes::BTP_None);
        barcodes::BarcodeRenderer renderer(&device);
        item->accept(renderer);
        benchmark::DoNotOptimize(renderer.commands().data());
    }
}
BENCHMARK(LibraryBarcodeLine);

void ZintBarcodeLine(benchmark::State& state) {
    for (auto _ : state) {
        zint_symbol* symbol = ZBarcode_Create();
        symbol->symbology = BARCODE_CODE128;
        ZBarcode_Encode(symbol, reinterpret_cast<const unsigned char*>(kBarcodeData.data()),
                        static_cast<int>(kBarcodeData.size()));
        benchmark::DoNotOptimize(symbol->encoded_data[0][0]);
        ZBarcode_Delete(symbol);
    }
}
BENCHMARK(ZintBarcodeLine);

// A 384 x 200 RGB picture of stripes and a gradient, written once.
const std::string& picturePath() {
    static const std::string path = [] {
        const auto file =
            std::filesystem::temp_directory_path() / ("tavrix-bench-" + std::to_string(::getpid()) + ".png");
        cimg_library::CImg<unsigned char> image(384, 200, 1, 3);
        cimg_forXYC(image, x, y, c) {
            image(x, y, 0, c) =
                static_cast<unsigned char>(((x / 16 + y / 10) % 2) ? (x * 255 / 383) : 20 + c);
        }
        image.save_png(file.c_str());
        return file.string();
    }();
    return path;
}

void LibraryPicture(benchmark::State& state) {
    const picture::GraphicsLimits limits{512, 950};
    for (auto _ : state) {
        auto lines = picture::renderPicture(picturePath(), limits, 1, 1);
        benchmark::DoNotOptimize(lines.bytes.data());
    }
}
BENCHMARK(LibraryPicture)->Unit(benchmark::kMicrosecond);

void CImgPicture(benchmark::State& state) {
    for (auto _ : state) {
        cimg_library::CImg<unsigned char> image;
        image.load_png(picturePath().c_str());
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(CImgPicture)->Unit(benchmark::kMicrosecond);

// The median real time of each benchmark.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.str()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    args.push_back(repetitions.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove(picturePath());
    const auto ratio = [&](const char* library, const char* dependency) {
        const double bare = reporter.medians[dependency];
        return bare > 0 ? reporter.medians[library] / bare : 0.0;
    };
    std::printf("ratio barcode line library/zint: %.3f\n", ratio("LibraryBarcodeLine", "ZintBarcodeLine"));
    std::printf("ratio picture library/CImg: %.3f\n", ratio("LibraryPicture", "CImgPicture"));
    return 0;
}
