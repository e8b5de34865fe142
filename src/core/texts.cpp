/*
 * Fetches catalogue texts in the message language current at each call, and converts device text
 * to UTF-8. The success text is the exception, being cached.
 */
#include "core/texts.h"

#include "foundations/codepage.h"
#include "foundations/messages.h"

namespace tavrix::core_texts {

std::string resultText(std::int32_t code) {
    return describeResultCode(code, getMessageLanguage());
}

std::string invalidProperty(std::string_view name) {
    return getLocalizedMessage(MI_InvalidProperty, getMessageLanguage(), std::string(name));
}

std::string deviceMode(std::uint8_t mode) {
    return describeDeviceMode(mode, getMessageLanguage());
}

std::string deviceSubmode(std::uint8_t submode) {
    return describeDeviceSubmode(submode, getMessageLanguage());
}

std::string fromDevice(std::string_view text) {
    return cp1251ToUtf8(text);
}

}  // namespace tavrix::core_texts

namespace tavrix {

const std::string& successDescription() {
    // Initialised on the first call, even with several threads; a later language change does not
    // alter it.
    static const std::string text = core_texts::resultText(0);
    return text;
}

}  // namespace tavrix
