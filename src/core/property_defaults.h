#pragma once
// Named defaults of the property catalogue.

#include <cstdint>
#include <vector>

#include "device/device_context.h"
#include "link/protocol_factory.h"

namespace tavrix::property_defaults {

// The factory passwords (kDefaultOperatorPassword, kDefaultSysAdminPassword)
// are those the device object starts with; the default device address
// (kDefaultDeviceAddress) is the link's. The address of the fiscal data
// operator's server the OFD exchange starts with:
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
