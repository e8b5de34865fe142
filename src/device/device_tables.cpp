/*
 * Reads and writes single cells of the device's settings tables, converting between UTF-8 and
 * Windows-1251 and between numbers and text as the field's type demands. A cell call opens a
 * password scope for the caller's role, gets the field's type and size through fieldInfo, which
 * first goes through tableInfo, and then sends the command with repeatWhileBusy. Structures are
 * asked for once and cached under a recursive mutex, since these methods call each other while
 * holding it. The cell commands themselves run outside that mutex.
 */
#include "device/device_tables.h"
#include "foundations/result_codes.h"

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "commands/scoped_password.h"
#include "device/zelvan_fiscal_printer.h"
#include "foundations/codepage.h"
#include "foundations/numbers.h"
#include "link/printer_protocol.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

constexpr std::int32_t kNoSuchTable = 93;

std::uint16_t fieldKey(std::uint8_t table, std::uint8_t field) {
    // The field number takes the low byte, so no two pairs share a key: table 23, field 11 gives
    // 23 * 256 + 11 = 5899.
    return static_cast<std::uint16_t>(table * 256u + field);
}

// Decimal text to a number as strtoull reads it (leading blanks and a sign,
// trailing characters ignored); false when there are no digits or the value
// does not fit.
bool parseStoredNumber(const std::string& text, std::uint64_t& value) {
    const auto parsed = parseUnsigned(text, 10, UINT64_MAX, MinusSign::Negates);
    if (parsed)
        value = *parsed;
    return parsed.has_value();
}

// The largest number a number cell of `size` bytes holds; the write command
// carries at most four bytes of it.
std::uint64_t numberCellMaximum(std::uint8_t size) {
    if (size >= 4)
        return 0xFFFFFFFFu;
    // Size 1 gives 255, size 2 gives 65535 and size 3 gives 16777215; size 0 leaves 0 as the sole
    // value that fits.
    return (std::uint64_t{1} << (8u * size)) - 1u;
}

}  // namespace

void DeviceTables::setBusyRepeat(int repeats, std::chrono::milliseconds pause) noexcept {
    // Negative arguments count as 0. With 0 repeats a command is sent once and a busy answer is
    // final.
    busyRepeats_.store(repeats < 0 ? 0 : repeats);
    busyPauseMs_.store(pause.count() < 0 ? 0 : pause.count());
}

template <class Send>
auto DeviceTables::repeatWhileBusy(Send&& send) {
    auto answer = send();
    const int repeats = busyRepeats_.load();
    // The first send is not counted, so the defaults allow 101 sends with 100 pauses of 100 ms,
    // about 10 seconds of waiting. The repeat count is fixed at the start, while the pause is read
    // afresh each time.
    for (int i = 0; answer.error == kResultPrinting && i < repeats; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(busyPauseMs_.load()));
        answer = send();
    }
    // A device still busy after the last repeat has its error 80 handled here like any other
    // error.
    throwIfError(answer);
    return answer;
}

// Returns a copy, because a later resize of the vector would invalidate a reference to an entry.
TableInfo DeviceTables::tableInfo(std::uint8_t table) {
    if (table == 0)
        throw OutOfRangeException("table numbers start at 1");
    auto& printer = device_.native();
    ScopedPassword password(*printer, static_cast<std::uint32_t>(device_.sysAdminPassword()));
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Table n sits at index n - 1; an entry that exists may still be a placeholder, so its size
    // check alone is not enough.
    if (tables_.size() >= table && tables_[table - 1].present())
        return tables_[table - 1];
    const auto answer = repeatWhileBusy([&] { return device_.native()->tableStructure(table); });
    // Reading table 5 first creates placeholders for tables 1 to 4, which stay not present until
    // they are asked for.
    if (tables_.size() < table)
        tables_.resize(table);
    tables_[table - 1] = TableInfo(table, cp1251ToUtf8(answer.name), answer.fieldCount, answer.rowCount);
    return tables_[table - 1];
}

unsigned DeviceTables::tableCount() {
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (allTablesRead_)
            return static_cast<unsigned>(tables_.size());
    }
    auto& printer = device_.native();
    ScopedPassword password(*printer, static_cast<std::uint32_t>(device_.sysAdminPassword()));
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!allTablesRead_) {
        try {
            // Tables already cached cost no command here. The counter is wider than a table number
            // so that the loop can end after 255.
            for (unsigned t = 1; t <= 255; ++t)
                tableInfo(static_cast<std::uint8_t>(t));
        } catch (const BadCommandResultException& e) {
            // Refusal with 93 is the normal end of the list. Any other code goes to the caller
            // before the list is marked complete, so the next call resumes the search.
            if (e.code() != kNoSuchTable)
                throw;
        }
        allTablesRead_ = true;
    }
    return static_cast<unsigned>(tables_.size());
}

const FieldInfo& DeviceTables::fieldInfo(std::uint8_t table, std::uint8_t field) {
    auto& printer = device_.native();
    ScopedPassword password(*printer, static_cast<std::uint32_t>(device_.sysAdminPassword()));
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Checks the table first, so table 0 or one the device refuses throws before any field command
    // is sent.
    tableInfo(table);
    const std::uint16_t key = fieldKey(table, field);
    if (auto found = fields_.find(key); found != fields_.end())
        return found->second;
    const auto answer = repeatWhileBusy([&] { return device_.native()->tableFieldStructure(table, field); });
    // References to unordered_map elements survive rehashing and nothing here erases entries,
    // which is why callers can keep the result after the mutex is released.
    return fields_
        .emplace(key, FieldInfo(table, field, cp1251ToUtf8(answer.name), answer.type, answer.size,
                                answer.minValue, answer.maxValue))
        .first->second;
}

std::string DeviceTables::readFieldText(std::uint8_t table, std::uint16_t row, std::uint8_t field,
                                        std::uint8_t role) {
    auto& printer = device_.native();
    // This password is for the cell command; fieldInfo opens its own scope with the system
    // administrator's password for the structure queries.
    ScopedPassword password(*printer, static_cast<std::uint32_t>(device_.passwordForRole(role)));
    const FieldInfo& info = fieldInfo(table, field);
    const auto answer = repeatWhileBusy(
        [&] { return device_.native()->readTable(table, row, field, info.isNumber(), info.size()); });
    if (answer.isString)
        return cp1251ToUtf8(answer.text);
    // A number cell is returned as decimal text, so a stored 12 reads as "12".
    return std::to_string(answer.value);
}

std::uint64_t DeviceTables::readFieldNumber(std::uint8_t table, std::uint16_t row, std::uint8_t field,
                                            std::uint8_t role) {
    auto& printer = device_.native();
    ScopedPassword password(*printer, static_cast<std::uint32_t>(device_.passwordForRole(role)));
    const FieldInfo& info = fieldInfo(table, field);
    const auto answer = repeatWhileBusy(
        [&] { return device_.native()->readTable(table, row, field, info.isNumber(), info.size()); });
    // Text cells are accepted too, as long as their text starts with a number: "0012" gives 12,
    // while text without digits throws.
    if (!answer.isString)
        return answer.value;
    std::uint64_t value = 0;
    if (!parseStoredNumber(cp1251ToUtf8(answer.text), value))
        throw Exception(kResultOutOfRange, "can't convert string to unsigned long");
    return value;
}

void DeviceTables::writeFieldText(std::uint8_t table, std::uint16_t row, std::uint8_t field,
                                  const std::string& text, std::uint8_t role) {
    // A character Windows-1251 cannot carry becomes a replacement character;
    // the cell is never written empty for it.
    const std::string converted = utf8ToCp1251(text);
    auto& printer = device_.native();
    ScopedPassword password(*printer, static_cast<std::uint32_t>(device_.passwordForRole(role)));
    const FieldInfo& info = fieldInfo(table, field);
    // The field's type on the device decides the path, not the text passed in.
    if (!info.isNumber()) {
        writeTextCell(info, row, converted);
        return;
    }
    std::uint64_t value = 0;
    if (!parseStoredNumber(converted, value))
        throw BadCommandResultException(kResultOutOfRange);
    // Numbers are written with the system administrator's password.
    writeFieldNumber(table, row, field, value, kRoleSysAdmin);
}

void DeviceTables::writeFieldNumber(std::uint8_t table, std::uint16_t row, std::uint8_t field,
                                    std::uint64_t value, std::uint8_t role) {
    auto& printer = device_.native();
    ScopedPassword password(*printer, static_cast<std::uint32_t>(device_.passwordForRole(role)));
    const FieldInfo& info = fieldInfo(table, field);
    // A text field takes the decimal digits, so 12 needs a field at least two bytes wide.
    if (!info.isNumber()) {
        // The number's text, with the system administrator's password.
        ScopedPassword admin(*device_.native(), static_cast<std::uint32_t>(device_.sysAdminPassword()));
        writeTextCell(info, row, std::to_string(value));
        return;
    }
    writeNumberCell(info, row, value);
}

void DeviceTables::writeTextCell(const FieldInfo& info, std::uint16_t row, const std::string& cp1251) {
    // The limit counts Windows-1251 bytes, not UTF-8 ones: a Cyrillic letter takes one byte here
    // and two in UTF-8. Too long a text is refused before anything is sent, never cut.
    if (cp1251.size() > info.size())
        throw BadCommandResultException(kResultOutOfRange);
    repeatWhileBusy([&] {
        return device_.native()->writeTableString(info.table(), row, info.field(), cp1251, info.size());
    });
}

void DeviceTables::writeNumberCell(const FieldInfo& info, std::uint16_t row, std::uint64_t value) {
    // Must come before the cast to 32 bits below, which would turn 4294967296 into 0. For a
    // one-byte cell 255 passes and 256 is refused.
    if (value > numberCellMaximum(info.size()))
        throw BadCommandResultException(kResultOutOfRange);
    repeatWhileBusy([&] {
        return device_.native()->writeTableInt(info.table(), row, info.field(),
                                               static_cast<std::uint32_t>(value), info.size());
    });
}

}  // namespace tavrix
