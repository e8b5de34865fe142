// Connecting and disconnecting, and the simplest device operation (Beep).

#include <ctime>

#include <fmt/chrono.h>

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "device/zelvan_fiscal_printer.h"
#include "foundations/result_codes.h"

namespace tavrix {

void classic_interface::Impl::Connect() {
    const std::string uri = ConnectionURI.effectiveValue();
    // The old device object goes only once the new one exists.
    device = ZelvanFiscalPrinter::createFromUrl(uri);
    device->setOperatorPassword(static_cast<int>(Password.effectiveValue()));
    device->setSysAdminPassword(static_cast<int>(SysAdminPassword.effectiveValue()));
    device->setReconnectPort(ReconnectPort.effectiveValue());
    try {
        checkResponse(device->native()->connect());
        Connected.set(true);
        logDeviceModel();
    } catch (...) {
        // A socket that the host handed in (tcpfd) stays the host's when the
        // connection cannot be made.
        device->releaseAdoptedLink();
        throw;
    }
}

void classic_interface::Impl::logDeviceModel() {
    GetDeviceMetrics();
    GetECRStatus();
    logger->info("model: {}", UModel.value());
    logger->info("desciption: {}", UDescription.value());
    const std::time_t firmwareDate = static_cast<std::time_t>(ECRSoftDate.effectiveValue());
    logger->info("fw_date: {}", fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(firmwareDate)));
    if (AutoEoD.effectiveValue())
        device->startFDOSender(static_cast<std::uint64_t>(OFDPollPeriod.effectiveValue()));
    if (autoReadDetailedErrorDescription)
        autoReadDetailedErrorDescription = device->deviceProperties().supportsErrorDescription();
}

void classic_interface::Impl::Disconnect() {
    // The OFD worker goes first, so it cannot reconnect the link between the
    // disconnect and the release of the device object; and a link that is
    // already down is not dialled again just to be closed.
    device->stopFDOSender();
    device->setReconnectPort(false);
    device->native()->disconnect();
    device = std::make_unique<ZelvanFiscalPrinter>();
    ResultCode.set(0);
    Connected.set(false);
}

void classic_interface::Impl::Beep() {
    const auto answer = device->native()->beep();
    checkOperatorResponse(answer);
}

// ---- Frame and answer checks that reach the device ----------------------------------

void classic_interface::Impl::refreshConnected() {
    const auto& native = device->native();
    Connected.set(native->protocol().isConnected());
}

void classic_interface::Impl::checkResponse(std::int32_t error) {
    if (error == 0) {
        ResultCode.set(0);
        return;
    }
    if (autoReadDetailedErrorDescription && error > 0) {
        // The device's own text is an extra: whatever goes wrong while reading
        // it, the operation reports the device's original error.
        try {
            const auto answer = device->native()->readLastErrorDescription();
            ErrorDescription.set(answer.error == 0 ? core_texts::fromDevice(answer.text) : std::string());
            detailedErrorReadInCall = answer.error == 0;
            // A device that does not know the command is not asked again.
            if (answer.error == kResultCommandNotSupported)
                autoReadDetailedErrorDescription = false;
        } catch (const std::exception& e) {
            logger->warn("reading the device's error description failed: {}", e.what());
        }
    }
    throw BadCommandResultException(error);
}

void classic_interface::Impl::refusedLocally(std::int32_t error) {
    // The command's own check refused its fields: "Value is out of range".
    throw BadCommandResultException(error == kExchangeRefused ? OutOfRangeException::kCode : error);
}

}  // namespace tavrix
