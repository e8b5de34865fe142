// The driver record the session opening writes to the device's table 25
// first: its text, a failed write only logged, the device's code of a failed
// opening, and no record on a device of model family one.

#include <algorithm>

#include "api/log_capture.h"
#include "test_ops_support.h"

namespace tavrix::test {
namespace {

class DriverRecord : public OpsTest {};

TEST_F(DriverRecord, WrittenBeforeTheSessionOpens) {
    mark();
    ASSERT_EQ(ci.OpenSession(), 0) << ci.Get_ResultCodeDescription();
    const auto codes = sentCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 0xE0);
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0x1E), codes.end());
    const auto record = controlJson(R"({"cmd": "table", "table": 25, "row": 1, "field": 1})").at("value");
    ASSERT_TRUE(record.is_string());
    const std::string text(record.as_string());
    ASSERT_EQ(text.size(), 37U);
    EXPECT_EQ(text.substr(0, 17), "tavrix 1.6.0.427 ");
    EXPECT_EQ(text[21], '-');
    EXPECT_EQ(text[27], 'T');
    EXPECT_EQ(text.back(), 'Z');
    EXPECT_EQ(ci.Get_OperatorNumber(), 1);
}

TEST_F(DriverRecord, AFailedWriteIsOnlyLogged) {
    const auto log = testing::capture(impl.logger);
    ASSERT_TRUE(emulator.fault("error", R"("error": 51, "count": -1, "codes": [30])"));
    mark();
    ASSERT_EQ(ci.FNOpenSession(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sentCodes().back(), 0xE0);
    EXPECT_TRUE(state().at("session_open").as_bool());
    const auto lines = log->lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.find("warning|unable to write driver info to tables: ") == 0;
                           }),
              lines.end());
}

TEST_F(DriverRecord, OpeningFailureReportsTheDevicesCode) {
    ASSERT_EQ(ci.OpenSession(), 0);
    EXPECT_GT(ci.OpenSession(), 0);
}

// A device of model family one (the emulator's "vortill" profile).
class ModelFamilyOne : public OpsTest {
protected:
    ModelFamilyOne() : OpsTest({"--profile", "vortill"}) {}
};

TEST_F(ModelFamilyOne, SessionOpeningWritesNoRecord) {
    mark();
    ASSERT_EQ(ci.OpenSession(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sentCodes(), std::vector<int>{0xE0});
}

}  // namespace
}  // namespace tavrix::test
