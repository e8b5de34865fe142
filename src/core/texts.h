#pragma once
// The catalogue texts the driver core hands to the host, in the process
// language.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrix::core_texts {

// The text of a result code.
std::string resultText(std::int32_t code);
// "Invalid property {}" with the name filled in.
std::string invalidProperty(std::string_view name);
// The device mode byte, the paper submode.
std::string deviceMode(std::uint8_t mode);
std::string deviceSubmode(std::uint8_t submode);
// A device text (Windows-1251) as UTF-8.
std::string fromDevice(std::string_view text);

}  // namespace tavrix::core_texts

namespace tavrix {
// The text of result code 0, looked up once per process.
const std::string& successDescription();
}  // namespace tavrix
