// Cancelling the open receipt with the password of whichever user the device
// accepts, for a system administrator who does not know who opened it.

#include "commands/native_fiscal_printer.h"
#include "commands/scoped_password.h"
#include "core/impl.h"
#include "device/device_tables.h"
#include "foundations/result_codes.h"
#include "wire/exceptions.h"

namespace tavrix {

void classic_interface::Impl::SysAdminCancelCheck() {
    constexpr std::uint8_t kUserTable = 2;
    constexpr std::uint8_t kPasswordField = 1;
    constexpr std::uint16_t kUserCount = 30;
    for (std::uint16_t row = 1; row <= kUserCount; ++row) {
        try {
            const auto password = static_cast<std::uint32_t>(
                device->tables().readFieldNumber(kUserTable, row, kPasswordField, kRoleSysAdmin));
            auto& native = device->native();
            std::int32_t error = 0;
            {
                ScopedPassword scoped(*native, password);
                error = native->cancelCheck().error;
            }
            if (error == 0) {
                markedItemPending = false;
                return;
            }
        } catch (const BadCommandResultException& e) {
            if (e.code() != kResultInvalidPassword)
                throw;
        }
    }
    throw BadCommandResultException(kResultUnknownError);
}

}  // namespace tavrix
