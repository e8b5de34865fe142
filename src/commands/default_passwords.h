#pragma once
// Built-in default passwords (settings of the library; a device object
// starts with them until the host gives its own).

#include <cstdint>

namespace tavrix {

inline constexpr std::int32_t kDefaultOperatorPassword = 1;
inline constexpr std::int32_t kDefaultSysAdminPassword = 30;
inline constexpr std::int32_t kDefaultServiceCentrePassword = 0;

}  // namespace tavrix
