// Texts, JSON forms and small codecs of the declarative interface: the result
// codes' texts, the configuration, the answer and result JSON, the UTC date
// texts and Base64.

#include <array>
#include <ctime>
#include <stdexcept>

#include <fmt/format.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "dapi/context.h"
#include "device/device_context.h"
#include "foundations/messages.h"

namespace dapi {

namespace json = boost::json;

// Turns records and raw values into the text a host reads, and reads the host's configuration from
// JSON. One depth-limited parser serves both the configuration values and their masked log form.
// The record functions write fixed sets of keys, with null for an absent optional value, and
// document_result_to_json nests the objects the others build. copy_out is the last step for
// replies and command bytes alike. The functions keep no state of their own and need no order of
// calls; a code without a text here gets the default one.
const char* error_text(std::int32_t code) noexcept {
    switch (code) {
        case 0:
            return "Ошибок нет";
        case 1:
            return "Нет такого пути в API";
        case 2:
            return "Некорректный ввод";
        case 3:
            return "Некорректное состояние";
        case 4:
            return "Некорректный индекс команды";
        case 5:
            return "Буфер для выходных данных слишком мал";
        case 6:
            return "Выходные данные этой команды уже передан";
        case 7:
            return "Документ не завершен";
        case 8:
            return "Команда завершилась с ошибкой";
        case 9:
            return "Не реализовано";
        case 10:
            return "Ошибка сетевого обмена";
        case 11:
            return "Ошибка аутентификации";
        default:
            return "Неизвестная ошибка";
    }
}

// ---- configuration -------------------------------------------------------------------

namespace {

// Values under these keys are masked by config_log_text. A new secret setting must be added here,
// or its value appears in the log.
constexpr std::array<std::string_view, 2> kSecretKeys{"admin_password", "user_password"};

// Gives nothing for null, malformed, too deeply nested or non-object text, so callers have one
// case to handle. Null is tested first because the parser takes a string view.
std::optional<json::object> parse_object(const char* text) {
    if (text == nullptr)
        return std::nullopt;
    json::parse_options options;
    options.max_depth = kMaxJsonDepth;
    json::error_code error;
    json::value value = json::parse(text, error, {}, options);
    if (error || !value.is_object())
        return std::nullopt;
    return std::move(value.as_object());
}

void take_integer(const json::object& object, std::string_view key, std::int32_t& field) {
    // A missing key, a string or a number such as 5.0, which parses as a double, leaves the
    // default in place. A wider integer keeps its low 32 bits: 4294967297 becomes 1.
    if (const json::value* value = object.if_contains(key); value != nullptr && value->is_int64())
        field = static_cast<std::int32_t>(static_cast<std::uint32_t>(value->get_int64()));
}

}  // namespace

api_config read_config(const char* text) {
    // Starts from complete defaults, so unreadable text yields a usable configuration and a valid
    // key replaces just its own field.
    api_config config{tavrix::kDefaultOperatorPassword, tavrix::kDefaultSysAdminPassword, 18};
    if (const auto object = parse_object(text)) {
        take_integer(*object, "user_password", config.user_password);
        take_integer(*object, "admin_password", config.admin_password);
        take_integer(*object, "fs_table", config.fs_table);
    }
    return config;
}

// Parses the raw text again and rebuilds it member by member, so keys that read_config ignores are
// logged too. For example, {"user_password":5,"fs_table":7} becomes
// {"user_password":**,"fs_table":7}; the bare asterisks mean the output is for reading, not for
// parsing.
std::string config_log_text(const char* text) {
    if (text == nullptr)
        return "NULL";
    const auto object = parse_object(text);
    if (!object)
        return "**";  // not an object: its secrets cannot be told apart
    std::string out = "{";
    bool first = true;
    for (const auto& member : *object) {
        if (!first)
            out += ',';
        first = false;
        // Serializing the key restores its quotes and escapes, so a quote inside a key cannot
        // break the line's structure.
        out += json::serialize(json::string(member.key()));
        out += ':';
        bool secret = false;
        for (std::string_view key : kSecretKeys)
            secret = secret || member.key() == key;
        out += secret ? std::string("**") : json::serialize(member.value());
    }
    out += '}';
    return out;
}

// ---- JSON forms ------------------------------------------------------------------------

json::object answer_to_json(std::uint16_t code, std::int64_t error) {
    const char* message =
        tavrix::describeResultCode(static_cast<std::int32_t>(error), tavrix::getMessageLanguage());
    // The message is looked up in the current language when the object is built, and a code
    // without a text gets an empty message.
    return json::object{
        {"code", static_cast<std::uint64_t>(code)},
        {"error", error},
        {"message", message != nullptr ? message : ""},
    };
}

json::object document_error_to_json(const document_error& error) {
    return json::object{{"code", error.code}, {"description", error.description}};
}

json::object check_result_to_json(const check_result& result) {
    json::object out;
    out["number"] = 0;
    out["fp"] = result.fp;
    out["datetime"] = "";
    out["tlv"] = nullptr;
    out["rounding"] = nullptr;
    // A missing change is written as null, which a host can tell apart from a change of 0.
    if (result.change)
        out["change"] = *result.change;
    else
        out["change"] = nullptr;
    return out;
}

json::object day_result_to_json() {
    json::object out;
    out["number"] = 0;
    out["fp"] = "";
    out["datetime"] = "";
    out["tlv"] = nullptr;
    out["day_number"] = 0;
    return out;
}

json::object status_result_to_json(const status_result& result) {
    json::object out;
    // Writes the key even when the command supplied nothing, so a host finds all five members and
    // tests them for null.
    const auto put = [&](std::string_view key, const std::optional<json::object>& member) {
        if (member)
            out[key] = *member;
        else
            out[key] = nullptr;
    };
    put("fs_status", result.fs_status);
    put("fs_end_of_life", result.fs_end_of_life);
    put("fs_version", result.fs_version);
    put("fs_ofd_exchange_status", result.fs_ofd_exchange_status);
    put("fs_km_exchange_status", result.fs_km_exchange_status);
    return out;
}

json::object document_result_to_json(const document_result& result) {
    // Indexed by the numeric value of document_status, so the names must stay in the enumeration's
    // order and a new status needs an entry here.
    static constexpr std::array<const char*, 4> kStatus{"queued", "processing", "done", "error"};
    json::object out;
    out["status"] = kStatus[static_cast<std::size_t>(result.status)];
    if (result.error)
        out["error"] = document_error_to_json(*result.error);
    else
        out["error"] = nullptr;
    out["created"] = result.created;
    out["modified"] = result.modified;
    out["input"] = nullptr;
    if (result.result)
        out["result"] = *result.result;
    else
        out["result"] = nullptr;
    return out;
}

std::string iso_utc(std::int64_t time) {
    const auto t = static_cast<std::time_t>(time);
    // gmtime_r fills a local record, so concurrent calls do not share a buffer. A time it cannot
    // represent gives an empty text.
    std::tm parts{};
    if (gmtime_r(&t, &parts) == nullptr)
        return std::string();
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. Time 86399 gives
    // 1970-01-01T23:59:59, with no zone suffix.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// ---- Base64 ----------------------------------------------------------------------------

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t n = std::min<std::size_t>(3, size - i);
        // Up to three bytes are packed from the top of a 24-bit group, and n bytes yield n + 1
        // characters before padding. The single byte 0x4D gives indexes 19 and 16, so the text is
        // "TQ==".
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (n > 1)
            group |= std::uint32_t{data[i + 1]} << 8;
        if (n > 2)
            group |= data[i + 2];
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

// Padding is decoded as zero bits and the surplus bytes are cut at the end. "TQ==" first yields
// 0x4D, 0, 0; two padding signs remove two bytes and leave 0x4D. Without padding, leftover bits
// that do not fill a byte are dropped.
Bytes base64_decode(std::string_view text) {
    Bytes out;
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        std::uint32_t sextet = 0;
        if (c == '=') {
            ++padding;
        } else {
            // The length 64 leaves out the array's terminating zero, so a zero byte in the text is
            // refused instead of matching index 64.
            const char* at = std::char_traits<char>::find(kAlphabet, 64, c);
            if (at == nullptr)
                throw std::runtime_error("attempt to decode a value not in base64 char set");
            sextet = static_cast<std::uint32_t>(at - kAlphabet);
            padding = 0;  // only the "=" at the very end count
        }
        bits = (bits << 6) | sextet;
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
            // Keeps just the bits not yet written, so the accumulator never outgrows its 32 bits
            // on long input.
            bits &= (1U << count) - 1;
        }
    }
    out.resize(out.size() - std::min(padding, out.size()));
    return out;
}

// ---- output ----------------------------------------------------------------------------

std::int32_t copy_out(std::string_view text, char* out, std::uint64_t capacity,
                      std::uint64_t* length) noexcept {
    // All or nothing: when the text does not fit, neither out nor length is written. An exact fit
    // is accepted, as no terminating zero is added, and an empty text succeeds even with a null
    // buffer.
    if (text.size() > capacity || (out == nullptr && !text.empty()))
        return static_cast<std::int32_t>(result_code::output_buffer_too_small);
    if (!text.empty())
        std::char_traits<char>::copy(out, text.data(), text.size());
    if (length != nullptr)
        *length = text.size();
    return 0;
}

}  // namespace dapi
