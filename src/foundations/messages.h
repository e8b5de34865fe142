#pragma once
// The English and Russian message catalogue.
//
// Every text that reaches a host or the log is looked up here in one of two
// languages. The process language is chosen once (getMessageLanguage) and
// passed to every lookup. Each table is built per language on its first lookup
// in that language and only read afterwards; lookups return pointers to
// constant texts that live for the whole process and never fail: an unknown
// key gives the table's miss text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// 1 is Russian; every other value is English.
using MessageLanguage = std::int32_t;
enum : MessageLanguage { ML_English = 0, ML_Russian = 1 };

// Ids of the format texts of getLocalizedMessage.
enum MessageId : std::int32_t {
    MI_CantConvert = 1,
    MI_NoConfigKey = 2,
    MI_BadBaudrate = 3,
    MI_UsingDefault = 4,
    MI_BadPort = 5,
    MI_BadTimeout = 6,
    MI_NotImplemented = 7,
    MI_NotSupported = 8,
    MI_UnknownTag = 9,
    MI_InvalidProperty = 10,
    MI_InvalidBmpFile = 11,
    MI_ConnectionNotEstablished = 12,
    MI_BadByteTimeout = 13,
    MI_MoneyFormat = 14,  // amount / 100 and amount % 100
    MI_FirmwareBugWorkaround = 15,
};

// The process language: TAVRIX_LANG (a value of at least two bytes containing
// "ru" gives Russian, else one containing "en" English), otherwise the user's
// default locale (a name beginning with "ru", in any case, gives Russian; a
// locale that cannot be created gives Russian). Resolved at the first call.
MessageLanguage getMessageLanguage();

// The decision of TAVRIX_LANG alone, read at the first call; empty when the
// variable is absent, shorter than two bytes or names neither language.
std::optional<MessageLanguage> getLanguageFromENV();
// The decision of a TAVRIX_LANG value.
std::optional<MessageLanguage> languageFromEnvValue(const char* value);
// Whether the user's default locale is Russian (decided once per process).
bool isSystemLocaleRussian();
// Whether a locale name is Russian: it begins with "ru" when lower-cased.
bool isRussianLocaleName(std::string_view name);

// Result codes: 0 success, positive device and fiscal-storage errors, negative
// driver failures.
const char* describeResultCode(std::int32_t code, MessageLanguage language);

// Device state texts: the mode byte of a status answer (mode in the low four
// bits, its status in the high four), the paper submode, the device unit code.
const char* describeDeviceMode(std::uint8_t mode, MessageLanguage language);
const char* describeDeviceSubmode(std::uint8_t submode, MessageLanguage language);
const char* describeDeviceCode(std::int32_t code, MessageLanguage language);

// Register names: cash registers 0..255 and 4096..4225, operation registers.
const char* nameCashRegister(std::int32_t number, MessageLanguage language);
const char* nameCashRegisterEx(std::int32_t number, MessageLanguage language);
const char* nameOperationRegister(std::int32_t number, MessageLanguage language);

// Command names: one-byte commands by their byte, the service sub-commands as
// 0xFExx, the fiscal-storage commands as 0xFFxx.
const char* nameCommand(std::uint32_t code, MessageLanguage language);

// Model parameters: capability bits 0..63, value fields from 64 up.
const char* describeModelParam(std::int32_t number, MessageLanguage language);

// A format text filled with its arguments. An unknown id gives the miss text
// unformatted; a missing argument raises fmt::format_error.
std::string getLocalizedMessage(MessageId id, MessageLanguage language);
std::string getLocalizedMessage(MessageId id, MessageLanguage language, const char* arg);
std::string getLocalizedMessage(MessageId id, MessageLanguage language, const std::string& arg);
std::string getLocalizedMessage(MessageId id, MessageLanguage language, std::uint32_t arg);
std::string getLocalizedMessage(MessageId id, MessageLanguage language, std::int64_t arg);
std::string getLocalizedMessage(MessageId id, MessageLanguage language, std::uint64_t arg1,
                                std::uint64_t arg2);

}  // namespace tavrix
