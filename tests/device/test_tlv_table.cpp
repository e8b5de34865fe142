// The fiscal-storage tag table checked against itself, its lookup, and the
// value formatters.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "device/tlv/tag_info.h"
#include "device/tlv/tlv.h"
#include "foundations/messages.h"
#include "wire/exceptions.h"

using namespace tavrix;
using namespace tavrix::tlv;

namespace {

// Walks the tag table row by row for rules that tie its columns together, then pins marked rows as
// whole sets. The function here turns a captureless predicate into the set of matching tags, so a
// mark added to or removed from a row fails a test just like a wrong one. Rows come from
// tagTable() and tagInfo(), while the formatter cases call the functions directly on objects they
// build, without going through a row. The tests share no mutable state and can run in any order.
std::set<std::uint16_t> tagsWhere(bool (*pick)(const TagInfo&)) {
    std::set<std::uint16_t> out;
    for (const TagInfo& row : tagTable()) {
        if (pick(row)) {
            out.insert(row.tag);
        }
    }
    return out;
}

}  // namespace

TEST(TlvTable, RowsAreConsistent) {
    const auto table = tagTable();
    // Stops the test here if the row count differs. Adding or removing a row means changing this
    // number, and a marked row also needs its tag in the sets of MarkedRows.
    ASSERT_EQ(table.size(), 233u);

    // The first eleven rows must be these documents in exactly this order, which is not numeric:
    // 11 stands before 2. The loop compares them by index, so a row inserted ahead of them shifts
    // the comparison.
    const std::vector<std::uint16_t> documents = {1, 11, 2, 21, 3, 31, 4, 41, 5, 6, 7};
    std::set<std::uint16_t> seen;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const TagInfo& row = table[i];
        SCOPED_TRACE(row.tag);
        // insert() reports false in second when the tag is already in the set, so a duplicate
        // fails at its second row.
        EXPECT_TRUE(seen.insert(row.tag).second) << "tag listed twice";
        EXPECT_GE(row.type, 0);
        EXPECT_LE(row.type, kLastTagValueType);
        EXPECT_FALSE(row.printName.empty());
        EXPECT_FALSE(row.name.empty());
        if (i < documents.size()) {
            EXPECT_EQ(row.tag, documents[i]);
            EXPECT_EQ(row.type, TVT_Stlv);
            // Document rows carry no length limit, which is stored as 0, and their full name must
            // differ from the printed one.
            EXPECT_EQ(row.maxLength, 0);
            EXPECT_NE(row.name, row.printName);
        } else {
            EXPECT_GE(row.tag, 1000);
            EXPECT_LE(row.tag, 2115);
            // Tags 1000 and 1196 are exempt from the rule that a row after the documents has a
            // positive maximum length.
            if (row.tag != 1000 && row.tag != 1196) {
                EXPECT_GT(row.maxLength, 0);
            }
        }
        // Length rules by type.
        switch (row.type) {
            case TVT_Byte:
                EXPECT_EQ(row.maxLength, 1);
                break;
            case TVT_Uint16:
                EXPECT_EQ(row.maxLength, 2);
                break;
            case TVT_Uint32:
                // Tag 1290 is the one Uint32 row with a maximum of 1 instead of 4.
                // OddRowsAsTheyAre pins the same pair of values.
                EXPECT_EQ(row.maxLength, row.tag == 1290 ? 1 : 4);
                break;
            case TVT_UnixTime:
                EXPECT_EQ(row.maxLength, 4);
                break;
            case TVT_BitMask:
                // A bit mask is one or four bytes wide. MarkedRows pins 1205 as a four-byte one.
                EXPECT_TRUE(row.maxLength == 1 || row.maxLength == 4);
                break;
            case TVT_Vln:
                EXPECT_TRUE(row.maxLength == 6 || row.maxLength == 8);
                break;
            case TVT_Fvln:
                EXPECT_EQ(row.maxLength, 8);
                break;
            default:
                break;
        }
        // Together with the next check this makes the money flag and formatMoney equivalent: a row
        // has both or neither, and such a row is of type VLN. Setting just one of the two columns
        // fails here.
        if (row.money) {
            EXPECT_EQ(row.type, TVT_Vln);
            EXPECT_EQ(row.formatter, &formatMoney);
        }
        if (row.formatter == &formatMoney) {
            EXPECT_TRUE(row.money);
        }
        // Normalisers edit a std::string in place, so they belong on string rows alone.
        if (row.normaliser != nullptr) {
            EXPECT_EQ(row.type, TVT_String);
        }
        // The lookup returns this very row.
        EXPECT_EQ(&tagInfo(row.tag), &row);
    }
}

TEST(TlvTable, MarkedRows) {
    EXPECT_EQ(
        tagsWhere([](const TagInfo& r) { return r.fixedLength; }),
        (std::set<std::uint16_t>{1016, 1017, 1018, 1037, 1041, 1054, 1055, 1062, 1077, 1203, 1226, 1228,
                                 1230, 1243, 1244, 1245, 1263, 1301, 1302, 1303, 1307, 1308, 1309, 2115}));
    EXPECT_EQ(
        tagsWhere([](const TagInfo& r) { return r.money; }),
        (std::set<std::uint16_t>{1010, 1011, 1020, 1031, 1043, 1079, 1081, 1102, 1103, 1104, 1105, 1106,
                                 1107, 1136, 1138, 1139, 1140, 1141, 1142, 1143, 1151, 1152, 1153, 1154,
                                 1155, 1183, 1184, 1198, 1200, 1201, 1215, 1216, 1217, 1218, 1219, 1220}));
    EXPECT_EQ(tagsWhere([](const TagInfo& r) { return r.type == TVT_BitMask; }),
              (std::set<std::uint16_t>{1055, 1057, 1205, 1206, 1222}));
    EXPECT_EQ(tagInfo(1205).maxLength, 4);

    const std::vector<std::pair<std::uint16_t, Normaliser>> normalised = {
        {1016, fillupINNto12}, {1017, fillupINNto12}, {1018, fillupINNto12},        {1226, fillupINNto12},
        {1228, fillupINNto12}, {1036, fillupSNto20},  {1230, fillupCountryCodeto3}, {1244, fillupINNto3}};
    // The equal count and the loop below work together: eight distinct listed tags each have their
    // function, and eight rows have one at all, so no unlisted row can carry a normaliser.
    EXPECT_EQ(tagsWhere([](const TagInfo& r) { return r.normaliser != nullptr; }).size(), normalised.size());
    for (const auto& [tag, normaliser] : normalised) {
        EXPECT_EQ(tagInfo(tag).normaliser, normaliser) << tag;
    }

    const std::vector<std::pair<std::uint16_t, Formatter>> formatted = {
        {1008, formatPhoneOrEmail}, {1054, formatCalculationSign}, {1055, formatTaxSystem},
        {1062, formatTaxSystems},   {1077, formatFiscalSign},      {1189, formatFfdVersion},
        {1209, formatFfdVersion},   {1205, formatBitNumbers}};
    // formatMoney rows are left out because RowsAreConsistent already ties them to the money flag.
    // The count and the loop then pin the remaining formatters as for the normalisers.
    EXPECT_EQ(tagsWhere([](const TagInfo& r) {
                  return r.formatter != nullptr && r.formatter != &formatMoney;
              }).size(),
              formatted.size());
    for (const auto& [tag, formatter] : formatted) {
        EXPECT_EQ(tagInfo(tag).formatter, formatter) << tag;
    }
}

// Texts are compared byte for byte, including the tab that ends the printed name of 1280, so any
// edit to these rows shows up here.
TEST(TlvTable, OddRowsAsTheyAre) {
    EXPECT_EQ(tagInfo(1290).type, TVT_Uint32);
    EXPECT_EQ(tagInfo(1290).maxLength, 1);
    EXPECT_EQ(tagInfo(1280).printName, "дополнительный реквизит ОТР\t");
    EXPECT_EQ(tagInfo(1129).printName, "СЧЕТЧИКИ ОПЕР. \"ПРИХОД\"");
    EXPECT_EQ(tagInfo(1146).printName, "СЧЕТЧ. ПО ПРИЗН. \"РАСХОД\"");
    EXPECT_EQ(tagInfo(6).printName, "Отч. о ЗАКР. ФН");
    EXPECT_EQ(tagInfo(1022).printName, "КОД ОТВЕРА ОФД");
    EXPECT_EQ(tagInfo(1).name, "Отчёт о регистрации");
}

TEST(TlvTable, Lookup) {
    const auto table = tagTable();
    // Gives the position of a tag in the table, or table.size() when it has no row.
    const auto at = [&](std::uint16_t tag) {
        return std::find_if(table.begin(), table.end(), [&](const TagInfo& r) { return r.tag == tag; }) -
               table.begin();
    };
    // Row 1163 directly follows 1233, so the table is not sorted by tag. A binary search run
    // straight over it would miss rows.
    EXPECT_EQ(at(1163), at(1233) + 1);
    EXPECT_EQ(tagInfo(1163).printName, "КТ");
    EXPECT_EQ(tagInfo(1).type, TVT_Stlv);
    EXPECT_EQ(tagInfo(1).printName, "ОТЧЕТ О РЕГ.");
    EXPECT_EQ(tagInfo(2115).printName, "КОНТРОЛЬНЫЙ КОД КМ");
    // Probes the edges: zero, the number after the last document, both sides of the 1000 to 2115
    // range, a gap inside it and the largest 16-bit value.
    for (std::uint16_t absent : {0, 8, 999, 1019, 2116, 65535}) {
        try {
            (void)tagInfo(absent);
            ADD_FAILURE() << absent;
        } catch (const LogicException& e) {
            EXPECT_EQ(e.code(), 11);
            // "Unknown tag {}" in the process language.
            const std::string text = e.what();
            // The leading blank makes the whole number match: for 8, a text ending in 18 would not
            // pass. The size comparison comes first because the subtraction after it is unsigned
            // and would wrap on a shorter text.
            const std::string number = " " + std::to_string(absent);
            EXPECT_TRUE(text.size() > number.size() &&
                        text.compare(text.size() - number.size(), number.size(), number) == 0)
                << text;
        }
    }
}

TEST(TlvFormatters, Texts) {
    // Money follows the process language.
    const bool ru = getMessageLanguage() == ML_Russian;
    // Expected texts are written with a point. In Russian the third character from the end becomes
    // a comma, so "123.45" turns into "123,45"; this relies on exactly two decimals.
    const auto money = [ru](std::string text) {
        if (ru) {
            text[text.size() - 3] = ',';
        }
        return text;
    };
    struct Case {
        Formatter format;
        // Builds the object when its case runs, so the list holds recipes that can be copied.
        std::function<TlvPtr()> make;
        std::string text;
    };
    // Mask 0x06 has bits 1 and 2 set: the single form names the lower one, the plural form joins
    // both. Bit numbers count from 1, so 5 (bits 0 and 2) gives "1,3"; 0x60 gives just "6" because
    // bit 6 is not listed, and 0 has its own text "0". The largest 64-bit amount must keep all its
    // digits, which arithmetic in double would lose.
    const std::vector<Case> cases = {
        {formatMoney, [] { return std::make_unique<VlnTlv>(1020, 5); }, money("0.05")},
        {formatMoney, [] { return std::make_unique<VlnTlv>(1020, 0); }, money("0.00")},
        {formatMoney, [] { return std::make_unique<VlnTlv>(1020, 12345); }, money("123.45")},
        {formatMoney, [] { return std::make_unique<VlnTlv>(1020, 0xFFFFFFFFFFFFFFFF); },
         money("184467440737095516.15")},
        {formatTaxSystem, [] { return std::make_unique<Uint8TLV>(1055, 0x06); }, "УСН доход"},
        {formatTaxSystem, [] { return std::make_unique<Uint8TLV>(1055, 0x20); }, "Патент"},
        {formatTaxSystem, [] { return std::make_unique<Uint8TLV>(1055, 0x40); }, ""},
        {formatTaxSystems, [] { return std::make_unique<Uint8TLV>(1062, 0x06); },
         "УСН доход,УСН доход - расход"},
        {formatTaxSystems, [] { return std::make_unique<Uint8TLV>(1062, 0x3F); },
         "ОСН,УСН доход,УСН доход - расход,ЕНВД,ЕСН,Патент"},
        {formatTaxSystems, [] { return std::make_unique<Uint8TLV>(1062, 0x40); }, ""},
        {formatBitNumbers, [] { return std::make_unique<Uint32TLV>(1205, 5); }, "1,3"},
        {formatBitNumbers, [] { return std::make_unique<Uint32TLV>(1205, 256); }, ""},
        {formatBitNumbers, [] { return std::make_unique<Uint32TLV>(1205, 0); }, "0"},
        {formatBitNumbers, [] { return std::make_unique<Uint32TLV>(1205, 0x60); }, "6"},
        {formatFiscalSign,
         [] {
             // The number is read from the last four bytes, high byte first: 0x12345678 is
             // 305419896.
             return std::make_unique<ByteArrayTLV>(1077, Bytes{0, 0, 0x12, 0x34, 0x56, 0x78});
         },
         "305419896"},
        {formatFiscalSign,
         [] {
             // Shows that the first two bytes are ignored: with all six set the result is still
             // the 32-bit maximum, 4294967295.
             return std::make_unique<ByteArrayTLV>(1077, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
         },
         "4294967295"},
        // A fiscal sign of another length is shown as plain bytes, never read past.
        {formatFiscalSign,
         [] {
             return std::make_unique<ByteArrayTLV>(1077, Bytes{0, 0, 0x12, 0x34});
         },
         "00 00 12 34"},
        {formatFiscalSign, [] { return std::make_unique<ByteArrayTLV>(1077, Bytes{}); }, ""},
        {formatPhoneOrEmail, [] { return std::make_unique<StringTLV>(1008, "+79001234567"); },
         "ТЕЛ. ПОКУПАТЕЛЯ: +79001234567"},
        {formatPhoneOrEmail, [] { return std::make_unique<StringTLV>(1008, "ivan@example.ru"); },
         "ЭЛ. АДР. ПОКУПАТЕЛЯ: ivan@example.ru"},
        {formatPhoneOrEmail, [] { return std::make_unique<StringTLV>(1008, "Иван@пример.рф"); },
         "ЭЛ. АДР. ПОКУПАТЕЛЯ: Иван@пример.рф"},
        {formatCalculationSign, [] { return std::make_unique<Uint8TLV>(1054, 1); }, "Приход"},
        {formatCalculationSign, [] { return std::make_unique<Uint8TLV>(1054, 2); }, "Возврат прихозда"},
        {formatCalculationSign, [] { return std::make_unique<Uint8TLV>(1054, 3); }, "Расход"},
        {formatCalculationSign, [] { return std::make_unique<Uint8TLV>(1054, 4); }, "Возврат расхода"},
        {formatCalculationSign, [] { return std::make_unique<Uint8TLV>(1054, 0); }, "Неизв. тип"},
        {formatCalculationSign, [] { return std::make_unique<Uint8TLV>(1054, 5); }, "Неизв. тип"},
        // Another class than the parser makes: its plain text.
        {formatCalculationSign, [] { return std::make_unique<StringTLV>(1054, "1"); }, "1"},
        {formatMoney, [] { return std::make_unique<FvlnTLV>(1020, "1.5"); }, "1.5"},
        {formatFfdVersion, [] { return std::make_unique<Uint8TLV>(1209, 1); }, "1.0"},
        {formatFfdVersion, [] { return std::make_unique<Uint8TLV>(1209, 2); }, "1.05"},
        {formatFfdVersion, [] { return std::make_unique<Uint8TLV>(1209, 3); }, "1.1"},
        {formatFfdVersion, [] { return std::make_unique<Uint8TLV>(1209, 4); }, "1.2"},
        {formatFfdVersion, [] { return std::make_unique<Uint8TLV>(1209, 5); }, "5"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const TlvPtr object = cases[i].make();
        // The formatter gets whatever object the case built, even one whose class does not match
        // the tag, and must then fall back to plain text instead of failing.
        EXPECT_EQ(cases[i].format(*object), cases[i].text);
    }
}
