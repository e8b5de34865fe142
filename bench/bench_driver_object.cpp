// The driver object: constructing and destroying one, with the heap it takes
// (counted by a replacement of the global allocation functions), and a
// Get_/Set_ pair of an integer and of a string property, trace logging off.
// The integer pair is measured through the exported accessors, which hold the
// object's lock, and through the same frames without the lock (target: the
// locked pair under 50 ns).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "api/accessor_frames.h"
#include "core/impl.h"
#include "tavrix/classic_interface.h"

namespace {

std::atomic<std::size_t> allocatedBytes{0};
std::atomic<std::size_t> allocationCount{0};

}  // namespace

// Every allocation of the process goes through these; the counters only grow.
// g++ sees the malloc/free pair behind an inlined new/delete pair and warns
// of a mismatch that is none: both sides are replaced here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using tavrix::classic_interface;

void quiet(classic_interface& ci) {
    ci.impl()->logger->set_level(spdlog::level::off);
}

void BM_ConstructDestroy(benchmark::State& state) {
    {
        classic_interface warmUp("bench");  // the process-wide log set-up
    }
    std::size_t bytes = 0;
    std::size_t count = 0;
    for (auto _ : state) {
        const std::size_t bytesBefore = allocatedBytes.load(std::memory_order_relaxed);
        const std::size_t countBefore = allocationCount.load(std::memory_order_relaxed);
        auto* ci = new classic_interface("bench");
        bytes += allocatedBytes.load(std::memory_order_relaxed) - bytesBefore;
        count += allocationCount.load(std::memory_order_relaxed) - countBefore;
        benchmark::DoNotOptimize(ci);
        delete ci;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["heap_bytes_per_object"] = static_cast<double>(bytes) / n;
    state.counters["allocations_per_object"] = static_cast<double>(count) / n;
}
BENCHMARK(BM_ConstructDestroy)->Unit(benchmark::kMicrosecond);

void BM_IntegerGetSet(benchmark::State& state) {
    classic_interface ci("bench");
    quiet(ci);
    int value = 0;
    for (auto _ : state) {
        ci.Set_Summ1Font(value);
        value = ci.Get_Summ1Font() + 1;
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_IntegerGetSet);

// The same pair in the same frames, without the object's lock.
void BM_IntegerGetSetWithoutLock(benchmark::State& state) {
    using namespace tavrix::api_frames;
    classic_interface ci("bench");
    quiet(ci);
    classic_interface::Impl& impl = *ci.impl();
    int value = 0;
    for (auto _ : state) {
        setterFrame<false, NoLock>(impl, "Set_Summ1Font", value, [&] { impl.Set_Summ1Font(value); });
        value =
            getterFrame<false, int, NoLock>(impl, "Get_Summ1Font", [&] { return impl.Get_Summ1Font(); }) + 1;
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_IntegerGetSetWithoutLock);

// Texts of state.range(0) characters: 11 stay within the string's own
// buffer, 64 need the heap.
void BM_StringGetSet(benchmark::State& state) {
    classic_interface ci("bench");
    quiet(ci);
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::string texts[2] = {std::string(length, 'a'), std::string(length, 'b')};
    std::size_t i = 0;
    for (auto _ : state) {
        ci.Set_StringForPrinting(texts[i & 1]);
        std::string read = ci.Get_StringForPrinting();
        benchmark::DoNotOptimize(read);
        ++i;
    }
}
BENCHMARK(BM_StringGetSet)->Arg(11)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
