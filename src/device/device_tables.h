#pragma once
// The cache of the device's settings-table and field structures, with typed
// cell reads and writes: callers work with UTF-8 texts and 64-bit numbers,
// the cache finds the field's type and width on the device first. Every
// command is repeated while the device answers 80 (still printing).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrix {

class ZelvanFiscalPrinter;

// One settings table.
class TableInfo {
public:
    TableInfo() = default;
    TableInfo(std::uint8_t number, std::string name, std::uint8_t fieldCount, std::uint16_t rowCount)
        : number_(number),
          name_(std::move(name)),
          fieldCount_(fieldCount),
          rowCount_(rowCount),
          present_(true) {}

    std::uint8_t number() const noexcept { return number_; }
    const std::string& name() const noexcept { return name_; }
    std::uint8_t fieldCount() const noexcept { return fieldCount_; }
    std::uint16_t rowCount() const noexcept { return rowCount_; }
    // False for a placeholder of a table not read yet.
    bool present() const noexcept { return present_; }

private:
    std::uint8_t number_ = 0;
    std::string name_;
    std::uint8_t fieldCount_ = 0;
    std::uint16_t rowCount_ = 0;
    bool present_ = false;
};

// One field of a settings table.
class FieldInfo {
public:
    FieldInfo() = default;
    FieldInfo(std::uint8_t table, std::uint8_t field, std::string name, std::uint8_t type, std::uint8_t size,
              std::uint64_t minimum, std::uint64_t maximum)
        : table_(table),
          field_(field),
          name_(std::move(name)),
          type_(type),
          size_(size),
          minimum_(minimum),
          maximum_(maximum),
          valid_(true) {}

    std::uint8_t table() const noexcept { return table_; }
    std::uint8_t field() const noexcept { return field_; }
    const std::string& name() const noexcept { return name_; }
    // 0 number, anything else text.
    std::uint8_t type() const noexcept { return type_; }
    bool isNumber() const noexcept { return type_ == 0; }
    std::uint8_t size() const noexcept { return size_; }
    std::uint64_t minimum() const noexcept { return minimum_; }
    std::uint64_t maximum() const noexcept { return maximum_; }
    bool valid() const noexcept { return valid_; }

private:
    std::uint8_t table_ = 0;
    std::uint8_t field_ = 0;
    std::string name_;
    std::uint8_t type_ = 0;
    std::uint8_t size_ = 0;
    std::uint64_t minimum_ = 0;
    std::uint64_t maximum_ = 0;
    bool valid_ = false;
};

class DeviceTables {
public:
    // Repeats while the device answers 80, and the pause before each.
    static constexpr int kDefaultBusyRepeats = 100;
    static constexpr std::chrono::milliseconds kDefaultBusyPause{100};

    explicit DeviceTables(ZelvanFiscalPrinter& device) noexcept : device_(device) {}
    DeviceTables(const DeviceTables&) = delete;
    DeviceTables& operator=(const DeviceTables&) = delete;

    // Table numbers start at 1.
    TableInfo tableInfo(std::uint8_t table);
    // Tables 1, 2, ... up to the first the device refuses with 93.
    unsigned tableCount();
    // The reference stays valid as long as the cache.
    const FieldInfo& fieldInfo(std::uint8_t table, std::uint8_t field);

    std::string readFieldText(std::uint8_t table, std::uint16_t row, std::uint8_t field, std::uint8_t role);
    std::uint64_t readFieldNumber(std::uint8_t table, std::uint16_t row, std::uint8_t field,
                                  std::uint8_t role);
    void writeFieldText(std::uint8_t table, std::uint16_t row, std::uint8_t field, const std::string& text,
                        std::uint8_t role);
    void writeFieldNumber(std::uint8_t table, std::uint16_t row, std::uint8_t field, std::uint64_t value,
                          std::uint8_t role);

    // How long a command is repeated while the device is still printing.
    void setBusyRepeat(int repeats, std::chrono::milliseconds pause) noexcept;

private:
    template <class Send>
    auto repeatWhileBusy(Send&& send);
    void writeNumberCell(const FieldInfo& info, std::uint16_t row, std::uint64_t value);
    void writeTextCell(const FieldInfo& info, std::uint16_t row, const std::string& cp1251);

    ZelvanFiscalPrinter& device_;
    std::vector<TableInfo> tables_;
    std::unordered_map<std::uint16_t, FieldInfo> fields_;
    bool allTablesRead_ = false;
    std::recursive_mutex mutex_;
    std::atomic<int> busyRepeats_{kDefaultBusyRepeats};
    std::atomic<std::int64_t> busyPauseMs_{kDefaultBusyPause.count()};
};

}  // namespace tavrix
