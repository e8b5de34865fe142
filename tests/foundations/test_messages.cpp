// The message catalogue: one table of keys per catalogue table (hits, misses,
// both languages), the format texts and the choice of the process language.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "foundations/messages.h"

extern char** environ;

namespace tavrix {
namespace {

struct Key {
    std::int64_t key;
    const char* en;
    const char* ru;
};

using Lookup = const char* (*)(std::int64_t, MessageLanguage);

void expectTexts(Lookup lookup, std::initializer_list<Key> keys) {
    for (const auto& k : keys) {
        EXPECT_STREQ(lookup(k.key, ML_English), k.en) << "key " << k.key;
        EXPECT_STREQ(lookup(k.key, ML_Russian), k.ru) << "key " << k.key;
        EXPECT_STREQ(lookup(k.key, 2), k.en) << "key " << k.key;
        EXPECT_STREQ(lookup(k.key, -1), k.en) << "key " << k.key;
    }
}

const char* resultCode(std::int64_t k, MessageLanguage l) {
    return describeResultCode(static_cast<int32_t>(k), l);
}
const char* deviceMode(std::int64_t k, MessageLanguage l) {
    return describeDeviceMode(static_cast<uint8_t>(k), l);
}
const char* submode(std::int64_t k, MessageLanguage l) {
    return describeDeviceSubmode(static_cast<uint8_t>(k), l);
}
const char* unitCode(std::int64_t k, MessageLanguage l) {
    return describeDeviceCode(static_cast<int32_t>(k), l);
}
[[maybe_unused]] const char* cashRegister(std::int64_t k, MessageLanguage l) {
    return nameCashRegister(static_cast<int32_t>(k), l);
}
[[maybe_unused]] const char* cashRegisterEx(std::int64_t k, MessageLanguage l) {
    return nameCashRegisterEx(static_cast<int32_t>(k), l);
}
[[maybe_unused]] const char* operationRegister(std::int64_t k, MessageLanguage l) {
    return nameOperationRegister(static_cast<int32_t>(k), l);
}
const char* command(std::int64_t k, MessageLanguage l) {
    return nameCommand(static_cast<uint32_t>(k), l);
}
const char* modelParam(std::int64_t k, MessageLanguage l) {
    return describeModelParam(static_cast<int32_t>(k), l);
}

// Counts the keys in [from, to] that have their own text (differ from the miss
// text `miss` of the language).
int countTexts(Lookup lookup, std::int64_t from, std::int64_t to, MessageLanguage language,
               const char* miss) {
    int n = 0;
    for (std::int64_t k = from; k <= to; ++k)
        n += std::string(lookup(k, language)) != miss;
    return n;
}

TEST(ResultCodes, Texts) {
    expectTexts(resultCode,
                {
                    {0, "No errors", "Ошибок нет"},
                    {1, "Unknown command or unknown parameters",
                     "Неизвестная команда, неверный формат посылки или неизвестные параметры "},
                    {2, "Incorrect FN state", "Неверное состояние ФН"},
                    {3, "FN failure", "Ошибка ФН"},
                    {10, "Incorrect command", "Неверная команда"},
                    {47, "EKLZ not answered", "Таймаут обмена с ФН"},
                    {48, "No answer from FN", "ФН не отвечает"},
                    {72, "Receipt sum overflow'", "Переполнение итога чека"},
                    {119, "Printer error: sensors failure", "Ошибка принтера: нет сигнала с датчиков"},
                    {196, "Shift numbers mismatch ", "Несовпадение номеров смен "},
                    {228, "Bill acceptor total not zero", "Итог купюроприемника не равен нулю"},
                    {-1, "Inout error", "Ошибка ввода вывода"},
                    {-2, "Transport level is not available", "Транспортный уровень недоступепн"},
                    {-12, "Not supported", "Не поддерживается в данной версии драйвера"},
                    {-50, "Operation timeout", "Тайм-аут операции"},
                    // Misses.
                    {-36, "Unknown error", "Неопознанная ошибка"},
                    {-49, "Unknown error", "Неопознанная ошибка"},
                    {-51, "Unknown error", "Неопознанная ошибка"},
                    {151, "Unknown error", "Неопознанная ошибка"},
                    {171, "Unknown error", "Неопознанная ошибка"},
                    {214, "Unknown error", "Неопознанная ошибка"},
                    {229, "Unknown error", "Неопознанная ошибка"},
                });
    EXPECT_STREQ(describeResultCode(172, ML_English), "Missing required TLV tags");
    EXPECT_STREQ(describeResultCode(0, 7), "No errors");
}

TEST(ResultCodes, EveryCodeWithATextHasBothLanguages) {
    std::set<std::int32_t> withText;
    for (std::int32_t code = -100; code <= 300; ++code) {
        const bool en = std::string(describeResultCode(code, ML_English)) != "Unknown error";
        const bool ru = std::string(describeResultCode(code, ML_Russian)) != "Неопознанная ошибка";
        // -8 is the driver's own "unknown error" code; its text equals the miss text.
        if (code == -8)
            continue;
        EXPECT_EQ(en, ru) << code;
        if (en)
            withText.insert(code);
    }
    EXPECT_EQ(withText.size() + 1, 227u);
    for (int c : {-49, -36, -33, -19, 151, 152, 153, 154, 159, 171, 173, 214, 223})
        EXPECT_FALSE(withText.count(c));
    for (std::int32_t code : withText) {
        const std::string ru = describeResultCode(code, ML_Russian);
        // A Russian text is a Russian text, not an English copy.
        EXPECT_NE(ru, describeResultCode(code, ML_English)) << code;
    }
}

TEST(DeviceTables, Modes) {
    expectTexts(deviceMode,
                {
                    {0x00, "Unknown mode", "Неизвестный режим"},
                    {0x02, "Day opened, day not exeed 24 hours", "Открытая смена; 24 часа не кончились"},
                    {0x0F, "Slip ready", "ПД сформирован"},
                    {0x18, "Opened document: buy", "Открытый документ: покупка"},
                    {0x6E, "Waiting slip removal", "Ожидание извлечения ПД"},
                    {0x19, "Unknown device mode", "Неизвестный режим"},
                    {0x10, "Unknown device mode", "Неизвестный режим"},
                    {0xFF, "Unknown device mode", "Неизвестный режим"},
                });
    EXPECT_EQ(countTexts(deviceMode, 0, 255, ML_English, "Unknown device mode"), 30);
    // Byte 0 carries the Russian miss text as its own text.
    EXPECT_EQ(countTexts(deviceMode, 0, 255, ML_Russian, "Неизвестный режим"), 29);
}

TEST(DeviceTables, SubmodesAndUnitCodes) {
    expectTexts(submode, {
                             {0, "Paper present", "Бумага есть"},
                             {1, "Passive parer absence", "Пассивное отсутствие бумаги"},
                             {5, "Operation printing stage", "Фаза печати операции"},
                             {6, "Unknown device advanced mode", "'Неизвестный подрежим устройства"},
                         });
    EXPECT_EQ(countTexts(submode, 0, 255, ML_English, "Unknown device advanced mode"), 6);
    EXPECT_EQ(countTexts(submode, 0, 255, ML_Russian, "'Неизвестный подрежим устройства"), 6);
    expectTexts(unitCode, {
                              {0, "Stationary FM check", "Проверка стационарной ФП"},
                              {10, "Executable file", "Исполняемый файл"},
                              {134, "Vortill prg memory", "Память программ Vortill"},
                              {11, "Unknown device code", "'Неизвестный код устройства"},
                              {-1, "Unknown device code", "'Неизвестный код устройства"},
                          });
    EXPECT_EQ(countTexts(unitCode, -10, 300, ML_English, "Unknown device code"), 12);
    EXPECT_EQ(countTexts(unitCode, -10, 300, ML_Russian, "'Неизвестный код устройства"), 12);
}

TEST(CommandNames, SameInBothLanguages) {
    expectTexts(command, {
                             {0x01, "Запрос дампа", "Запрос дампа"},
                             {0x10, "Короткий запрос состояния", "Короткий запрос состояния"},
                             {0xFE, "Сервисная команда", "Сервисная команда"},
                             {0xFE03, "Загрузка символа шрифта", "Загрузка символа шрифта"},
                             {0xFF39, "Получить статус информационного  обмена",
                              "Получить статус информационного  обмена"},
                             {0xFF60, "Запрос параметра фискализации ", "Запрос параметра фискализации "},
                             {0xFF72, "Прочитать блок уведомления", "Прочитать блок уведомления"},
                             {0x04, "Unknown command", "Неизвестная команда"},
                             {0xFF44, "Unknown command", "Неизвестная команда"},
                             {0x1FF01, "Unknown command", "Неизвестная команда"},
                         });
    EXPECT_EQ(countTexts(command, 0, 0xFFFF, ML_English, "Unknown command"), 210);
    EXPECT_EQ(countTexts(command, 0, 0xFFFF, ML_Russian, "Неизвестная команда"), 210);
}

TEST(ModelParams, TextsAndSplitMissTexts) {
    expectTexts(modelParam, {
                                {0, "Journal tape weight sensor", "Датчик веса контрольной ленты"},
                                {29, "String break by '\\n' support  in commands 12H,17H,2FH",
                                 "Перенос строк символом '\\n' в командах 12H,17H,2FH"},
                                {50, "Reserved", "Зарезервировано"},
                                {51, "Reserved", "Зарезервировано"},
                                {63, "Reserved", "Зарезервировано"},
                                {64, "Font1 print width", "Ширина печати шрифтом 1"},
                                {83, "FFD version field number", "Номер поля версии ФФД"},
                                {84, "Unknown property", "Неизвестное свойство"},
                                {-1, "Reserved", "Зарезервировано"},
                            });
    EXPECT_STREQ(describeModelParam(33, ML_English),
                 "\"SENIOR CASHIER\" permission (28) for X report, operational registers, by departments, by "
                 "taxes, by cashiers, by the hour, by goods");
    EXPECT_STREQ(describeModelParam(34, ML_English),
                 "\"Bit 3 - slip\" in commands 12H,17H,2FH, graphics C1H,C3H; Support field \"last print "
                 "result\" in \"short KKT state command\" 10H");
    int own = 0;
    for (int k = 0; k < 100; ++k) {
        const std::string en = describeModelParam(k, ML_English);
        own += en != "Reserved" && en != "Unknown property";
        EXPECT_NE(en, describeModelParam(k, ML_Russian)) << k;
    }
    EXPECT_EQ(own, 70);  // 71 keys, one of which (50) reads "Reserved"
}

TEST(FormatTexts, Formats) {
    EXPECT_EQ(getLocalizedMessage(MI_MoneyFormat, ML_English, std::uint64_t{5}, std::uint64_t{7}), "5.07");
    EXPECT_EQ(getLocalizedMessage(MI_MoneyFormat, ML_Russian, std::uint64_t{5}, std::uint64_t{7}), "5,07");
    EXPECT_EQ(getLocalizedMessage(MI_MoneyFormat, ML_English, std::uint64_t{123}, std::uint64_t{45}),
              "123.45");
    EXPECT_EQ(getLocalizedMessage(static_cast<MessageId>(99), ML_English), "Unknown error");
    EXPECT_EQ(getLocalizedMessage(static_cast<MessageId>(0), ML_Russian, "x"), "Неопознанная ошибка");
    EXPECT_EQ(getLocalizedMessage(MI_UnknownTag, ML_English, std::uint32_t{1008}), "Unknown tag 1008");
    EXPECT_EQ(getLocalizedMessage(MI_UnknownTag, ML_Russian, std::uint32_t{1008}), "Неизвестный тэг 1008");
    EXPECT_EQ(getLocalizedMessage(MI_UsingDefault, ML_English, std::int64_t{-5}), "Using default `-5`");
    EXPECT_EQ(getLocalizedMessage(MI_InvalidProperty, ML_Russian, std::string("Password")),
              "Неверное значение свойства Password");
    EXPECT_EQ(getLocalizedMessage(MI_InvalidBmpFile, 5, "a.bmp"), "Invalid bmp file: a.bmp");
    EXPECT_EQ(getLocalizedMessage(MI_NotImplemented, ML_Russian), "Не реализовано ");
    EXPECT_EQ(getLocalizedMessage(MI_FirmwareBugWorkaround, ML_English, "x"), "Firmware bug workaround: x");
    // A text whose placeholder gets no argument raises the formatter's error.
    EXPECT_THROW(getLocalizedMessage(MI_BadTimeout, ML_English), fmt::format_error);
    for (int id = 1; id <= 15; ++id) {
        EXPECT_NE(
            getLocalizedMessage(static_cast<MessageId>(id), ML_English, std::uint64_t{1}, std::uint64_t{2}),
            "Unknown error")
            << id;
    }
}

}  // namespace
}  // namespace tavrix
