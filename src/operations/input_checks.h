#pragma once
// Validating readers shared by the classic operations: money, quantities,
// device dates and digit strings are checked against their device fields
// before anything is converted or sent; a failure is -9 naming the property.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/property.h"

namespace tavrix::ops {

using TimePoint = std::chrono::system_clock::time_point;

// A 64-bit money property taken as unsigned: at most 0xFFFFFFFFFF.
std::uint64_t moneyInput(const Property<std::int64_t>& property);

// A quantity of the classic item commands: finite, 0 to 9999999.999, sent as
// thousandths rounded to the nearest integer with halves away from zero.
std::uint64_t quantityThousandths(const Property<double>& property);

// A quantity of the fiscal-storage item line: finite, 0 to 999999.999999,
// sent as millionths rounded to the nearest integer with halves away from zero.
std::uint64_t quantityMillionths(const Property<double>& property);

// Hundredths of a double, rounded with halves away from zero, still a double
// (NaN and the infinities stay as they are, so the later range check refuses them).
double hundredfold(double value);
// A hundredfold value checked against [minimum, maximum] under the given name,
// then converted.
std::int32_t checkedHundredths(double value, double minimum, double maximum, std::string_view name);

// A time property sent as a device date: its local calendar date must lie in
// the years 2000 to 2255.
TimePoint deviceDateInput(const Property<std::int64_t>& property);
// A time property sent as a local time of day: any value that has a local time.
TimePoint timeOfDayInput(const Property<std::int64_t>& property);

// A decimal number of digits only that fits a field of `bytes` bytes.
std::uint64_t digitsInput(const Property<std::string>& property, unsigned bytes);

}  // namespace tavrix::ops
