// Opening the day, with the record of the driver that opened it.

#include <ctime>
#include <exception>

#include <fmt/format.h>

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "core/property_defaults.h"
#include "device/device_tables.h"

namespace tavrix {

namespace {

// "tavrix <version> <UTC time>" into table 25, row 1, field 1 (not on model
// family 1). Never fails the opening: a failure is only logged.
void writeDriverInfo(classic_interface::Impl& ci) {
    constexpr std::uint8_t kDriverTable = 25;
    try {
        if (ci.device->deviceProperties().modelFamily() == 1)
            return;
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char stamp[21] = {};
        std::strftime(stamp, sizeof stamp, "%FT%TZ", &utc);
        const std::string record = fmt::format("tavrix {} {}", property_defaults::kDriverVersionText, stamp);
        ci.device->tables().writeFieldText(kDriverTable, 1, 1, record, kRoleSysAdmin);
    } catch (const std::exception& e) {
        ci.logger->warn("unable to write driver info to tables: {}", e.what());
    } catch (...) {
        ci.logger->warn("unable to write driver info to tables: {}", "unknown reason");
    }
}

}  // namespace

void classic_interface::Impl::OpenSession() {
    writeDriverInfo(*this);
    checkOperatorResponse(device->native()->openSession());
}

}  // namespace tavrix
