// Property cells: the two assignments and their notifications, the
// use-default mode, the validating readers and the restoring scope guard.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api/log_capture.h"
#include "core/impl.h"
#include "core/property.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

// Records what a property cell reports, so the tests can check its behaviour from outside. Each
// notification is appended to events as its kind plus the property name, which lets one vector
// comparison verify kind, order and count together. The cell, reader and scope guard tests mostly
// pass this recorder to a Property, often clearing events after setup so that only the step under
// test remains. The UseDefaultMode tests instead go through the notificator inside a real
// classic_interface, where finishing a driver call decides which stored values stay visible.
struct Recorder : PropertyNotificator {
    std::vector<std::string> events;
    // The answer given when a cell asks which value is effective: true selects the stored value,
    // false the default.
    bool useStored = true;
    void propertyChanged(std::string_view name) override { events.push_back("changed:" + std::string(name)); }
    void propertyTouched(std::string_view name) override { events.push_back("touched:" + std::string(name)); }
    bool useStoredValue(std::string_view) override { return useStored; }
};

using Events = std::vector<std::string>;

TEST(Property, DriverAssignmentFiresChangedOnlyOnRealChange) {
    Recorder r;
    Property<std::int32_t> p("ECRMode", &r, 0);
    // Moving from 0 to 4 fires changed and then touched; the repeated 4 adds only touched, hence
    // three events from two calls.
    p.set(4);
    p.set(4);
    EXPECT_EQ(p.value(), 4);
    EXPECT_EQ(r.events, (Events{"changed:ECRMode", "touched:ECRMode", "touched:ECRMode"}));
}

TEST(Property, HostAssignmentFiresTouchedOnly) {
    Recorder r;
    Property<std::string> p("INN", &r, "");
    // The value really moves from empty to "123" here, yet no changed event may appear, unlike
    // with set.
    p.setByUser("123");
    p.setByUser("123");
    p.setByUser(p.value());
    EXPECT_EQ(p.value(), "123");
    EXPECT_EQ(r.events, (Events{"touched:INN", "touched:INN", "touched:INN"}));
}

TEST(Property, DoubleComparisonIsIeee) {
    Recorder r;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Property<double> p("Quantity", &r, nan);
    p.set(nan);  // NaN always differs
    EXPECT_EQ(r.events, (Events{"changed:Quantity", "touched:Quantity"}));
    r.events.clear();
    p.set(0.0);
    r.events.clear();
    p.set(-0.0);  // equal to 0.0
    EXPECT_EQ(r.events, (Events{"touched:Quantity"}));
    // The comparison above cannot tell the two zeros apart, but the sign bit can: an assignment
    // that compares equal leaves the stored 0.0 in place instead of overwriting it with -0.0.
    EXPECT_FALSE(std::signbit(p.value()));
}

TEST(Property, AssignmentFromAnotherPropertyUsesStoredValueAndKeepsIdentity) {
    Recorder r;
    Property<std::int32_t> a("A", &r, 1);
    Property<std::int32_t> b("B", &r, 2);
    b.set(7);
    // Copying the effective value would now give 2, the default of b, so the expected 7 proves
    // that the stored value is copied.
    r.useStored = false;  // effective value would be the default
    r.events.clear();
    a = b;
    EXPECT_EQ(a.value(), 7);
    EXPECT_EQ(a.name(), "A");
    EXPECT_EQ(a.defaultValue(), 1);
    EXPECT_EQ(r.events, (Events{"changed:A", "touched:A"}));
    r.events.clear();
    auto& self = a;
    // Self-assignment is silent, whereas set with an equal value would still fire touched.
    a = self;
    EXPECT_TRUE(r.events.empty());
}

TEST(Property, ByteRangeAssignment) {
    Recorder r;
    Property<std::vector<std::uint8_t>> p("TLVData", &r, {});
    const std::uint8_t bytes[] = {1, 2, 3};
    p.set(std::begin(bytes), std::end(bytes));
    p.set(std::begin(bytes), std::end(bytes));
    EXPECT_EQ(p.value(), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(r.events, (Events{"changed:TLVData", "touched:TLVData", "touched:TLVData"}));
}

TEST(Property, NullNotificatorOnlyStores) {
    Property<bool> p("X", nullptr, false);
    p.set(true);
    p.setByUser(false);
    EXPECT_FALSE(p.effectiveValue());
}

TEST(Property, FormatsStoredValue) {
    Recorder r;
    // Effective values would be an empty array and 3, so the expected text shows that formatting
    // reads the stored ones. Bytes appear as two uppercase hex digits separated by spaces.
    r.useStored = false;
    Property<std::vector<std::uint8_t>> bytes("B", &r, {});
    bytes.set(std::vector<std::uint8_t>{0x00, 0x0F, 0xA0});
    Property<std::int32_t> n("N", &r, 3);
    n.set(12);
    EXPECT_EQ(fmt::format("{}|{}", bytes, n), "00 0F A0|12");
}

TEST(ValidatingReaders, Ranges) {
    Recorder r;
    Property<std::int32_t> p("StringQuantity", &r, 0);
    // Storing succeeds for any int32, including -1 and 256; the range is enforced only when the
    // value is read through asUint8.
    auto u8 = [&](std::int32_t v) {
        p.set(v);
        return p.asUint8();
    };
    EXPECT_EQ(u8(0), 0);
    EXPECT_EQ(u8(255), 255);
    EXPECT_THROW(u8(-1), OutOfRangeException);
    EXPECT_THROW(u8(256), OutOfRangeException);
    p.set(65535);
    EXPECT_EQ(p.asUint16(), 65535);
    p.set(65536);
    EXPECT_THROW(p.asUint16(), OutOfRangeException);
    EXPECT_EQ(checkUpTo9(9, "X"), 9);
    EXPECT_THROW(checkUpTo9(-1, "X"), OutOfRangeException);
    EXPECT_THROW(checkUpTo9(10, "X"), OutOfRangeException);
    // The limit is 2^40 - 1, the largest value that fits in five bytes; one more must throw.
    EXPECT_EQ(checkMoneyRange(1099511627775ULL, "X"), 1099511627775ULL);
    EXPECT_THROW(checkMoneyRange(1099511627776ULL, "X"), OutOfRangeException);
    EXPECT_EQ(checkTenDigits(9999999999ULL, "X"), 9999999999ULL);
    EXPECT_THROW(checkTenDigits(10000000000ULL, "X"), OutOfRangeException);
    // Both bounds are inclusive, so a range whose limits coincide still accepts its single value.
    EXPECT_EQ(checkRange(5.0, 5.0, 5.0, "X"), 5.0);
    EXPECT_EQ(checkRange(0.0, 0, 1, "X"), 0.0);
    EXPECT_EQ(checkRange(1.0, 0, 1, "X"), 1.0);
    // NaN compares false against both limits, so a check written only as "below min or above max"
    // would let it through.
    for (const double bad : {std::nan(""), 1.5, -0.5, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()})
        EXPECT_THROW(checkRange(bad, 0, 1, "X"), OutOfRangeException) << bad;
}

TEST(ValidatingReaders, FailureNamesTheProperty) {
    Recorder r;
    // The constructor's default also becomes the stored value, so 300 reaches the reader without
    // any set.
    Property<std::int32_t> p("StringQuantity", &r, 300);
    try {
        (void)p.asUint8();
        FAIL();
    } catch (const OutOfRangeException& e) {
        EXPECT_EQ(e.code(), -9);
        EXPECT_STREQ(e.what(), "Invalid property StringQuantity");
    }
}

TEST(PropertyRestorer, RestoresOnSuccessAndOnException) {
    Recorder r;
    Property<std::int32_t> p("StringQuantity", &r, 0);
    p.set(5);
    {
        PropertyRestorer<std::int32_t> keep(p);
        p.set(3);
        // Drops the events of the test's own assignments, leaving only what the guard's destructor
        // fires when it puts 5 back over 3.
        r.events.clear();
    }
    EXPECT_EQ(p.value(), 5);
    EXPECT_EQ(r.events, (Events{"changed:StringQuantity", "touched:StringQuantity"}));
    try {
        PropertyRestorer<std::int32_t> keep(p);
        p.set(9);
        // Unwinding destroys the guard before the handler is entered, so 9 has already been
        // replaced by 5 there.
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(p.value(), 5);
    // The next guard restores an unmodified 5, which still counts as an assignment and therefore
    // fires touched without changed.
    r.events.clear();
    { PropertyRestorer<std::int32_t> keep(p); }
    EXPECT_EQ(r.events, (Events{"touched:StringQuantity"}));
}

// ---- The driver object's notificator and the use-default mode -----------------------

TEST(UseDefaultMode, OffReadsStoredValues) {
    classic_interface ci("prop-test");
    auto& impl = *ci.impl();
    impl.Set_FeedLineCount(7);
    // Completing a driver call hides nothing while the mode is off, so 7 stays readable.
    EXPECT_EQ(ci.ClearResult(), 0);
    EXPECT_EQ(impl.Get_FeedLineCount(), 7);
}

TEST(UseDefaultMode, ValueSetBeforeACallIsHiddenAfterIt) {
    classic_interface ci("prop-test");
    auto& impl = *ci.impl();
    impl.useDefaultPropertyIfNotSetByUser = true;
    impl.Set_FeedLineCount(7);
    EXPECT_EQ(impl.Get_FeedLineCount(), 7);  // touched since the last call ended
    int seenInCall = -1;
    // A touched mark lasts through the following call and is dropped when that call ends, so the
    // same getter yields 7 inside the lambda and 3 afterwards.
    impl.call("Probe", [&] { seenInCall = impl.Get_FeedLineCount(); });
    EXPECT_EQ(seenInCall, 7);
    EXPECT_EQ(impl.Get_FeedLineCount(), 3);  // the default again
    // The value is hidden, not lost: the cell still stores 7 while the getter reports the default.
    EXPECT_EQ(impl.FeedLineCount.value(), 7);
    impl.Set_FeedLineCount(7);  // the same value: touched makes it visible
    EXPECT_EQ(impl.Get_FeedLineCount(), 7);
}

TEST(UseDefaultMode, SuccessfulCallLeavesOnlyDefaults) {
    classic_interface ci("prop-test");
    auto& impl = *ci.impl();
    impl.useDefaultPropertyIfNotSetByUser = true;
    EXPECT_EQ(ci.ClearResult(), 0);
    EXPECT_EQ(ci.Get_ResultCode(), 0);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), "");
    // The success text is stored, but the getter above returned the empty default because a
    // successful call leaves no property marked as touched.
    EXPECT_EQ(impl.ResultCodeDescription.value(), "No errors");
}

TEST(UseDefaultMode, FailedCallKeepsResultAndConnected) {
    classic_interface ci("prop-test");
    auto& impl = *ci.impl();
    impl.useDefaultPropertyIfNotSetByUser = true;
    EXPECT_EQ(ci.AboutBox(), -12);
    // After a failure the result code and its description stay visible, so the host can read why
    // the call failed.
    EXPECT_EQ(ci.Get_ResultCode(), -12);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), "Not supported");
    // Connected remains readable as stored although this test never assigns it; ErrorDescription
    // gets no such exemption.
    EXPECT_TRUE(impl.notificator.useStoredValue("Connected"));
    EXPECT_FALSE(impl.notificator.useStoredValue("ErrorDescription"));
}

TEST(UseDefaultMode, CallbacksAndTouchedSet) {
    classic_interface ci("prop-test");
    auto& impl = *ci.impl();
    std::vector<std::string> changed, touched;
    ci.setPropertyChangedCallback([&](const std::string& n) { changed.push_back(n); });
    ci.setPropertyTouchedCallback([&](const std::string& n) { touched.push_back(n); });
    impl.ECRMode.set(4);
    // The setter acts as a host assignment: both calls reach the touched callback and neither
    // reaches the changed one.
    impl.Set_AccType(5);
    impl.Set_AccType(5);
    EXPECT_EQ(changed, (Events{"ECRMode"}));
    EXPECT_EQ(touched, (Events{"ECRMode", "AccType", "AccType"}));
    EXPECT_TRUE(impl.notificator.touchedProperties.empty());  // mode off: nothing kept
    // An empty callback detaches only the changed listener. The move from 4 to 2 would otherwise
    // add a second entry to changed, while touched still receives it.
    ci.setPropertyChangedCallback({});
    impl.ECRMode.set(2);
    EXPECT_EQ(changed.size(), 1U);
    EXPECT_EQ(touched.back(), "ECRMode");
}

}  // namespace
}  // namespace tavrix
