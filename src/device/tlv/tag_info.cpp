/*
 * Holds the table of known tags and the functions that turn certain values into readable text. A
 * row ties a tag to its value type, its names and, where needed, a formatter and a normaliser, so
 * a tag's behaviour is changed in its row. Lookups do not scan the table: tagInfo searches a
 * separate index, sorted by tag on first use, which leaves the table free to keep its own order.
 * The formatters accept any object; those that need a particular class or length test for it at
 * run time and fall back to the object's own toString. Table and index are constant once built, so
 * they are shared without locking.
 */
#include "device/tlv/tag_info.h"

#include <algorithm>
#include <array>
#include <optional>

#include "foundations/codepage.h"
#include "foundations/messages.h"
#include "wire/exceptions.h"

namespace tavrix::tlv {

namespace {

// Bit flags, tested one by one in req. Combining two with | gives a plain unsigned number, which
// does not convert back to Marks by itself, so a row needing both would have to cast the result.
enum Marks : unsigned { kPlain = 0, kFixed = 1, kMoney = 2 };

// A document type is a structured value with 0 as its maximum length, no marks, no formatter and
// no normaliser. Unlike a requisite it keeps two separate texts, the long name and the shorter
// print name.
constexpr TagInfo doc(std::uint16_t tag, std::string_view name, std::string_view printName) {
    return TagInfo{tag, 0, TVT_Stlv, name, printName, false, nullptr, false, nullptr};
}

// A requisite row; its long description is its print name.
constexpr TagInfo req(std::uint16_t tag, std::int32_t type, std::uint16_t maxLength,
                      std::string_view printName, Marks marks, Formatter formatter = nullptr,
                      Normaliser normaliser = nullptr) {
    // The values are matched to TagInfo by position, so their order must follow that type's. The
    // print name is passed twice, once in the place of the long name, and the marks are split into
    // two flags: kFixed before the formatter, kMoney after it.
    return TagInfo{tag,       maxLength,
                   type,      printName,
                   printName, (marks & kFixed) != 0,
                   formatter, (marks & kMoney) != 0,
                   normaliser};
}

// clang-format off
// The document types, then the requisites (not in tag order).
constexpr TagInfo kTagTable[] = {
    doc(1, "Отчёт о регистрации", "ОТЧЕТ О РЕГ."),
    doc(11, "Отчёт об изменении параметров регистрации", "ОТЧЕТ О ПЕРЕРЕГ."),
    doc(2, "Отчёт об открытии смены", "ОТЧЕТ ОБ ОТКР. СМ."),
    doc(21, "Отчёт о текущем состоянии расчетов", "ОТЧЕТ О РАСЧ."),
    doc(3, "Кассовый чек", "КАССОВЫЙ ЧЕК"),
    doc(31, "Кассовый чек коррекции", "ЧЕК КОРРЕКЦИИ"),
    doc(4, "Бланк строгой отчетности", "БСО"),
    doc(41, "Бланк строгой отчетности коррекции", "БСО КОРРЕКЦИИ"),
    doc(5, "Отчёт о закрытии смены", "ОТЧ. О ЗАКР. СМ."),
    doc(6, "Отчёт о закрытии фискального накопителя", "Отч. о ЗАКР. ФН"),
    doc(7, "Подтверждение оператора", "ПОДТВЕРЖДЕНИЕ"),
    req(1000, TVT_String, 0, "НАИМ. ДОК.", kPlain),
    req(1001, TVT_Byte, 1, "ПРИЗН. АВТОМ. РЕЖ.", kPlain),
    req(1002, TVT_Byte, 1, "ПРИЗН. АВТОНОМН. РЕЖ.", kPlain),
    req(1005, TVT_String, 256, "АДР. ОПЕР. ПЕРЕВОДА", kPlain),
    req(1008, TVT_String, 64, "ТЕЛ. ИЛИ EMAIL ПОКУПАТЕЛЯ", kPlain, &formatPhoneOrEmail),
    req(1009, TVT_String, 256, "АДР.РАСЧЕТОВ", kPlain),
    req(1010, TVT_Vln, 8, "РАЗМЕР ВОЗНАГР. БАНК. АГЕНТА", kMoney, &formatMoney),
    req(1011, TVT_Vln, 8, "РАЗМЕР ВОЗНАГР. ПЛАТ. АГЕНТА", kMoney, &formatMoney),
    req(1012, TVT_UnixTime, 4, "ДАТА, ВРЕМЯ", kPlain),
    req(1013, TVT_String, 20, "ЗАВ. НОМЕР ККТ", kPlain),
    req(1016, TVT_String, 12, "ИНН ОПЕРАТОРА ПЕРЕВОДА", kFixed, nullptr, &fillupINNto12),
    req(1017, TVT_String, 12, "ИНН ОФД", kFixed, nullptr, &fillupINNto12),
    req(1018, TVT_String, 12, "ИНН ПОЛЬЗ.", kFixed, nullptr, &fillupINNto12),
    req(1020, TVT_Vln, 6, "СУММА РАСЧЕТА В ЧЕКЕ(БСО)", kMoney, &formatMoney),
    req(1021, TVT_String, 64, "КАССИР", kPlain),
    req(1022, TVT_Byte, 1, "КОД ОТВЕРА ОФД", kPlain),
    req(1023, TVT_Fvln, 8, "КОЛ-ВО ПРЕДМ. РАСЧЕТА", kPlain),
    req(1026, TVT_String, 64, "НАИМЕН. ОПЕР. ПЕРЕВОДА", kPlain),
    req(1030, TVT_String, 128, "НАИМЕН. ПРЕДМ. РАСЧЕТА", kPlain),
    req(1031, TVT_Vln, 6, "СУММА ПО ЧЕКУ НАЛ (БСО)", kMoney, &formatMoney),
    req(1036, TVT_String, 20, "НОМЕР АВТОМАТА", kPlain, nullptr, &fillupSNto20),
    req(1037, TVT_String, 20, "РЕГ. НОМЕР ККТ", kFixed),
    req(1038, TVT_Uint32, 4, "НОМЕР СМЕНЫ", kPlain),
    req(1040, TVT_Uint32, 4, "НОМЕР ФД", kPlain),
    req(1041, TVT_String, 16, "НОМЕР ФН", kFixed),
    req(1042, TVT_Uint32, 4, "НОМЕР ЧЕКА ЗА СМЕНУ", kPlain),
    req(1043, TVT_Vln, 6, "СТОИМ. ПРЕДМ. РАСЧЕТА", kMoney, &formatMoney),
    req(1044, TVT_String, 24, "ОПЕРАЦИЯ ПЛАТ. АГЕНТА", kPlain),
    req(1045, TVT_String, 24, "ОПЕРАЦИЯ БАНК. СУБАГЕНТА", kPlain),
    req(1046, TVT_String, 256, "НАИМЕН. ОФД", kPlain),
    req(1048, TVT_String, 256, "НАИМЕН. ПОЛЬЗ.", kPlain),
    req(1050, TVT_Byte, 1, "ПРИЗН. ИСЧЕРП. РЕСУРСА ФН", kPlain),
    req(1051, TVT_Byte, 1, "ПРИЗН. НЕОБХ. СРОЧН. ЗАМЕНЫ ФН", kPlain),
    req(1052, TVT_Byte, 1, "ПРИЗН. ПЕРЕПОЛН. ПАМЯТИ ФН", kPlain),
    req(1053, TVT_Byte, 1, "ПРИЗН ПРЕВЫШ. ВРЕМЕНИ ОЖИД. ОТВ. ОФД", kPlain),
    req(1054, TVT_Byte, 1, "ПРИЗН. РАСЧЕТА", kFixed, &formatCalculationSign),
    req(1055, TVT_BitMask, 1, "ПРИМЕН. СИСТ. НАЛОГООБЛОЖЕНИЯ", kFixed, &formatTaxSystem),
    req(1056, TVT_Byte, 1, "ПРИЗН. ШИФРОВАНИЯ", kPlain),
    req(1057, TVT_BitMask, 1, "ПРИЗН. ПЛАТ. АГЕНТА", kPlain),
    req(1059, TVT_Stlv, 1024, "ПРЕДМ. РАСЧЕТА", kPlain),
    req(1060, TVT_String, 256, "АДР. САЙТА ФНС", kPlain),
    req(1062, TVT_Byte, 1, "СИСТЕМЫ НАЛОГООБЛ.", kFixed, &formatTaxSystems),
    req(1068, TVT_Stlv, 9, "СООБЩ. ОПЕРАТОРА ДЛЯ ФН", kPlain),
    req(1073, TVT_String, 19, "ТЕЛ. ПЛАТ. АГЕНТА", kPlain),
    req(1074, TVT_String, 19, "ТЕЛ ОПЕР. ПО ПРИЕМУ ПЛАТЕЖЕЙ", kPlain),
    req(1075, TVT_String, 19, "ТЕЛ. ОПЕР. ПЕРЕВОДА", kPlain),
    req(1077, TVT_Bytes, 6, "ФП ДОКУМЕНТА", kFixed, &formatFiscalSign),
    req(1078, TVT_Bytes, 16, "ФП ОПЕРАТОРА", kPlain),
    req(1079, TVT_Vln, 6, "ЦЕНА ЗА ЕД. ПРЕДМ. РАСЧ.", kMoney, &formatMoney),
    req(1080, TVT_String, 16, "ШК EAN 13", kPlain),
    req(1081, TVT_Vln, 6, "СУММА ПО ЧЕКУ ЭЛЕКТРОННЫМИ(БСО)", kMoney, &formatMoney),
    req(1082, TVT_String, 19, "ТЕЛ. БАНК. СУБАГЕНТА", kPlain),
    req(1083, TVT_String, 19, "ТЕЛ. ПЛАТ. СУБАГЕНТА", kPlain),
    req(1084, TVT_Stlv, 320, "ДОП. РЕКВИЗИТ ПОЛЬЗОВ.", kPlain),
    req(1085, TVT_String, 64, "НАИМЕН. ДОП. РЕКВИЗИТ. ПОЛЬЗОВ.", kPlain),
    req(1086, TVT_String, 256, "ЗНАЧ. ДОП. РЕКВИЗИТ. ПОЛЬЗОВ.", kPlain),
    req(1097, TVT_Uint32, 4, "КОЛ-ВО НЕПЕРЕДАННЫХ ФД", kPlain),
    req(1098, TVT_UnixTime, 4, "ДАТА И ВРЕМЯ ПЕРВОГО НЕПЕРЕДАНН. ФД", kPlain),
    req(1101, TVT_Byte, 1, "КОД ПРИЧИНЫ ПЕРЕРЕГИСТР.", kPlain),
    req(1102, TVT_Vln, 6, "СУММА НДС ЧЕКА 20%", kMoney, &formatMoney),
    req(1103, TVT_Vln, 6, "СУММА НДС ЧЕКА 10%", kMoney, &formatMoney),
    req(1104, TVT_Vln, 6, "СУММА РАСЧ. ПО ЧЕКУ 0%", kMoney, &formatMoney),
    req(1105, TVT_Vln, 6, "СУММА РАСЧ. ПО ЧЕКУ БЕЗ НДС", kMoney, &formatMoney),
    req(1106, TVT_Vln, 6, "СУММА НДС ЧЕКА ПО РАСЧ. СТАВКЕ 20/120", kMoney, &formatMoney),
    req(1107, TVT_Vln, 6, "СУММА НДС ЧЕКА ПО РАСЧ. СТАВКЕ 10/110", kMoney, &formatMoney),
    req(1108, TVT_Byte, 1, "ПРИЗН. ККТ ДЛЯ РАСЧ. ТОЛЬКО В ИНТЕРНЕТ", kPlain),
    req(1109, TVT_Byte, 1, "ПРИЗН. РАСЧ. ЗА УСЛУГИ", kPlain),
    req(1110, TVT_Byte, 1, "ПРИЗН. АС БСО", kPlain),
    req(1111, TVT_Uint32, 4, "ОБЩ. КЛ-ВО ФД ЗА СМЕНУ", kPlain),
    req(1116, TVT_Uint32, 4, "НОМЕР ПЕРВОГО НЕПЕРЕДАНН. ДОК-ТА", kPlain),
    req(1117, TVT_String, 64, "ЭЛ.АДР.ОТПРАВИТЕЛЯ", kPlain),
    req(1118, TVT_Uint32, 4, "КОЛ-ВО ЧЕКОВ(БСО) ЗА СМЕНУ", kPlain),
    req(1119, TVT_String, 19, "ТЕЛ. ОПЕР. ПО ПРИЕМУ ПЛАТ.", kPlain),
    req(1126, TVT_Byte, 1, "ПРИЗН. ПРОВЕДЕНИЯ ЛОТЕРЕИ", kPlain),
    req(1129, TVT_Stlv, 116, "СЧЕТЧИКИ ОПЕР. \"ПРИХОД\"", kPlain),
    req(1130, TVT_Stlv, 116, "СЧЕТЧИКИ ОПЕР. \"ВОЗВР. ПРИХОДА\"", kPlain),
    req(1131, TVT_Stlv, 116, "СЧЕТЧИКИ ОПЕР. \"РАСХОД\"", kPlain),
    req(1132, TVT_Stlv, 116, "СЧЕТЧИКИ ОПЕР. \"ВОЗВР. РАСХОДА\"", kPlain),
    req(1133, TVT_Stlv, 216, "СЧЕТЧИКИ ОПЕР ПО ЧЕКАМ КОРР.", kPlain),
    req(1134, TVT_Uint32, 4, "КОЛ-ВО ЧЕКОВ БСО СО ВСЕМИ ПРИЗН. РАСЧ.", kPlain),
    req(1135, TVT_Uint32, 4, "КОЛ-ВО ЧЕКОВ ПО ПРИЗН. РАСЧ.", kPlain),
    req(1136, TVT_Vln, 8, "ИТОГ. СУММ. В ЧЕКАХ БСО НАЛ.", kMoney, &formatMoney),
    req(1138, TVT_Vln, 8, "ИТОГ СУММА В ЧЕКАХ БСО ЭЛЕКТР.", kMoney, &formatMoney),
    req(1139, TVT_Vln, 8, "СУММА НДС 20%", kMoney, &formatMoney),
    req(1140, TVT_Vln, 8, "СУММА НДС 10%", kMoney, &formatMoney),
    req(1141, TVT_Vln, 8, "СУММА НДС ПО РАСЧ. СТАВКЕ 20/120", kMoney, &formatMoney),
    req(1142, TVT_Vln, 8, "СУММА НДС ПО РАСЧ. СТАВКЕ 10/110", kMoney, &formatMoney),
    req(1143, TVT_Vln, 8, "СУММА РАСЧ. С НДС 0%", kMoney, &formatMoney),
    req(1144, TVT_Uint32, 4, "КОЛ-ВО ЧЕКОВ БСО СО ВСЕМИ ПРИЗН. РАСЧ.", kPlain),
    req(1145, TVT_Stlv, 100, "СЧЕТЧ. ПО ПРИЗН. \"ПРИХОД\"", kPlain),
    req(1146, TVT_Stlv, 100, "СЧЕТЧ. ПО ПРИЗН. \"РАСХОД\"", kPlain),
    req(1148, TVT_Uint32, 4, "КОЛ-ВО САМОСТ. КОРРЕКТИРОВОК", kPlain),
    req(1149, TVT_Uint32, 4, "КОЛ-ВО КОРРЕКТИРОВОК ПО ПРЕДПИС.", kPlain),
    req(1151, TVT_Vln, 8, "СУММА КОРРЕКЦИЙ НДС 20%", kMoney, &formatMoney),
    req(1152, TVT_Vln, 8, "СУММА КОРРЕКЦИЙ НДС 10%", kMoney, &formatMoney),
    req(1153, TVT_Vln, 8, "СУММА КОРРЕКЦИЙ НДС ПО РАСЧ. СТ. 20/120", kMoney, &formatMoney),
    req(1154, TVT_Vln, 8, "СУММА КОРРЕКЦИЙ НДС ПО РАС. СТ. 10/110", kMoney, &formatMoney),
    req(1155, TVT_Vln, 8, "СУММА КОРРЕКЦИЙ НДС 0%", kMoney, &formatMoney),
    req(1157, TVT_Stlv, 708, "СЧЕТЧИКИ ИТОГОВ ФН", kPlain),
    req(1158, TVT_Stlv, 708, "СЧЕТЧ ИТОГОВ НЕПЕРЕД. ФД", kPlain),
    req(1162, TVT_Bytes, 32, "КОД ТОВАРН. НОМЕНКЛ.", kPlain),
    req(1171, TVT_String, 19, "ТЕЛ. ПОСТАВЩИКА", kPlain),
    req(1173, TVT_Byte, 1, "ТИП КОРРЕКЦИИ", kPlain),
    req(1174, TVT_Stlv, 292, "ОСНОВАНИЕ ДЛЯ КОРРЕКЦИИ", kPlain),
    req(1177, TVT_String, 256, "НАИМЕН. ОСН. ДЛЯ КОРРЕКЦ", kPlain),
    req(1178, TVT_UnixTime, 4, "ДАТА СОВЕРШ. КОРРЕКТ. РАСЧ.", kPlain),
    req(1179, TVT_String, 32, "НОМЕР ПРЕДПИС. НАЛОГ. ОРГ.", kPlain),
    req(1183, TVT_Vln, 8, "СУММА РАСЧ. БЕЗ НДС", kMoney, &formatMoney),
    req(1184, TVT_Vln, 8, "СУММА КОРРЕКЦ. БЕЗ НДС", kMoney, &formatMoney),
    req(1187, TVT_String, 256, "МЕСТО РАСЧЕТОВ", kPlain),
    req(1188, TVT_String, 8, "ВЕРСИЯ ККТ", kPlain),
    req(1189, TVT_Byte, 1, "ВЕРСИЯ ФФД ККТ", kPlain, &formatFfdVersion),
    req(1190, TVT_Byte, 1, "ВЕРСИЯ ФФД ФН", kPlain),
    req(1191, TVT_String, 64, "ДОП. РЕКВ. ПРЕДМ. РАСЧЕТА", kPlain),
    req(1192, TVT_String, 16, "ДОП. РЕКВ. ЧЕКА БСО", kPlain),
    req(1193, TVT_Byte, 1, "ПРИЗН. ПРОВЕД. АЗАРТН. ИГР", kPlain),
    req(1194, TVT_Stlv, 708, "СЧЕТЧИКИ ИТОГОВ СМЕНЫ", kPlain),
    req(1196, TVT_String, 0, "QR-КОД", kPlain),
    req(1197, TVT_String, 16, "ЕД. ИЗМЕР. ПРЕДМЕТА РАСЧ.", kPlain),
    req(1198, TVT_Vln, 6, "РАЗМ. НДС ЗА ЕД. ПРЕДМ. РАСЧ.", kMoney, &formatMoney),
    req(1199, TVT_Byte, 1, "СТАВКА НДС", kPlain),
    req(1200, TVT_Vln, 6, "СУММА НДС ЗА ПРЕДМ. РАСЧ.", kMoney, &formatMoney),
    req(1201, TVT_Vln, 8, "ОБЩ. ИТОГ. СУММА В ЧЕКАХ БСО", kMoney, &formatMoney),
    req(1203, TVT_String, 12, "ИНН КАССИРА", kFixed),
    req(1205, TVT_BitMask, 4, "КОДЫ ПРИЧИНЫ ИЗМ. СВЕД. О ККТ", kPlain, &formatBitNumbers),
    req(1206, TVT_BitMask, 1, "СООБЩ. ОПЕР.", kPlain),
    req(1207, TVT_Byte, 1, "ПРИЗН. ТОРГОВЛИ ПОДАКЦИЗН. ТОВАРАМИ", kPlain),
    req(1208, TVT_String, 256, "САЙТ ЧЕКОВ", kPlain),
    req(1209, TVT_Byte, 1, "ВЕРСИЯ ФФД", kPlain, &formatFfdVersion),
    req(1212, TVT_Byte, 1, "ПРИЗН. ПРЕДМЕТА РАСЧ.", kPlain),
    req(1213, TVT_Uint16, 2, "РЕСУРС КЛЮЧЕЙ ФП", kPlain),
    req(1214, TVT_Byte, 1, "ПРИЗН. СПОСОБА РАСЧ.", kPlain),
    req(1215, TVT_Vln, 6, "СУММА ПО ЧЕКУ БСО ПРЕДОПЛ.", kMoney, &formatMoney),
    req(1216, TVT_Vln, 6, "СУММА ПО ЧЕКУ БСО ПОСТОПЛ.", kMoney, &formatMoney),
    req(1217, TVT_Vln, 6, "СУММА ПО ЧЕКУ БСО ВСТРЕЧН. ПРЕДОСТ.", kMoney, &formatMoney),
    req(1218, TVT_Vln, 8, "ИТОГ. СУММА В ЧЕКАХ БСО ПРЕДОПЛ.", kMoney, &formatMoney),
    req(1219, TVT_Vln, 8, "ИТОГ. СУММА В ЧЕКАХ БСО ПОСТОПЛ.", kMoney, &formatMoney),
    req(1220, TVT_Vln, 8, "ИТОГ. СУММА В ЧЕКАХ БСО ВСТРЕЧН. ПРЕДОСТ.", kMoney, &formatMoney),
    req(1221, TVT_Byte, 1, "ПРИЗН. УСТАНОВКИ ПРИНТЕРА В АВТОМАТЕ", kPlain),
    req(1222, TVT_BitMask, 1, "ПРИЗН. АГ. ПО ПРЕДМ. РАСЧ", kPlain),
    req(1223, TVT_Stlv, 512, "ДАННЫЕ АГЕНТА", kPlain),
    req(1224, TVT_Stlv, 512, "ДАННЫЕ ПОСТАВЩИКА", kPlain),
    req(1225, TVT_String, 256, "НАИМЕН. ПОСТАВЩИКА", kPlain),
    req(1226, TVT_String, 12, "ИНН ПОСТАВЩИКА", kFixed, nullptr, &fillupINNto12),
    req(1227, TVT_String, 128, "ПОЛУЧАТЕЛЬ", kPlain),
    req(1228, TVT_String, 12, "ИНН ПОЛУЧАТЕЛЯ", kFixed, nullptr, &fillupINNto12),
    req(1229, TVT_Vln, 6, "АКЦИЗ", kPlain),
    req(1230, TVT_String, 3, "КОД СТРАНЫ ПРОИСХ.", kFixed, nullptr, &fillupCountryCodeto3),
    req(1231, TVT_String, 32, "НОМЕР ТАМОЖ. ДЕКЛ.", kPlain),
    req(1232, TVT_Stlv, 32, "СЧЕТЧ. ПО ПРИЗН. ВОЗВР.ПРИХ.", kPlain),
    req(1233, TVT_Stlv, 32, "СЧЕТЧ. ПО ПРИЗН. ВОЗВР.РАСХ.", kPlain),
    req(1163, TVT_Stlv, 64, "КТ", kPlain),
    req(1243, TVT_String, 10, "ДР ПОКУПАТЕЛЯ", kFixed),
    req(1244, TVT_String, 3, "ГРАЖДАНСТВО", kFixed, nullptr, &fillupINNto3),
    req(1245, TVT_String, 32, "КОД ВИДА ДОК. УДОСТ. ЛИЧН.", kFixed),
    req(1246, TVT_String, 64, "ДАННЫЕ ДОК. УДОСТ. ЛИЧН.", kPlain),
    req(1254, TVT_String, 256, "АДРЕС КЛИЕНТА", kPlain),
    req(1256, TVT_Stlv, 1024, "СВЕД. О ПОКУПАТ.", kPlain),
    req(1260, TVT_Stlv, 302, "ОТРАСЛ. РЕКВ. ПРЕДМ. РАСЧ.", kPlain),
    req(1261, TVT_Stlv, 302, "ОТРАСЛ. РЕКВ. ЧЕКА", kPlain),
    req(1262, TVT_String, 3, "ИД. ФОИВ", kPlain),
    req(1263, TVT_String, 10, "ДАТА ДОК. ОСН.", kFixed),
    req(1264, TVT_String, 32, "НОМЕР ДОК. ОСН.", kPlain),
    req(1265, TVT_String, 265, "ЗНАЧ. ОТР. РЕКВ.", kPlain),
    req(1270, TVT_Stlv, 144, "ОПЕРАЦ. РЕКВ. ЧЕКА", kPlain),
    req(1271, TVT_Byte, 1, "ИДЕНТИФ. ОПЕРАЦ.", kPlain),
    req(1272, TVT_String, 64, "ДАННЫЕ ОПЕРАЦ.", kPlain),
    req(1273, TVT_UnixTime, 4, "ДАТА. ОПЕРАЦ.", kPlain),
    req(1274, TVT_String, 32, "ДОП. РЕКВ. OP", kPlain),
    req(1275, TVT_Bytes, 32, "ДОП. ДАННЫЕ OP.", kPlain),
    req(1276, TVT_String, 32, "дополнительный реквизит ООС", kPlain),
    req(1277, TVT_Bytes, 32, "дополнительные данные ООС", kPlain),
    req(1278, TVT_String, 32, "дополнительный реквизит ОЗС", kPlain),
    req(1279, TVT_Bytes, 32, "дополнительные данные ОЗС", kPlain),
    req(1280, TVT_String, 32, "дополнительный реквизит ОТР\t", kPlain),
    req(1281, TVT_Bytes, 32, "дополнительные данные ОТР", kPlain),
    req(1282, TVT_String, 32, "дополнительный реквизит ОЗФН", kPlain),
    req(1283, TVT_Bytes, 32, "дополнительные данные ОЗФН", kPlain),
    req(1290, TVT_Uint32, 1, "признаки условий применения ККТ", kPlain),
    req(1291, TVT_Stlv, 52, "дробное количество маркированного товара", kPlain),
    req(1292, TVT_String, 24, "дробная часть", kPlain),
    req(1293, TVT_Vln, 8, "числитель", kPlain),
    req(1294, TVT_Vln, 8, "знаменатель", kPlain),
    req(1300, TVT_String, 32, "нераспознанный код товара", kPlain),
    req(1301, TVT_String, 8, "КТ EAN-8", kFixed),
    req(1302, TVT_String, 13, "КТ EAN-13", kFixed),
    req(1303, TVT_String, 14, "КТ ITF-14", kFixed),
    req(1304, TVT_String, 38, "КТ GS1.0", kPlain),
    req(1305, TVT_String, 38, "КТ GS1.М", kPlain),
    req(1306, TVT_String, 38, "КТ КМК", kPlain),
    req(1307, TVT_String, 20, "КТ МИ", kFixed),
    req(1308, TVT_String, 33, "КТ ЕГАИС-2.0", kFixed),
    req(1309, TVT_String, 14, "КТ ЕГАИС-3.0", kFixed),
    req(1320, TVT_String, 32, "КТ Ф.1", kPlain),
    req(1321, TVT_String, 32, "КТ Ф.2", kPlain),
    req(1322, TVT_String, 32, "КТ Ф.3", kPlain),
    req(1323, TVT_String, 32, "КТ Ф.4", kPlain),
    req(1324, TVT_String, 32, "КТ Ф.5", kPlain),
    req(1325, TVT_String, 32, "КТ Ф.6", kPlain),
    req(2000, TVT_String, 256, "КМ", kPlain),
    req(2001, TVT_Uint32, 4, "НОМЕР ЗАПРОСА", kPlain),
    req(2002, TVT_Uint32, 4, "НОМЕР УВЕДОМЛ.", kPlain),
    req(2003, TVT_Byte, 1, "ПЛАНИР. СТАТУС ТОВАРА", kPlain),
    req(2004, TVT_Byte, 1, "РЕЗ-Т ПРОВЕРКИ КМ", kPlain),
    req(2005, TVT_Byte, 1, "РЕЗ-ТЫ ОБР. ЗАПРОСА", kPlain),
    req(2006, TVT_Byte, 1, "РЕЗ-ТЫ ОБР. УВЕДОМЛ.", kPlain),
    req(2007, TVT_Stlv, 512, "ДАННЫЕ О МАРКИР. ТОВ.", kPlain),
    req(2100, TVT_Byte, 1, "ТИП КМ", kPlain),
    req(2101, TVT_String, 34, "ИД. ТОВАРА", kPlain),
    req(2102, TVT_Byte, 1, "РЕЖ. ОБРАБОТКИ КМ", kPlain),
    req(2104, TVT_Uint32, 4, "НЕПЕРЕДАНО УВЕДОМЛЕНИЙ", kPlain),
    req(2105, TVT_Byte, 1, "КОДЫ ОБР. ЗАПРОСА", kPlain),
    req(2106, TVT_Byte, 1, "РЕЗ-Т ПРОВ. СВЕД. О ТОВ.", kPlain),
    req(2107, TVT_Byte, 1, "РЕЗ-ТЫ ПРОВ. СВЕД О МАРК. ТОВ", kPlain),
    req(2108, TVT_Byte, 1, "МЕРА КОЛ-ВА ПРЕДМ. РАСЧ.", kPlain),
    req(2109, TVT_Byte, 1, "ОТВ. ОИСМ О СТАТ. ТОВ.", kPlain),
    req(2110, TVT_Byte, 1, "ПРИСВ. СТАТ. ТОВ.", kPlain),
    req(2111, TVT_Byte, 1, "КОДЫ ОБР. УВЕДОМЛ.", kPlain),
    req(2112, TVT_Byte, 1, "ПРИЗН. НЕКОРР. КМ", kPlain),
    req(2113, TVT_Byte, 1, "ПРИЗН. НЕКОРР. ЗАПР. И УВЕД.", kPlain),
    req(2114, TVT_UnixTime, 4, "ДАТА И ВР. ЗАПР.", kPlain),
    req(2115, TVT_String, 4, "КОНТРОЛЬНЫЙ КОД КМ", kFixed),
};
// clang-format on

constexpr std::size_t kTagCount = std::size(kTagTable);

// Pairs a tag with the position of its row in kTagTable. Sorting these small pairs leaves the
// table itself untouched, so it can stay constexpr and in its own order. The position is kept in
// 16 bits, which is ample for a table of a few hundred rows.
struct IndexEntry {
    std::uint16_t tag;
    std::uint16_t row;
};

// The rows sorted by tag, for the lookup; a tag listed twice keeps its first row.
const std::array<IndexEntry, kTagCount>& tagIndex() {
    // Built by the first call and returned unchanged by later ones. The language makes the
    // initialisation of a local static happen once even if several threads arrive together, and
    // afterwards the array is only read.
    static const std::array<IndexEntry, kTagCount> index = [] {
        std::array<IndexEntry, kTagCount> entries{};
        for (std::size_t i = 0; i < kTagCount; ++i) {
            // The cast is needed because braces do not allow a silent narrowing from std::size_t.
            entries[i] = {kTagTable[i].tag, static_cast<std::uint16_t>(i)};
        }
        // The sort must be stable: equal tags then stay in table order, and the search in tagInfo,
        // which stops at the first match, finds the earlier row. With a plain sort either row
        // could win. As an example, the table begins with tags 1, 11, 2, 21; after sorting, tags 1
        // to 7 fill the first seven places and the eighth entry is tag 11 with row 1.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const IndexEntry& a, const IndexEntry& b) { return a.tag < b.tag; });
        return entries;
    }();
    return index;
}

// The value of an unsigned integer object of any width.
std::optional<std::uint32_t> unsignedValue(const AbstractTLV& object) {
    // The object's class decides here, not the row of its tag, because one value type can arrive
    // in different classes: the parser makes a Uint8TLV from a one-byte mask and a Uint32TLV from
    // a four-byte one. Narrower values are widened without loss.
    if (const auto* v = dynamic_cast<const Uint8TLV*>(&object)) {
        return v->integer();
    }
    if (const auto* v = dynamic_cast<const Uint16TLV*>(&object)) {
        return v->integer();
    }
    if (const auto* v = dynamic_cast<const Uint32TLV*>(&object)) {
        return v->integer();
    }
    // An empty result, rather than 0, lets the formatters tell an object that is not an integer
    // from an integer that is zero.
    return std::nullopt;
}

// The position in this array is the bit number in the value: bit 0 (value 1) is the first name and
// bit 5 (value 32) the last. An entry inserted in the middle would therefore rename all the bits
// after it. The array's size also sets how many bits the two tax formatters examine.
constexpr std::array<std::string_view, 6> kTaxSystems = {"ОСН",  "УСН доход", "УСН доход - расход",
                                                         "ЕНВД", "ЕСН",       "Патент"};

}  // namespace

std::span<const TagInfo> tagTable() noexcept {
    // The span points at a constant with static storage, so it stays valid for the whole run. Rows
    // come in table order, not sorted by tag, so a binary search over the span would not work;
    // tagInfo is the way to find one tag.
    return kTagTable;
}

// The returned reference points into the constant table and may be kept for as long as the program
// runs. An unknown tag throws instead of giving a default row, so callers need no check of the
// result.
const TagInfo& tagInfo(std::uint16_t tag) {
    const auto& index = tagIndex();
    // lower_bound gives the first entry whose tag is not less than the one sought, which is not
    // yet a match: tag 8 lands on the entry of tag 11. A tag above the highest one, 2115, gives
    // the end of the index, so that case must be tested before the entry is read.
    const auto it = std::lower_bound(index.begin(), index.end(), tag,
                                     [](const IndexEntry& e, std::uint16_t t) { return e.tag < t; });
    if (it == index.end() || it->tag != tag) {
        throw LogicException(
            11, getLocalizedMessage(MI_UnknownTag, getMessageLanguage(), static_cast<std::uint32_t>(tag)));
    }
    return kTagTable[it->row];
}

// ---------------------------------------------------------------------------

std::string formatMoney(const AbstractTLV& object) {
    const auto* vln = dynamic_cast<const VlnTlv*>(&object);
    // The second cast turns away a fraction even if it also passes as a VlnTlv. Its number goes
    // with a point position of its own, so reading it as hundredths would give a wrong amount.
    if (vln == nullptr || dynamic_cast<const FvlnTLV*>(&object) != nullptr) {
        return object.toString();
    }
    const std::uint64_t amount = vln->number();
    // The amount counts hundredths: 12345 is passed as 123 and 45, and 5 as 0 and 5. Both parts
    // are handed over as numbers, so padding 5 to two digits is up to the message format. Staying
    // with integers keeps the full 64-bit range exact, which a double could not do.
    return getLocalizedMessage(MI_MoneyFormat, getMessageLanguage(), amount / 100, amount % 100);
}

std::string formatPhoneOrEmail(const AbstractTLV& object) {
    const Bytes bytes = object.value();
    // The stored bytes are CP866 while the labels below are UTF-8, so the text is converted before
    // the two are joined.
    const std::string text = cp866ToUtf8(std::string(bytes.begin(), bytes.end()));
    // 0x40 is the at sign, which has the same code in CP866 as in ASCII, so the raw bytes can be
    // searched directly. One such byte anywhere makes the value an e-mail address; everything
    // else, an empty value included, gets the telephone label.
    if (std::find(bytes.begin(), bytes.end(), std::uint8_t{0x40}) != bytes.end()) {
        return "ЭЛ. АДР. ПОКУПАТЕЛЯ: " + text;
    }
    return "ТЕЛ. ПОКУПАТЕЛЯ: " + text;
}

std::string formatCalculationSign(const AbstractTLV& object) {
    static constexpr std::array<std::string_view, 4> kSigns = {"Приход", "Возврат прихозда", "Расход",
                                                               "Возврат расхода"};
    const auto value = unsignedValue(object);
    if (!value) {
        return object.toString();
    }
    // The codes start at 1 and the array at 0: code 1 gives the first text and code 4 the last,
    // while 0 and 5 fall through to the unknown type. The lower bound matters as much as the
    // upper, since 0 - 1 would wrap to a huge unsigned index.
    if (*value >= 1 && *value <= kSigns.size()) {
        return std::string(kSigns[*value - 1]);
    }
    return "Неизв. тип";
}

std::string formatTaxSystem(const AbstractTLV& object) {
    const auto value = unsignedValue(object);
    if (!value) {
        return object.toString();
    }
    // Returns at the lowest set bit, so one name at most comes out. A value of 6 has bits 1 and 2
    // set and gives only the name for bit 1, \"УСН доход\". formatTaxSystems is the variant that
    // lists them all.
    for (std::size_t bit = 0; bit < kTaxSystems.size(); ++bit) {
        if ((*value >> bit) & 1U) {
            return std::string(kTaxSystems[bit]);
        }
    }
    // Reached when none of the named bits is set, as with the value 0; the text is then empty.
    return {};
}

std::string formatTaxSystems(const AbstractTLV& object) {
    const auto value = unsignedValue(object);
    if (!value) {
        return object.toString();
    }
    std::string text;
    // Collects every named bit from the lowest up: a value of 5 has bits 0 and 2 set and gives
    // \"ОСН,УСН доход - расход\". With none of them set the text stays empty.
    for (std::size_t bit = 0; bit < kTaxSystems.size(); ++bit) {
        if ((*value >> bit) & 1U) {
            // The comma goes before each name but the first, so none is left over at the end.
            if (!text.empty()) {
                text += ',';
            }
            text += kTaxSystems[bit];
        }
    }
    return text;
}

std::string formatBitNumbers(const AbstractTLV& object) {
    const auto value = unsignedValue(object);
    if (!value) {
        return object.toString();
    }
    // Zero has no bits to list and would otherwise end as an empty text, so it is answered before
    // the loop.
    if (*value == 0) {
        return "0";
    }
    std::string text;
    // Looks at the six lowest bits and numbers them from 1, not from 0: a value of 5 has bits 0
    // and 2 set and gives \"1,3\", and a value of 32 gives \"6\".
    for (unsigned bit = 0; bit < 6; ++bit) {
        if ((*value >> bit) & 1U) {
            if (!text.empty()) {
                text += ',';
            }
            text += std::to_string(bit + 1);
        }
    }
    return text;
}

std::string formatFiscalSign(const AbstractTLV& object) {
    const Bytes bytes = object.value();
    // The fixed indexes below need all six bytes, so a value of any other length is shown in its
    // plain form instead.
    if (bytes.size() != 6) {
        return object.toString();
    }
    // The first two bytes are left out and the other four are read with the highest byte first,
    // the reverse of the order the parser uses for integers: 00 00 00 00 01 02 gives 258. Each
    // byte is widened to 32 unsigned bits before its shift, because a plain byte would be promoted
    // to a signed int, where a high bit moved up by 24 places reaches the sign.
    const std::uint32_t sign = (std::uint32_t{bytes[2]} << 24) | (std::uint32_t{bytes[3]} << 16) |
                               (std::uint32_t{bytes[4]} << 8) | std::uint32_t{bytes[5]};
    // Printed without padding, so a small number has fewer digits than a large one; code that
    // compares this text with a fixed-width form must allow for that.
    return std::to_string(sign);
}

std::string formatFfdVersion(const AbstractTLV& object) {
    const auto value = unsignedValue(object);
    if (!value) {
        return object.toString();
    }
    // The stored byte is a code and not the version itself, and the texts do not follow from it by
    // arithmetic: 2 stands for \"1.05\" and 3 for \"1.1\". A new version needs its own case here.
    switch (*value) {
        case 1:
            return "1.0";
        case 2:
            return "1.05";
        case 3:
            return "1.1";
        case 4:
            return "1.2";
        default:
            // A code without a case is shown as its number, so 5 gives \"5\" and the reader still
            // sees what was stored.
            return std::to_string(*value);
    }
}

}  // namespace tavrix::tlv
