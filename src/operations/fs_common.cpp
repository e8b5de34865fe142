// Storing helpers shared by the fiscal-storage operations.

#include "operations/fs_common.h"

#include <string>

#include "core/impl.h"

namespace tavrix {

namespace ops {

void storeFiscalSign(classic_interface::Impl& ci, std::uint32_t sign) {
    ci.FiscalSign.set(static_cast<std::int32_t>(sign));
    ci.FiscalSignAsString.set(std::to_string(static_cast<std::uint32_t>(ci.FiscalSign.effectiveValue())));
}

void storeTimeAndDate(classic_interface::Impl& ci, const FsDateTime& when) {
    ci.Time.set(when.toTime());
    ci.Date.set(ci.Time.value());
}

}  // namespace ops

}  // namespace tavrix
