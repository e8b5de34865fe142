// Settings tables from the host: one cell or one structure at a time, and the
// whole set of tables exported to a text file and imported from it.
//
// The table file is UTF-8 text with CR LF line ends: a comment header, then
// one line per cell in table, row, field order:
//   table,row,field,size,type,min,max,'name','value'

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>

#include "core/impl.h"
#include "core/texts.h"
#include "device/device_tables.h"
#include "foundations/host_file.h"
#include "foundations/messages.h"
#include "foundations/result_codes.h"
#include "wire/exceptions.h"

namespace tavrix {

namespace {

// Every cell is read and written as the system administrator.
constexpr std::uint8_t kAdminRole = 30;

constexpr std::string_view kHeader = "// Table,Row,Field,Size,Type,Min,Max,'Field name','Value'\r\n";

// File failures: the input-output error, with a text that names the file and
// the reason.
[[noreturn]] void throwFileError(const std::string& what, const std::string& path, int error) {
    throw BadCommandResultException(kResultIoError,
                                    fmt::format("{} '{}': {}", what, path, hostFileErrorText(error)));
}

// The longest line an import takes. A field's size is one byte, so a text
// cell and a field name hold at most 255 Windows-1251 characters, at most
// three UTF-8 bytes each; with seven 32-bit numbers, commas and quotes an
// exported line stays far below this, and hand-edited blanks have room.
constexpr std::size_t kMaxLineLength = 4096;

// Reads one line (without its line feed) into `line`; false at the end of the
// file. A line longer than kMaxLineLength ends the import (-8) before it can
// fill memory, whatever the file holds.
bool readLine(std::FILE* file, std::string& line, std::size_t lineNumber) {
    line.clear();
    int c = 0;
    while ((c = std::getc(file)) != EOF && c != '\n') {
        if (line.size() == kMaxLineLength)
            throw std::length_error(fmt::format("line {}: longer than {} bytes, not a line of a table file",
                                                lineNumber, kMaxLineLength));
        line.push_back(static_cast<char>(c));
    }
    return c != EOF || !line.empty();
}

void appendCellLine(std::string& out, unsigned table, unsigned row, const FieldInfo& info,
                    const std::string& value) {
    fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{},{},'{}','{}'\r\n", table, row,
                   static_cast<unsigned>(info.field()), static_cast<unsigned>(info.size()),
                   info.isNumber() ? 0 : 1, info.minimum(), info.maximum(), info.name(), value);
}

// One number column as stoul reads it: leading blanks, then digits up to the
// first other character; the value must fit in 32 bits. Anything else ends
// the import as an unknown error (-8).
std::uint32_t parseColumn(std::string_view column, std::size_t lineNumber) {
    std::size_t i = 0;
    while (i < column.size() && (column[i] == ' ' || column[i] == '\t'))
        ++i;
    if (i < column.size() && column[i] == '+')
        ++i;
    std::uint64_t value = 0;
    const std::size_t digitsBegin = i;
    for (; i < column.size() && column[i] >= '0' && column[i] <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned>(column[i] - '0');
        if (value > 0xFFFFFFFFu)
            throw std::out_of_range(fmt::format("line {}: number out of range", lineNumber));
    }
    if (i == digitsBegin)
        throw std::invalid_argument(fmt::format("line {}: a number column has no digits", lineNumber));
    return static_cast<std::uint32_t>(value);
}

// The cell a data line names and the value it carries.
struct CellLine {
    std::uint32_t table = 0;
    std::uint32_t row = 0;
    std::uint32_t field = 0;
    std::string value;
};

// Reads one data line without ever looking past its end. The name begins
// after the seventh comma and its quote and ends at the first "','"; the value
// runs from there to the line's last quote, so it may hold quotes itself.
CellLine parseCellLine(std::string_view line, std::size_t lineNumber) {
    std::uint32_t columns[7] = {};
    std::size_t pos = 0;
    for (auto& column : columns) {
        const std::size_t comma = line.find(',', pos);
        if (comma == std::string_view::npos)
            throw std::invalid_argument(fmt::format("line {}: fewer than nine columns", lineNumber));
        column = parseColumn(line.substr(pos, comma - pos), lineNumber);
        pos = comma + 1;
    }
    const std::string_view rest = line.substr(pos);
    constexpr std::string_view kSeparator = "','";
    const std::size_t separator = rest.find(kSeparator, 1);
    if (rest.size() < 5 || rest.front() != '\'' || rest.back() != '\'' ||
        separator == std::string_view::npos || separator + kSeparator.size() > rest.size() - 1)
        throw std::invalid_argument(fmt::format("line {}: the name and value are not quoted", lineNumber));
    const std::size_t valueBegin = separator + kSeparator.size();
    CellLine cell;
    cell.table = columns[0];
    cell.row = columns[1];
    cell.field = columns[2];
    cell.value = std::string(rest.substr(valueBegin, rest.size() - 1 - valueBegin));
    return cell;
}

}  // namespace

namespace {

// The cell that TableNumber, RowNumber and FieldNumber name, checked in the
// order the device needs them: the field and table first, the row once the
// field's structure is known.
struct CellAddress {
    std::uint8_t table;
    std::uint16_t row;
    std::uint8_t field;
    bool isText;
};

template <class Impl>
CellAddress cellAddress(Impl& ci, DeviceTables& tables) {
    const std::uint8_t field = ci.FieldNumber.asUint8();
    const std::uint8_t table = ci.TableNumber.asUint8();
    const bool isText = !tables.fieldInfo(table, field).isNumber();
    return {table, ci.RowNumber.asUint16(), field, isText};
}

}  // namespace

void classic_interface::Impl::ReadTable() {
    auto& tables = device->tables();
    const CellAddress cell = cellAddress(*this, tables);
    if (cell.isText) {
        ValueOfFieldString.set(tables.readFieldText(cell.table, cell.row, cell.field, kAdminRole));
    } else {
        const std::uint64_t value = tables.readFieldNumber(cell.table, cell.row, cell.field, kAdminRole);
        ValueOfFieldInteger.set(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
    }
}

void classic_interface::Impl::WriteTable() {
    auto& tables = device->tables();
    const CellAddress cell = cellAddress(*this, tables);
    if (cell.isText) {
        tables.writeFieldText(cell.table, cell.row, cell.field, ValueOfFieldString.effectiveValue(),
                              kAdminRole);
    } else {
        const auto value = static_cast<std::uint32_t>(ValueOfFieldInteger.effectiveValue());
        tables.writeFieldNumber(cell.table, cell.row, cell.field, value, kAdminRole);
    }
}

void classic_interface::Impl::GetTableStruct() {
    const std::uint8_t table = TableNumber.asUint8();
    const TableInfo info = device->tables().tableInfo(table);
    TableName.set(info.name());
    RowNumber.set(info.rowCount());
    FieldNumber.set(info.fieldCount());
}

void classic_interface::Impl::GetFieldStruct() {
    const std::uint8_t field = FieldNumber.asUint8();
    const std::uint8_t table = TableNumber.asUint8();
    // A copy: the assignments below may run host callbacks.
    const FieldInfo info = device->tables().fieldInfo(table, field);
    FieldName.set(info.name());
    FieldType.set(info.type() != 0);
    FieldSize.set(info.size());
    MINValueOfField.set(static_cast<std::int32_t>(static_cast<std::uint32_t>(info.minimum())));
    MAXValueOfField.set(static_cast<std::int32_t>(static_cast<std::uint32_t>(info.maximum())));
}

void classic_interface::Impl::ExportTables() {
    // The file first, its content kept: a file that cannot be opened for
    // writing costs no exchange with the device, and one the device then
    // fails for stays as it was (or is gone again when this call made it).
    // A symbolic link to no file yet is followed to make its file only once
    // the device has answered, so a device failure leaves nothing there.
    const std::string path = FileName.effectiveValue();
    HostFile file = openHostFileKeepingContent(path);
    if (!file && !file.linkToNoFile)
        throwFileError("cannot create the table file", path, file.error);

    auto& tables = device->tables();
    unsigned count = 0;
    try {
        count = tables.tableCount();
    } catch (...) {
        removeCreatedHostFile(file);
        throw;
    }
    if (!file) {
        file = openHostFileForWriting(path);
        if (!file)
            throwFileError("cannot create the table file", path, file.error);
    } else if (::ftruncate(::fileno(file.file.get()), 0) != 0) {
        throwFileError("cannot write the table file", path, errno);
    }

    // Each line goes to the file as soon as its cell is read, so a device
    // error leaves the header and every line before it, and a table of any
    // size takes no more memory than one line.
    std::string line(kHeader);
    const auto write = [&] {
        if (std::fwrite(line.data(), 1, line.size(), file.file.get()) != line.size() ||
            std::fflush(file.file.get()) != 0)
            throwFileError("cannot write the table file", path, errno);
        line.clear();
    };
    write();
    for (unsigned t = 1; t <= count; ++t) {
        const auto table = static_cast<std::uint8_t>(t);
        const TableInfo info = tables.tableInfo(table);
        for (unsigned r = 1; r <= info.rowCount(); ++r) {
            for (unsigned f = 1; f <= info.fieldCount(); ++f) {
                const auto field = static_cast<std::uint8_t>(f);
                const FieldInfo fieldInfo = tables.fieldInfo(table, field);
                const std::string value =
                    tables.readFieldText(table, static_cast<std::uint16_t>(r), field, kAdminRole);
                appendCellLine(line, t, r, fieldInfo, value);
                write();
            }
        }
    }
    if (std::fclose(file.file.release()) != 0)
        throwFileError("cannot write the table file", path, errno);
}

void classic_interface::Impl::ImportTables() {
    const std::string path = FileName.effectiveValue();
    const HostFile file = openHostFileForReading(path);
    if (!file)
        throwFileError("cannot open the table file", path, file.error);

    auto& tables = device->tables();
    // The device codes that skip a cell on import instead of ending it, counted.
    std::size_t skipped[3] = {};  // 122, 51, 79
    std::string line;
    std::size_t lineNumber = 0;
    const auto skipIndex = [](std::int32_t code) -> int {
        switch (code) {
            case kResultFieldNotEdited:
                return 0;
            case kResultBadParameters:
                return 1;
            case kResultInvalidPassword:
                return 2;
            default:
                return -1;
        }
    };
    while (readLine(file.file.get(), line, lineNumber + 1)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() < '0' || line.front() > '9')
            continue;
        const CellLine cell = parseCellLine(line, lineNumber);
        try {
            if (cell.field > 255)
                throwInvalidProperty("field");
            if (cell.row > 65535)
                throwInvalidProperty("row");
            if (cell.table > 255)
                throwInvalidProperty("table");
            tables.writeFieldText(static_cast<std::uint8_t>(cell.table), static_cast<std::uint16_t>(cell.row),
                                  static_cast<std::uint8_t>(cell.field), cell.value, kAdminRole);
        } catch (const Exception& e) {
            const int index = skipIndex(e.code());
            if (index < 0) {
                logger->error("table.field.row: {}.{}.{}: {}", cell.table, cell.field, cell.row, e.what());
                throw;
            }
            logger->warn("table.field.row: {}.{}.{}: {}", cell.table, cell.field, cell.row, e.what());
            ++skipped[index];
        }
    }
    if (std::ferror(file.file.get()))
        throwFileError("cannot read the table file", path, errno);
    const std::size_t total = skipped[0] + skipped[1] + skipped[2];
    if (total != 0)
        logger->warn("{} cells skipped ({} not edited, {} refused parameters, {} wrong password)", total,
                     skipped[0], skipped[1], skipped[2]);
    // Cells the password did not allow are a failure of the whole import.
    if (skipped[2] != 0)
        throw BadCommandResultException(kResultInvalidPassword);
}

}  // namespace tavrix
