#include "core/property.h"

#include "core/texts.h"
#include "foundations/codepage.h"
#include "wire/exceptions.h"

namespace tavrix {

std::string hexText(const std::uint8_t* data, std::size_t size) {
    return bytesToHex(data, size, HexFormat{0, true});
}

void throwInvalidProperty(std::string_view name) {
    throw OutOfRangeException(core_texts::invalidProperty(name));
}

std::int32_t checkUpTo9(std::int32_t value, std::string_view name) {
    if (static_cast<std::uint32_t>(value) > 9)
        throwInvalidProperty(name);
    return value;
}

std::uint64_t checkTenDigits(std::uint64_t value, std::string_view name) {
    if (value > 9999999999ULL)
        throwInvalidProperty(name);
    return value;
}

std::uint64_t checkMoneyRange(std::uint64_t value, std::string_view name) {
    if (value > 0xFFFFFFFFFFULL)
        throwInvalidProperty(name);
    return value;
}

// A NaN is refused too: callers go on to scale and convert the value to an
// integer, which a NaN would make undefined.
double checkRange(double value, double minimum, double maximum, std::string_view name) {
    if (!(value >= minimum && value <= maximum))
        throwInvalidProperty(name);
    return value;
}

}  // namespace tavrix
