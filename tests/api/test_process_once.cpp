// What happens once per process: the start banner before the first driver
// object's first line, and the host log callback taken only before the first
// logger exists. Each case runs in a fresh child process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundations/test_log_child.h"
#include "tavrix/classic_interface.h"

namespace {

using tavrix_test::kChildMarker;

// Built on first use and kept until the process ends, so lines from destructors are still
// collected. Every child process starts with an empty list.
std::vector<std::string>& received() {
    static std::vector<std::string> lines;
    return lines;
}
// The prefix records which of the two callbacks took the line.
void first(const std::string& line) {
    received().push_back("first:" + line);
}
void second(const std::string& line) {
    received().push_back("second:" + line);
}

// Returns the number of lines when nothing matches, so a missing text compares as later than every
// line found.
std::size_t indexOf(const std::string& what) {
    const auto& lines = received();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(what) != std::string::npos)
            return i;
    return lines.size();
}

// Counts lines that contain the text, not occurrences within a line.
std::size_t count(const std::string& what) {
    std::size_t n = 0;
    for (const auto& l : received())
        n += l.find(what) != std::string::npos ? 1 : 0;
    return n;
}

TEST(LogChild, CoreBannerOnceBeforeTheFirstObject) {
    TAVRIX_CHILD_ONLY();
    tavrix::classic_interface::setLogCallback(first);
    tavrix::classic_interface::setLogCallback(second);  // the first call wins
    {
        // Both objects end with this block, so their two destructor lines are already there when
        // the counts are checked.
        tavrix::classic_interface a("one");
        tavrix::classic_interface b("two");
        EXPECT_EQ(a.Beep(), -1);  // never connected: the default serial link does not open
    }
    EXPECT_EQ(count("classic_tavrix log start!"), 1U);
    EXPECT_EQ(count("classic_tavrix version: 1.6.0.427"), 1U);
    EXPECT_EQ(count("build date: 2024-03-01T15:39:13"), 1U);
    // The searched text also matches the destructor's line, but the first match is the first
    // object's creation.
    EXPECT_LT(indexOf("classic_tavrix log start!"), indexOf("classic_interface()"));
    EXPECT_EQ(count("~classic_interface()"), 2U);
    EXPECT_EQ(count("second:"), 0U);
    EXPECT_EQ(indexOf("first:"), 0U);
}

// The reverse order: once the first object exists, the callback comes too late even for objects
// created after it.
TEST(LogChild, CoreCallbackAfterTheFirstObjectReceivesNothing) {
    TAVRIX_CHILD_ONLY();
    tavrix::classic_interface a("early");
    tavrix::classic_interface::setLogCallback(first);
    tavrix::classic_interface b("late");
    EXPECT_EQ(b.ClearResult(), 0);
    EXPECT_TRUE(received().empty());
}

// gtest runs all cases in one process, where only the first could see the once-per-process state,
// so each gets its own child and directory.
TEST(ProcessOnce, CoreBannerAndCallbacks) {
    for (const char* name :
         {"CoreBannerOnceBeforeTheFirstObject", "CoreCallbackAfterTheFirstObjectReceivesNothing"}) {
        SCOPED_TRACE(name);
        const tavrix_test::TempDir temp("tavrix-core-once-");
        const std::filesystem::path dir = temp.path();
        const auto result = tavrix_test::runChild(name, dir, {{"TAVRIX_LANG", "en"}});
        EXPECT_EQ(result.code, 0) << result.out;
        // The exit code is not enough: a child whose filter matches no test, or whose test is
        // skipped, also ends with 0. The text proves that exactly one test ran and passed.
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("SKIPPED"), std::string::npos) << result.out;
    }
}

}  // namespace
