#include "core/texts.h"

#include <fmt/format.h>

#if __has_include("foundations/codepage.h")
#include "foundations/codepage.h"
#define TAVRIX_CORE_HAS_CODEPAGE 1
#else
#define TAVRIX_CORE_HAS_CODEPAGE 0
#endif

#if __has_include("foundations/messages.h")
#include "foundations/messages.h"
#define TAVRIX_CORE_HAS_CATALOGUE 1
#else
#define TAVRIX_CORE_HAS_CATALOGUE 0
#endif

namespace tavrix::core_texts {

#if TAVRIX_CORE_HAS_CATALOGUE
std::string resultText(std::int32_t code) {
    return describeResultCode(code, getMessageLanguage());
}
std::string invalidProperty(std::string_view name) {
    return getLocalizedMessage(MessageId{10}, getMessageLanguage(), std::string(name));
}
std::string deviceMode(std::uint8_t mode) {
    return describeDeviceMode(mode, getMessageLanguage());
}
std::string deviceSubmode(std::uint8_t submode) {
    return describeDeviceSubmode(submode, getMessageLanguage());
}
#else
// Until the message catalogue is part of the build: the English texts the
// core relies on.
std::string resultText(std::int32_t code) {
    switch (code) {
        case 0:
            return "No errors";
        case -1:
            return "Inout error";
        case -9:
            return "Value is out of range";
        case -12:
            return "Not supported";
        case 55:
            return "Command is not supported";
        default:
            return "Unknown error";
    }
}
std::string invalidProperty(std::string_view name) {
    return fmt::format("Invalid property {}", name);
}
std::string deviceMode(std::uint8_t) {
    return "Unknown device mode";
}
std::string deviceSubmode(std::uint8_t) {
    return "Unknown device advanced mode";
}
#endif

std::string fromDevice(std::string_view text) {
#if TAVRIX_CORE_HAS_CODEPAGE
    return cp1251ToUtf8(text);
#else
    return std::string(text);
#endif
}

}  // namespace tavrix::core_texts

namespace tavrix {
const std::string& successDescription() {
    static const std::string text = core_texts::resultText(0);
    return text;
}
}  // namespace tavrix
