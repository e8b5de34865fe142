// Loading of the capability record against the emulator: once per device
// object, built-in answers for a device that does not know the information
// commands, font widths, the unique identifier and failures part by part.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "device_test_support.h"
#include "foundations/log.h"
#include "wire/exceptions.h"

namespace tavrix::test {
namespace {

// The tests count requests by these codes, while the JSON profiles and faults name the same
// commands in decimal: 0xF7 is 247, 0xFC is 252, 0x11 is 17 and 0x26 is 38. A code changed here
// must be changed in those strings too.
constexpr int kModelParameters = 0xF7;
constexpr int kModel = 0xFC;
constexpr int kLongStatus = 0x11;
constexpr int kFont = 0x26;

TEST(DevicePropertiesLoading, OncePerConnection) {
    Emulator emulator;
    {
        auto device = connectedDevice(emulator);
        DeviceProperties& p = device->deviceProperties();
        EXPECT_TRUE(p.isLoaded(DeviceProperties::LP_All));
        EXPECT_EQ(p.name(), "Tavrix emulated register");
        EXPECT_EQ(p.maxCmdLength(), 255);
        EXPECT_EQ(p.OfdTableNmb(), 19);
        ASSERT_EQ(p.fonts().size(), 3u);
        EXPECT_EQ(p.fonts()[0].charsPerLine(), 48);
        EXPECT_EQ(p.uin(), "0015ABCDEF012345");
        EXPECT_TRUE(p.isUM());
        // The results are dropped on purpose: only the request counts below matter, and they stay
        // at one load's worth after three calls.
        device->deviceProperties();
        device->deviceProperties();
        EXPECT_EQ(requestCount(emulator, kModelParameters), 1u);
        EXPECT_EQ(requestCount(emulator, kModel), 1u);
        EXPECT_EQ(requestCount(emulator, kLongStatus), 1u);
        // One request for each of the three fonts, all from the single load.
        EXPECT_EQ(requestCount(emulator, kFont), 3u);
    }
    // A new connection brings a new device object and a new load.
    auto device = connectedDevice(emulator);
    device->deviceProperties();
    // The emulator outlives both device objects and its count runs on, so 2 means one load from
    // each connection.
    EXPECT_EQ(requestCount(emulator, kModelParameters), 2u);
}

TEST(DevicePropertiesLoading, BuiltInAnswersForAnOldDevice) {
    // The list holds all four commands named at the top, so the values checked below cannot have
    // come from their answers.
    Emulator emulator(std::vector<std::string>{"--profile", R"({"unsupported": [247, 252, 17, 38]})"});
    auto device = connectedDevice(emulator);
    DeviceProperties& p = device->deviceProperties();
    EXPECT_EQ(p.maxCmdLength(), 255);
    EXPECT_EQ(p.name(), "unknown");
    ASSERT_EQ(p.fonts().size(), 2u);
    EXPECT_EQ(p.fonts()[0].charsPerLine(), 42);
    EXPECT_EQ(p.fonts()[1].charsPerLine(), 22);
    EXPECT_FALSE(p.supportsEoD());
    EXPECT_EQ(p.flags(), 0x6C200740A05AULL);
    EXPECT_EQ(p.protocolSubversion(), 14);
    EXPECT_EQ(p.defaultAdminPassword(), static_cast<std::uint32_t>(kDefaultSysAdminPassword));
    // Font 2 is asked too; each information command once.
    EXPECT_EQ(requestCount(emulator, kFont), 2u);
    EXPECT_EQ(requestCount(emulator, kLongStatus), 1u);
}

TEST(DevicePropertiesLoading, FontWidthsFromTheFontsWhenZero) {
    {
        // Zero widths in the parameters make the record take the second number of each font entry:
        // [576, 10, 24] gives 10 and [576, 16, 24] gives 16.
        Emulator emulator(
            std::vector<std::string>{"--profile", R"({"params": {"font1Width": 0, "font2Width": 0},
                                             "fonts": [[576, 10, 24], [576, 16, 24]]})"});
        auto device = connectedDevice(emulator);
        EXPECT_EQ(device->deviceProperties().font1Width(), 10);
        EXPECT_EQ(device->deviceProperties().font2Width(), 16);
    }
    {
        // The same fonts, but the parameters keep the emulator's own widths. These differ from the
        // fonts' 10 and 16, so 12 and 24 show that a nonzero parameter wins over the font.
        Emulator emulator(
            std::vector<std::string>{"--profile", R"({"fonts": [[576, 10, 24], [576, 16, 24]]})"});
        auto device = connectedDevice(emulator);
        EXPECT_EQ(device->deviceProperties().font1Width(), 12);
        EXPECT_EQ(device->deviceProperties().font2Width(), 24);
    }
}

TEST(DevicePropertiesLoading, UniqueIdentifierDecidesTheKind) {
    struct Case {
        const char* uin;
        bool isUM;
    };
    // The first two identifiers differ only in their third character and give opposite answers.
    // That character does not decide alone, as "8021" has a 2 there as well and still counts. "10"
    // covers an identifier of just two characters.
    for (const Case& c :
         {Case{"1015XYZ", true}, Case{"1025XYZ", false}, Case{"10", false}, Case{"8021", true}}) {
        Emulator emulator;
        // The cell is set before the device object exists, because the record is loaded once and
        // would not pick up a later change. The identifier goes into the JSON unescaped, so a new
        // case must not contain quotes or backslashes.
        ASSERT_TRUE(emulator.controlOk(
            std::string(R"({"cmd": "table", "table": 23, "row": 1, "field": 11, "value": ")") + c.uin +
            "\"}"));
        auto device = connectedDevice(emulator);
        EXPECT_EQ(device->deviceProperties().uin(), c.uin);
        EXPECT_EQ(device->deviceProperties().isUM(), c.isUM) << c.uin;
    }
    // Bit 23: nothing is read from the tables.
    Emulator emulator(std::vector<std::string>{"--profile", "vortill"});
    auto device = connectedDevice(emulator);
    EXPECT_FALSE(device->deviceProperties().isUM());
    EXPECT_EQ(device->deviceProperties().uin(), "");
    // An empty identifier alone could also come from a failed read; a count of zero for the table
    // read command shows that none was sent.
    EXPECT_EQ(requestCount(emulator, 0x1F), 0u);
}

TEST(DevicePropertiesLoading, AFailedPartIsTriedAgain) {
    Emulator emulator;
    auto device = connectedDevice(emulator);
    // Without a "count" the fault hits one request only, so the second load below gets its answer.
    ASSERT_TRUE(emulator.fault("error", R"("error": 5, "codes": [252])"));
    try {
        device->deviceProperties();
        ADD_FAILURE() << "no exception";
    } catch (const BadCommandResultException& e) {
        EXPECT_EQ(e.code(), 5);
    }
    DeviceProperties& p = device->deviceProperties();
    EXPECT_TRUE(p.isLoaded(DeviceProperties::LP_All));
    // The parameters arrived before the failure and are not asked for again. The model command
    // counts 2: the refused request and the repeated one.
    EXPECT_EQ(requestCount(emulator, kModelParameters), 1u);
    EXPECT_EQ(requestCount(emulator, kModel), 2u);
}

TEST(DevicePropertiesLoading, UnreadableIdentifierDoesNotFailTheLoad) {
    Emulator emulator;
    auto device = connectedDevice(emulator);
    // Code 31 is the table read, 0x1F, and a count of -1 keeps the fault on for every attempt.
    // Unlike the refused model command above, this must not throw: the record still counts as
    // fully loaded.
    ASSERT_TRUE(emulator.fault("error", R"("error": 5, "count": -1, "codes": [31])"));
    DeviceProperties& p = device->deviceProperties();
    EXPECT_TRUE(p.isLoaded(DeviceProperties::LP_All));
    EXPECT_EQ(p.uin(), "");
    EXPECT_FALSE(p.isUM());
}

std::mutex linesMutex;
std::vector<std::string> lines;

// Name and text are copied by their given lengths, so neither needs a terminating zero. They are
// stored as "name|text", which the test splits again.
void collect(int, const char* name, std::uint64_t nameLength, const char* text, std::uint64_t textLength) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.push_back(std::string(name, nameLength) + "|" + std::string(text, textLength));
}

TEST(DevicePropertiesLoading, LogLeavesOutTheDefaultPasswords) {
    // Registered before the device object is made, so that the lines of its load are collected.
    tvx_tools::registerLogCallbackV2(&collect);
    Emulator emulator(std::vector<std::string>{
        "--profile", R"({"params": {"defaultTaxPassword": 918273, "defaultAdminPassword": 564738}})"});
    auto device = connectedDevice(emulator);
    ASSERT_EQ(device->deviceProperties().defaultAdminPassword(), 564738u);
    // Taken only after the load: collect locks the same mutex, and a line logged by this thread
    // while holding it would deadlock.
    std::lock_guard<std::mutex> lock(linesMutex);
    bool cached = false;
    std::vector<std::string> record;  // the names of the record's lines, after "device properties cached"
    for (const auto& line : lines) {
        // The passwords are looked for in every collected line, before the filter by logger name.
        EXPECT_EQ(line.find("918273"), std::string::npos) << line;
        EXPECT_EQ(line.find("564738"), std::string::npos) << line;
        if (line.find("DeviceProperties_") != 0)
            continue;
        const std::string text = line.substr(line.find('|') + 1);
        // The limit of 21 is the length of the expected list below, so both change together. A
        // text such as "name: abc" is recorded as "name".
        if (cached && record.size() < 21)
            record.push_back(text.substr(0, text.find(": ")));
        // Set after the push above, so the marker line itself does not enter the record.
        cached = cached || text == "device properties cached";
    }
    if (!cached)
        GTEST_SKIP() << "the log callback only works in a process of its own (as under ctest)";
    // Every model parameter but the two default passwords, in wire order.
    EXPECT_EQ(record, (std::vector<std::string>{"name",
                                                "flags",
                                                "font1Width",
                                                "font2Width",
                                                "firstDrawLine",
                                                "innDigitCount",
                                                "rnmDigitCount",
                                                "longRnmDigitCount",
                                                "longSerialDigitCount",
                                                "bluetoothTableNumber",
                                                "taxFieldNumber",
                                                "maxCmdLength",
                                                "maxDrawLineWidth",
                                                "maxDrawLineWidth512",
                                                "maxDrawLineCount512",
                                                "FsTableNmb",
                                                "OfdTableNmb",
                                                "embeddedTableNmb",
                                                "FFDVersionTableNumber",
                                                "FFDVersionFieldNumber",
                                                "fonts"}));
}

}  // namespace
}  // namespace tavrix::test
