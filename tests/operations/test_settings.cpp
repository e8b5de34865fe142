// The device's clock, settings, service commands, data dump, raw commands,
// model parameters and error texts, end to end through the emulator.

#include <ctime>
#include <stdexcept>

#include "core/texts.h"
#include "foundations/messages.h"
#include "test_ops_support.h"

namespace tavrix::test {
namespace {

// Covers commands that set up or query the device itself, by comparing their frames and then the
// properties filled from the answers. The tables run on one interface, and later cases use what
// earlier ones set, as ConfirmDate does with the date of SetDate. Where a value is read back, the
// test first overwrites the property, so that a stale value can't pass. Faults armed on the
// emulator show how an operation's own error code is kept when reading the error text also goes
// wrong. The constant is password 1 in little-endian order.
const std::string kOperator = "01000000";
// Password 30, or 0x1E, in the same order. The InitTable case switches to it.
const std::string kAdmin = "1E000000";

class Settings : public OpsTest {};

TEST_F(Settings, OperationsSendTheirBytesAndStoreTheAnswers) {
    // Frames show the raw encoding: 10:11:12 is 0A0B0C, and 4 May 2026 is day 04, month 05 and
    // year 1A, which is 26 counted from 2000. A short serial number is filled with zeros on the
    // left to 16 digits. InitFM and ResetSettings send their code with no password.
    const std::vector<OperationCase> cases = {
        {"SetTime", [](classic_interface& c) { c.Set_Time(localTime(2026, 5, 4, 10, 11, 12)); },
         &classic_interface::SetTime, "21" + kOperator + "0A0B0C", nullptr},
        {"SetDate", [](classic_interface& c) { c.Set_Date(localTime(2026, 5, 4, 12, 0, 0)); },
         &classic_interface::SetDate, "22" + kOperator + "04051A", nullptr},
        {"ConfirmDate", nullptr, &classic_interface::ConfirmDate, "23" + kOperator + "04051A", nullptr},
        {"GetExchangeParam", [](classic_interface& c) { c.Set_PortNumber(0); },
         &classic_interface::GetExchangeParam, "15" + kOperator + "00",
         [](classic_interface& c) {
             EXPECT_EQ(c.Get_OperatorNumber(), 1);
             // The port settings the emulator answers with; the case sends only the password and
             // port 0.
             EXPECT_EQ(c.Get_BaudRate(), 6);
             EXPECT_EQ(c.Get_Timeout(), 100);
         }},
        {"SetExchangeParam 150",
         [](classic_interface& c) {
             // The port and the baud rate stay set for the timeout cases that follow, so in those
             // only the last byte changes: 150 is 96, 151 is 97 and 248 is F8.
             c.Set_PortNumber(1);
             c.Set_BaudRate(6);
             c.Set_Timeout(150);
         },
         &classic_interface::SetExchangeParam, "14" + kOperator + "010696", nullptr},
        {"SetExchangeParam 151", [](classic_interface& c) { c.Set_Timeout(151); },
         &classic_interface::SetExchangeParam, "14" + kOperator + "010697", nullptr},
        {"SetExchangeParam 248", [](classic_interface& c) { c.Set_Timeout(248); },
         &classic_interface::SetExchangeParam, "14" + kOperator + "0106F8", nullptr},
        // The codes of whole 15-second steps go back as they were read.
        {"SetExchangeParam 250", [](classic_interface& c) { c.Set_Timeout(250); },
         &classic_interface::SetExchangeParam, "14" + kOperator + "0106FA", nullptr},
        {"SetExchangeParam 255", [](classic_interface& c) { c.Set_Timeout(255); },
         &classic_interface::SetExchangeParam, "14" + kOperator + "0106FF", nullptr},
        {"SetExchangeParam 0",
         [](classic_interface& c) {
             c.Set_Timeout(0);
             c.Set_BaudRate(0);
         },
         &classic_interface::SetExchangeParam, "14" + kOperator + "010000", nullptr},
        {"Test", [](classic_interface& c) { c.Set_RunningPeriod(99); }, &classic_interface::Test,
         "19" + kOperator + "63", [](classic_interface& c) { EXPECT_EQ(c.Get_OperatorNumber(), 1); }},
        {"InterruptTest", nullptr, &classic_interface::InterruptTest, "2B" + kOperator, nullptr},
        {"OpenDrawer", [](classic_interface& c) { c.Set_DrawerNumber(1); }, &classic_interface::OpenDrawer,
         "28" + kOperator + "01", nullptr},
        {"ContinuePrint", nullptr, &classic_interface::ContinuePrint, "B0" + kOperator, nullptr},
        {"DampRequest", [](classic_interface& c) { c.Set_DeviceCode(7); }, &classic_interface::DampRequest,
         "01" + kOperator + "07", [](classic_interface& c) { EXPECT_EQ(c.Get_DataBlockNumber(), 3); }},
        {"GetData", nullptr, &classic_interface::GetData, "02" + kOperator,
         [](classic_interface& c) {
             // The 7 is the code asked for by DampRequest just before, so the two cases must stay
             // together and in this order. DataBlockNumber, 3 after the request, is replaced by
             // the 0 of this block.
             EXPECT_EQ(c.Get_DeviceCode(), 7);
             EXPECT_EQ(c.Get_DeviceCodeDescription(), describeDeviceCode(7, getMessageLanguage()));
             EXPECT_EQ(c.Get_DataBlockNumber(), 0);
             const std::string block = c.Get_DataBlock();
             ASSERT_EQ(block.size(), 32U);
             // 50 is 0x32, the second byte of the dump below. Nine characters of the dump cover
             // three bytes, each written as two digits and a blank.
             EXPECT_EQ(static_cast<unsigned char>(block[1]), 50);
             EXPECT_EQ(c.Get_DataBlockHex().substr(0, 9), "31 32 33 ");
         }},
        {"InterruptDataStream", nullptr, &classic_interface::InterruptDataStream, "03" + kOperator, nullptr},
        {"ReadErrorDescription", [](classic_interface& c) { c.Set_ErrorCode(0x4F); },
         &classic_interface::ReadErrorDescription, "6B4F",
         [](classic_interface& c) { EXPECT_FALSE(c.Get_ErrorDescription().empty()); }},
        {"InitFM", nullptr, &classic_interface::InitFM, "61", nullptr},
        {"ResetSettings", nullptr, &classic_interface::ResetSettings, "16", nullptr},
        {"InitTable", [](classic_interface& c) { c.Set_Password(30); }, &classic_interface::InitTable,
         "24" + kAdmin, nullptr},
        {"SetSerialNumber", [](classic_interface& c) { c.Set_SerialNumber("12345"); },
         &classic_interface::SetSerialNumber, "FEF5" + textField("0000000000012345", 16), nullptr},
        {"SetSCPassword",
         [](classic_interface& c) {
             // This command carries its own password in place of the operator's: four zero bytes,
             // then the new one with its low byte first.
             c.Set_SCPassword(0);
             c.Set_NewSCPassword(0x01020304);
         },
         &classic_interface::SetSCPassword, "F30000000004030201", nullptr},
    };
    // Afterwards the native driver must hold 30 and not 1, because the InitTable case changed the
    // password and no later case changed it back.
    runOperationCases(cases);
    // The command password is the operator's again after the service-centre command.
    EXPECT_EQ(impl.device->native()->password(), 30U);
}

TEST_F(Settings, PointPositionIsOneByte) {
    ci.Set_PointPosition(true);
    // The result is not checked here, only that true goes out as 01. The call with false further
    // down must also succeed.
    ci.SetPointPosition();
    ASSERT_FALSE(sent().empty());
    EXPECT_EQ(sent().front(), "20" + kOperator + "01");
    mark();
    ci.Set_PointPosition(false);
    EXPECT_EQ(ci.SetPointPosition(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"20" + kOperator + "00"});
}

TEST_F(Settings, ExchangeBytesEchoesTheAnswer) {
    ci.Set_BinaryConversion(classic_interface::TBinaryConversion::BINARY_CONVERSION_HEX);
    // All three spell the single byte FC: lower case is accepted, blanks are skipped, and a digit
    // left without its pair is dropped.
    for (const char* text : {"fc", "F C", "FC0"}) {
        SCOPED_TRACE(text);
        ci.Set_TransferBytes(text);
        mark();
        ASSERT_EQ(ci.ExchangeBytes(), 0);
        EXPECT_EQ(sent(), std::vector<std::string>{"FC"});
        // On success the request text is replaced by the answer: the code, the error byte 00, then
        // the data.
        EXPECT_EQ(ci.Get_TransferBytes().substr(0, 6), "FC 00 ");
    }
    // A two-byte code echoes both bytes; a command without answer data echoes code and error alone.
    ci.Set_TransferBytes("13 01 00 00 00");
    ASSERT_EQ(ci.ExchangeBytes(), 0);
    EXPECT_EQ(ci.Get_TransferBytes(), "13 00 01");
    ci.Set_TransferBytes("FF01 1E000000");
    // The blank stands in the middle of the request, and grouping makes no difference. The code is
    // the two bytes FF 01, so the error byte comes third.
    ASSERT_EQ(ci.ExchangeBytes(), 0);
    EXPECT_EQ(ci.Get_TransferBytes().substr(0, 9), "FF 01 00 ");
    ci.Set_TransferBytes("");
    mark();
    // With no bytes there is no command to send, so the call ends with 126 before the device is
    // reached.
    EXPECT_EQ(ci.ExchangeBytes(), 126);
    EXPECT_TRUE(sent().empty());

    // Raw characters without the conversion.
    ci.Set_BinaryConversion(classic_interface::TBinaryConversion::BINARY_CONVERSION_NONE);
    // The length is given because the request contains zero bytes; built from the literal alone,
    // the string would end after two bytes. The same holds for the expected answer.
    ci.Set_TransferBytes(std::string("\x13\x01\x00\x00\x00", 5));
    ASSERT_EQ(ci.ExchangeBytes(), 0);
    EXPECT_EQ(ci.Get_TransferBytes(), std::string("\x13\x00\x01", 3));
}

TEST_F(Settings, DeviceErrorSurvivesAFailedErrorText) {
    // The device's text cannot be stored (the host's callback throws): the
    // host still sees the device's own code.
    ci.setPropertyChangedCallback([](const std::string& name) {
        // Only this property throws, so the command itself runs normally and the failure hits the
        // storing of the error text.
        if (name == "ErrorDescription")
            throw std::runtime_error("host callback failed");
    });
    ASSERT_TRUE(emulator.fault("error", R"("error": 51, "codes": [25])"));
    ci.Set_RunningPeriod(5);
    EXPECT_EQ(ci.Test(), 51);
    // The text was asked for with 0x6B after the failed 0x19, so the 51 above was kept through a
    // read that did take place.
    EXPECT_EQ(sentCodes(), (std::vector<int>{0x19, 0x6B}));
    // A lost link while reading the text: the same.
    ci.setPropertyChangedCallback(nullptr);
    ASSERT_TRUE(emulator.fault("error", R"("error": 51, "codes": [25])"));
    // Code 107 is 0x6B. Test() first gets its error 51, then the link fails on the request for the
    // text, and the 51 must still be returned.
    ASSERT_TRUE(emulator.fault("drop", R"("codes": [107])"));
    EXPECT_EQ(ci.Test(), 51);
}

class ErrorTexts : public OpsTest {};

TEST_F(ErrorTexts, LastErrorText) {
    ci.Set_RunningPeriod(1);
    ASSERT_TRUE(emulator.fault("error", R"("error": 51, "codes": [25])"));
    // Without the automatic reading, the text is asked for explicitly.
    impl.autoReadDetailedErrorDescription = false;
    // With the automatic reading off, the error leaves the description empty, which proves that
    // the text checked below comes from the explicit call.
    ASSERT_EQ(ci.Test(), 51);
    EXPECT_TRUE(ci.Get_ErrorDescription().empty());
    mark();
    ASSERT_EQ(ci.ReadLastErrorDescription(), 0) << ci.Get_ResultCodeDescription();
    // Without an argument the device is asked for the text of its last error;
    // ReadErrorDescription() adds the code, and 51 is sent as 33.
    EXPECT_EQ(sent(), std::vector<std::string>{"6B"});
    EXPECT_FALSE(ci.Get_ErrorDescription().empty());
    ci.Set_ErrorCode(51);
    mark();
    ASSERT_EQ(ci.ReadErrorDescription(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"6B33"});
    EXPECT_EQ(ci.Get_ErrorDescription(), "Incorrect command parameters");
}

TEST_F(Settings, DeviceErrorKeepsTheRequestBytes) {
    ci.Set_BinaryConversion(classic_interface::TBinaryConversion::BINARY_CONVERSION_HEX);
    ci.Set_TransferBytes("15 01 00 00 00 09");
    // The sixth byte, 09, is the port number, and the device refuses it. Unlike a successful
    // exchange, this one leaves TransferBytes as the caller wrote it, so the request can be looked
    // at or sent again.
    EXPECT_EQ(ci.ExchangeBytes(), 51);
    EXPECT_EQ(ci.Get_TransferBytes(), "15 01 00 00 00 09");
}

TEST_F(Settings, RefusedInputsNameTheirPropertyAndSendNothing) {
    // The cases sit just outside the limits: the running period is 1 to 99 and the device code 1
    // to 7. The year is one byte counted from 2000, so 1999 and 2256 are the nearest years that
    // don't fit. The extreme 64-bit times must be refused as well and not wrap into a valid date.
    const std::vector<RefusalCase> cases = {
        {"RunningPeriod 0", [](classic_interface& c) { c.Set_RunningPeriod(0); }, &classic_interface::Test,
         "RunningPeriod"},
        {"RunningPeriod 100", [](classic_interface& c) { c.Set_RunningPeriod(100); },
         &classic_interface::Test, "RunningPeriod"},
        {"DeviceCode 0", [](classic_interface& c) { c.Set_DeviceCode(0); }, &classic_interface::DampRequest,
         "DeviceCode"},
        {"DeviceCode 8", [](classic_interface& c) { c.Set_DeviceCode(8); }, &classic_interface::DampRequest,
         "DeviceCode"},
        {"DrawerNumber 256", [](classic_interface& c) { c.Set_DrawerNumber(256); },
         &classic_interface::OpenDrawer, "DrawerNumber"},
        {"PortNumber -1", [](classic_interface& c) { c.Set_PortNumber(-1); },
         &classic_interface::GetExchangeParam, "PortNumber"},
        {"ErrorCode 256", [](classic_interface& c) { c.Set_ErrorCode(256); },
         &classic_interface::ReadErrorDescription, "ErrorCode"},
        // The device's baud-rate codes end at 9.
        {"BaudRate 10",
         [](classic_interface& c) {
             // Repairs the port number of -1 left by an earlier case, so that the baud rate is the
             // only bad input.
             c.Set_PortNumber(0);
             c.Set_BaudRate(10);
         },
         &classic_interface::SetExchangeParam, "BaudRate"},
        {"BaudRate -1", [](classic_interface& c) { c.Set_BaudRate(-1); },
         &classic_interface::SetExchangeParam, "BaudRate"},
        {"BaudRate before PortNumber",
         [](classic_interface& c) {
             // Both are out of range, and naming BaudRate shows that it is checked first.
             c.Set_BaudRate(10);
             c.Set_PortNumber(300);
         },
         &classic_interface::SetExchangeParam, "BaudRate"},
        // Dates outside what the device's year byte holds.
        {"Date 1999", [](classic_interface& c) { c.Set_Date(localTime(1999, 12, 31, 12, 0, 0)); },
         &classic_interface::SetDate, "Date"},
        {"Date 2256", [](classic_interface& c) { c.Set_Date(localTime(2256, 1, 1, 12, 0, 0)); },
         &classic_interface::SetDate, "Date"},
        {"Date huge", [](classic_interface& c) { c.Set_Date(INT64_MAX); }, &classic_interface::ConfirmDate,
         "Date"},
        {"Date very negative", [](classic_interface& c) { c.Set_Date(INT64_MIN); },
         &classic_interface::SetDate, "Date"},
        {"Time huge", [](classic_interface& c) { c.Set_Time(INT64_MAX); }, &classic_interface::SetTime,
         "Time"},
        {"ModelParamNumber 84", [](classic_interface& c) { c.Set_ModelParamNumber(84); },
         &classic_interface::ReadModelParamValue, "ModelParamNumber"},
        {"ModelParamNumber -1", [](classic_interface& c) { c.Set_ModelParamNumber(-1); },
         &classic_interface::ReadModelParamValue, "ModelParamNumber"},
        {"ModelParamNumber -1 description", [](classic_interface& c) { c.Set_ModelParamNumber(-1); },
         &classic_interface::ReadModelParamDescription, "ModelParamNumber"},
    };
    runRefusalCases(cases);
}

// The baud rate is the device's own code, sent as it is: 7 to 9 are the
// rates above 115200 of a faster device, not indexes into the URI's table.
TEST_F(Settings, BaudRateCodesAreSentAsTheyAre) {
    ci.Set_PortNumber(2);
    ci.Set_Timeout(100);
    for (const int code : {0, 6, 7, 9}) {
        SCOPED_TRACE(code);
        ci.Set_BaudRate(code);
        mark();
        ASSERT_EQ(ci.SetExchangeParam(), 0) << ci.Get_ResultCodeDescription();
        // The frame ends with port 02, the code itself and the timeout 100 as 64.
        EXPECT_EQ(sent(), std::vector<std::string>{"14" + kOperator + "02" +
                                                   le(static_cast<std::uint64_t>(code), 1) + "64"});
        // A value the device can't return, so the check below passes only if GetExchangeParam()
        // really stored the code.
        ci.Set_BaudRate(-1);
        ASSERT_EQ(ci.GetExchangeParam(), 0);
        EXPECT_EQ(ci.Get_BaudRate(), code);
    }
    ci.Set_BaudRate(10);
    mark();
    // One above the last code, 9: refused with -9 before anything is sent.
    EXPECT_EQ(ci.SetExchangeParam(), -9);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Settings, ExchangeTimeoutReadAndWrittenBackKeepsItsCode) {
    ci.Set_PortNumber(1);
    ci.Set_BaudRate(5);
    // The values lie on both sides of 150 and 250, where a conversion to milliseconds and back
    // could round to a neighbouring code.
    for (const int code : {0, 100, 150, 151, 200, 248, 250, 252, 255}) {
        SCOPED_TRACE(code);
        ci.Set_Timeout(code);
        ASSERT_EQ(ci.SetExchangeParam(), 0);
        // Not a valid code, so a read that stored nothing would be caught.
        ci.Set_Timeout(-5);
        ASSERT_EQ(ci.GetExchangeParam(), 0);
        EXPECT_EQ(ci.Get_Timeout(), code);
        mark();
        // Timeout is deliberately not set again: the value just read is what gets written, and it
        // must give the same byte.
        ASSERT_EQ(ci.SetExchangeParam(), 0);
        EXPECT_EQ(sent(), std::vector<std::string>{"14" + kOperator + "0105" +
                                                   le(static_cast<std::uint64_t>(code), 1)});
    }
}

TEST_F(Settings, GetExchangeParamLeavesTheConnectionUri) {
    ci.Set_PortNumber(2);
    // The read fills BaudRate and Timeout, as other tests here show, but those describe the
    // device's port and must not change how the driver connects.
    const std::string uri = ci.Get_ConnectionURI();
    ASSERT_EQ(ci.GetExchangeParam(), 0);
    EXPECT_EQ(ci.Get_ConnectionURI(), uri);
}

TEST_F(Settings, ModelParametersFromTheCapabilityRecord) {
    // The default profile: capability bits 36 and 43 set, bit 2 clear.
    for (const auto& [number, value] : std::vector<std::pair<int, int>>{{36, 1}, {43, 1}, {2, 0}, {63, 0}}) {
        // These numbers are answered as single bits, so the value is 0 or 1; bit 63 is clear too.
        ci.Set_ModelParamNumber(number);
        ASSERT_EQ(ci.ReadModelParamValue(), 0);
        EXPECT_EQ(ci.Get_ModelParamValue(), value) << number;
    }
    // Unlike the bits above, this parameter is a whole number, and 255 shows that it is not read
    // as a signed byte.
    ci.Set_ModelParamNumber(75);
    ASSERT_EQ(ci.ReadModelParamValue(), 0);
    EXPECT_EQ(ci.Get_ModelParamValue(), 255);
    // The highest number accepted, as 84 is refused. Only success is checked here, not the value.
    ci.Set_ModelParamNumber(83);
    EXPECT_EQ(ci.ReadModelParamValue(), 0);
    ci.Set_ModelParamNumber(43);
    ASSERT_EQ(ci.ReadModelParamDescription(), 0);
    EXPECT_EQ(ci.Get_ModelParamDescription(), describeModelParam(43, getMessageLanguage()));
}

class SignedModelParams : public OpsTest {
protected:
    // Gives both the font width and the table number 200, a byte above 127, so that signed and
    // unsigned reading lead to different results.
    SignedModelParams()
        : OpsTest({"--profile", R"({"params": {"font1Width": 200, "FsTableNmb": 200, "longRnmDigitCount": 14,
                   "longSerialDigitCount": 20}})"}) {}
};

TEST_F(SignedModelParams, FontWidthsAreSignedTableNumbersAreNot) {
    // The byte 200 read as signed is 200 - 256 = -56, which is expected for the width 64, while
    // parameter 79 keeps 200. The two digit counts are small and would look the same either way.
    const std::vector<std::pair<int, int>> expected{{64, -56}, {79, 200}, {69, 14}, {70, 20}};
    for (const auto& [number, value] : expected) {
        ci.Set_ModelParamNumber(number);
        ASSERT_EQ(ci.ReadModelParamValue(), 0);
        EXPECT_EQ(ci.Get_ModelParamValue(), value) << number;
    }
}

TEST(ModelParamDescription, WorksWithoutADevice) {
    // No fixture, emulator or connection: the description comes from the library's own texts, so
    // it must be available before any device is attached.
    classic_interface ci("ops-idle");
    ci.Set_ModelParamNumber(55);
    EXPECT_EQ(ci.ReadModelParamDescription(), 0);
    EXPECT_EQ(ci.Get_ModelParamDescription(), describeModelParam(55, getMessageLanguage()));
}

}  // namespace
}  // namespace tavrix::test
