// More of the settings and session operations: the serial number on devices
// with and without a fiscal storage, the last error's text, the driver record
// of the session opening, and texts on a device with long commands.

#include <functional>

#include "api/log_capture.h"
#include "test_ops_support.h"

namespace tavrix::test {
namespace {

class SerialNumber : public OpsTest {};

TEST_F(SerialNumber, OnlyDigitsGoToTheFactorySerial) {
    for (const char* serial : {"12A45", "12345678901234567", ""}) {
        SCOPED_TRACE(serial);
        ci.Set_SerialNumber(serial);
        mark();
        EXPECT_NE(ci.SetSerialNumber(), 0);
        const auto codes = sentCodes();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xFE), 0);
    }
}

// A request the library refuses never reaches the device: the operation asks
// the device for no error text (no 0x6B) and leaves ErrorDescription alone.
// The serial-number check gives -9 "Value is out of range"; a raw frame that
// is empty or too long to frame keeps its 126.
TEST_F(SerialNumber, RefusedRequestsAskTheDeviceNothing) {
    ASSERT_TRUE(impl.autoReadDetailedErrorDescription);
    struct Case {
        const char* what;
        std::function<void(classic_interface&)> inputs;
        int (classic_interface::*method)();
        int code;
    };
    std::string tooLong = "13 01 00 00 00";
    for (int i = 0; i < 300; ++i)
        tooLong += " 00";
    const Case cases[] = {
        {"serial with a letter", [](classic_interface& c) { c.Set_SerialNumber("12A45"); },
         &classic_interface::SetSerialNumber, -9},
        {"serial of 17 digits", [](classic_interface& c) { c.Set_SerialNumber("12345678901234567"); },
         &classic_interface::SetSerialNumber, -9},
        {"empty serial", [](classic_interface& c) { c.Set_SerialNumber(""); },
         &classic_interface::SetSerialNumber, -9},
        {"empty raw frame",
         [](classic_interface& c) {
             c.Set_BinaryConversion(classic_interface::TBinaryConversion::BINARY_CONVERSION_HEX);
             c.Set_TransferBytes("zz");
         },
         &classic_interface::ExchangeBytes, 126},
        {"raw frame too long for the link",
         [&tooLong](classic_interface& c) {
             c.Set_BinaryConversion(classic_interface::TBinaryConversion::BINARY_CONVERSION_HEX);
             c.Set_TransferBytes(tooLong);
         },
         &classic_interface::ExchangeBytes, 126},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        impl.ErrorDescription.set("the device's text of an earlier error");
        c.inputs(ci);
        mark();
        EXPECT_EQ((ci.*c.method)(), c.code);
        EXPECT_EQ(ci.Get_ResultCodeDescription(), BadCommandResultException(c.code).what());
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(ci.Get_ErrorDescription(), "the device's text of an earlier error");
    }
    EXPECT_EQ(BadCommandResultException(-9).what(), std::string("Value is out of range"));
    // The device's own refusal of the same serial is still explained by its text.
    ci.Set_SerialNumber("12345");
    ASSERT_TRUE(emulator.fault("error", R"("error": 51, "codes": [254])"));
    mark();
    EXPECT_EQ(ci.SetSerialNumber(), 51);
    EXPECT_EQ(sentCodes(), (std::vector<int>{0xFE, 0x6B}));
    EXPECT_NE(ci.Get_ErrorDescription(), "the device's text of an earlier error");
}

class SerialNumberWithoutFs : public OpsTest {
protected:
    SerialNumberWithoutFs() : OpsTest({"--profile", R"({"params": {"flags": 8}})"}) {}
};

TEST_F(SerialNumberWithoutFs, EightBytesUnderThePassword) {
    ci.Set_SerialNumber("1234567");
    ci.Set_Password(0);
    mark();
    ASSERT_EQ(ci.SetSerialNumber(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"60" + zeros(4) + textField("1234567", 8)});
}

class ErrorTexts : public OpsTest {};

TEST_F(ErrorTexts, LastErrorText) {
    ci.Set_RunningPeriod(1);
    ASSERT_TRUE(emulator.fault("error", R"("error": 51, "codes": [25])"));
    // Without the automatic reading, the text is asked for explicitly.
    impl.autoReadDetailedErrorDescription = false;
    ASSERT_EQ(ci.Test(), 51);
    EXPECT_TRUE(ci.Get_ErrorDescription().empty());
    mark();
    ASSERT_EQ(ci.ReadLastErrorDescription(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent(), std::vector<std::string>{"6B"});
    EXPECT_FALSE(ci.Get_ErrorDescription().empty());
    ci.Set_ErrorCode(51);
    mark();
    ASSERT_EQ(ci.ReadErrorDescription(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"6B33"});
    EXPECT_EQ(ci.Get_ErrorDescription(), "Incorrect command parameters");
}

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

class LongCommands : public OpsTest {
protected:
    LongCommands() : OpsTest({"--profile", "vortill"}) {}
};

TEST_F(LongCommands, SessionOpeningWritesNoRecordOnModelFamilyOne) {
    mark();
    ASSERT_EQ(ci.OpenSession(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sentCodes(), std::vector<int>{0xE0});
}

TEST_F(LongCommands, ItemTextFillsTheRoomLeftInTheCommand) {
    ci.Set_Quantity(1);
    ci.Set_Price(100);
    ci.Set_StringForPrinting(std::string(200, 'q'));
    mark();
    ASSERT_EQ(ci.Sale(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(sent().size(), 1U);
    // Not cut at 100 bytes: the device takes commands of 300 bytes.
    EXPECT_EQ(sent().front().size(), 2U * (20 + 200));
    // Discounts keep the fixed limit of 100 bytes.
    ci.Set_Summ1(1);
    mark();
    ASSERT_EQ(ci.Discount(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(sent().front().size(), 2U * (14 + 100));
}

}  // namespace
}  // namespace tavrix::test
