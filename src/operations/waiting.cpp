// Waiting until the device has finished printing, and bringing it back to a
// neutral mode.

#include <chrono>
#include <thread>

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "foundations/result_codes.h"
#include "operations/auto_session.h"
#include "operations/input_checks.h"
#include "wire/exceptions.h"

namespace tavrix {

namespace {

// Whole mode bytes (status nibble included) of a report or slip still printing.
bool stillPrinting(std::uint8_t mode) {
    // Compares the whole byte, so 0x1B (27) does not count as printing here, although ResetECR
    // masks it to 11 and waits again.
    return mode == 11 || mode == 12 || mode == 14;
}

void pause(std::int32_t ms) {
    // A zero or negative delay skips the sleep, so the polling loop then runs without a break.
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

namespace ops {

// Polls the short status until submode and mode show that printing is over, and returns the whole
// mode byte of that last status. The time check stands at the end of the loop, so the status is
// read at least once even with a timeout of 0.
std::uint8_t waitForPrinting(classic_interface::Impl& ci) {
    using Clock = std::chrono::steady_clock;
    const std::int64_t connectionTimeout = ci.ConnectionTimeout.effectiveValue();
    const std::int32_t delay = ci.WaitForPrintingDelay.effectiveValue();
    const std::int64_t timeout = ci.WaitForPrintingTimeout.effectiveValue();
    const bool familyOne = ci.device->deviceProperties().modelFamily() == 1;
    const auto start = Clock::now();
    auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    for (;;) {
        const auto status = ci.device->native()->readShortStatus();
        // A negative error is tolerated and polled again until the connection timeout has passed;
        // other results go to checkResponse at once.
        if (status.error < 0) {
            if (elapsedMs() > connectionTimeout)
                ci.checkResponse(status);
        } else {
            ci.checkResponse(status);
            bool modeTest = true;
            switch (status.submode) {
                case 0:
                    if (familyOne || !ci.device->isPrinterBusy())
                        return status.mode;
                    pause(delay);
                    break;
                case 1:
                case 2:
                    throw BadCommandResultException(kResultNoPaper);
                case 3: {
                    const auto answer = ci.device->native()->continuePrint();
                    // The answer to the continue command is checked first, then the mode read
                    // before that command still decides whether to go on waiting.
                    ci.checkOperatorResponse(answer);
                    break;
                }
                case 4:
                case 5:
                    // In these submodes the mode says nothing about completion, so polling goes on
                    // whatever its value.
                    modeTest = false;
                    break;
                default:
                    break;
            }
            if (modeTest && !stillPrinting(status.mode))
                return status.mode;
        }
        pause(delay);
        if (elapsedMs() >= timeout)
            break;
    }
    ci.logger->warn(
        "WaitForPrinting returned because of logical timeout, try to increase WaitForPrintingTimeout "
        "property");
    throw BadCommandResultException(kResultTimeout);
}

}  // namespace ops

void classic_interface::Impl::WaitForPrinting() {
    ops::waitForPrinting(*this);
}

// Each attempt waits for printing, ends whatever the current mode has open and loops to look
// again, since ending one mode may lead to another. Only a mode outside the listed cases counts as
// neutral.
void classic_interface::Impl::ResetECR() {
    constexpr int kAttempts = 10;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The mode of this attempt is the one the wait saw last.
        const std::uint8_t mode = ops::waitForPrinting(*this) & 0x0F;
        // Only the low four bits select the case: 0x28 (40) is handled as 8.
        switch (mode) {
            case 1:
                checkResponse(device->native()->interruptDataStream());
                break;
            case 6: {
                auto& native = device->native();
                const auto date = ops::deviceDateInput(Date);
                checkResponse(native->dateConfirmation(date));
                break;
            }
            case 8:
                checkOperatorResponse(device->native()->cancelCheck());
                // Reached only when the cancel passed its check, so a refused cancel that throws
                // keeps the flag.
                markedItemPending = false;
                break;
            case 10:
                checkOperatorResponse(device->native()->interruptTest());
                break;
            case 11:
            case 12:
            case 14:
                // Nothing to cancel here; the next attempt just waits again, and this one still
                // counts towards the ten.
                break;
            default:
                return;
        }
    }
    throw BadCommandResultException(kResultUnableToReset);
}

}  // namespace tavrix
