// Settings tables from the host through the emulator: single cells and
// structures, and whole exports and imports through the table file.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "api/log_capture.h"
#include "core/texts.h"
#include "test_ops_support.h"

namespace tavrix::test {
namespace {

constexpr int kReadCell = 0x1F;
constexpr int kWriteCell = 0x1E;
constexpr int kTableStructure = 0x2D;
constexpr int kFieldStructure = 0x2E;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The data lines of a table file, CR LF removed.
std::vector<std::string> fileLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

std::string replaceLine(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at == std::string::npos)
        return text;
    return text.substr(0, at) + to + text.substr(at + from.size());
}

class Tables : public OpsTest {
protected:
    std::string path(const std::string& name) const { return emulator.tempDir() + "/" + name; }

    int countOf(int code) const {
        const auto codes = sentCodes();
        return static_cast<int>(std::count(codes.begin(), codes.end(), code));
    }

    void cell(int table, int row, int field) {
        ci.Set_TableNumber(table);
        ci.Set_RowNumber(row);
        ci.Set_FieldNumber(field);
    }
};

TEST_F(Tables, ReadTableStoresOnlyTheValueOfTheFieldsKind) {
    ASSERT_TRUE(emulator.setTableCell(2, 3, 2, "\"Anna\""));
    ci.Set_ValueOfFieldInteger(-77);
    cell(2, 3, 2);
    ASSERT_EQ(ci.ReadTable(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_ValueOfFieldString(), "Anna");
    EXPECT_EQ(ci.Get_ValueOfFieldInteger(), -77);

    ci.Set_ValueOfFieldString("untouched");
    cell(2, 3, 1);  // the password of operator 3
    ASSERT_EQ(ci.ReadTable(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_ValueOfFieldInteger(), 3);
    EXPECT_EQ(ci.Get_ValueOfFieldString(), "untouched");
}

TEST_F(Tables, ReadTableTakesEveryByteOfAWideNumberCell) {
    struct Case {
        const char* name;
        int table, row, field;
        const char* cell;      // the value the device holds
        std::int32_t integer;  // ValueOfFieldInteger afterwards
    };
    const std::vector<Case> cases = {
        {"three bytes", 22, 1, 2, "1193046", 0x123456},
        {"four bytes", 2, 5, 1, "4275878552", static_cast<std::int32_t>(0xFEDCBA98U)},
        {"six bytes: the low four count", 1, 1, 7, "206339818834432", 1000000000},  // 0xBBAA3B9ACA00
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(emulator.setTableCell(c.table, c.row, c.field, c.cell));
        ci.Set_ValueOfFieldInteger(0);
        cell(c.table, c.row, c.field);
        ASSERT_EQ(ci.ReadTable(), 0) << ci.Get_ResultCodeDescription();
        EXPECT_EQ(ci.Get_ValueOfFieldInteger(), c.integer);
    }
}

TEST_F(Tables, CellsGoUnderTheAdministratorsPasswordWhateverTheOperatorIs) {
    ci.Set_Password(1);
    cell(1, 1, 6);
    ci.Set_ValueOfFieldInteger(42);
    ASSERT_EQ(ci.WriteTable(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(emulator.tableCell(1, 1, 6), "42");
    const auto writes = emulator.requests(kWriteCell);
    ASSERT_FALSE(writes.empty());
    // Code, the administrator's password 30, table 1, row 1, field 6, one byte 42.
    EXPECT_EQ(writes.back().data, "1E" + le(30, 4) + "01" + le(1, 2) + "06" + "2A");
}

TEST_F(Tables, WritesAreHeldToTheFieldsWidth) {
    struct Case {
        const char* name;
        int table, row, field;
        bool text;
        std::int32_t number;
        const char* value;
        int result;
        const char* stored;  // the cell afterwards, as the emulator's JSON
    };
    const std::vector<Case> cases = {
        {"255 fits one byte", 11, 1, 1, false, 255, "", 0, "255"},
        {"256 does not", 11, 1, 1, false, 256, "", -9, "255"},
        {"-1 is 4294967295 for one byte", 11, 1, 1, false, -1, "", -9, "255"},
        {"0xFFFFFF fits three bytes", 22, 1, 2, false, 0xFFFFFF, "", 0, "16777215"},
        {"0x1000000 does not", 22, 1, 2, false, 0x1000000, "", -9, "16777215"},
        {"a text at the full width", 2, 4, 2, true, 0, "ABCDEFGHIJKLMNOPQRSTU", 0,
         "\"ABCDEFGHIJKLMNOPQRSTU\""},
        {"one character more", 2, 4, 2, true, 0, "ABCDEFGHIJKLMNOPQRSTUV", -9, "\"ABCDEFGHIJKLMNOPQRSTU\""},
        {"a character Windows-1251 lacks", 2, 5, 2, true, 0, "Caf\xE2\x82\xACx\xF0\x9F\x98\x80", 0,
         "\"Caf\xE2\x82\xACx?\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cell(c.table, c.row, c.field);
        if (c.text)
            ci.Set_ValueOfFieldString(c.value);
        else
            ci.Set_ValueOfFieldInteger(c.number);
        // Structures first, so that only the write itself is counted.
        ASSERT_EQ(ci.GetFieldStruct(), 0);
        cell(c.table, c.row, c.field);
        mark();
        EXPECT_EQ(ci.WriteTable(), c.result) << ci.Get_ResultCodeDescription();
        EXPECT_EQ(countOf(kWriteCell), c.result == 0 ? 1 : 0);
        if (c.result == -9) {
            EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::resultText(-9));
        }
        EXPECT_EQ(emulator.tableCell(c.table, c.row, c.field), c.stored);
    }
}

TEST_F(Tables, StructuresAreStoredAndCached) {
    ci.Set_TableNumber(2);
    ASSERT_EQ(ci.GetTableStruct(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_TableName(), "Cashier and admin's passwords");
    // Row and field numbers now hold the counts: the last cell of the table.
    EXPECT_EQ(ci.Get_RowNumber(), 30);
    EXPECT_EQ(ci.Get_FieldNumber(), 2);
    ASSERT_EQ(ci.ReadTable(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_ValueOfFieldString(), "SYSADMIN");

    ci.Set_TableNumber(22);
    ci.Set_FieldNumber(2);
    mark();
    ASSERT_EQ(ci.GetFieldStruct(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(ci.Get_FieldName(), "Counter");
    EXPECT_FALSE(ci.Get_FieldType());
    EXPECT_EQ(ci.Get_FieldSize(), 3);
    // Limits are given for fields of 1, 2 and 4 bytes only.
    EXPECT_EQ(ci.Get_MINValueOfField(), 0);
    EXPECT_EQ(ci.Get_MAXValueOfField(), 0);
    EXPECT_EQ(countOf(kFieldStructure), 1);

    mark();
    ASSERT_EQ(ci.GetFieldStruct(), 0);
    EXPECT_TRUE(sent().empty());

    ci.Set_TableNumber(2);
    ci.Set_FieldNumber(2);
    ASSERT_EQ(ci.GetFieldStruct(), 0);
    EXPECT_TRUE(ci.Get_FieldType());
    EXPECT_EQ(ci.Get_FieldSize(), 21);

    ci.Set_TableNumber(6);
    ci.Set_FieldNumber(1);
    ASSERT_EQ(ci.GetFieldStruct(), 0);
    EXPECT_EQ(ci.Get_FieldName(), "Rate");
    EXPECT_EQ(ci.Get_FieldSize(), 2);
    EXPECT_EQ(ci.Get_MAXValueOfField(), 9999);
}

TEST_F(Tables, AnUndefinedTableFailsWithTheDevicesCodeAndAssignsNothing) {
    ci.Set_TableNumber(200);
    ci.Set_RowNumber(5);
    ci.Set_FieldNumber(7);
    EXPECT_EQ(ci.GetTableStruct(), 93);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::resultText(93));
    EXPECT_EQ(ci.Get_RowNumber(), 5);
    EXPECT_EQ(ci.Get_FieldNumber(), 7);
    // The table operations never ask for the device's detailed error text.
    EXPECT_EQ(countOf(0x6B), 0);
}

TEST_F(Tables, InputsAreCheckedInTheirOrder) {
    struct Case {
        const char* name;
        int (classic_interface::*method)();
        int table, row, field;
        const char* property;
        bool structureRead;  // the field's structure was asked before the refusal
    };
    const std::vector<Case> cases = {
        {"ReadTable: field before table", &classic_interface::ReadTable, 300, 70000, 256, "FieldNumber",
         false},
        {"ReadTable: table", &classic_interface::ReadTable, 300, 70000, 1, "TableNumber", false},
        {"ReadTable: row once the field is known", &classic_interface::ReadTable, 2, 70000, 1, "RowNumber",
         true},
        {"WriteTable: field before table", &classic_interface::WriteTable, -1, -1, -1, "FieldNumber", false},
        {"WriteTable: row last", &classic_interface::WriteTable, 2, -1, 1, "RowNumber", true},
        {"GetFieldStruct: field before table", &classic_interface::GetFieldStruct, 300, 0, 300, "FieldNumber",
         false},
        {"GetFieldStruct: table", &classic_interface::GetFieldStruct, 300, 0, 1, "TableNumber", false},
        {"GetTableStruct: table", &classic_interface::GetTableStruct, 300, 0, 0, "TableNumber", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh link: nothing of the structures is cached.
        ASSERT_EQ(ci.Connect(), 0);
        cell(c.table, c.row, c.field);
        mark();
        EXPECT_EQ((ci.*c.method)(), -9);
        EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::invalidProperty(c.property));
        EXPECT_EQ(countOf(kReadCell) + countOf(kWriteCell), 0);
        EXPECT_EQ(countOf(kFieldStructure) > 0, c.structureRead);
    }
}

// ---- Export and import --------------------------------------------------------------------

TEST_F(Tables, ExportWritesEveryCellInOrderWithQuotesAndCrLf) {
    ASSERT_TRUE(emulator.setTableCell(4, 1, 1, "\"It's a 'test'\""));
    ASSERT_TRUE(emulator.setTableCell(11, 1, 1, "7"));
    const std::string file = path("export.txt");
    ci.Set_FileName(file);
    mark();
    ASSERT_EQ(ci.ExportTables(), 0) << ci.Get_ResultCodeDescription();
    const std::string text = readFile(file);

    // Every line ends with CR LF, and no LF stands alone.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            ASSERT_EQ(text[i - 1], '\r') << "at byte " << i;
        }

    const auto lines = fileLines(text);
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("// ", 0), 0u);
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), 8);
    // The first cells of table 1, then row 1 of table 2, and so on.
    EXPECT_EQ(lines[1], "1,1,1,1,0,0,1,'Auto cash drawer opening','0'");
    EXPECT_EQ(lines[2], "1,1,2,1,0,0,2,'Auto cut','1'");
    EXPECT_EQ(lines[7], "1,1,7,6,0,0,0,'Cash limit','0'");
    EXPECT_EQ(lines[8], "2,1,1,4,0,0,99999999,'Password','1'");
    EXPECT_EQ(lines[9], "2,1,2,21,1,0,0,'Name','Operator 1'");
    EXPECT_EQ(lines[10], "2,2,1,4,0,0,99999999,'Password','2'");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "4,1,1,48,1,0,0,'Text','It's a 'test''"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "11,1,1,1,0,0,255,'Line spacing','7'"), lines.end());

    // One read per cell.
    EXPECT_EQ(static_cast<std::size_t>(countOf(kReadCell)), lines.size() - 1);
}

// The export of the emulator's tables at their start values, as a table file
// written for the test.
TEST_F(Tables, ExportOfTheStartValuesMatchesTheGoldenFile) {
    const std::string file = path("golden.txt");
    ci.Set_FileName(file);
    ASSERT_EQ(ci.ExportTables(), 0) << ci.Get_ResultCodeDescription();
    const std::string golden =
        readFile(std::string(TAVRIX_SOURCE_DIR) + "/tests/operations/data/tables_export.txt");
    ASSERT_FALSE(golden.empty());
    const auto expected = fileLines(golden);
    const auto actual = fileLines(readFile(file));
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(actual[i], expected[i]) << "line " << i + 1;
    EXPECT_EQ(readFile(file), golden);
}

TEST_F(Tables, AnEditedExportImportsExactlyTheEditedValues) {
    const std::string file = path("tables.txt");
    ci.Set_FileName(file);
    ASSERT_EQ(ci.ExportTables(), 0) << ci.Get_ResultCodeDescription();
    const std::string exported = readFile(file);

    std::string edited = exported;
    edited = replaceLine(edited, "2,7,2,21,1,0,0,'Name','Operator 7'", "2,7,2,21,1,0,0,'Name','Иван'");
    edited = replaceLine(edited, "1,1,6,1,0,0,99,'Rounding','0'", "1,1,6,1,0,0,99,'Rounding','25'");
    edited = replaceLine(edited, "4,2,1,48,1,0,0,'Text',''", "4,2,1,48,1,0,0,'Text','Thank's, come again'");
    edited = replaceLine(edited, "22,1,2,3,0,0,0,'Counter','0'", "22,1,2,3,0,0,0,'Counter','16777215'");
    writeFile(file, edited);

    ASSERT_EQ(ci.ImportTables(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(emulator.tableCell(2, 7, 2), "\"Иван\"");
    EXPECT_EQ(emulator.tableCell(1, 1, 6), "25");
    EXPECT_EQ(emulator.tableCell(4, 2, 1), "\"Thank's, come again\"");
    EXPECT_EQ(emulator.tableCell(22, 1, 2), "16777215");

    // Exporting again gives the edited file back, byte for byte.
    const std::string again = path("again.txt");
    ci.Set_FileName(again);
    ASSERT_EQ(ci.ExportTables(), 0);
    EXPECT_EQ(readFile(again), edited);
}

// Lines reach the file as their cells are read: a device error on the n-th
// cell read leaves the header and exactly the n - 1 lines before it, in the
// first table and in a later one alike.
TEST_F(Tables, ADeviceErrorPartWayLeavesTheHeaderAndTheLinesBeforeIt) {
    const std::string whole = path("whole.txt");
    ci.Set_FileName(whole);
    ASSERT_EQ(ci.ExportTables(), 0) << ci.Get_ResultCodeDescription();
    const std::vector<std::string> all = fileLines(readFile(whole));
    const auto firstTable = static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("1,", 0) == 0; }));
    ASSERT_GT(firstTable, 4u);
    ASSERT_GT(all.size(), firstTable + 3);
    const std::string part = path("part.txt");
    for (const std::size_t n : {std::size_t{1}, std::size_t{4}, firstTable + 2}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(
            emulator.fault("error", R"("error": 51, "codes": [31], "skip": )" + std::to_string(n - 1)));
        ci.Set_FileName(part);
        EXPECT_EQ(ci.ExportTables(), 51) << ci.Get_ResultCodeDescription();
        const std::string text = readFile(part);
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        EXPECT_EQ(fileLines(text), std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(n)));
    }
}

// The device is asked for its tables before the file is emptied: when it
// fails on its first request, an earlier export stays byte for byte and a
// file the call made is gone again, whatever the name's way to it.
TEST_F(Tables, ADeviceErrorBeforeTheHeaderLeavesTheFileAsItWas) {
    const std::string earlier = path("earlier.txt");
    ci.Set_FileName(earlier);
    ASSERT_EQ(ci.ExportTables(), 0) << ci.Get_ResultCodeDescription();
    const std::string exported = readFile(earlier);
    ASSERT_GT(exported.size(), 1000u);
    const std::string fresh = path("fresh.txt");
    const std::string dangling = path("link.txt");
    std::filesystem::create_symlink("linked.txt", dangling);
    // A link whose file cannot be made at all: it is followed only once the
    // device has answered, so the device's failure is the result.
    const std::string nowhere = path("nowhere.txt");
    std::filesystem::create_symlink("no-such-directory/linked.txt", nowhere);

    struct Case {
        const char* name;
        std::string file;
        std::optional<std::string> content;  // empty: no file afterwards
        std::string gone;                    // a name that must not exist afterwards
    };
    const std::vector<Case> cases = {
        {"an earlier export", earlier, exported, ""},
        {"a new file", fresh, std::nullopt, fresh},
        {"a link to a missing file", dangling, std::nullopt, path("linked.txt")},
        {"a link into a missing directory", nowhere, std::nullopt, path("no-such-directory")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection: the table structures are asked for again.
        ASSERT_EQ(ci.Disconnect(), 0);
        ASSERT_EQ(ci.Connect(), 0) << ci.Get_ResultCodeDescription();
        ASSERT_TRUE(emulator.fault("error", R"("error": 51, "codes": [45])"));
        ci.Set_FileName(c.file);
        mark();
        EXPECT_EQ(ci.ExportTables(), 51) << ci.Get_ResultCodeDescription();
        ASSERT_EQ(sentCodes(), std::vector<int>{kTableStructure});
        if (c.content) {
            const std::string now = readFile(c.file);
            EXPECT_TRUE(now == *c.content) << now.size() << " bytes, " << c.content->size() << " before";
        } else {
            EXPECT_FALSE(std::filesystem::exists(c.gone));
        }
    }
    // The links themselves stay.
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_TRUE(std::filesystem::is_symlink(nowhere));
}

// Users export to the same file again and again: an export over an earlier,
// longer file holds exactly what an export to a new file holds (no stale
// tail that a later import would write into the device).
TEST_F(Tables, AnExportOverALongerEarlierFileHoldsOnlyTheNewExport) {
    const std::string fresh = path("fresh.txt");
    ci.Set_FileName(fresh);
    ASSERT_EQ(ci.ExportTables(), 0) << ci.Get_ResultCodeDescription();
    const std::string exported = readFile(fresh);
    ASSERT_GT(exported.size(), 1000u);
    const std::string again = path("again.txt");
    std::string longer = exported;
    for (int i = 0; i < 200; ++i)
        longer += "1,1,6,1,0,0,99,'Rounding','9'\r\n";
    writeFile(again, longer);
    ci.Set_FileName(again);
    ASSERT_EQ(ci.ExportTables(), 0) << ci.Get_ResultCodeDescription();
    const std::string now = readFile(again);
    EXPECT_TRUE(now == exported) << now.size() << " bytes, " << exported.size() << " in a new file";
}

TEST_F(Tables, ARoundTripLeavesTheTablesUnchanged) {
    const std::string file = path("round.txt");
    ci.Set_FileName(file);
    ASSERT_EQ(ci.ExportTables(), 0);
    const std::string before = readFile(file);
    const std::string stateBefore = emulator.state();
    ASSERT_EQ(ci.ImportTables(), 0) << ci.Get_ResultCodeDescription();
    ASSERT_EQ(ci.ExportTables(), 0);
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(emulator.tableCell(2, 30, 2), "\"SYSADMIN\"");
}

TEST_F(Tables, ImportSkipsCommentsAndReadsValuesUpToTheLastQuote) {
    const std::string file = path("hand.txt");
    writeFile(file,
              "// hand-written\r\n"
              "\r\n"
              " 1,1,6,1,0,0,99,'Rounding','11'\r\n"
              "#1,1,6,1,0,0,99,'Rounding','12'\r\n"
              "//1,1,6,1,0,0,99,'Rounding','13'\r\n"
              "4,3,1,48,1,0,0,'Text','a ''quoted'' text'\n"
              "4,4,1,48,1,0,0,'Te'xt','name with a quote'\r\n");
    ci.Set_FileName(file);
    ASSERT_EQ(ci.ImportTables(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(emulator.tableCell(1, 1, 6), "0");
    EXPECT_EQ(emulator.tableCell(4, 3, 1), "\"a ''quoted'' text\"");
    EXPECT_EQ(emulator.tableCell(4, 4, 1), "\"name with a quote\"");
}

TEST_F(Tables, ImportFailures) {
    struct Case {
        const char* name;
        std::string text;
        int result;
        const char* description;  // empty: not checked
        bool firstLineWritten;    // the line before the bad one reached the device
    };
    const std::string good = "1,1,6,1,0,0,99,'Rounding','9'\r\n";
    const std::vector<Case> cases = {
        {"a value that does not fit its field", good + "11,1,1,1,0,0,255,'Line spacing','300'\r\n", -9,
         "Value is out of range", true},
        {"an empty fourth column", good + "1,1,1,,0,0,1,'x','1'\r\n", -8, "", true},
        {"a number above 32 bits", good + "1,1,1,4294967296,0,0,1,'x','1'\r\n", -8, "", true},
        {"a field above 255", good + "1,1,256,1,0,0,1,'x','1'\r\n", -9, "Invalid property field", true},
        {"a row above 65535", good + "1,65536,1,1,0,0,1,'x','1'\r\n", -9, "Invalid property row", true},
        {"a table above 255", good + "256,1,1,1,0,0,1,'x','1'\r\n", -9, "Invalid property table", true},
        {"a line cut short in the value", good + "1,1,1,1,0,0,1,'Auto cash drawer opening','1", -8, "", true},
        {"a line cut short after the numbers", good + "1,1,1,1,0,0,1", -8, "", true},
        {"a line without the name's quotes", good + "1,1,1,1,0,0,1,name,1\r\n", -8, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(emulator.setTableCell(1, 1, 6, "0"));
        const std::string file = path("bad.txt");
        writeFile(file, c.text);
        ci.Set_FileName(file);
        EXPECT_EQ(ci.ImportTables(), c.result) << ci.Get_ResultCodeDescription();
        if (c.description[0] != '\0') {
            EXPECT_EQ(ci.Get_ResultCodeDescription(), c.description);
        }
        EXPECT_EQ(emulator.tableCell(1, 1, 6), c.firstLineWritten ? "9" : "0");
    }
}

TEST_F(Tables, AWrongAdministratorPasswordFailsTheImportAfterTheRestIsWritten) {
    const std::string file = path("password.txt");
    writeFile(file,
              "1,1,6,1,0,0,99,'Rounding','21'\r\n"
              "2,9,2,21,1,0,0,'Name','Petr'\r\n");
    ci.Set_FileName(file);
    // Structures and cells of table 1 are cached and written with the right password.
    ci.Set_TableNumber(1);
    ci.Set_FieldNumber(6);
    ASSERT_EQ(ci.GetFieldStruct(), 0);

    const auto log = testing::capture(impl.logger);
    // The administrator's password is changed on the device only.
    ASSERT_TRUE(emulator.setTableCell(2, 30, 1, "3131"));
    EXPECT_EQ(ci.ImportTables(), 79);
    EXPECT_EQ(ci.Get_ResultCodeDescription(), core_texts::resultText(79));
    EXPECT_EQ(emulator.tableCell(2, 9, 2), "\"Operator 9\"");
    bool counted = false;
    for (const auto& line : log->lines())
        if (line.find("2 cells skipped") != std::string::npos &&
            line.find("2 wrong password") != std::string::npos)
            counted = true;
    EXPECT_TRUE(counted);
}

TEST_F(Tables, ImportSkipsTheCellsTheDeviceRefusesAsNotEditedOrBadParameters) {
    ASSERT_TRUE(emulator.controlOk(R"({"cmd": "table_lock", "table": 7, "field": 1, "error": 122})"));
    const std::string file = path("refused.txt");
    writeFile(file,
              "1,1,6,1,0,0,99,'Rounding','150'\r\n"  // within the width, above the device's range
              "7,2,1,30,1,0,0,'Name','BAKERY'\r\n"   // a field the device does not let edit
              "2,31,2,21,1,0,0,'Name','Nobody'\r\n"  // a row the table lacks
              "2,9,2,21,1,0,0,'Name','Petr'\r\n");
    ci.Set_FileName(file);
    const auto log = testing::capture(impl.logger);
    ASSERT_EQ(ci.ImportTables(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(emulator.tableCell(1, 1, 6), "0");
    EXPECT_EQ(emulator.tableCell(7, 2, 1), "\"DEPARTMENT 2\"");
    EXPECT_EQ(emulator.tableCell(2, 9, 2), "\"Petr\"");
    std::vector<std::string> warnings;
    for (const auto& line : log->lines())
        if (line.rfind("warning|", 0) == 0)
            warnings.push_back(line.substr(8));
    const std::string badParameters = core_texts::resultText(51);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "table.field.row: 1.6.1: " + badParameters,
                            "table.field.row: 7.1.2: " + core_texts::resultText(122),
                            "table.field.row: 2.2.31: " + badParameters,
                            "3 cells skipped (1 not edited, 2 refused parameters, 0 wrong password)",
                        }));
}

TEST_F(Tables, FilesThatCannotBeUsedFailNamingTheFile) {
    struct Case {
        const char* name;
        std::string file;
        int (classic_interface::*method)();
    };
    const std::string missingDir = path("no-such-dir/tables.txt");
    // A name under a regular file. (A file the caller may not write is
    // refused in a child that runs as an ordinary user, with the archive's
    // saves: root may write any file.)
    const std::string regular = path("regular.txt");
    writeFile(regular, "a file");
    // A device node of this test's own: a fault replaces no more than it.
    const std::string device = makeDevice(path("full"), "/dev/full");
    const std::vector<Case> cases = {
        {"import of a missing file", path("missing.txt"), &classic_interface::ImportTables},
        {"import of a directory", emulator.tempDir(), &classic_interface::ImportTables},
        {"export into a missing directory", missingDir, &classic_interface::ExportTables},
        {"export onto a directory", emulator.tempDir(), &classic_interface::ExportTables},
        {"export under a regular file", regular + "/tables.txt", &classic_interface::ExportTables},
        {"export to a full device", device, &classic_interface::ExportTables},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ci.Set_FileName(c.file);
        mark();
        EXPECT_EQ((ci.*c.method)(), -1);
        EXPECT_NE(ci.Get_ResultCodeDescription().find("'" + c.file + "'"), std::string::npos)
            << ci.Get_ResultCodeDescription();
        // The file comes first: nothing was asked of the device.
        EXPECT_TRUE(sent().empty()) << sent().front();
    }
    EXPECT_TRUE(std::filesystem::is_character_file(device));
}

TEST_F(Tables, ImportTakesLinesUpTo4096Bytes) {
    // A line of `length` bytes before its line feed that writes `name` into
    // row 9 of table 2 (the field name is not read, so it pads the line).
    const auto lineOf = [](std::size_t length, const std::string& name) {
        const std::string head = "2,9,2,21,1,0,0,'";
        const std::string tail = "','" + name + "'";
        return head + std::string(length - head.size() - tail.size(), 'N') + tail;
    };
    const std::string header = "// a comment line\n";
    const std::string longest = path("longest.txt");
    writeFile(longest, header + lineOf(4096, "Petr") + "\n");
    ci.Set_FileName(longest);
    ASSERT_EQ(ci.ImportTables(), 0) << ci.Get_ResultCodeDescription();
    EXPECT_EQ(emulator.tableCell(2, 9, 2), "\"Petr\"");

    const std::string tooLong = path("too-long.txt");
    writeFile(tooLong, header + lineOf(4097, "Ivan") + "\n");
    ci.Set_FileName(tooLong);
    const auto log = testing::capture(impl.logger);
    mark();
    EXPECT_EQ(ci.ImportTables(), -8);
    const auto lines = log->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "error|line 2: longer than 4096 bytes, not a line of a table file"),
              lines.end())
        << lines.size();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(emulator.tableCell(2, 9, 2), "\"Petr\"");
}

}  // namespace
}  // namespace tavrix::test
