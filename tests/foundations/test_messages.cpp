// The message catalogue: one table of keys per catalogue table (hits, misses,
// both languages), the format texts and the choice of the process language.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "foundations/messages.h"
#include "support/catalogue_sizes.h"
#include "support/test_child.h"

// POSIX leaves the declaration of `environ` to the program. `childLanguage` walks it to find every
// language variable by prefix, which `getenv` cannot do because it needs the exact name.
extern char** environ;

namespace tavrix {
namespace {

// One expected row of a catalogue table. A key with no entry is written the same way, with the
// table's miss text in each language, so hits and misses go through the same checks.
struct Key {
    // 64 bits wide so that one row type serves every table. The adapters below narrow it to the
    // parameter type of each lookup.
    std::int64_t key;
    const char* en;
    const char* ru;
};

using Lookup = const char* (*)(std::int64_t, MessageLanguage);

// Checks each row four times. Language values 2 and -1 name neither language and must give the
// English text, so every row also tests the fallback, for misses as well as hits. The comparison
// is by content, byte for byte: trailing spaces, doubled spaces and stray quotes in the expected
// strings are part of the text. The checks are non-fatal, so one run reports every wrong key.
void expectTexts(Lookup lookup, std::initializer_list<Key> keys) {
    for (const auto& k : keys) {
        EXPECT_STREQ(lookup(k.key, ML_English), k.en) << "key " << k.key;
        EXPECT_STREQ(lookup(k.key, ML_Russian), k.ru) << "key " << k.key;
        EXPECT_STREQ(lookup(k.key, 2), k.en) << "key " << k.key;
        EXPECT_STREQ(lookup(k.key, -1), k.en) << "key " << k.key;
    }
}

// This adapter and those after it give the lookups one common signature, so that `expectTexts` and
// `countTexts` can take any of them as a plain function pointer. A negative key such as -50
// survives the cast to a signed 32-bit code unchanged.
const char* resultCode(std::int64_t k, MessageLanguage l) {
    return describeResultCode(static_cast<int32_t>(k), l);
}
// The cast keeps only the low byte, so a key of 256 would wrap to 0 and repeat its text. Tests
// through this adapter must stay within 0 to 255, or `countTexts` counts keys twice.
const char* deviceMode(std::int64_t k, MessageLanguage l) {
    return describeDeviceMode(static_cast<uint8_t>(k), l);
}
// Takes a single byte as well, with the same limit on the keys.
const char* submode(std::int64_t k, MessageLanguage l) {
    return describeDeviceSubmode(static_cast<uint8_t>(k), l);
}
// A signed 32-bit parameter, so -1 reaches the lookup as -1 and can be tested as a miss.
const char* unitCode(std::int64_t k, MessageLanguage l) {
    return describeDeviceCode(static_cast<int32_t>(k), l);
}
const char* cashRegister(std::int64_t k, MessageLanguage l) {
    return nameCashRegister(static_cast<int32_t>(k), l);
}
const char* cashRegisterEx(std::int64_t k, MessageLanguage l) {
    return nameCashRegisterEx(static_cast<int32_t>(k), l);
}
const char* operationRegister(std::int64_t k, MessageLanguage l) {
    return nameOperationRegister(static_cast<int32_t>(k), l);
}
// The 32-bit parameter leaves room for keys above 0xFFFF. The value 0x1FF01 therefore arrives
// whole and is not cut down to 0xFF01.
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
    // A key counts only through its text: an entry whose own text equals `miss` looks like an
    // absent key. Some tables have such entries, which is why the expected counts of the two
    // languages can differ.
    int n = 0;
    // Both ends are included. The `std::string` makes the comparison one of contents, since the
    // lookup and the caller may hold equal texts at different addresses. The boolean result adds 0
    // or 1.
    for (std::int64_t k = from; k <= to; ++k)
        n += std::string(lookup(k, language)) != miss;
    return n;
}

// Samples ordinary, negative and missing codes. Several misses sit right beside a hit, such as -49
// and -51 around -50, or 229 after 228, so a lookup that returned the nearest entry instead of an
// exact match would fail here.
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
    // Code 172 lies between two codes without a text, 171 and 173.
    EXPECT_STREQ(describeResultCode(172, ML_English), "Missing required TLV tags");
    // Another value outside the two languages, further from the valid ones than those
    // `expectTexts` tries.
    EXPECT_STREQ(describeResultCode(0, 7), "No errors");
}

// Sweeps 401 codes and decides by comparison with the miss text whether each has an entry. A text
// added in one language only makes `en` and `ru` differ and fails at that code, even if nobody
// listed the code in a table of expected texts.
TEST(ResultCodes, EveryCodeWithATextHasBothLanguages) {
    std::set<std::int32_t> withText;
    for (std::int32_t code = -100; code <= 300; ++code) {
        const bool en = std::string(describeResultCode(code, ML_English)) != "Unknown error";
        const bool ru = std::string(describeResultCode(code, ML_Russian)) != "Неопознанная ошибка";
        // -8 is the driver's own "unknown error" code; its text equals the miss text.
        if (code == -8)
            continue;
        // Must come after the skip of -8.
        EXPECT_EQ(en, ru) << code;
        if (en)
            withText.insert(code);
    }
    // The set holds 226 codes; the 1 stands for -8, which the loop left out. Adding or removing a
    // result code within -100 to 300 changes this number.
    EXPECT_EQ(withText.size() + 1, 227u);
    // Pins known gaps in the numbering. The total alone would not notice one code gaining a text
    // while another lost its own.
    for (int c : {-49, -36, -33, -19, 151, 152, 153, 154, 159, 171, 173, 214, 223})
        EXPECT_FALSE(withText.count(c));
    // Only codes with a text are compared here, because the loop above has already tied the
    // presence of the two languages together.
    for (std::int32_t code : withText) {
        const std::string ru = describeResultCode(code, ML_Russian);
        // A Russian text is a Russian text, not an English copy.
        EXPECT_NE(ru, describeResultCode(code, ML_English)) << code;
    }
}

// Covers the whole byte range, so the counts below are exact for the table and not a sample. Byte
// 0 has an entry of its own: in English it reads "Unknown mode", which differs from the miss text
// "Unknown device mode".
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

// Two small tables with the same pattern: a few hits, the first key past them, then a count over a
// wider range. For the submodes the six texts are reached before key 6, which is already a miss.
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
    // The range starts below zero and ends above 255 to show that negative and large codes find
    // nothing. Here neither language has an entry equal to its miss text, so both counts are 12.
    EXPECT_EQ(countTexts(unitCode, -10, 300, ML_English, "Unknown device code"), 12);
    EXPECT_EQ(countTexts(unitCode, -10, 300, ML_Russian, "'Неизвестный код устройства"), 12);
}

// Command names are Russian whichever language is asked for; only the miss text is translated. The
// hits include one-byte commands and two-byte ones, and 0xFE is a key of its own beside 0xFE03.
// The last row, 0x1FF01, would be looked up as 0xFF01 if the lookup kept only 16 bits.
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
    // The size comes from a shared header, so a new command name needs its count updated there and
    // not in this test. The sweep covers every one-byte and two-byte command.
    const int named = static_cast<int>(tavrix::test::catalogue::kCommandNames);
    EXPECT_EQ(countTexts(command, 0, 0xFFFF, ML_English, "Unknown command"), named);
    EXPECT_EQ(countTexts(command, 0, 0xFFFF, ML_Russian, "Неизвестная команда"), named);
}

// This table has two different miss texts. A missing key below the last entry, 83, reads
// "Reserved", and so does -1; from 84 upwards the answer is "Unknown property".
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
    // These long texts are checked in English only. Adjacent literals are joined by the compiler,
    // so the line breaks in the source are not part of the text.
    EXPECT_STREQ(describeModelParam(33, ML_English),
                 "\"SENIOR CASHIER\" permission (28) for X report, operational registers, by departments, by "
                 "taxes, by cashiers, by the hour, by goods");
    EXPECT_STREQ(describeModelParam(34, ML_English),
                 "\"Bit 3 - slip\" in commands 12H,17H,2FH, graphics C1H,C3H; Support field \"last print "
                 "result\" in \"short KKT state command\" 10H");
    // `countTexts` takes one miss text and cannot serve here, so the loop excludes both by hand.
    // The total of 70 is what keys 0 to 49 and 64 to 83 give: 50 + 20.
    int own = 0;
    for (int k = 0; k < 100; ++k) {
        const std::string en = describeModelParam(k, ML_English);
        own += en != "Reserved" && en != "Unknown property";
        // Holds for missing keys too, since both miss texts are translated.
        EXPECT_NE(en, describeModelParam(k, ML_Russian)) << k;
    }
    EXPECT_EQ(own, 70);  // 71 keys, one of which (50) reads "Reserved"
}

// Covers the messages that take arguments. The money format puts the second number after the
// separator and pads it to two digits, so 5 and 7 give "5.07" and not "5.7"; the separator is a
// point in English and a comma in Russian.
TEST(FormatTexts, Formats) {
    EXPECT_EQ(getLocalizedMessage(MI_MoneyFormat, ML_English, std::uint64_t{5}, std::uint64_t{7}), "5.07");
    EXPECT_EQ(getLocalizedMessage(MI_MoneyFormat, ML_Russian, std::uint64_t{5}, std::uint64_t{7}), "5,07");
    EXPECT_EQ(getLocalizedMessage(MI_MoneyFormat, ML_English, std::uint64_t{123}, std::uint64_t{45}),
              "123.45");
    // Ids 99 and 0 lie outside the range 1 to 15 checked below. They give the unknown-error text
    // instead of throwing, and the extra argument passed with id 0 is ignored.
    EXPECT_EQ(getLocalizedMessage(static_cast<MessageId>(99), ML_English), "Unknown error");
    EXPECT_EQ(getLocalizedMessage(static_cast<MessageId>(0), ML_Russian, "x"), "Неопознанная ошибка");
    EXPECT_EQ(getLocalizedMessage(MI_UnknownTag, ML_English, std::uint32_t{1008}), "Unknown tag 1008");
    EXPECT_EQ(getLocalizedMessage(MI_UnknownTag, ML_Russian, std::uint32_t{1008}), "Неизвестный тэг 1008");
    EXPECT_EQ(getLocalizedMessage(MI_UsingDefault, ML_English, std::int64_t{-5}), "Using default `-5`");
    EXPECT_EQ(getLocalizedMessage(MI_InvalidProperty, ML_Russian, std::string("Password")),
              "Неверное значение свойства Password");
    // An unknown language falls back to English here as it does in the table lookups.
    EXPECT_EQ(getLocalizedMessage(MI_InvalidBmpFile, 5, "a.bmp"), "Invalid bmp file: a.bmp");
    EXPECT_EQ(getLocalizedMessage(MI_NotImplemented, ML_Russian), "Не реализовано ");
    EXPECT_EQ(getLocalizedMessage(MI_FirmwareBugWorkaround, ML_English, "x"), "Firmware bug workaround: x");
    // A text whose placeholder gets no argument raises the formatter's error.
    EXPECT_THROW(getLocalizedMessage(MI_BadTimeout, ML_English), fmt::format_error);
    // Every id must have a text of its own. Two arguments are passed each time because the
    // formatter ignores surplus arguments but throws when one is missing, so texts with no, one or
    // two placeholders can share this loop. A new message id needs the upper bound raised.
    for (int id = 1; id <= 15; ++id) {
        EXPECT_NE(
            getLocalizedMessage(static_cast<MessageId>(id), ML_English, std::uint64_t{1}, std::uint64_t{2}),
            "Unknown error")
            << id;
    }
}

// The samples follow the register layout. Departments take four registers each, in the order
// sales, buys, sales refunds, buys refunds: register 5 is 1 * 4 + 1, the buys of department 2. The
// shift block repeats the receipt block 121 higher, so the discounts on sales at 64 appear again
// at 185. Payment types and taxes use the same groups of four.
TEST(Registers, CashRegisters) {
    expectTexts(
        cashRegister,
        {
            {0, "Sales accumulation in 1 department in receipt", "Накопление продаж в 1 отдел в чеке"},
            {5, "Buys accumulation in 2 department in receipt", "Накопление покупок в 2 отдел в чеке"},
            {63, "Buys refund accumulation in 16 department in receipt",
             "Накопление возврата покупок в 16 отдел в чеке"},
            {64, "Discounts accumulation from sales in receipt", "Накопление скидок с продаж в чеке"},
            {68, "Charges accumulation on sales in receipt", "Накопление надбавок на продажи в чеке"},
            {69, "Charges accumulation on buys in receipt", "Накопление надбавок на покупок в чеке"},
            {72, "Cash payment accumulation of sales in receipt", "Накопление оплат продаж наличными в чеке"},
            {76, "Payment type 2 accumulation of sales in receipt",
             "Накопление оплат продаж видом оплаты 2 в чеке"},
            {87, "Payment type 4 accumulation of buy refunds in receipt",
             "Накопление оплат возврата покупок видом оплаты 4 в чеке"},
            {88, "Tax A turnover of sales in receipt", "Оборот по налогу А с продаж в чеке"},
            {103, "Tax D turnover of buy refunds in receipt in receipt",
             "Оборот по налогу Г с возврата покупок в чеке"},
            {104, "Tax A accumulations of sales in receipt", "Накопления по налогу А с продаж в чеке"},
            {120, "Cash total in ECR at receipt closing moment",
             "Наличность в кассе на момент закрытия чека"},
            {121, "Sales accumulation in 1 department in day", "Накопление продаж в 1 отдел в смене"},
            {169, "Sales accumulation in 13 department in receipt", "Накопление продаж в 13 отдел в смене"},
            {172, "Buys refund accumulation in 13 department in receipt",
             "Накопление возврата покупок в 13 отдел в смене"},
            {185, "Discounts accumulation on sales in day", "Накопление скидок с продаж в смене"},
            {195, "Cash payment accumulation of sale refunds day",
             "Накопление оплат возврата продаж наличными в смене"},
            {240, "Tax D accumulations of buy refunds in day",
             "Накопления по налогу Г с возврата покупок в смене"},
            {248, "buy refunds total in day from EJ", "Сумма возвратов покупок в смене из ЭКЛЗ"},
            {255, "No description", "Описание недоступно"},
            {256, "Unknown error", "Неопознанная ошибка"},
            {300, "Unknown error", "Неопознанная ошибка"},
            {-1, "Unknown error", "Неопознанная ошибка"},
            {4096, "Unknown error", "Неопознанная ошибка"},
        });
    // All of 0 to 255 have a text; the "No description" of 255 counts, as it is not the miss text.
    // The sweep passes over 4096 and up, which belong to the extended table and must find nothing
    // here.
    EXPECT_EQ(countTexts(cashRegister, -5, 5000, ML_English, "Unknown error"), 256);
    EXPECT_EQ(countTexts(cashRegister, -5, 5000, ML_Russian, "Неопознанная ошибка"), 256);
}

// Extended registers run from 4096 to 4225. Payment types 5 to 16 take four registers each: 4142
// is 4096 + 11 * 4 + 2, the sales refunds of type 16. The shift block starts 48 later, at 4144.
// The neighbours 4095 and 4226 are misses, and so is 0, which only the basic table knows.
TEST(Registers, CashRegistersEx) {
    expectTexts(
        cashRegisterEx,
        {
            {4096, "Sales accumulation with payment type 5 in receipt",
             "Накопление оплат продаж видом оплаты 5 в чеке"},
            {4142, "Sales refund accumulation with payment type 16 in receipt",
             "Накопление оплат возврата продаж видом оплаты 16 в чеке"},
            {4143, "Daily buys refund accumulation with payment type 16",
             "Накопление оплат возврата покупок видом оплаты 16 в чеке"},
            {4144, "Daily sales accumulation with payment type 5",
             "Накопление оплат продаж видом оплаты 5 в смене"},
            {4191, "Daily buys refund accumulation with payment type 16",
             "Накопление оплат возврата покупок видом оплаты 16 в смене"},
            {4192, "Tax 18/118 turnover of sales in receipt", "Оборот по налогу 18/118 с продаж в чеке"},
            {4196, "Tax 10/110 turnover of sales in receipt", "Оборот по налогу 10/110 с продаж в чеке"},
            {4200, "Tax 18/118 accumulations of sales in receipt",
             "Накопления по налогу 18/118 с продаж в чеке"},
            {4208, "Tax 18/118 turnover of sales in day", "Оборот по налогу 18/118 с продаж в смене"},
            {4216, "Tax 18/118 accumulations of sales in day",
             "Накопления по налогу 18/118 с продаж в смене"},
            {4223, "Tax 10/110 accumulations of buy refunds in day",
             "Накопления по налогу 10/110 с возврата покупок в смене"},
            {4224, "Correction buy receipts summ", "Сумма чеков коррекции прихода"},
            {4225, "Correction sale receipts summ", "Сумма чеков коррекции расхода"},
            {4095, "Unknown cash register number", "Неизвестный денежный регистр"},
            {4226, "Unknown cash register number", "Неизвестный денежный регистр"},
            {4300, "Unknown cash register number", "Неизвестный денежный регистр"},
            {0, "Unknown cash register number", "Неизвестный денежный регистр"},
        });
    // The sum of the blocks: 48 payment registers per receipt, 48 per shift, 32 for taxes and 2
    // for corrections.
    EXPECT_EQ(countTexts(cashRegisterEx, 0, 5000, ML_English, "Unknown cash register number"), 130);
    EXPECT_EQ(countTexts(cashRegisterEx, 0, 5000, ML_Russian, "Неизвестный денежный регистр"), 130);
}

// In this table "Not used" is both the miss text and the answer for unused numbers inside the
// range, such as 189 and 195, so a caller cannot tell the two apart. Departments again take four
// registers each: 135 is 72 + 15 * 4 + 3, the buy returns of department 16.
TEST(Registers, OperationRegisters) {
    expectTexts(
        operationRegister,
        {
            {0, "Receipt sale count in department 1", "Количество продаж в 1 отдел в чеке"},
            {5, "Receipt buy count in department 2", "Количество покупок в 2 отдел в чеке"},
            {56, "Daily sale count in department 15", "Количество продаж в 15 отдел в чеке"},
            {59, "Daily buy return count in department 15", "Количество возврата покупок в 15 отдел в чеке"},
            {64, "Receipt sale discount count", "Количество скидок в чеке продажи"},
            {72, "Daily sale count in department 1", "Количество продаж в 1 отдел в смене"},
            {135, "Daily buy return count in department 16",
             "Количество возврата покупок в 16 отдел в смене"},
            {152, "Document number", "Сквозной номер документа"},
            {188, "Cashier report number", "Номер отчета по кассирам"},
            {189, "Not used", "Не используется"},
            {195, "Not used", "Не используется"},
            {196, "Motor steps count (Low word)", "Количество шагов двигателя (младшее слово)"},
            {199, "Cut count (High word)", "Количество отрезов (старшее слово)"},
            {200, "Not used", "Общее количество чеков коррекции прихода"},
            {203, "Not used", "Количество чеков коррекции расхода за смену"},
            {204, "Not used", "Не используется"},
            {-1, "Not used", "Не используется"},
        });
    // 193 is 0 to 188 plus 196 to 199, or 189 + 4. Russian has four more because 200 to 203 carry
    // a Russian text while English reads "Not used" for them.
    EXPECT_EQ(countTexts(operationRegister, -5, 5000, ML_English, "Not used"), 193);
    EXPECT_EQ(countTexts(operationRegister, -5, 5000, ML_Russian, "Не используется"), 197);
}

// Asks different tables for the same small numbers, in alternation. Keys 0, 1 and 5 exist in
// several tables, so an index or cache shared between them would return a text from the wrong one.
TEST(Registers, EachTableKeepsItsOwnTexts) {
    EXPECT_STREQ(nameOperationRegister(0, ML_English), "Receipt sale count in department 1");
    EXPECT_STREQ(nameCashRegister(0, ML_English), "Sales accumulation in 1 department in receipt");
    EXPECT_STREQ(nameCashRegister(5, ML_English), "Buys accumulation in 2 department in receipt");
    EXPECT_STREQ(nameOperationRegister(5, ML_English), "Receipt buy count in department 2");
    EXPECT_STREQ(describeDeviceCode(1, ML_English), "FM1");
    EXPECT_STREQ(describeResultCode(1, ML_English), "Unknown command or unknown parameters");
}

// Eight threads look up the same two keys while switching language. A lookup that kept the
// language or its result in shared state would hand one thread the text meant for another.
TEST(Catalogue, ConcurrentFirstLookupsAgree) {
    std::vector<std::thread> threads;
    // The threads only count mismatches, and the main thread checks the total once. The counter is
    // captured by reference and must outlive the threads, which the joins below ensure.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int k = 0; k < 2000; ++k) {
                // Adding `t` puts neighbouring threads on opposite languages at the same step, so
                // both are requested at once.
                const MessageLanguage language = (k + t) % 2;
                const char* expected = language == ML_Russian ? "ФН не отвечает" : "No answer from FN";
                if (std::string(describeResultCode(48, language)) != expected)
                    ++wrong;
                // Command names do not depend on the language, so one expected text serves both.
                if (std::string(nameCommand(0x13, language)) != "Гудок")
                    ++wrong;
            }
        });
    }
    // Joining comes before the check, so the total is final when it is read.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------
// The process language

TEST(Language, EnvironmentValues) {
    // The value is matched in lower case only, and what follows the language is ignored, as in
    // "en_US". A value with both, "enru", gives Russian. No match gives an empty result, not
    // English, so the caller can go on to the locale.
    const std::pair<const char*, std::optional<MessageLanguage>> cases[] = {
        {"ru", ML_Russian},          {"en", ML_English},      {"enru", ML_Russian},    {"en_US", ML_English},
        {"ru_RU.UTF-8", ML_Russian}, {"r", std::nullopt},     {"", std::nullopt},      {"EN", std::nullopt},
        {"RU", std::nullopt},        {"de_DE", std::nullopt}, {nullptr, std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(languageFromEnvValue(value), expected) << (value ? value : "null");
}

TEST(Language, LocaleNames) {
    // Unlike the variable above, locale names match in any case, so "RU" counts as Russian here.
    // Only the start of the name decides: the composite name that has "ru_RU" after "LC_CTYPE=" is
    // not Russian, and a single "r" is too short.
    const std::pair<const char*, bool> cases[] = {
        {"ru_RU.UTF-8", true},
        {"Russian_Russia.1251", true},
        {"RU", true},
        {"ru", true},
        {"English_United States.1252", false},
        {"C", false},
        {"C.utf8", false},
        {"", false},
        {"r", false},
        {"LC_CTYPE=ru_RU.UTF-8;LC_NUMERIC=C", false},
    };
    for (const auto& [name, russian] : cases)
        EXPECT_EQ(isRussianLocaleName(name), russian) << name;
}

// Set by `childLanguage` in the child. Without it `LanguageChild.Report` skips itself, which keeps
// its `_Exit` from ending a normal run of all tests.
constexpr const char* kChildFlag = "TAVRIX_TEST_LANGUAGE_CHILD";

// Runs in a child process only: reports the process language in its exit code
// (40 English, 41 Russian), 50 when a later change of TAVRIX_LANG changed it.
TEST(LanguageChild, Report) {
    if (!std::getenv(kChildFlag))
        GTEST_SKIP() << "runs only as a child of the language tests";
    // Must be the first call, before the variable changes, since this is the choice the parent
    // wants to see.
    const MessageLanguage first = getMessageLanguage();
    // Switches to the opposite language, so a second reading of the environment would be bound to
    // show.
    setenv("TAVRIX_LANG", first == ML_Russian ? "en" : "ru", 1);
    const bool stable = getMessageLanguage() == first && getLanguageFromENV() == getLanguageFromENV();
    // `_Exit` ends the process at once, so the test framework cannot replace the code with its own
    // result. The language value is added directly: 40 + 0 for English, 40 + 1 for Russian.
    std::_Exit(stable ? 40 + first : 50);
}

// Starts this test program as a child that runs LanguageChild.Report with the
// given variables on top of an environment stripped of every language setting.
int childLanguage(const std::vector<std::pair<const char*, const char*>>& vars) {
    const test::ChildResult child = test::runTestChild("test_foundations", "LanguageChild.Report", [&] {
        // Names are gathered first and removed afterwards, because `unsetenv` changes the very
        // array this loop walks. They are copied into strings, as the views point into the
        // environment and are not terminated at the "=" sign.
        std::vector<std::string> names;
        for (char** e = environ; *e; ++e) {
            const std::string_view v(*e);
            // "LANG=" includes the equals sign, so it does not match LANGUAGE, which has its own
            // test. "LC_" is a bare prefix and takes in LC_ALL and all the categories.
            if (v.starts_with("TAVRIX_LANG=") || v.starts_with("LANG=") || v.starts_with("LC_") ||
                v.starts_with("LANGUAGE="))
                names.emplace_back(v.substr(0, v.find('=')));
        }
        for (const auto& name : names)
            unsetenv(name.c_str());
        setenv(kChildFlag, "1", 1);
        // Runs after the removal, so the child sees exactly the language variables of the case and
        // nothing inherited from the machine running the tests.
        for (const auto& [name, value] : vars)
            setenv(name, value, 1);
    });
    // A child that did not exit by itself, for example one killed by a signal, has no usable code.
    // -2 equals none of the codes `LanguageChild.Report` can return, so the case fails.
    if (!child.exited)
        return -2;
    return child.code;
}

// Each case needs a fresh process because the language is fixed at first use. The cases show the
// order of precedence: a recognised TAVRIX_LANG wins over any locale, an unrecognised one counts
// as absent, and then the locale decides.
TEST(Language, ChosenOncePerProcess) {
    // The exit codes of `LanguageChild.Report`.
    constexpr int en = 40, ru = 41;
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> vars;
        int expected;
    };
    // A locale that cannot be created gives Russian, as the last case shows. The Russian-locale
    // cases therefore hold whether or not that locale is installed, while the C.utf8 case needs a
    // system that has it. With no locale variables at all the C locale applies, which gives
    // English.
    const Case cases[] = {
        {"ru", {{"TAVRIX_LANG", "ru"}, {"LC_ALL", "C"}}, ru},
        {"en over a Russian locale", {{"TAVRIX_LANG", "en"}, {"LANG", "ru_RU.UTF-8"}}, en},
        {"enru", {{"TAVRIX_LANG", "enru"}, {"LC_ALL", "C"}}, ru},
        {"en_US", {{"TAVRIX_LANG", "en_US"}, {"LANG", "ru_RU.UTF-8"}}, en},
        {"single letter, C locale", {{"TAVRIX_LANG", "r"}, {"LC_ALL", "C"}}, en},
        {"single letter, Russian locale", {{"TAVRIX_LANG", "r"}, {"LANG", "ru_RU.UTF-8"}}, ru},
        {"upper-case EN, Russian locale", {{"TAVRIX_LANG", "EN"}, {"LANG", "ru_RU.UTF-8"}}, ru},
        {"upper-case RU, C locale", {{"TAVRIX_LANG", "RU"}, {"LC_ALL", "C"}}, en},
        {"neither, C.utf8 locale", {{"TAVRIX_LANG", "de"}, {"LC_ALL", "C.utf8"}}, en},
        {"no variable, C locale", {{"LC_ALL", "C"}}, en},
        {"no variable, no locale variables", {}, en},
        {"Windows-style Russian locale name", {{"LANG", "Russian_Russia.1251"}}, ru},
        {"locale that cannot be created", {{"LC_ALL", "xx_NOWHERE.bogus"}}, ru},
    };
    // One child process runs per case, and the case name identifies a failure.
    for (const auto& c : cases)
        EXPECT_EQ(childLanguage(c.vars), c.expected) << c.name;
}

}  // namespace
}  // namespace tavrix
