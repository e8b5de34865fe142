// The exported class: the method frame and its mapping of exceptions, the
// call log with secret values masked, the enumerations' text forms, the
// catalogue's defaults and the accessors.

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <stdexcept>

#include "api/log_capture.h"
#include "core/formatters.h"
#include "core/impl.h"
#include "tavrix/classic_interface.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

using CI = classic_interface;
using Lines = std::vector<std::string>;

struct Fixture : ::testing::Test {
    CI ci{"api-test"};
    CI::Impl& impl = *ci.impl();
    std::shared_ptr<testing::CaptureSink> log = testing::capture(impl.logger);
};

// ---- Frame ----------------------------------------------------------------------------

struct Thrown {
    // Label for SCOPED_TRACE, so that a failing row of the table names itself.
    const char* what;
    std::function<void()> body;
    // The code expected both as the return value of call() and in ResultCode.
    int code;
    std::string description;
};

// Only some exceptions carry their own code to the host: a bad command result keeps its code (55,
// -1), out of range gives -9 with its own text, not supported gives -12. The rest end as -8
// "Unknown error", even Exception(51) and LogicException(11), whose codes and texts do not reach
// the host, and a thrown int, which is no std::exception.
TEST_F(Fixture, FrameMapsEveryExceptionType) {
    const std::vector<Thrown> cases = {
        {"device error", [] { throw BadCommandResultException(55); }, 55,
         BadCommandResultException(55).what()},
        {"driver code", [] { throw BadCommandResultException(-1); }, -1,
         BadCommandResultException(-1).what()},
        {"out of range", [] { throw OutOfRangeException("Invalid property StringQuantity"); }, -9,
         "Invalid property StringQuantity"},
        {"not supported", [] { throwNotSupported(); }, -12, "Not supported"},
        {"exception with code", [] { throw Exception(51, "can't parse url"); }, -8, "Unknown error"},
        {"logic", [] { throw LogicException(11, "Unknown tag 1"); }, -8, "Unknown error"},
        {"std", [] { throw std::runtime_error("boom"); }, -8, "Unknown error"},
        {"non-standard", [] { throw 42; }, -8, "Unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set by hand before each row. A false read afterwards then proves that the frame wrote
        // the property anew; otherwise it could simply have been false all along.
        impl.Connected.set(true);
        EXPECT_EQ(impl.call("Probe", c.body), c.code);
        EXPECT_EQ(ci.Get_ResultCode(), c.code);
        EXPECT_EQ(ci.Get_ResultCodeDescription(), c.description);
        EXPECT_FALSE(ci.Get_Connected());  // refreshed from the (unconnected) link
    }
}

TEST_F(Fixture, FailureLogsNameAndOwnText) {
    // The host only sees "Unknown error" for this exception; its own text, boom, survives in the
    // log alone, at error level, after the debug line that names the failed method.
    impl.call("Probe", [] { throw std::runtime_error("boom"); });
    const Lines lines = log->lines();
    EXPECT_EQ(lines, (Lines{"trace|Probe()", "debug|Probe() fail", "error|boom"}));
}

TEST_F(Fixture, SuccessSetsResultAndLogsOk) {
    // Starts from a failure code, so that the 0 below must have been written by the call and is
    // not just the initial value.
    impl.ResultCode.set(-12);
    EXPECT_EQ(ci.ClearResult(), 0);
    EXPECT_EQ(ci.Get_ResultCode(), 0);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), "No errors");
    EXPECT_EQ(log->lines()[0], "trace|ClearResult()");
    EXPECT_EQ(log->lines()[1], "trace|ClearResult() ok");
}

TEST_F(Fixture, NotSupportedMethodsAnswerMinus12) {
    EXPECT_EQ(ci.AboutBox(), -12);
    EXPECT_EQ(ci.AboutBox(), -12);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), "Not supported");
    EXPECT_EQ(ci.QuorraCreateMac(), -12);
}

// These members do not hand the result code back: MethodSupported and PropertySupported answer
// false, and the reason has to be read from ResultCode.
TEST_F(Fixture, OwnShapeMembersAnswerThroughTheFrame) {
    EXPECT_FALSE(ci.MethodSupported());
    EXPECT_EQ(ci.Get_ResultCode(), -12);
    // Back to 0 between the two, so that the second -12 can only come from PropertySupported.
    ci.ClearResult();
    EXPECT_FALSE(ci.PropertySupported());
    EXPECT_EQ(ci.Get_ResultCode(), -12);
    log->clear();
    ci.SetFieldMaxValue(5);
    EXPECT_EQ(log->lines().front(), "trace|SetFieldMaxValue(`5`)");
    EXPECT_EQ(ci.Get_ResultCode(), -12);
}

// An exception from the host's callback does not leave the setter. The new value 5 is kept, since
// it is stored before the callback's failure ends the call, and the failure shows only as -8 in
// ResultCode.
TEST_F(Fixture, HostCallbackThrowingInsideASetterAnswersThroughTheFrame) {
    ci.setPropertyTouchedCallback([](const std::string& name) {
        // Throws for this one name only. The callback is told about other properties too,
        // ResultCode among them, and those reports must go through for the frame to store its -8.
        if (name == "AccType")
            throw std::runtime_error("host");
    });
    ci.Set_AccType(5);
    ci.setPropertyTouchedCallback({});
    EXPECT_EQ(ci.Get_AccType(), 5);
    EXPECT_EQ(ci.Get_ResultCode(), -8);
}

// ---- Call log ---------------------------------------------------------------------------

TEST_F(Fixture, AccessorLinesAndMasking) {
    ci.Set_CutType(true);
    // A distinctive number, so that the search at the end can find it anywhere in the log if
    // masking lets it through.
    ci.Set_Password(98761);
    (void)ci.Get_Password();
    ci.Set_Token("abc");
    (void)ci.Get_Token();
    ci.Set_AuthData({1, 2});
    ci.Set_ConnectionType(CI::TConnectionType::Tcp);
    // 9 is no enumerator: the value is stored all the same, and its text form in the log is empty.
    ci.Set_CodePage(static_cast<CI::TCodePage>(9));
    (void)ci.Get_CodePage();
    // The two directions print a double differently: the setter's line has six significant digits,
    // 1.23457e+06, the getter's the full 1234567.
    ci.Set_Quantity(1234567.0);
    (void)ci.Get_Quantity();
    ci.Set_BlockData({});
    // Braces in an argument must come out as they are. If the logged text were used as a format
    // string, {} would be taken for a placeholder.
    ci.Set_StringForPrinting("a,{}");
    (void)ci.Get_DriverBuild();
    Lines lines;
    // Keeps the trace lines only and cuts the six characters of "trace|", so the list below holds
    // bare call texts.
    for (const auto& l : log->lines())
        if (l.rfind("trace|", 0) == 0)
            lines.push_back(l.substr(6));
    // Each setter gives two lines, the call with its value and then ok without it; each getter
    // gives the bare call and then the value after an arrow. Secrets are masked in both
    // directions.
    const Lines expected = {"Set_CutType(`true`)",
                            "Set_CutType() ok",
                            "Set_Password(`***`)",
                            "Set_Password() ok",
                            "Get_Password()",
                            "Get_Password() -> `***`",
                            "Set_Token(`***`)",
                            "Set_Token() ok",
                            "Get_Token()",
                            "Get_Token() -> `***`",
                            "Set_AuthData(`***`)",
                            "Set_AuthData() ok",
                            "Set_ConnectionType(`Tcp`)",
                            "Set_ConnectionType() ok",
                            "Set_CodePage(``)",
                            "Set_CodePage() ok",
                            "Get_CodePage()",
                            "Get_CodePage() -> ``",
                            "Set_Quantity(`1.23457e+06`)",
                            "Set_Quantity() ok",
                            "Get_Quantity()",
                            "Get_Quantity() -> `1234567`",
                            "Set_BlockData(``)",
                            "Set_BlockData() ok",
                            "Set_StringForPrinting(`a,{}`)",
                            "Set_StringForPrinting() ok",
                            "Get_DriverBuild()",
                            "Get_DriverBuild() -> `427`"};
    EXPECT_EQ(lines, expected);
    // Searches the whole log and not just the filtered list, so a password written at another
    // level fails too.
    for (const auto& l : log->lines())
        EXPECT_EQ(l.find("98761"), std::string::npos) << l;
}

TEST_F(Fixture, NoCallLinesAboveTrace) {
    // Call lines are written at trace level; at debug they disappear while the accessors and
    // ClearResult keep working.
    impl.logger->set_level(spdlog::level::debug);
    ci.Set_AccType(1);
    (void)ci.Get_AccType();
    ci.ClearResult();
    EXPECT_TRUE(log->lines().empty());
    EXPECT_EQ(ci.Get_AccType(), 1);
}

// ---- Enumerations -------------------------------------------------------------------------

template <class E>
std::string streamed(E value) {
    // Goes through operator<<, while the fmt::format rows below go through the formatters; the two
    // paths have to agree on the text.
    std::ostringstream os;
    os << value;
    return os.str();
}

TEST(Enumerations, TextForms) {
    struct Case {
        std::string text;
        std::string expected;
    };
    using BA = CI::TBarcodeAlignment;
    using BC = CI::TBinaryConversion;
    using CP = CI::TCodePage;
    using CT = CI::TConnectionType;
    using FD = CI::TFinishDocumentMode;
    // A value outside an enumeration gives an empty text on both paths, not a number or an error.
    // A width pads but does not cut: baLeft has six characters and stays whole in a field of 5,
    // Tcp gets five spaces in a field of 8. Bytes are two upper-case hex digits each, with one
    // space between them and none at the end.
    const std::vector<Case> cases = {
        {streamed(BA::baCenter), "baCenter"},
        {streamed(BA::baLeft), "baLeft"},
        {streamed(BA::baRight), "baRight"},
        {streamed(static_cast<BA>(3)), ""},
        {streamed(BC::BINARY_CONVERSION_NONE), "BINARY_CONVERSION_NONE"},
        {streamed(BC::BINARY_CONVERSION_HEX), "BINARY_CONVERSION_HEX"},
        {streamed(CP::CODE_PAGE_DEFAULT), "CODE_PAGE_DEFAULT"},
        {streamed(CP::CODE_PAGE_RUSSIAN), "CODE_PAGE_RUSSIAN"},
        {streamed(CP::CODE_PAGE_ARMENIAN_UNICODE), "CODE_PAGE_ARMENIAN_UNICODE"},
        {streamed(CP::CODE_PAGE_ARMENIAN_ANSI), "CODE_PAGE_ARMENIAN_ANSI"},
        {streamed(CP::CODE_PAGE_KAZAKH_UNICODE), "CODE_PAGE_KAZAKH_UNICODE"},
        {streamed(CP::CODE_PAGE_TURKMEN_UNICODE), "CODE_PAGE_TURKMEN_UNICODE"},
        {streamed(static_cast<CP>(-1)), ""},
        {streamed(CT::Local), "Local"},
        {streamed(CT::ServerTcp), "ServerTcp"},
        {streamed(CT::ServerDCOM), "ServerDCOM"},
        {streamed(CT::ESCAPE), "ESCAPE"},
        {streamed(CT::NotUsed), "NotUsed"},
        {streamed(CT::Emulator), "Emulator"},
        {streamed(CT::Tcp), "Tcp"},
        {streamed(static_cast<CT>(7)), ""},
        {streamed(FD::fdmTrailerDisabled), "fdmTrailerDisabled"},
        {streamed(FD::fdmTrailerEnabled), "fdmTrailerEnabled"},
        {fmt::format("[{:>5}]", BA::baLeft), "[baLeft]"},
        {fmt::format("[{:>8}]", CT::Tcp), "[     Tcp]"},
        {fmt::format("{}", static_cast<CT>(7)), ""},
        {fmt::format("{}", std::vector<std::uint8_t>{0x00, 0x0F, 0xA0}), "00 0F A0"},
        {fmt::format("{}", std::vector<std::uint8_t>{}), ""},
        {streamed(std::vector<std::uint8_t>{0x01, 0xAB, 0x00}), "01 AB 00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST(Enumerations, ConstantGroups) {
    EXPECT_EQ(CI::PM_SlipPrinted, 76);
    EXPECT_EQ(CI::PM_DocumentPrinted, 78);
    // 8 in the low four bits and 1 in the next four, 24 in all.
    EXPECT_EQ(CI::PM_OpenedDocumentBuy, 8 + 16 * 1);
    EXPECT_EQ(CI::MU_Other, 255);
    EXPECT_EQ(CI::DFE_UseDefaultPropertyIfNotSetByUser, 6);
    EXPECT_EQ(CI::TT_ByteArray, 9);
    EXPECT_EQ(CI::PSM_AfterAvtivePaperAbsense, 3);
}

// ---- Catalogue and accessors ------------------------------------------------------------------

TEST_F(Fixture, Defaults) {
    // The untouched default has its own form: baudrate first and no protocol. Once a setter such
    // as Set_ComNumber has rebuilt the URI, it reads timeout, protocol, baudrate instead.
    EXPECT_EQ(ci.Get_ConnectionURI(), "serial://COM0?baudrate=4800&timeout=15000");
    // A code, not a speed: 1 goes with the baudrate=4800 of the URI above.
    EXPECT_EQ(ci.Get_BaudRate(), 1);
    EXPECT_EQ(ci.Get_Timeout(), 15000);
    EXPECT_EQ(ci.Get_TCPPort(), 7778);
    EXPECT_EQ(ci.Get_OFDPort(), 19082);
    EXPECT_EQ(ci.Get_ModelParamCount(), 84);
    EXPECT_EQ(ci.Get_DriverVersion(), "1.6.0.427");
    EXPECT_TRUE(ci.Get_UseReceiptRibbon());
    EXPECT_EQ(ci.Get_Numerator(), 1U);
    EXPECT_EQ(ci.Get_Denominator(), 1U);
    EXPECT_EQ(ci.Get_WaitForPrintingTimeout(), 300000);
    EXPECT_EQ(ci.Get_Date(), 0);
    EXPECT_EQ(ci.Get_ECRSoftDate(), 0);
    EXPECT_EQ(ci.Get_Password(), 1U);
    EXPECT_EQ(ci.Get_SysAdminPassword(), 30U);
    EXPECT_EQ(ci.Get_IPAddress(), ci.Get_ComputerName());
    EXPECT_TRUE(ci.Get_TLVData().empty());
    EXPECT_EQ(impl.ComPath.value(), "COM0");
    EXPECT_EQ(ci.Get_DriverMajorVersion(), 1U);
    EXPECT_EQ(ci.Get_DriverMinorVersion(), 6U);
    EXPECT_EQ(ci.Get_DriverRelease(), 0U);
    EXPECT_EQ(ci.Get_DriverBuild(), 427U);
    EXPECT_EQ(ci.Get_FileVersionMS(), 0U);
}

TEST_F(Fixture, ValuesPassThroughUnchanged) {
    // This property behaves as a flag, unlike the others here: 5 and -1 both read back as 1, and
    // only 0 stays 0.
    ci.Set_DelayOnDisconnect(5);
    EXPECT_EQ(ci.Get_DelayOnDisconnect(), 1);
    ci.Set_DelayOnDisconnect(-1);
    EXPECT_EQ(ci.Get_DelayOnDisconnect(), 1);
    ci.Set_DelayOnDisconnect(0);
    EXPECT_EQ(ci.Get_DelayOnDisconnect(), 0);
    // The largest 32-bit unsigned value; a signed type on the way would return it as a negative
    // number.
    ci.Set_DocumentNumber(4294967295U);
    EXPECT_EQ(ci.Get_DocumentNumber(), 4294967295U);
    ci.Set_TagValueInt(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(ci.Get_TagValueInt(), std::numeric_limits<std::uint64_t>::max());
    // No range check on dates: a value before the epoch default of 0 is kept.
    ci.Set_Date(-1);
    EXPECT_EQ(ci.Get_Date(), -1);
    ci.Set_CodePage(static_cast<CI::TCodePage>(9));
    EXPECT_EQ(static_cast<int>(ci.Get_CodePage()), 9);
    // AutoEoD and AutoOFDExchange are two names for one value: what is set through either is read
    // through the other.
    ci.Set_AutoEoD(true);
    EXPECT_TRUE(ci.Get_AutoOFDExchange());
    ci.Set_AutoOFDExchange(false);
    EXPECT_FALSE(ci.Get_AutoEoD());
}

TEST_F(Fixture, HexTwins) {
    // A is 0x41 and B is 0x42, hence the twin 41 42. barcodeFromText records which side was set
    // last: 1 after the text, 0 after the hex form.
    ci.Set_BarCode("AB");
    EXPECT_EQ(ci.Get_BarcodeHex(), "41 42");
    EXPECT_EQ(impl.barcodeFromText, 1);
    // Separators do not matter, not even between the two digits of a byte: the digits are gathered
    // first and then paired.
    for (const char* text : {"41 42", "4142", "41:42", "4 1 4 2"}) {
        ci.Set_BarcodeHex(text);
        EXPECT_EQ(ci.Get_BarCode(), "AB") << text;
    }
    EXPECT_EQ(impl.barcodeFromText, 0);
    // An odd last digit is dropped: 41 gives A and the lone 4 is lost.
    ci.Set_BarcodeHex("414");
    EXPECT_EQ(ci.Get_BarCode(), "A");
    // Without a single hex digit the result is empty, and it replaces the A from before.
    ci.Set_BarcodeHex("xyz");
    EXPECT_EQ(ci.Get_BarCode(), "");
    // The twin reads back in lower case, unlike the upper-case bytes of the log's text form.
    ci.Set_BlockDataHex("0a ff");
    EXPECT_EQ(ci.Get_BlockData(), (std::vector<std::uint8_t>{0x0A, 0xFF}));
    EXPECT_EQ(ci.Get_BlockDataHex(), "0a ff");
    ci.Set_RandomSequence({1, 2});
    EXPECT_EQ(ci.Get_RandomSequenceHex(), "01 02");
    // This pair works one way only: setting the text leaves LineDataHex empty, while setting the
    // hex form below does fill LineData.
    ci.Set_LineData("x");
    EXPECT_EQ(ci.Get_LineDataHex(), "");
    ci.Set_LineDataHex("4142");
    EXPECT_EQ(ci.Get_LineData(), "AB");
    impl.setDataBlock("");
    EXPECT_EQ(ci.Get_DataBlockHex(), "");
}

TEST_F(Fixture, ConnectionUriInBothDirections) {
    ci.Set_ComNumber(12);
    EXPECT_EQ(impl.ComPath.value(), "COM12");
    EXPECT_EQ(ci.Get_ConnectionURI(), "serial://COM12?timeout=15000&protocol=v1&baudrate=4800");
    // A negative number is not refused; it goes into the path as it is.
    ci.Set_ComNumber(-3);
    EXPECT_EQ(impl.ComPath.value(), "COM-3");
    log->clear();
    ci.Set_ConnectionType(static_cast<CI::TConnectionType>(3));
    EXPECT_EQ(ci.Get_ConnectionURI(), "invalid://invalid?timeout=15000&protocol=v1");
    EXPECT_EQ(log->lines()[1], "warning|ConnectionType out of range. only [Local, Tcp] are valid");
    // A URI is taken apart into the single properties: the host goes into both IPAddress and
    // ComputerName, and protocol=v2 becomes ProtocolType 1.
    ci.Set_ConnectionURI("tcp://10.1.2.3:5555?protocol=v2&timeout=30000");
    EXPECT_EQ(static_cast<int>(ci.Get_ConnectionType()), 6);
    EXPECT_EQ(ci.Get_TCPPort(), 5555);
    EXPECT_EQ(ci.Get_IPAddress(), "10.1.2.3");
    EXPECT_EQ(ci.Get_ComputerName(), "10.1.2.3");
    EXPECT_EQ(ci.Get_ProtocolType(), 1);
    EXPECT_EQ(ci.Get_Timeout(), 30000);
    // A parameter missing from the URI does not reset its property: Timeout keeps the 30000 of the
    // previous URI and does not return to 15000.
    ci.Set_ConnectionURI("serial://COM5");
    EXPECT_EQ(static_cast<int>(ci.Get_ConnectionType()), 0);
    EXPECT_EQ(ci.Get_BaudRate(), 1);
    EXPECT_EQ(impl.ComPath.value(), "COM5");
    EXPECT_EQ(ci.Get_Timeout(), 30000);
    // The parameters are not checked strictly: BaudRate stays 1 although the text says 1200, the
    // timeout -5 is taken over, and V2 in upper case does not count as v2, so ProtocolType is 0.
    ci.Set_ConnectionURI("serial://COM1?baudrate=1200&timeout=-5&protocol=V2");
    EXPECT_EQ(ci.Get_BaudRate(), 1);
    EXPECT_EQ(ci.Get_Timeout(), -5);
    EXPECT_EQ(ci.Get_ProtocolType(), 0);
    std::vector<std::string> touched;
    ci.setPropertyTouchedCallback([&](const std::string& n) { touched.push_back(n); });
    // Text that cannot be parsed is ignored as a whole: no property is touched and the previous
    // URI stays.
    ci.Set_ConnectionURI("not a uri");
    EXPECT_TRUE(touched.empty());
    EXPECT_EQ(ci.Get_ConnectionURI(), "serial://COM1?baudrate=1200&timeout=-5&protocol=V2");
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

// Without an id the name is built from the object's address, so two objects alive at once differ.
// A given id is used as it stands, and two objects with the same id share a logger name.
TEST(Lifecycle, LoggerNamesFollowTheInstanceId) {
    classic_interface a;
    classic_interface b;
    const std::string an = a.impl()->logger->name();
    const std::string bn = b.impl()->logger->name();
    EXPECT_EQ(an.rfind("ci_0x", 0), 0U) << an;
    EXPECT_NE(an, bn);
    classic_interface c("same");
    classic_interface d("same");
    EXPECT_EQ(c.impl()->logger->name(), d.impl()->logger->name());
    EXPECT_EQ(c.impl()->logger->name().rfind("ci_same", 0), 0U);
    EXPECT_EQ(c.impl()->logger->level(), spdlog::level::trace);
}

TEST(Lifecycle, DestructionLogsWithoutDeviceTraffic) {
    auto ci = std::make_unique<classic_interface>("life");
    // Own references to the logger and its sink, so that the lines can still be read after the
    // object is gone.
    auto logger = ci->impl()->logger;
    auto sink = testing::capture(logger);
    ci.reset();
    // The whole log is compared, so any extra line from the destructor, such as a disconnect
    // attempt on an object that never connected, fails the test.
    EXPECT_EQ(sink->lines(), (Lines{"info|~classic_interface()"}));
}

TEST(Lifecycle, PrintFlags) {
    classic_interface ci("flags");
    // The starting 0x02 is the one bit set while the five properties below are off;
    // UseReceiptRibbon is on by default.
    EXPECT_EQ(ci.impl()->printFlags(), 0x02);
    ci.Set_UseJournalRibbon(true);
    ci.Set_UseSlipDocument(true);
    ci.Set_UseSlipCheck(true);
    ci.Set_CarryStrings(true);
    ci.Set_DelayedPrint(true);
    // Each of the five properties adds a bit of its own: 0x80, 0x40, 0x08, 0x04 and 0x01 make
    // 0xCD, and with the initial 0x02 that is 0xCF. Bits 0x20 and 0x10 stay clear.
    EXPECT_EQ(ci.impl()->printFlags(), 0xCF);
}

}  // namespace
}  // namespace tavrix
