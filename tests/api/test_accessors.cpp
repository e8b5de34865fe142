// The property accessors of the exported class: for every value kind the
// value read back, the notifications and the call-log lines; the whole
// catalogue swept through its accessors; the hexadecimal twins; the constant
// getters and the second name of AutoEoD; secret values never in the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/log_capture.h"
#include "core/impl.h"
#include "support/catalogue_sizes.h"
#include "tavrix/classic_interface.h"

namespace tavrix {
namespace {

using CI = classic_interface;
using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// Member order matters: impl is taken from the constructed ci, and the sink joins impl's logger
// after that, so lines logged while ci is being constructed are not in the capture. gtest builds
// the fixture anew for each test, so no property value carries over from one test to the next.
struct Accessors : ::testing::Test {
    CI ci{"accessors-test"};
    CI::Impl& impl = *ci.impl();
    std::shared_ptr<testing::CaptureSink> log = testing::capture(impl.logger);
    Lines changed;
    Lines touched;

    // Both callbacks only append names, so each list keeps the firing order within its own kind;
    // the order between a changed and a touched notification is not recorded.
    void SetUp() override {
        ci.setPropertyChangedCallback([this](const std::string& n) { changed.push_back(n); });
        ci.setPropertyTouchedCallback([this](const std::string& n) { touched.push_back(n); });
    }

    // The trace lines of the accessors, without the level prefix.
    Lines traceLines() { return testing::traceLines(log); }
    // Empties the log and both notification lists together, so the exact comparisons that follow
    // see only what the next calls produce.
    void clear() {
        log->clear();
        changed.clear();
        touched.clear();
    }

    // One set/get round of a plain property: the value comes back, the host's
    // assignment fires touched only (also when repeated with the same value),
    // the call log shows the argument and the result in their text forms, and
    // ResultCode stays as it was.
    template <class Getter, class Setter, class V>
    void checkPlain(const std::string& name, Getter get, Setter set, const V& value,
                    const std::string& argument, const std::string& result) {
        // Names the property and the argument in any failure below, since many tables run through
        // this one helper.
        SCOPED_TRACE(name + " <- " + argument);
        // A marker stored directly in impl: any other code read at the end shows that an accessor
        // wrote ResultCode. It is set before clear(), so whatever this assignment notifies is
        // dropped too.
        impl.ResultCode.set(-7);
        clear();
        (ci.*set)(value);
        EXPECT_EQ((ci.*get)(), value);
        (ci.*set)(value);
        // A host's own assignment is not reported as changed, even in the first call, where the
        // stored value may really differ.
        EXPECT_TRUE(changed.empty());
        EXPECT_EQ(touched, (Lines{name, name}));
        // Set, get and set again give three pairs of lines. The comparison is exact, so an extra
        // line from a setter fails it just as a missing one does.
        const Lines expected = {"Set_" + name + "(`" + argument + "`)",
                                "Set_" + name + "() ok",
                                "Get_" + name + "()",
                                "Get_" + name + "() -> `" + result + "`",
                                "Set_" + name + "(`" + argument + "`)",
                                "Set_" + name + "() ok"};
        EXPECT_EQ(traceLines(), expected);
        // Read after the trace has been compared, so lines from this getter cannot enter the list
        // checked above.
        EXPECT_EQ(ci.Get_ResultCode(), -7);
    }
};

// ---- One table per value kind ----------------------------------------------------------

TEST_F(Accessors, IntegerKind) {
    struct Case {
        int value;
        const char* text;
    };
    // Zero, both signs and both ends of int, so a narrower type or a lost sign on the way to the
    // store or to the log text would show.
    for (const Case& c : std::vector<Case>{{5, "5"},
                                           {0, "0"},
                                           {-1, "-1"},
                                           {std::numeric_limits<int>::max(), "2147483647"},
                                           {std::numeric_limits<int>::min(), "-2147483648"}})
        checkPlain("AccType", &CI::Get_AccType, &CI::Set_AccType, c.value, c.text, c.text);
}

TEST_F(Accessors, UnsignedKind) {
    // 4294967295 lies above the largest int; a text made through a signed 32-bit value would read
    // -1.
    for (unsigned v : {0U, 7U, 4294967295U})
        checkPlain("DocumentNumber", &CI::Get_DocumentNumber, &CI::Set_DocumentNumber, v, std::to_string(v),
                   std::to_string(v));
}

TEST_F(Accessors, BoolKind) {
    // True goes first, so the round with false has to overwrite a stored true and cannot pass
    // merely because the property still holds its initial value.
    checkPlain("CutType", &CI::Get_CutType, &CI::Set_CutType, true, "true", "true");
    checkPlain("CutType", &CI::Get_CutType, &CI::Set_CutType, false, "false", "false");
}

// checkPlain does not fit here, because the value read back differs from the one assigned: 5 and
// -3 both read 1, and only 0 reads 0.
TEST_F(Accessors, IntFlagKindStoresWhetherNonZero) {
    clear();
    ci.Set_DelayOnDisconnect(5);
    EXPECT_EQ(ci.Get_DelayOnDisconnect(), 1);
    ci.Set_DelayOnDisconnect(0);
    EXPECT_EQ(ci.Get_DelayOnDisconnect(), 0);
    ci.Set_DelayOnDisconnect(-3);
    EXPECT_EQ(ci.Get_DelayOnDisconnect(), 1);
    // The Set lines show the raw argument, 5 or -3, while the Get lines show the stored flag, 1;
    // the conversion therefore happens after the argument has been logged.
    const Lines expected = {
        "Set_DelayOnDisconnect(`5`)",     "Set_DelayOnDisconnect() ok",     "Get_DelayOnDisconnect()",
        "Get_DelayOnDisconnect() -> `1`", "Set_DelayOnDisconnect(`0`)",     "Set_DelayOnDisconnect() ok",
        "Get_DelayOnDisconnect()",        "Get_DelayOnDisconnect() -> `0`", "Set_DelayOnDisconnect(`-3`)",
        "Set_DelayOnDisconnect() ok",     "Get_DelayOnDisconnect()",        "Get_DelayOnDisconnect() -> `1`"};
    EXPECT_EQ(traceLines(), expected);
    // One notification for each of the three assignments.
    EXPECT_EQ(touched, (Lines(3, "DelayOnDisconnect")));
}

TEST_F(Accessors, Int64Kind) {
    // 0xFFFFFFFFFF is 1099511627775, which needs 40 bits, so cutting it to 32 bits would change
    // both the value and its text; the two limits cover the sign.
    for (std::int64_t v :
         {std::int64_t{0}, std::int64_t{-1}, std::int64_t{0xFFFFFFFFFF},
          std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()})
        checkPlain("Summ1", &CI::Get_Summ1, &CI::Set_Summ1, v, std::to_string(v), std::to_string(v));
}

TEST_F(Accessors, UnsignedInt64Kind) {
    // 1 shifted by 63 is 9223372036854775808, one more than the largest signed 64-bit value, so
    // passing through a signed type would log a negative number.
    for (std::uint64_t v :
         {std::uint64_t{0}, std::uint64_t{1} << 63, std::numeric_limits<std::uint64_t>::max()})
        checkPlain("TagValueInt", &CI::Get_TagValueInt, &CI::Set_TagValueInt, v, std::to_string(v),
                   std::to_string(v));
}

TEST_F(Accessors, TimeKind) {
    // Times are logged as plain seconds, not as a date. -86400 is one day before the epoch and
    // must keep its sign.
    for (std::time_t v : {std::time_t{0}, std::time_t{1700000000}, std::time_t{-86400}})
        checkPlain("Date", &CI::Get_Date, &CI::Set_Date, v, std::to_string(v), std::to_string(v));
}

TEST_F(Accessors, DoubleKind) {
    // The argument in the stream's default form, the result in fmt's shortest.
    struct Case {
        double value;
        const char* argument;
        const char* result;
    };
    // Default stream output keeps six significant digits: 1234567.5 is logged as 1.23457e+06 when
    // set but in full when read, while 123456.0 has just six digits and looks the same in both.
    // Only the log text is rounded; the value read back must be equal.
    for (const Case& c : std::vector<Case>{{1234567.5, "1.23457e+06", "1234567.5"},
                                           {2.0, "2", "2"},
                                           {0.0001, "0.0001", "0.0001"},
                                           {0.00001, "1e-05", "1e-05"},
                                           {-0.5, "-0.5", "-0.5"},
                                           {123456.0, "123456", "123456"}})
        checkPlain("DiscountOnCheck", &CI::Get_DiscountOnCheck, &CI::Set_DiscountOnCheck, c.value, c.argument,
                   c.result);
}

TEST_F(Accessors, StringKind) {
    // Braces, backticks, Cyrillic letters and a line break must reach the log unchanged. The
    // braces would be consumed if the text were ever used as a format string, and the line break
    // must stay inside its entry, or the count of six lines would be off.
    for (const char* v : {"", "plain", "Привет, {} `x`", "a\nb"})
        checkPlain("StringForPrinting", &CI::Get_StringForPrinting, &CI::Set_StringForPrinting,
                   std::string(v), v, v);
}

TEST_F(Accessors, BytesKind) {
    // The byte-vector properties open to the log all have a hexadecimal twin:
    // the host's assignment, then the twin by the library's own assignment.
    struct Case {
        Bytes value;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{{0x01, 0xAB}, "01 AB"}, {{}, ""}, {{0x00}, "00"}}) {
        SCOPED_TRACE(c.text);
        // Starts each case from a value that none of them uses, so the twin's text really changes
        // and its changed notification is due whatever the order of the cases.
        ci.Set_BlockData({0xEE});
        clear();
        ci.Set_BlockData(c.value);
        EXPECT_EQ(ci.Get_BlockData(), c.value);
        EXPECT_EQ(ci.Get_BlockDataHex(), c.text);
        EXPECT_EQ(touched, (Lines{"BlockData", "BlockDataHex"}));
        // Only the twin is reported as changed, because the library assigned it; BlockData was the
        // host's own assignment and is touched only.
        EXPECT_EQ(changed, (Lines{"BlockDataHex"}));
        // Filling the twin adds no lines: the setter logs under the name that was called, and the
        // BlockDataHex lines come from the explicit read above.
        const Lines expected = {std::string("Set_BlockData(`") + c.text + "`)",
                                "Set_BlockData() ok",
                                "Get_BlockData()",
                                std::string("Get_BlockData() -> `") + c.text + "`",
                                "Get_BlockDataHex()",
                                std::string("Get_BlockDataHex() -> `") + c.text + "`"};
        EXPECT_EQ(traceLines(), expected);
    }
}

TEST_F(Accessors, EnumerationKinds) {
    // Enumerations are logged by enumerator name, not by number, so renaming an enumerator changes
    // the log text checked here.
    checkPlain("LDConnectionType", &CI::Get_LDConnectionType, &CI::Set_LDConnectionType,
               CI::TConnectionType::Tcp, "Tcp", "Tcp");
    checkPlain("CodePage", &CI::Get_CodePage, &CI::Set_CodePage, CI::TCodePage::CODE_PAGE_RUSSIAN,
               "CODE_PAGE_RUSSIAN", "CODE_PAGE_RUSSIAN");
    // A value without a name passes unchanged and logs an empty text.
    checkPlain("CodePage", &CI::Get_CodePage, &CI::Set_CodePage, static_cast<CI::TCodePage>(9), "", "");
    checkPlain("BarcodeAlignment", &CI::Get_BarcodeAlignment, &CI::Set_BarcodeAlignment,
               CI::TBarcodeAlignment::baRight, "baRight", "baRight");
    checkPlain("BinaryConversion", &CI::Get_BinaryConversion, &CI::Set_BinaryConversion,
               CI::TBinaryConversion::BINARY_CONVERSION_HEX, "BINARY_CONVERSION_HEX",
               "BINARY_CONVERSION_HEX");
    checkPlain("FinishDocumentMode", &CI::Get_FinishDocumentMode, &CI::Set_FinishDocumentMode,
               CI::TFinishDocumentMode::fdmTrailerEnabled, "fdmTrailerEnabled", "fdmTrailerEnabled");
}

// ---- The whole catalogue through its accessors -------------------------------------------

#define SAMPLE_Int 12345
// The sweep pastes the catalogue's Kind onto SAMPLE_, so a writable property of a kind without a
// sample does not compile. 4000000000 is above the largest int, so a signed detour would be
// noticed.
#define SAMPLE_UInt 4000000000U
// Has to be 0 or 1: a flag stores only whether its argument is non-zero, so a sample of 5 would
// read back as 1 and fail the equality check.
#define SAMPLE_IntFlag 1
#define SAMPLE_Bool true
// Wider than 32 bits and negative, so that both truncation and a lost sign would alter it.
#define SAMPLE_Int64   \
    std::int64_t {     \
        -1234567890123 \
    }
#define SAMPLE_UInt64 std::numeric_limits<std::uint64_t>::max()
#define SAMPLE_Time \
    std::time_t {   \
        1700000000  \
    }
#define SAMPLE_Double 0.25
#define SAMPLE_String std::string("sample text")
#define SAMPLE_Bytes (Bytes{1, 2, 3})
#define SAMPLE_TBarcodeAlignment CI::TBarcodeAlignment::baRight
#define SAMPLE_TBinaryConversion CI::TBinaryConversion::BINARY_CONVERSION_HEX
#define SAMPLE_TCodePage CI::TCodePage::CODE_PAGE_KAZAKH_UNICODE
#define SAMPLE_TConnectionType CI::TConnectionType::Tcp
#define SAMPLE_TFinishDocumentMode CI::TFinishDocumentMode::fdmTrailerEnabled

// Connected and AutoEoD act on the device and ConnectionURI takes only URIs;
// their own tests are elsewhere.
bool sweptAlone(const std::string& name) {
    return name == "Connected" || name == "AutoEoD" || name == "ConnectionURI";
}

// One writable property: the sample comes back, ResultCode stays, the first
// notification names the property, and the four frame lines are there.
// Not inlined: one copy per value kind keeps the test quick to compile.
template <class Getter, class Setter, class V>
[[gnu::noinline]] void sweepWritable(Accessors& t, const char* name, Getter get, Setter set,
                                     const V& sample) {
    // These names return before any check, but SWEEP_rw has already counted them, so the total
    // compared with kWritableProperties still includes them.
    if (sweptAlone(name))
        return;
    SCOPED_TRACE(name);
    t.impl.ResultCode.set(-7);
    t.clear();
    (t.ci.*set)(sample);
    EXPECT_EQ((t.ci.*get)(), sample);
    // Read from impl and not through Get_ResultCode, because the checks below expect this
    // property's getter to have written the last two trace lines.
    EXPECT_EQ(t.impl.ResultCode.value(), -7);
    // Stops here on an empty list, since front() on an empty vector is undefined.
    ASSERT_FALSE(t.touched.empty());
    // Only the first name is fixed, as some setters go on to notify more: assigning TLVData, for
    // instance, also touches TLVDataHex.
    EXPECT_EQ(t.touched.front(), name);
    const Lines lines = t.traceLines();
    // A lower bound, not an exact count, so that a setter may log lines of its own in between; the
    // frame lines are therefore taken from the two ends. It also guards the indexing below.
    ASSERT_GE(lines.size(), 4U);
    const std::string n = name;
    // Just the opening of the line is compared, because the text of the value depends on the kind;
    // the tables above check those texts exactly.
    EXPECT_EQ(lines[0].rfind("Set_" + n + "(`", 0), 0U) << lines[0];
    EXPECT_EQ(lines[1], "Set_" + n + "() ok");
    EXPECT_EQ(lines[lines.size() - 2], "Get_" + n + "()");
    EXPECT_EQ(lines.back().rfind("Get_" + n + "() -> `", 0), 0U) << lines.back();
}

// A read-only property still reads its default.
template <class Getter, class V>
[[gnu::noinline]] void checkReadOnly(Accessors& t, const char* name, Getter get, const V& defaultValue) {
    // The default may be stored in another type than the getter returns, so it is converted to the
    // getter's type before the comparison. The call inside decltype is not evaluated.
    EXPECT_EQ((t.ci.*get)(), property_kinds::convert<decltype((t.ci.*get)())>(defaultValue)) << name;
}

// Includes the catalogue twice with different meanings of TAVRIX_PROPERTY: the first pass writes
// and reads each writable property except the three in sweptAlone, the second reads the read-only
// ones. They cannot be merged, since a setter late in the list might write a read-only property
// that was checked earlier.
TEST_F(Accessors, EveryPropertyThroughItsAccessors) {
    std::size_t writable = 0;
    std::size_t readOnly = 0;
// The Access column picks the macro by pasting, so rw, ro and hidden each need a SWEEP_ definition
// while the catalogue is included.
#define SWEEP_rw(Name, Kind) \
    ++writable;              \
    sweepWritable(*this, #Name, &CI::Get_##Name, &CI::Set_##Name, SAMPLE_##Kind);
#define SWEEP_ro(Name, Kind) ++readOnly;
// Hidden rows expand to nothing and enter neither count. This definition serves both passes and is
// undefined only after the second.
#define SWEEP_hidden(Name, Kind)
#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default) SWEEP_##Access(Name, Kind)
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY
#undef SWEEP_rw
#undef SWEEP_ro
    // A row whose access changes between rw and ro moves both counters, so it fails here even if
    // its accessors work.
    EXPECT_EQ(writable, tavrix::test::catalogue::kWritableProperties);
    EXPECT_EQ(readOnly, tavrix::test::catalogue::kReadOnlyProperties);

    // No setter wrote a read-only property: each still reads its default
    // (ResultCode aside, which the sweep itself assigned).
    impl.ResultCode.set(impl.ResultCode.defaultValue());
// Writable rows are skipped this time; for the read-only ones the public getter is compared with
// the default held by the property in impl.
#define SWEEP_rw(Name, Kind)
#define SWEEP_ro(Name, Kind) checkReadOnly(*this, #Name, &CI::Get_##Name, impl.Name.defaultValue());
#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default) SWEEP_##Access(Name, Kind)
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY
#undef SWEEP_rw
#undef SWEEP_ro
#undef SWEEP_hidden
}

// Sorts the catalogue rows by the word in their Setter column and pins the members of each special
// shape, so moving a property to another setter shape has to be repeated here deliberately.
TEST_F(Accessors, SetterShapesOfTheCatalogue) {
    struct Row {
        std::string_view name;
        std::string_view setter;
    };
    static constexpr Row kRows[] = {
#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default) {#Name, #Setter},
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY
    };
    std::set<std::string> plain, uri, twin, device;
    // There is no final else: a row with any other word lands in no set, and for a writable
    // property that shows up only in the sum at the end.
    for (const Row& row : kRows) {
        const std::string name(row.name);
        if (row.setter == "plain")
            plain.insert(name);
        else if (row.setter == "uri")
            uri.insert(name);
        else if (row.setter == "twin")
            twin.insert(name);
        else if (row.setter == "device")
            device.insert(name);
    }
    EXPECT_EQ(uri, (std::set<std::string>{"BaudRate", "ComNumber", "ComputerName", "ConnectionType",
                                          "ConnectionURI", "IPAddress", "PortNumber", "ProtocolType",
                                          "TCPPort", "Timeout", "UseIPAddress"}));
    // LineData is absent although LineDataHex is here: writing the hexadecimal text fills
    // LineData, but writing LineData leaves the text alone, as TwinsNotifyInOrder checks.
    EXPECT_EQ(twin,
              (std::set<std::string>{"BarCode", "BarcodeHex", "BlockData", "BlockDataHex", "LineDataHex",
                                     "RandomSequence", "RandomSequenceHex", "TLVData", "TLVDataHex"}));
    EXPECT_EQ(device, (std::set<std::string>{"AutoEoD", "Connected", "Password", "ReconnectPort",
                                             "SCPassword", "SysAdminPassword"}));
    // The plain names are not listed, only counted. Since sets drop duplicates, a name repeated in
    // the catalogue would also make this sum fall short.
    EXPECT_EQ(plain.size() + uri.size() + twin.size() + device.size(),
              tavrix::test::catalogue::kWritableProperties);
}

// ---- Secrets ------------------------------------------------------------------------------

#define SECRET_Int 987654
// The secret samples share the digits 987654, so one search finds a leaked number or string; bytes
// are logged as spaced pairs and need the second search for 98 76 54.
#define SECRET_UInt 987654U
#define SECRET_String std::string("tok-987654")
#define SECRET_Bytes (Bytes{0x98, 0x76, 0x54})

// Makes two sets and two gets, four masked lines per property, on which the count in the test
// below relies. V{} is the zero or empty value of the kind, which must be masked as well.
template <class Getter, class Setter, class V>
[[gnu::noinline]] void exerciseSecret(CI& ci, Getter get, Setter set, const V& value) {
    (ci.*set)(value);
    EXPECT_EQ((ci.*get)(), value);
    (ci.*set)(V{});
    (void)(ci.*get)();
}

TEST_F(Accessors, EverySecretIsMaskedInTheTraceLog) {
    // Filled by the macros below from the Secrecy column, so the comparison with the expected
    // names catches a property that gains or loses its secret mark.
    std::set<std::string> secrets;
#define MASK_open(Name, Kind, Access)
// Dispatches twice: Secrecy selects this macro, which then pastes Access to reach MASK_rw or
// MASK_ro. Open rows stop at the empty MASK_open and are never called.
#define MASK_secret(Name, Kind, Access) \
    secrets.insert(#Name);              \
    MASK_##Access(Name, Kind)
#define MASK_rw(Name, Kind) exerciseSecret(ci, &CI::Get_##Name, &CI::Set_##Name, SECRET_##Kind);
#define MASK_ro(Name, Kind) (void)ci.Get_##Name();
#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default) MASK_##Secrecy(Name, Kind, Access)
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY
    const std::set<std::string> expected = {
        "AuthData",      "CashControlPassword", "EnteredTaxPassword", "LDSysAdminPassword",
        "NewPasswordTI", "NewSCPassword",       "Password",           "PermitActivizationCode",
        "PUKCode",       "SCPassword",          "SysAdminPassword",   "Token",
        "TransferBytes"};
    EXPECT_EQ(secrets, expected);
    int masked = 0;
    // Goes through the lines of every level, not just trace, since a secret could also slip into a
    // message logged elsewhere during the calls.
    for (const auto& line : log->lines()) {
        EXPECT_EQ(line.find("987654"), std::string::npos) << line;
        EXPECT_EQ(line.find("98 76 54"), std::string::npos) << line;
        // The first pattern is the argument of a set, the second the result of a get. The entry
        // line of a getter and the ok line of a setter carry no value and are not counted.
        if (line.find("(`***`)") != std::string::npos || line.find("-> `***`") != std::string::npos)
            ++masked;
    }
    // Every set (value and empty) and every get of the twelve writable ones,
    // and the getter of the read-only one.
    EXPECT_EQ(masked, 12 * 4 + 1);
    for (const auto& line : traceLines()) {
        // The backtick after the bracket restricts the match to lines that carry a value:
        // Set_Password() ok is passed over. This also catches an empty or zero secret logged
        // openly, which the search for digits above cannot see.
        const bool secretLine = std::any_of(expected.begin(), expected.end(), [&](const std::string& n) {
            return line.rfind("Set_" + n + "(`", 0) == 0 || line.rfind("Get_" + n + "() ->", 0) == 0;
        });
        if (secretLine) {
            EXPECT_TRUE(line.find("`***`") != std::string::npos) << line;
        }
    }
}

TEST_F(Accessors, SecretsAreMaskedAlsoWhenEmptyOrZero) {
    // A bare 0 or an empty text in the log would reveal that no secret is set, so the mask must
    // not depend on the value.
    ci.Set_Password(0);
    (void)ci.Get_Password();
    ci.Set_Token("");
    ci.Set_AuthData({});
    const Lines expected = {"Set_Password(`***`)",     "Set_Password() ok", "Get_Password()",
                            "Get_Password() -> `***`", "Set_Token(`***`)",  "Set_Token() ok",
                            "Set_AuthData(`***`)",     "Set_AuthData() ok"};
    EXPECT_EQ(traceLines(), expected);
    // The mask belongs to the log alone; the caller still gets the real value.
    EXPECT_EQ(ci.Get_Password(), 0U);
}

// ---- Constants, the second name of AutoEoD, fixed values -------------------------------------

TEST_F(Accessors, ConstantGetters) {
    EXPECT_EQ(ci.Get_DriverMajorVersion(), 1U);
    EXPECT_EQ(ci.Get_DriverMinorVersion(), 6U);
    EXPECT_EQ(ci.Get_DriverRelease(), 0U);
    EXPECT_EQ(ci.Get_DriverBuild(), 427U);
    // The text joins the four numbers checked above with dots, so a version change has to touch
    // both.
    EXPECT_EQ(ci.Get_DriverVersion(), "1.6.0.427");
    EXPECT_EQ(ci.Get_FileVersionMS(), 0U);
    EXPECT_EQ(ci.Get_FileVersionLS(), 0U);
    EXPECT_EQ(ci.Get_ModelParamCount(), 84);
    EXPECT_FALSE(ci.Get_ServerConnected());
    EXPECT_EQ(ci.Get_TransmitQueueSize(), 0);
    const Lines lines = traceLines();
    ASSERT_GE(lines.size(), 8U);
    EXPECT_EQ(lines[0], "Get_DriverMajorVersion()");
    EXPECT_EQ(lines[1], "Get_DriverMajorVersion() -> `1`");
    // Each getter writes two lines, so the fourth one called, Get_DriverBuild, has indexes 6 and
    // 7.
    EXPECT_EQ(lines[6], "Get_DriverBuild()");
    EXPECT_EQ(lines[7], "Get_DriverBuild() -> `427`");
    // Reading a constant notifies nobody.
    EXPECT_TRUE(touched.empty());
}

TEST_F(Accessors, AutoOFDExchangeIsAutoEoD) {
    // The switch must be off at the start, because assigning the value it already has does nothing
    // and the checks below would find no notification.
    ASSERT_FALSE(ci.Get_AutoEoD());
    clear();
    ci.Set_AutoOFDExchange(true);
    EXPECT_TRUE(ci.Get_AutoEoD());
    EXPECT_TRUE(ci.Get_AutoOFDExchange());
    // Only AutoEoD is assigned (whatever the unconnected device object's
    // sender makes of the start, which may end in ResultCode).
    ASSERT_FALSE(touched.empty());
    EXPECT_EQ(touched.front(), "AutoEoD");
    // AutoEoD must come first and just once; other names may follow it, so the whole list is not
    // compared.
    EXPECT_EQ(std::count(touched.begin(), touched.end(), "AutoEoD"), 1);
    const Lines lines = traceLines();
    ASSERT_GE(lines.size(), 2U);
    // The log uses the name the host called, AutoOFDExchange, while the notification above names
    // the property really assigned, AutoEoD.
    EXPECT_EQ(lines[0], "Set_AutoOFDExchange(`true`)");
    EXPECT_EQ(lines.back(), "Get_AutoOFDExchange() -> `true`");
    // Set already: nothing at all, not even touched.
    touched.clear();
    ci.Set_AutoEoD(true);
    ci.Set_AutoOFDExchange(true);
    EXPECT_TRUE(touched.empty());
    ci.Set_AutoOFDExchange(false);
    EXPECT_FALSE(ci.Get_AutoEoD());
    ASSERT_FALSE(touched.empty());
    EXPECT_EQ(touched.front(), "AutoEoD");
}

// ---- Hexadecimal twins ----------------------------------------------------------------------

TEST_F(Accessors, TwinsNotifyInOrder) {
    // A row holds the assignment, the touched names in order (the assigned property, then its
    // twin) and a check of the twin's value afterwards.
    struct Case {
        const char* what;
        std::function<void(CI&)> set;
        Lines touched;
        std::function<bool(CI&)> twinHolds;
    };
    // Both directions are covered. Text becomes the codes of its characters, so "12" gives "31
    // 32"; in the other direction a lone last digit is dropped, so "41 42 4" gives "AB" and "313"
    // gives "1".
    const std::vector<Case> cases = {
        {"TLVData",
         [](CI& c) {
             c.Set_TLVData({0x01, 0xAB});
         },
         {"TLVData", "TLVDataHex"},
         [](CI& c) { return c.Get_TLVDataHex() == "01 AB"; }},
        {"TLVDataHex",
         [](CI& c) { c.Set_TLVDataHex("02cd"); },
         {"TLVDataHex", "TLVData"},
         [](CI& c) {
             // The hexadecimal text stays as the host wrote it, "02cd", and is not rewritten in
             // the spaced capitals that the library itself produces.
             return c.Get_TLVData() == Bytes{0x02, 0xCD} && c.Get_TLVDataHex() == "02cd";
         }},
        {"RandomSequence",
         [](CI& c) {
             c.Set_RandomSequence({0x0A, 0xFF});
         },
         {"RandomSequence", "RandomSequenceHex"},
         [](CI& c) { return c.Get_RandomSequenceHex() == "0A FF"; }},
        {"RandomSequenceHex",
         [](CI& c) { c.Set_RandomSequenceHex("0b:fe"); },
         {"RandomSequenceHex", "RandomSequence"},
         [](CI& c) {
             // A colon between the pairs is accepted as a separator, and it too stays in the
             // stored text.
             return c.Get_RandomSequence() == Bytes{0x0B, 0xFE} && c.Get_RandomSequenceHex() == "0b:fe";
         }},
        {"LineDataHex",
         [](CI& c) { c.Set_LineDataHex("41 42 4"); },
         {"LineDataHex", "LineData"},
         [](CI& c) { return c.Get_LineData() == "AB" && c.Get_LineDataHex() == "41 42 4"; }},
        {"BarCode",
         [](CI& c) { c.Set_BarCode("12"); },
         {"BarCode", "BarcodeHex"},
         [](CI& c) { return c.Get_BarcodeHex() == "31 32"; }},
        {"BarcodeHex",
         [](CI& c) { c.Set_BarcodeHex("313"); },
         {"BarcodeHex", "BarCode"},
         [](CI& c) { return c.Get_BarCode() == "1"; }},
        {"BlockDataHex",
         [](CI& c) { c.Set_BlockDataHex("01 ab"); },
         {"BlockDataHex", "BlockData"},
         [](CI& c) {
             return c.Get_BlockData() == Bytes{0x01, 0xAB};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        c.set(ci);
        EXPECT_EQ(touched, c.touched);
        // In the first round only the twin, the second name of the row, is reported as changed,
        // because the library assigned it.
        EXPECT_EQ(changed, Lines{c.touched[1]});
        EXPECT_TRUE(c.twinHolds(ci));
        // The second round repeats the same assignment: both names are touched again, but the twin
        // already holds its value, so nothing counts as changed.
        clear();
        c.set(ci);
        EXPECT_EQ(touched, c.touched);
        EXPECT_TRUE(changed.empty());
    }
    // LineDataHex keeps the text from its row in the table, so after this call the two properties
    // no longer describe the same data.
    ci.Set_LineData("zz");
    EXPECT_EQ(ci.Get_LineDataHex(), "41 42 4");
    // Text without a single hexadecimal digit gives no bytes, and the twin is still overwritten:
    // TLVData held 02 CD from the table until now.
    ci.Set_TLVDataHex("xyz");
    EXPECT_TRUE(ci.Get_TLVData().empty());
    ci.Set_RandomSequence({});
    EXPECT_EQ(ci.Get_RandomSequenceHex(), "");
}

TEST_F(Accessors, BarcodeSourceFlag) {
    // 41 is the code of "A", so both setters leave the same barcode and only the flag tells which
    // was called last. It must follow the call, not a change of the value.
    ci.Set_BarcodeHex("41");
    EXPECT_EQ(impl.barcodeFromText, 0);
    ci.Set_BarCode("A");
    EXPECT_EQ(impl.barcodeFromText, 1);
}

// ---- What the frames leave alone ------------------------------------------------------------

TEST_F(Accessors, PlainSetterAfterFailedMethodKeepsResultCode) {
    // AboutBox fails with -12 here, which makes it a simple way to leave an error code without a
    // device.
    EXPECT_EQ(ci.AboutBox(), -12);
    const std::string description = ci.Get_ResultCodeDescription();
    ci.Set_AccType(5);
    (void)ci.Get_AccType();
    EXPECT_EQ(ci.Get_ResultCode(), -12);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), description);
}

TEST_F(Accessors, UseDefaultModeKeepsSetValueUntilTheNextMethodEnds) {
    // In this mode a property reads as its default once a method has ended after its last
    // assignment; accessors are not such methods, so reads and repeated sets before AboutBox still
    // give 5.
    impl.useDefaultPropertyIfNotSetByUser = true;
    ci.Set_AccType(5);
    EXPECT_EQ(ci.Get_AccType(), 5);
    ci.Set_AccType(5);
    EXPECT_EQ(ci.Get_AccType(), 5);
    (void)ci.AboutBox();
    EXPECT_EQ(ci.Get_AccType(), 0);
    // The stored value survives; only the getter hides it. Code that needs the real value must
    // read it from impl.
    EXPECT_EQ(impl.AccType.value(), 5);
    // Assigning the 5 that is already stored must still mark the property as set, so a setter may
    // not skip equal values.
    ci.Set_AccType(5);
    EXPECT_EQ(ci.Get_AccType(), 5);
}

TEST_F(Accessors, ThrowingCallbackNeverLeavesASetter) {
    // Throws for AccType alone, so other notifications sent while the failure is being recorded
    // pass through.
    ci.setPropertyTouchedCallback([](const std::string& name) {
        if (name == "AccType")
            throw std::runtime_error("host failure");
    });
    EXPECT_NO_THROW(ci.Set_AccType(3));
    EXPECT_EQ(impl.AccType.value(), 3);  // stored before the notification
    // The exception is turned into result code -8 instead of reaching the host.
    EXPECT_EQ(ci.Get_ResultCode(), -8);
    EXPECT_FALSE(ci.Get_ResultCodeDescription().empty());
    const Lines lines = traceLines();
    ASSERT_GE(lines.size(), 2U);
    // The fail line takes the place of the ok line directly after the call; the getters above
    // logged theirs later, so these indexes hold.
    EXPECT_EQ(lines[0], "Set_AccType(`3`)");
    EXPECT_EQ(lines[1], "Set_AccType() fail");
    // A twin setter stops at the notification: the twin is not written.
    ci.setPropertyTouchedCallback([](const std::string& name) {
        if (name == "TLVData")
            throw std::runtime_error("host failure");
    });
    EXPECT_NO_THROW(ci.Set_TLVData({1}));
    EXPECT_EQ(impl.TLVData.value(), Bytes{1});
    // Would be "01" if the setter had gone on after the exception, so a throwing callback can
    // leave the pair out of step.
    EXPECT_EQ(impl.TLVDataHex.value(), "");
}

TEST_F(Accessors, NoLinesWithTraceOff) {
    // Debug lies above trace, so the accessor lines are filtered out, while values, secret ones
    // included, must still be stored and returned.
    impl.logger->set_level(spdlog::level::debug);
    ci.Set_Summ1(77);
    ci.Set_StringForPrinting("text");
    ci.Set_Password(5);
    EXPECT_EQ(ci.Get_Summ1(), 77);
    EXPECT_EQ(ci.Get_StringForPrinting(), "text");
    EXPECT_EQ(ci.Get_Password(), 5U);
    EXPECT_EQ(ci.Get_DriverBuild(), 427U);
    // Looks at all levels: the accessors may not log at a higher one either.
    EXPECT_TRUE(log->lines().empty());
}

}  // namespace
}  // namespace tavrix
