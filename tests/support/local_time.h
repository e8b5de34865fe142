// Local calendar times for the tests' expectations, with the daylight-saving
// rule of that date as the C library has it.
#pragma once

#include <cstdint>
#include <ctime>

namespace tavrix::test {

// Seconds since 1970 of a local calendar time.
inline std::int64_t localTime(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace tavrix::test
