// The settings-table cache against the emulator: typed reads and writes by
// table, row and field, width checks before anything is sent, the repeat
// while the device is still printing, and the structure cache.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "device/device_tables.h"
#include "device_test_support.h"
#include "wire/exceptions.h"

namespace tavrix::test {
namespace {

constexpr int kWriteTable = 0x1E;
constexpr int kReadTable = 0x1F;
constexpr int kTableStructure = 0x2D;
constexpr int kFieldStructure = 0x2E;

class TablesOnEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        device = connectedDevice(emulator);
        ASSERT_TRUE(device->native()->protocol().isConnected());
    }

    int codeOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const Exception& e) {
            return e.code();
        }
        return 0;
    }

    Emulator emulator;
    std::unique_ptr<ZelvanFiscalPrinter> device;
};

TEST_F(TablesOnEmulator, ReadsCellsByTypeInBothDirections) {
    DeviceTables& tables = device->tables();
    EXPECT_EQ(tables.readFieldText(2, 30, 2, kRoleSysAdmin), "SYSADMIN");
    EXPECT_EQ(tables.readFieldNumber(2, 5, 1, kRoleSysAdmin), 5u);
    // A number cell read as text, a text cell holding digits read as a number.
    EXPECT_EQ(tables.readFieldText(19, 1, 2, kRoleSysAdmin), "21101");
    tables.writeFieldText(5, 2, 1, "0042", kRoleSysAdmin);
    EXPECT_EQ(tables.readFieldNumber(5, 2, 1, kRoleSysAdmin), 42u);
    tables.writeFieldText(5, 2, 1, "CARD", kRoleSysAdmin);
    EXPECT_EQ(codeOf([&] { tables.readFieldNumber(5, 2, 1, kRoleSysAdmin); }), -9);
    // The structure is asked once per field.
    EXPECT_EQ(requestCount(emulator, kFieldStructure), 4u);
    EXPECT_EQ(tables.fieldInfo(5, 1).size(), 30);
    EXPECT_EQ(tables.fieldInfo(5, 1).name(), "Name");
    EXPECT_FALSE(tables.fieldInfo(5, 1).isNumber());
    EXPECT_EQ(requestCount(emulator, kFieldStructure), 4u);
    EXPECT_EQ(tables.tableInfo(2).rowCount(), 30);
    EXPECT_EQ(tables.tableInfo(2).fieldCount(), 2);
}

TEST_F(TablesOnEmulator, RefusesValuesWiderThanTheFieldBeforeSending) {
    DeviceTables& tables = device->tables();
    struct Case {
        std::uint8_t table;
        std::uint8_t field;
        std::uint64_t value;
        int code;
    };
    const Case cases[] = {
        {10, 1, 256, -9},           {10, 1, 255, 0},       // 1-byte field
        {19, 2, 0x10000, -9},       {19, 2, 0xFFFF, 0},    // 2-byte field
        {2, 1, 0x100000000ULL, -9}, {2, 1, 12345678, 0},   // 4-byte field
        {22, 2, 0x1000000, -9},     {22, 2, 0xFFFFFF, 0},  // 3-byte field
    };
    for (const auto& c : cases) {
        const auto before = requestCount(emulator, kWriteTable);
        EXPECT_EQ(codeOf([&] { tables.writeFieldNumber(c.table, 1, c.field, c.value, kRoleSysAdmin); }),
                  c.code)
            << int(c.table) << "/" << int(c.field) << " " << c.value;
        EXPECT_EQ(requestCount(emulator, kWriteTable), before + (c.code == 0 ? 1 : 0));
        if (c.code == 0) {
            EXPECT_EQ(tables.readFieldNumber(c.table, 1, c.field, kRoleSysAdmin), c.value);
        }
    }
    // Texts: 30 bytes fit a 30-byte field, 31 do not.
    const std::string thirty(30, 'x');
    EXPECT_EQ(codeOf([&] { tables.writeFieldText(5, 3, 1, thirty + "y", kRoleSysAdmin); }), -9);
    tables.writeFieldText(5, 3, 1, thirty, kRoleSysAdmin);
    EXPECT_EQ(tables.readFieldText(5, 3, 1, kRoleSysAdmin), thirty);
    // The width counts the device's bytes, not UTF-8's: 30 Cyrillic letters fit.
    std::string cyrillic;
    for (int i = 0; i < 30; ++i)
        cyrillic += "Ж";
    tables.writeFieldText(5, 3, 1, cyrillic, kRoleSysAdmin);
    EXPECT_EQ(tables.readFieldText(5, 3, 1, kRoleSysAdmin), cyrillic);
    EXPECT_EQ(codeOf([&] { tables.writeFieldText(5, 3, 1, cyrillic + "Ж", kRoleSysAdmin); }), -9);
    // A number's text going into a text field is held to the width too
    // (a 12-byte field takes 12 digits).
    const auto writesBefore = requestCount(emulator, kWriteTable);
    EXPECT_EQ(codeOf([&] { tables.writeFieldNumber(18, 1, 2, 1234567890123ULL, kRoleSysAdmin); }), -9);
    EXPECT_EQ(requestCount(emulator, kWriteTable), writesBefore);
    tables.writeFieldNumber(18, 1, 2, 123456789012ULL, kRoleSysAdmin);
    EXPECT_EQ(tables.readFieldText(18, 1, 2, kRoleSysAdmin), "123456789012");
    // A text without a number for a number field.
    EXPECT_EQ(codeOf([&] { tables.writeFieldText(10, 1, 1, "abc", kRoleSysAdmin); }), -9);
    // Device range errors come back as the device's code.
    EXPECT_EQ(codeOf([&] { tables.writeFieldNumber(1, 1, 1, 7, kRoleSysAdmin); }), 51);
    EXPECT_EQ(codeOf([&] { tables.readFieldText(26, 1, 1, kRoleSysAdmin); }), 93);
}

TEST_F(TablesOnEmulator, NumberTextGoesOutWithTheAdministratorPassword) {
    device->setOperatorPassword(3);
    device->tables().writeFieldText(10, 1, 1, "12", kRoleOperator);
    const auto writes = emulator.requests(kWriteTable);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].data.substr(2, 8), passwordHex(30));
    EXPECT_EQ(device->tables().readFieldNumber(10, 1, 1, kRoleSysAdmin), 12u);
    // A read under the operator role uses the operator's password.
    device->tables().readFieldText(2, 1, 2, kRoleOperator);
    EXPECT_EQ(emulator.requests(kReadTable).back().data.substr(2, 8), passwordHex(3));
}

TEST_F(TablesOnEmulator, TextOutsideTheCodePageIsNotWrittenEmpty) {
    device->tables().writeFieldText(5, 4, 1, "Жук ✓", kRoleSysAdmin);
    const std::string back = device->tables().readFieldText(5, 4, 1, kRoleSysAdmin);
    EXPECT_EQ(back.substr(0, 7), "Жук ");
    EXPECT_EQ(back.size(), 8u);
}

TEST_F(TablesOnEmulator, RepeatsWhileTheDevicePrintsAndThenGivesUp) {
    DeviceTables& tables = device->tables();
    tables.readFieldText(2, 30, 2, kRoleSysAdmin);  // structure cached
    ASSERT_TRUE(emulator.fault("busy", R"("count": 2, "codes": [31])"));
    const auto before = requestCount(emulator, kReadTable);
    EXPECT_EQ(tables.readFieldText(2, 30, 2, kRoleSysAdmin), "SYSADMIN");
    EXPECT_EQ(requestCount(emulator, kReadTable), before + 3);

    tables.setBusyRepeat(3, std::chrono::milliseconds(1));
    ASSERT_TRUE(emulator.fault("busy", R"("count": -1, "codes": [31])"));
    const auto start = requestCount(emulator, kReadTable);
    EXPECT_EQ(codeOf([&] { tables.readFieldText(2, 30, 2, kRoleSysAdmin); }), 80);
    EXPECT_EQ(requestCount(emulator, kReadTable), start + 4);
}

TEST_F(TablesOnEmulator, CountsTablesUpToTheFirstMissingOneOnce) {
    DeviceTables& tables = device->tables();
    EXPECT_EQ(tables.tableCount(), 25u);
    const auto asked = requestCount(emulator, kTableStructure);
    EXPECT_EQ(asked, 26u);
    EXPECT_EQ(tables.tableCount(), 25u);
    EXPECT_EQ(tables.tableInfo(19).name(), "OFD settings");
    EXPECT_EQ(requestCount(emulator, kTableStructure), asked);
    EXPECT_EQ(codeOf([&] { tables.tableInfo(0); }), -9);
}

}  // namespace
}  // namespace tavrix::test
