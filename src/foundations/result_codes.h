#pragma once
// The result codes the library itself gives meaning to: driver codes (below
// zero) and the device codes it reacts to or reports on its own. Their texts
// are in the message tables (messages_results.cpp).

#include <cstdint>

namespace tavrix {

inline constexpr std::int32_t kResultOk = 0;
inline constexpr std::int32_t kResultIoError = -1;              // "Inout error"
inline constexpr std::int32_t kResultUnknownError = -8;         // "Unknown error"
inline constexpr std::int32_t kResultOutOfRange = -9;           // "Value is out of range"
inline constexpr std::int32_t kResultProtocolError = -11;       // "Protocol error"
inline constexpr std::int32_t kResultNotSupported = -12;        // "Not supported"
inline constexpr std::int32_t kResultNoPaper = -34;             // "No paper"
inline constexpr std::int32_t kResultUnableToReset = -35;       // "Unable to reset KKM"
inline constexpr std::int32_t kResultTlvTooLong = -42;          // no text of its own: "Unknown error"
inline constexpr std::int32_t kResultTimeout = -50;             // "Operation timeout"
inline constexpr std::int32_t kResultBadParameters = 51;        // "Incorrect command parameters"
inline constexpr std::int32_t kResultCommandNotSupported = 55;  // "Command is not supported"
inline constexpr std::int32_t kResultInvalidPassword = 79;      // "Invalid password"
inline constexpr std::int32_t kResultPrinting = 80;             // "Previous command is printing now"
inline constexpr std::int32_t kResultFieldNotEdited = 122;      // "Field not edited"
inline constexpr std::int32_t kResultInvalidLength = 126;       // "Invalid command length"

}  // namespace tavrix
