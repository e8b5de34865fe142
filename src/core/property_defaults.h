#pragma once
// Named defaults of the property catalogue.

#include <cstdint>
#include <vector>

namespace tavrix::property_defaults {

// Factory passwords of the device family; the device object starts with the
// same values.
inline constexpr std::uint32_t kDefaultOperatorPassword = 1;
inline constexpr std::uint32_t kDefaultSysAdminPassword = 30;
// The default device address (a private IPv4 address) and the address of the
// fiscal data operator's server the OFD exchange starts with.
inline constexpr const char* kDefaultDeviceAddress = "192.168.137.111";
inline constexpr const char* kDefaultOFDServer = "192.0.2.10";
inline constexpr const char* kDefaultComPath = "COM0";
inline constexpr const char* kDefaultConnectionURI = "serial://COM0?baudrate=4800&timeout=15000";
inline constexpr const char* kDriverVersionText = "1.6.0.427";
inline const std::vector<std::uint8_t> kNoBytes;

inline constexpr unsigned int kDriverMajorVersion = 1;
inline constexpr unsigned int kDriverMinorVersion = 6;
inline constexpr unsigned int kDriverRelease = 0;
inline constexpr unsigned int kDriverBuild = 427;

}  // namespace tavrix::property_defaults
