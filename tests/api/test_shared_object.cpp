// One driver object under several threads and under its own host callbacks:
// the calls are serialised by the object's lock; a method called from inside
// a property callback of the same object is refused with -8 and changes
// nothing, while getters and setters stay allowed; every method returns the
// result code it stored.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/log_capture.h"
#include "core/impl.h"
#include "foundations/messages.h"
#include "support/emulator.h"
#include "tavrix/classic_interface.h"

namespace tavrix {
namespace {

using CI = classic_interface;

bool isCatalogueCode(int code) {
    static const std::string unknown = describeResultCode(INT_MIN, ML_English);
    return describeResultCode(code, ML_English) != unknown;
}

bool logHas(const std::shared_ptr<testing::CaptureSink>& log, const std::string& text) {
    const auto lines = log->lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// ---- Several threads on one object -----------------------------------------------------

TEST(SharedObject, FourThreadsShareOneConnectedObject) {
    test::Emulator emulator;
    CI ci("shared");
    ci.impl()->logger->set_level(spdlog::level::info);
    ci.Set_ConnectionURI(emulator.uri("timeout=5000"));
    ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();

    // Every thread mixes device methods, methods the library refuses, and
    // accessors of shared and of its own properties.
    using Step = std::function<int(CI&, int)>;
    const std::vector<Step> steps = {
        [](CI& c, int) { return c.Beep(); },
        [](CI& c, int) { return c.GetShortECRStatus(); },
        [](CI& c, int) { return c.AboutBox(); },
        [](CI& c, int i) {
            c.Set_StringForPrinting("line " + std::to_string(i));
            return c.Get_StringForPrinting().empty() ? -100 : 0;
        },
        [](CI& c, int i) {
            c.Set_Summ1(i);
            (void)c.Get_Summ1();
            return c.Get_ResultCode();
        },
        [](CI& c, int) {
            c.Set_TLVDataHex("01 02 03");
            return c.Get_TLVData().size() == 3 ? 0 : -100;
        },
        [](CI& c, int) { return c.GetECRStatus(); },
        [](CI& c, int) { return c.Get_Connected() ? 0 : -100; },
    };
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 80;
    std::vector<std::vector<int>> results(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kCallsPerThread; ++i)
                results[t].push_back(steps[static_cast<std::size_t>(i * (t + 1) + t) % steps.size()](ci, i));
        });
    }
    for (auto& thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(results[t].size(), static_cast<std::size_t>(kCallsPerThread));
        for (const int code : results[t]) {
            EXPECT_NE(code, -100);
            EXPECT_TRUE(isCatalogueCode(code)) << code;
        }
    }
    // The link is as sound as before: a call from here still reaches the device.
    EXPECT_EQ(ci.Beep(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Disconnect(), 0);
}

TEST(SharedObject, ObjectsOnOtherThreadsAreIndependent) {
    // An object held inside a long callback does not hold up another object.
    CI held("held");
    CI other("other");
    std::atomic<bool> inCallback{false};
    std::atomic<bool> release{false};
    held.setPropertyTouchedCallback([&](const std::string&) {
        inCallback = true;
        while (!release.load())
            std::this_thread::yield();
    });
    std::thread holder([&] { held.Set_StringForPrinting("x"); });
    while (!inCallback.load())
        std::this_thread::yield();
    other.Set_StringForPrinting("free");
    EXPECT_EQ(other.Get_StringForPrinting(), "free");
    EXPECT_EQ(other.AboutBox(), -12);
    release = true;
    holder.join();
    EXPECT_EQ(held.Get_StringForPrinting(), "x");
}

// ---- Calls from inside a host callback ----------------------------------------------------

struct Reentry : ::testing::Test {
    test::Emulator emulator;
    CI ci{"reentry"};
    std::shared_ptr<testing::CaptureSink> log = testing::capture(ci.impl()->logger);

    void SetUp() override { ci.Set_ConnectionURI(emulator.uri("timeout=3000")); }
};

TEST_F(Reentry, MethodFromTheChangedCallbackIsRefusedAndTheOuterResultStands) {
    std::vector<int> inner;
    std::string readInside;
    ci.setPropertyChangedCallback([&](const std::string& name) {
        if (name != "Connected")
            return;
        inner.push_back(ci.Disconnect());
        inner.push_back(ci.Beep());
        // Getters and setters stay allowed.
        readInside = ci.Get_ConnectionURI();
        ci.Set_StringForPrinting("set inside");
    });
    const int connected = ci.Connect();
    EXPECT_EQ(connected, 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(connected, ci.Get_ResultCode());
    EXPECT_EQ(inner, (std::vector<int>{-8, -8}));
    EXPECT_TRUE(logHas(log, "Disconnect() refused: called from a property callback of the same object"));
    EXPECT_EQ(readInside, ci.Get_ConnectionURI());
    EXPECT_EQ(ci.Get_StringForPrinting(), "set inside");
    // The refused calls changed nothing: the link is up and no beep went out.
    EXPECT_TRUE(ci.Get_Connected());
    EXPECT_TRUE(emulator.requests(0x13).empty());
    ci.setPropertyChangedCallback(nullptr);
    EXPECT_EQ(ci.Beep(), 0);
    EXPECT_EQ(emulator.requests(0x13).size(), 1U);
    EXPECT_EQ(ci.Disconnect(), 0);
}

TEST_F(Reentry, MethodFromTheTouchedCallbackIsRefusedAndChangesNothing) {
    ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
    std::vector<int> inner;
    ci.setPropertyTouchedCallback([&](const std::string& name) {
        if (name != "ResultCode" || !inner.empty())
            return;
        inner.push_back(ci.Beep());
        inner.push_back(ci.Disconnect());
        // Connecting through the setter replaces the device object just as
        // the method does: refused alike.
        ci.Set_Connected(false);
        // A failing outer result is not replaced either.
        inner.push_back(ci.ResetSettings());
    });
    const int result = ci.Beep();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(result, ci.Get_ResultCode());
    EXPECT_EQ(inner, (std::vector<int>{-8, -8, -8}));
    EXPECT_TRUE(logHas(log, "Set_Connected() refused"));
    EXPECT_TRUE(ci.Get_Connected());
    EXPECT_EQ(emulator.requests(0x13).size(), 1U);

    // A failing method keeps its own code too.
    inner.clear();
    const int refused = ci.AboutBox();
    EXPECT_EQ(refused, -12);
    EXPECT_EQ(ci.Get_ResultCode(), -12);
    EXPECT_EQ(inner, (std::vector<int>{-8, -8, -8}));
    ci.setPropertyTouchedCallback(nullptr);
    EXPECT_EQ(ci.Disconnect(), 0);
    EXPECT_FALSE(ci.Get_Connected());
}

TEST_F(Reentry, CallbacksAreNotReplacedWhileOneRuns) {
    int calls = 0;
    ci.setPropertyTouchedCallback([&](const std::string&) {
        ++calls;
        ci.setPropertyTouchedCallback(nullptr);
    });
    ci.Set_StringForPrinting("a");
    ci.Set_StringForPrinting("b");
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(logHas(log, "setPropertyTouchedCallback() refused"));
}

}  // namespace
}  // namespace tavrix
