/*
 * Turns property values set by the host into the integers and time points that commands take,
 * refusing a bad value under its property's name. The usual path is to read the effective value
 * once, test its range and only then convert, because several of these conversions are undefined
 * or wrap outside that range. Nothing is stored between calls, so they can be made in any order.
 */
#include "operations/input_checks.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace tavrix::ops {

namespace {

constexpr std::uint64_t kMaxMoney = 0xFFFFFFFFFFULL;

// The local calendar year of a time value, or false when it has none (or the
// value is beyond what the clock can hold).
bool localYear(std::int64_t seconds, int& year) {
    // system_clock counts in nanoseconds: keep well inside its range.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000000000LL - 86400;
    if (seconds > kLimit || seconds < -kLimit)
        return false;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // localtime_r fills the caller's own buffer, so concurrent calls do not share a result.
    if (localtime_r(&t, &tm) == nullptr)
        return false;
    year = tm.tm_year + 1900;
    return true;
}

}  // namespace

std::uint64_t moneyInput(const Property<std::int64_t>& property) {
    // The cast turns a negative sum into a huge one (-1 becomes 18446744073709551615), so an upper
    // bound alone is enough to refuse it.
    return checkMoneyRange(static_cast<std::uint64_t>(property.effectiveValue()), property.name());
}

std::uint64_t quantityThousandths(const Property<double>& property) {
    const double value = property.effectiveValue();
    // The isfinite test is needed for NaN, which makes both comparisons false and would slip
    // through to the rounding.
    if (!std::isfinite(value) || value < 0.0 || value > 9999999.999)
        throwInvalidProperty(property.name());
    // Rounds because the product may fall just short: 1.005 * 1000.0 gives 1004.9999999999999,
    // which truncation would make 1004.
    return static_cast<std::uint64_t>(std::llround(value * 1000.0));
}

std::uint64_t quantityMillionths(const Property<double>& property) {
    const double value = property.effectiveValue();
    // The largest result, 999999999999, fits the six bytes that FNOperation packs it into.
    if (!std::isfinite(value) || value < 0.0 || value > 999999.999999)
        throwInvalidProperty(property.name());
    return static_cast<std::uint64_t>(std::llround(value * 1000000.0));
}

double hundredfold(double value) {
    return std::round(value * 100.0);
}

std::int32_t checkedHundredths(double value, double minimum, double maximum, std::string_view name) {
    if (!std::isfinite(value) || value < minimum || value > maximum)
        throwInvalidProperty(name);
    // Truncates, so fractions must be rounded beforehand, as hundredfold does. The caller's bounds
    // must lie within int32, or the cast is undefined.
    return static_cast<std::int32_t>(value);
}

TimePoint deviceDateInput(const Property<std::int64_t>& property) {
    const std::int64_t seconds = property.effectiveValue();
    int year = 0;
    // The 256 years allowed are as many as one byte can count. The year is local: 946684800 is
    // 2000 in UTC but still 1999 west of it, and is refused there.
    if (!localYear(seconds, year) || year < 2000 || year > 2255)
        throwInvalidProperty(property.name());
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

TimePoint timeOfDayInput(const Property<std::int64_t>& property) {
    const std::int64_t seconds = property.effectiveValue();
    int year = 0;
    // No year bounds here; the value only has to convert to local time.
    if (!localYear(seconds, year))
        throwInvalidProperty(property.name());
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::uint64_t digitsInput(const Property<std::string>& property, unsigned bytes) {
    const std::string& text = property.effectiveValue();
    // Eight bytes are handled apart because shifting a 64-bit one by 64 is undefined. Two bytes
    // give 65535.
    const std::uint64_t limit =
        bytes >= 8 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << (8 * bytes)) - 1;
    if (text.empty())
        throwInvalidProperty(property.name());
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            throwInvalidProperty(property.name());
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so value never wraps. With a limit of 255, "255" passes at
        // its last digit as 25 <= (255 - 5) / 10 = 25, while "256" fails as 25 > (255 - 6) / 10 =
        // 24.
        if (value > (limit - digit) / 10)
            throwInvalidProperty(property.name());
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace tavrix::ops
