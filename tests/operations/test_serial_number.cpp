// The factory serial number on devices with and without a fiscal storage:
// only digits are sent, and a request the library refuses (a serial number
// that is not one, a raw frame that cannot be framed) asks the device for
// nothing, not even an error text.

#include <algorithm>
#include <functional>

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

}  // namespace
}  // namespace tavrix::test
