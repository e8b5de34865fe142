/*
 * Answers questions about a loaded capability record: which parts are present, which model family
 * the device belongs to, and how capability bit 26 is to be read. The loaded-part bits are read
 * and changed under the record's mutex; the other answers read the fields without it, so they
 * count only after loading. swapBytesMode relies on modelFamily for its exception.
 */
#include "device/device_properties.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "foundations/log.h"
#include "foundations/messages.h"

namespace tavrix {
namespace {

// Model numbers of family 1 and family 0, as the device reports them.
constexpr std::array<std::uint8_t, 23> kFamily1Models = {16, 19, 20, 21, 27, 28, 29, 30, 32, 33, 34, 35,
                                                         36, 37, 38, 39, 40, 41, 42, 45, 45, 45, 46};
constexpr std::array<std::uint8_t, 49> kFamily0Models = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  14,  15, 17, 18,
    22,  23,  24,  25,  26,  31,  43,  44,  47,  50,  51,  52,  53,  54,  55, 56, 57,
    150, 151, 200, 238, 239, 240, 243, 244, 248, 249, 250, 251, 252, 254, 255};

// 2018-03-22 20:59:59 UTC: firmware built after it reports bit 26 the right way round.
constexpr std::int64_t kSwapBytesFixedFirmware = 1521752399;

template <std::size_t N>
bool contains(const std::array<std::uint8_t, N>& list, std::uint8_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool DeviceProperties::isLoaded(std::uint32_t bits) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Every requested bit must be set: with parts 1 and 2 loaded, asking for 3 gives true and
    // asking for 5 gives false.
    return (loaded_ & bits) == bits;
}

void DeviceProperties::markLoaded(std::uint32_t bits) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    loaded_ |= bits;
}

int DeviceProperties::modelFamily() const noexcept {
    // Bit 23 outranks the model lists: a device of model 0 with the bit set is family 1, not 0.
    if (vortillProtocolSupported())
        return 1;
    if (contains(kFamily1Models, fields_.model))
        return 1;
    if (contains(kFamily0Models, fields_.model))
        return 0;
    // A model in neither list, such as 13, ends up here.
    return 2;
}

bool DeviceProperties::swapBytesMode() const {
    const bool bit = capability(DCB_SwapBytes);
    // The comparison is strict: outside family 1, firmware dated exactly 1521752399 still gets the
    // inverted bit.
    if (modelFamily() == 1 || fields_.firmwareDate > kSwapBytesFixedFirmware)
        return bit;
    auto logger = tvx_tools::getLogger(fmt::format("DeviceProperties_{}", fmt::ptr(this)));
    logger->set_level(spdlog::level::debug);
    logger->info(getLocalizedMessage(MI_FirmwareBugWorkaround, getMessageLanguage(),
                                     "b26: ?????????????? ????? ??? ?????? ??????"));
    return !bit;
}

}  // namespace tavrix
