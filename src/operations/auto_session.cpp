// Opening a closed day automatically before a receipt operation.

#include "operations/auto_session.h"

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "foundations/result_codes.h"
#include "wire/exceptions.h"

namespace tavrix::ops {

// Opens the day only when AutoOpenSession is set and the device reports it closed, then waits for
// printing to end. A device that does not support the command is tolerated with a warning.
void autoOpenSession(classic_interface::Impl& ci) {
    if (!ci.AutoOpenSession.effectiveValue())
        return;
    const auto status = ci.device->native()->readShortStatus();
    ci.checkOperatorResponse(status);
    constexpr std::uint8_t kSessionClosed = 4;
    // Only the low four bits are compared, so a mode byte of 0x14 also counts as closed.
    if ((status.mode & 0x0F) != kSessionClosed)
        return;
    ci.logger->debug("OpenSession because of AutoOpenSession is true");
    try {
        ci.OpenSession();
    } catch (const Exception& e) {
        if (e.code() != kResultCommandNotSupported) {
            ci.logger->error("auto OpenSession failed");
            throw;
        }
        ci.logger->warn("OpenSession is not supported");
    }
    waitForPrinting(ci);
}

}  // namespace tavrix::ops
