/*
 * Maps a numeric key and a language to a constant text, or fills a format text with arguments.
 * Lookup functions keep their table in a function-local static, so it is set up on first use and
 * stays for the process. A lookup goes through the table's map for the language, and a key without
 * text falls back to a miss text. The process language is settled separately, from the environment
 * first and the locale second, and callers pass it in themselves.
 */
#include "foundations/messages.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "foundations/messages_tables.h"

namespace tavrix {
namespace {

using catalogue::Rows;
using TextMap = std::unordered_map<std::int64_t, const char*>;

// One catalogue table: the rows and the two miss texts; each language's map is
// built on the first lookup in that language and only read afterwards.
class Catalogue {
public:
    // Only the row function's pointer is stored; it is not called until a lookup needs a map.
    Catalogue(Rows (*rows)(), const char* missEnglish, const char* missRussian)
        : rows_(rows), miss_{missEnglish, missRussian} {}

    // Null means the key has no text in this language. It is kept apart from the miss text because
    // formatMessage and describeModelParam choose their own fallback.
    const char* find(std::int64_t key, MessageLanguage language) const {
        const int index = language == ML_Russian ? 1 : 0;
        const TextMap& map = built(index);
        const auto it = map.find(key);
        return it == map.end() ? nullptr : it->second;
    }

    const char* miss(MessageLanguage language) const { return miss_[language == ML_Russian ? 1 : 0]; }

private:
    // Concurrent first lookups wait here until one of them has filled the map; later reads need no
    // lock because nothing changes it again. If filling throws, the flag stays unset and the next
    // lookup starts over, which insert_or_assign tolerates.
    const TextMap& built(int index) const {
        std::call_once(once_[index], [this, index] {
            const Rows rows = rows_();
            maps_[index].reserve(rows.size());
            // The map keeps the row's pointers, not copies, so row texts must live as long as the
            // process. When a key occurs twice, the later row wins.
            for (const auto& row : rows) {
                const char* text = index == 1 ? row.ru : row.en;
                // A null text gets no entry, so a key translated in one language only still yields
                // the miss text in the other.
                if (text)
                    maps_[index].insert_or_assign(row.key, text);
            }
        });
        return maps_[index];
    }

    Rows (*rows_)();
    const char* miss_[2];
    // Mutable because the const lookups fill the maps lazily. A once_flag can be neither copied
    // nor moved, so a Catalogue has to stay where it was constructed.
    mutable std::once_flag once_[2];
    mutable TextMap maps_[2];
};

constexpr const char* kUnknownErrorEn = "Unknown error";
constexpr const char* kUnknownErrorRu = "Неопознанная ошибка";

const Catalogue& resultCodes() {
    static const Catalogue table(catalogue::resultCodeRows, kUnknownErrorEn, kUnknownErrorRu);
    return table;
}

const Catalogue& formatTexts() {
    static const Catalogue table(catalogue::formatTextRows, kUnknownErrorEn, kUnknownErrorRu);
    return table;
}

// The lookup step shared by the catalogue tables: the key's text in the
// language, or the table's miss text.
const char* lookupMessage(const Catalogue& table, std::int64_t key, MessageLanguage language) {
    const char* text = table.find(key, language);
    return text ? text : table.miss(language);
}

// Asks the table directly instead of using lookupMessage, so that a miss text is returned as it
// stands and never parsed as a format string.
template <class... Args>
std::string formatMessage(MessageId id, MessageLanguage language, const Args&... args) {
    const char* text = formatTexts().find(id, language);
    if (!text)
        return language == ML_Russian ? kUnknownErrorRu : kUnknownErrorEn;
    // The text is known only at run time, so fmt checks placeholders against arguments here, not
    // at compile time. Surplus arguments are ignored.
    return fmt::format(fmt::runtime(text), args...);
}

// Both texts of a row must take the same arguments in the same order, since the caller passes one
// list for either language. A {:02d} placeholder accepts integers only.
constexpr catalogue::TextRow kFormatTexts[] = {
    {MI_CantConvert, "can't convert `{}` to {}", "Невозможно преобразовать `{}` в {}"},
    {MI_NoConfigKey, "no `{}` config key", "Отсутствует ключ конфигурации `{}`"},
    {MI_BadBaudrate, "Bad baudrate `{}`", "Некорректная скорость порта `{}`"},
    {MI_UsingDefault, "Using default `{}`", "Используется параметр по-умолчанию `{}`"},
    {MI_BadPort, "Empty/bad port value `{}`", "Осутствует/некорректный порт `{}`"},
    {MI_BadTimeout, "Empty/bad timeout value `{}`", "Осутствует/некорректный таймаут `{}`"},
    {MI_NotImplemented, "Not implemented", "Не реализовано "},
    {MI_NotSupported, "Not supported", "Не поддерживается"},
    {MI_UnknownTag, "Unknown tag {}", "Неизвестный тэг {}"},
    {MI_InvalidProperty, "Invalid property {}", "Неверное значение свойства {}"},
    {MI_InvalidBmpFile, "Invalid bmp file: {}", "Некорректный bmp файл: {}"},
    {MI_ConnectionNotEstablished, "Connection not established", "Соединение не установлено"},
    {MI_BadByteTimeout, "Empty/bad byte_timeout value `{}`",
     "Осутствует/некорректный таймаут приема байта `{}`"},
    {MI_MoneyFormat, "{}.{:02d}", "{},{:02d}"},
    {MI_FirmwareBugWorkaround, "Firmware bug workaround: {}", "Обход проблемы в прошивке: {}"},
};

}  // namespace

namespace catalogue {
Rows formatTextRows() {
    return kFormatTexts;
}
}  // namespace catalogue

// ---------------------------------------------------------------------------
// Language

std::optional<MessageLanguage> languageFromEnvValue(const char* value) {
    // The null test must come first, as strlen may not be given a null pointer.
    if (!value || std::strlen(value) < 2)
        return std::nullopt;
    const std::string_view v(value);
    // A case-sensitive search anywhere in the value, with "ru" tried first: "en,ru" gives Russian,
    // "en_RU" gives English, and "RU" decides nothing.
    if (v.find("ru") != std::string_view::npos)
        return ML_Russian;
    if (v.find("en") != std::string_view::npos)
        return ML_English;
    return std::nullopt;
}

std::optional<MessageLanguage> getLanguageFromENV() {
    static const std::optional<MessageLanguage> language = languageFromEnvValue(std::getenv("TAVRIX_LANG"));
    return language;
}

bool isRussianLocaleName(std::string_view name) {
    if (name.size() < 2)
        return false;
    // The casts matter: tolower is undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    return std::tolower(static_cast<unsigned char>(name[0])) == 'r' &&
           std::tolower(static_cast<unsigned char>(name[1])) == 'u';
}

bool isSystemLocaleRussian() {
    static const bool russian = [] {
        try {
            const std::locale user("");
            return isRussianLocaleName(user.name());
        } catch (...) {
            // A default locale that the C library cannot create (an unknown
            // name in LANG or LC_*) counts as Russian.
            return true;
        }
    }();
    return russian;
}

MessageLanguage getMessageLanguage() {
    // The locale is consulted only when the variable decides nothing. The result is fixed, so
    // later changes to the environment have no effect.
    static const MessageLanguage language = [] {
        if (const auto fromEnv = getLanguageFromENV())
            return *fromEnv;
        // The explicit type makes both returns of the lambda deduce the same type; a bare
        // enumerator would have the enum's own type.
        return isSystemLocaleRussian() ? MessageLanguage{ML_Russian} : MessageLanguage{ML_English};
    }();
    return language;
}

// ---------------------------------------------------------------------------
// Lookups

const char* describeResultCode(std::int32_t code, MessageLanguage language) {
    // Widening to the 64-bit key keeps the sign, so -1 finds the row with key -1.
    return lookupMessage(resultCodes(), code, language);
}

// The whole byte is the key, with no splitting into mode and status: 0x28 is looked up as 40.
const char* describeDeviceMode(std::uint8_t mode, MessageLanguage language) {
    static const Catalogue table(catalogue::deviceModeRows, "Unknown device mode", "Неизвестный режим");
    return lookupMessage(table, mode, language);
}

const char* describeDeviceSubmode(std::uint8_t submode, MessageLanguage language) {
    static const Catalogue table(catalogue::deviceSubmodeRows, "Unknown device advanced mode",
                                 "'Неизвестный подрежим устройства");
    return lookupMessage(table, submode, language);
}

const char* describeDeviceCode(std::int32_t code, MessageLanguage language) {
    static const Catalogue table(catalogue::deviceCodeRows, "Unknown device code",
                                 "'Неизвестный код устройства");
    return lookupMessage(table, code, language);
}

const char* nameCashRegister(std::int32_t number, MessageLanguage language) {
    static const Catalogue table(catalogue::cashRegisterRows, kUnknownErrorEn, kUnknownErrorRu);
    return lookupMessage(table, number, language);
}

const char* nameCashRegisterEx(std::int32_t number, MessageLanguage language) {
    static const Catalogue table(catalogue::cashRegisterExRows, "Unknown cash register number",
                                 "Неизвестный денежный регистр");
    return lookupMessage(table, number, language);
}

const char* nameOperationRegister(std::int32_t number, MessageLanguage language) {
    static const Catalogue table(catalogue::operationRegisterRows, "Not used", "Не используется");
    return lookupMessage(table, number, language);
}

const char* nameCommand(std::uint32_t code, MessageLanguage language) {
    static const Catalogue table(catalogue::commandNameRows, "Unknown command", "Неизвестная команда");
    // The unsigned code widens without a sign, so 0xFF01 is looked up as 65281.
    return lookupMessage(table, code, language);
}

const char* describeModelParam(std::int32_t number, MessageLanguage language) {
    // The miss texts are null because the fallback depends on the number; this table must
    // therefore not go through lookupMessage.
    static const Catalogue table(catalogue::modelParamRows, nullptr, nullptr);
    if (const char* text = table.find(number, language))
        return text;
    const bool russian = language == ML_Russian;
    // Without a row, 63 reads as reserved and 64 as unknown.
    if (number < 64)
        return russian ? "Зарезервировано" : "Reserved";
    return russian ? "Неизвестное свойство" : "Unknown property";
}

// ---------------------------------------------------------------------------
// Format texts

std::string getLocalizedMessage(MessageId id, MessageLanguage language) {
    return formatMessage(id, language);
}

std::string getLocalizedMessage(MessageId id, MessageLanguage language, const char* arg) {
    // fmt rejects a null C string, so null is formatted as an empty one.
    return formatMessage(id, language, arg ? arg : "");
}

std::string getLocalizedMessage(MessageId id, MessageLanguage language, const std::string& arg) {
    return formatMessage(id, language, arg);
}

std::string getLocalizedMessage(MessageId id, MessageLanguage language, std::uint32_t arg) {
    return formatMessage(id, language, arg);
}

std::string getLocalizedMessage(MessageId id, MessageLanguage language, std::int64_t arg) {
    return formatMessage(id, language, arg);
}

std::string getLocalizedMessage(MessageId id, MessageLanguage language, std::uint64_t arg1,
                                std::uint64_t arg2) {
    // For MI_MoneyFormat, 12345 is passed as 123 and 45 and gives "123.45" in English and "123,45"
    // in Russian; 5 is passed as 0 and 5 and gives "0.05".
    return formatMessage(id, language, arg1, arg2);
}

}  // namespace tavrix
