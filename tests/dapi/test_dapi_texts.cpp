// The interface's own tables and codecs: the texts of the result codes, the
// Base64 codec of marking codes and fiscal signs, the UTC date texts, the
// masked configuration text and the endpoint paths.

#include <gtest/gtest.h>

#include <string>

#include "dapi/context.h"

namespace dapi {
namespace {

TEST(DapiTexts, EveryResultCodeHasItsText) {
    // Codes 12 and -1 have no entry of their own and fall back to the text of 4096.
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "Ошибок нет"},
        {1, "Нет такого пути в API"},
        {2, "Некорректный ввод"},
        {3, "Некорректное состояние"},
        {4, "Некорректный индекс команды"},
        {5, "Буфер для выходных данных слишком мал"},
        {6, "Выходные данные этой команды уже передан"},
        {7, "Документ не завершен"},
        {8, "Команда завершилась с ошибкой"},
        {9, "Не реализовано"},
        {10, "Ошибка сетевого обмена"},
        {11, "Ошибка аутентификации"},
        {4096, "Неизвестная ошибка"},
        {12, "Неизвестная ошибка"},
        {-1, "Неизвестная ошибка"},
    };
    // Compares the characters; EXPECT_EQ would compare the two pointers.
    for (const auto& [code, text] : cases)
        EXPECT_STREQ(error_text(code), text) << code;
}

TEST(DapiTexts, Base64) {
    // Four bytes are one full group of three plus one left over, hence two padding signs; the two
    // bytes below need one.
    EXPECT_EQ(base64_encode(reinterpret_cast<const std::uint8_t*>("\x01\x02\x03\x04"), 4), "AQIDBA==");
    EXPECT_EQ(base64_encode(reinterpret_cast<const std::uint8_t*>("ab"), 2), "YWI=");
    EXPECT_EQ(base64_decode("QUJD"), (Bytes{'A', 'B', 'C'}));
    EXPECT_EQ(base64_decode("QUI="), (Bytes{'A', 'B'}));
    EXPECT_EQ(base64_decode("QQ=="), (Bytes{'A'}));
    EXPECT_EQ(base64_decode(""), Bytes{});
    // Padding without data decodes to nothing and is not an error, while a space or a character
    // outside the standard alphabet, such as the minus sign, throws.
    EXPECT_EQ(base64_decode("=="), Bytes{});
    EXPECT_THROW(base64_decode("QU D"), std::runtime_error);
    EXPECT_THROW(base64_decode("QUJ-"), std::runtime_error);
}

TEST(DapiTexts, UtcDatesAndConfiguration) {
    EXPECT_EQ(iso_utc(0), "1970-01-01T00:00:00");
    // The text carries no zone suffix, so a reader has to know that it is UTC.
    EXPECT_EQ(iso_utc(1798281000), "2026-12-26T10:30:00");
    EXPECT_EQ(config_log_text(nullptr), "NULL");
    // Both passwords are masked whether they are numbers or strings. The stars stand without
    // quotes, so the result is meant for the log and is no longer valid JSON.
    EXPECT_EQ(config_log_text(R"({"admin_password": 42, "fs_table": 3, "user_password": "x"})"),
              R"({"admin_password":**,"fs_table":3,"user_password":**})");
    // Text that is not JSON is masked as a whole, since a password in it could not be located.
    EXPECT_EQ(config_log_text("admin_password 42"), "**");
    // A negative integer is accepted as it is. The fractional form 2.0 and null are not taken as
    // integers, so those two fields keep their defaults, 1 and 18.
    const api_config config =
        read_config(R"({"admin_password": -2, "user_password": 2.0, "fs_table": null})");
    EXPECT_EQ(config.admin_password, -2);
    EXPECT_EQ(config.user_password, 1);
    EXPECT_EQ(config.fs_table, 18);
}

TEST(DapiTexts, EndpointPaths) {
    // Ten characters are skipped and the rest is matched from its start, with case respected.
    // "checkout" still counts as check because it begins with that name, but "stat" is too short
    // for status. Without the ten characters in front, "service/status" shrinks to "atus" and is
    // unknown.
    const std::pair<const char*, api_path> cases[] = {
        {"0123456789service/status", api_path::status},
        {"0123456789service/registration", api_path::registration},
        {"0123456789service/day/open", api_path::day_open},
        {"0123456789service/day/close", api_path::day_close},
        {"0123456789operation/checkout", api_path::check},
        {"0123456789operation/correction", api_path::correction},
        {"service/status", api_path::unknown},
        {"0123456789Service/status", api_path::unknown},
        {"0123456789service/stat", api_path::unknown},
        {"", api_path::unknown},
    };
    for (const auto& [path, code] : cases)
        EXPECT_EQ(path_from_string(path), code) << path;
}

}  // namespace
}  // namespace dapi
