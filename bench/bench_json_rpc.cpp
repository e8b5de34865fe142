// The JSON-RPC entry point against the host's own work on the same texts:
// one Get_ request and one Beep with a named parameter, on a driver object
// whose link is the stub transport, beside boost::json::parse of the request
// text plus boost::json::serialize of the reply. Both are timed in batches,
// alternately in the same run; the counter "ratio" is call / (parse +
// serialize) and the program prints it at the end (target: <= 1). The same
// accessor and method calls made directly are timed as well: "own_ratio" is
// what the entry point adds to them, over parse + serialize (with the stub
// link, the failing Beep itself costs far more than any text).
//
//   ./bench_json_rpc

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include <boost/json.hpp>

#include "core/impl.h"
#include "tavrix/classic_interface.h"
#include "tavrix/json_rpc.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 64;

std::map<std::string, double> ratios;
std::map<std::string, double> ownRatios;

template <class Direct>
void compare(benchmark::State& state, const char* name, const char* requestText, Direct direct) {
    tavrix::classic_interface ci("bench");
    ci.impl()->logger->set_level(spdlog::level::off);
    const boost::json::value request = boost::json::parse(requestText);
    boost::json::value reply;
    json_rpc::call_json_rpc(&ci, &request, &reply);
    const std::string replyText = boost::json::serialize(reply);

    double callNs = 0;
    double textNs = 0;
    double directNs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            json_rpc::call_json_rpc(&ci, &request, &reply);
            benchmark::DoNotOptimize(reply);
        }
        const auto middle = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            boost::json::value parsed = boost::json::parse(requestText);
            benchmark::DoNotOptimize(parsed);
            std::string text = boost::json::serialize(reply);
            benchmark::DoNotOptimize(text);
        }
        const auto end = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            direct(ci);
        const auto last = Clock::now();
        callNs += std::chrono::duration<double, std::nano>(middle - start).count();
        textNs += std::chrono::duration<double, std::nano>(end - middle).count();
        directNs += std::chrono::duration<double, std::nano>(last - end).count();
    }
    const double calls = static_cast<double>(state.iterations()) * kBatch;
    state.counters["call_ns"] = callNs / calls;
    state.counters["parse_serialize_ns"] = textNs / calls;
    state.counters["direct_ns"] = directNs / calls;
    state.counters["ratio"] = callNs / textNs;
    state.counters["own_ratio"] = (callNs - directNs) / textNs;
    ratios[name] = callNs / textNs;
    ownRatios[name] = (callNs - directNs) / textNs;
    state.SetLabel(replyText);
}

void BM_GetRequest(benchmark::State& state) {
    compare(state, "Get_ECRMode", R"({"jsonrpc":"2.0","method":"Get_ECRMode","id":1})",
            [](tavrix::classic_interface& ci) { benchmark::DoNotOptimize(ci.Get_ECRMode()); });
}

void BM_NamedBeep(benchmark::State& state) {
    compare(state, "Beep {Department}",
            R"({"jsonrpc":"2.0","method":"Beep","params":{"Department":2},"id":2})",
            [](tavrix::classic_interface& ci) {
                ci.Set_Department(2);
                benchmark::DoNotOptimize(ci.Beep());
                benchmark::DoNotOptimize(ci.Get_Connected());
                benchmark::DoNotOptimize(ci.Get_ResultCode());
                std::string text = ci.Get_ResultCodeDescription();
                benchmark::DoNotOptimize(text);
            });
}

BENCHMARK(BM_GetRequest);
BENCHMARK(BM_NamedBeep);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [name, ratio] : ratios)
        std::printf("ratio %s call / (parse + serialize): %.3f; the entry point's own part: %.3f\n",
                    name.c_str(), ratio, ownRatios[name]);
    benchmark::Shutdown();
    return 0;
}
