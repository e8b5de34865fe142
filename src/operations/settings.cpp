// The device's clock and settings, its service commands, the data dump and
// the raw command pass-through.

#include <string>
#include <vector>

#include "commands/native_fiscal_printer.h"
#include "commands/scoped_password.h"
#include "core/impl.h"
#include "foundations/codepage.h"
#include "foundations/messages.h"
#include "operations/input_checks.h"

namespace tavrix {

namespace {

// The milliseconds of a one-byte exchange-timeout code. Codes 250 and above
// count whole 15-second steps from 249, the same steps in which the command
// layer encodes milliseconds, so a timeout read from the device and written
// back keeps its code.
std::uint64_t exchangeTimeoutMs(std::int32_t code) {
    if (code <= 0)
        return 0;
    if (code <= 150)
        return static_cast<std::uint64_t>(code);
    if (code <= 249)
        return static_cast<std::uint64_t>(code - 149) * 150;
    return static_cast<std::uint64_t>(code - 249) * 15000;
}

// The device's own baud-rate codes, sent as they are: 0 to 6 are the rates
// 2400 to 115200, a device that runs faster has codes up to 9. (The bound of
// the seven-rate table belongs to the connection URI, which reads the table.)
constexpr std::int32_t kBaudRateCodes = 10;

}  // namespace

// ---- Clock ------------------------------------------------------------------------------

void classic_interface::Impl::SetDate() {
    auto& native = device->native();
    const auto date = ops::deviceDateInput(Date);
    checkResponse(native->dateProgramm(date));
}

void classic_interface::Impl::SetTime() {
    auto& native = device->native();
    const auto time = ops::timeOfDayInput(Time);
    checkResponse(native->timeProgramm(time));
}

void classic_interface::Impl::ConfirmDate() {
    auto& native = device->native();
    const auto date = ops::deviceDateInput(Date);
    checkResponse(native->dateConfirmation(date));
}

// ---- Settings ---------------------------------------------------------------------------

void classic_interface::Impl::SetPointPosition() {
    auto& native = device->native();
    checkResponse(native->setPointPosition(PointPosition.effectiveValue() ? 1 : 0));
}

void classic_interface::Impl::GetExchangeParam() {
    auto& native = device->native();
    const std::uint8_t port = PortNumber.asUint8();
    const auto answer = native->getExchangeOptions(port);
    checkResponse(answer);
    OperatorNumber.set(static_cast<std::int32_t>(answer.operatorNumber));
    // The device's codes, unconverted; a driver-side store leaves the URI alone.
    BaudRate.set(static_cast<std::int32_t>(answer.baudRate));
    Timeout.set(static_cast<std::int32_t>(answer.timeout));
}

void classic_interface::Impl::SetExchangeParam() {
    const std::uint64_t timeoutMs = exchangeTimeoutMs(Timeout.effectiveValue());
    auto& native = device->native();
    const std::int32_t baudRate = BaudRate.effectiveValue();
    if (baudRate < 0 || baudRate >= kBaudRateCodes)
        throwInvalidProperty(BaudRate.name());
    const std::uint8_t port = PortNumber.asUint8();
    checkResponse(native->setExchangeOptions(port, static_cast<std::uint8_t>(baudRate), timeoutMs));
}

void classic_interface::Impl::SetSerialNumber() {
    const bool fiscalStorage = device->deviceProperties().supportsFs();
    auto& native = device->native();
    const std::string& serial = SerialNumber.effectiveValue();
    if (fiscalStorage)
        checkResponse(native->programFactorySerial(serial));
    else
        checkResponse(native->setSerialNumber(serial));
}

void classic_interface::Impl::SetSCPassword() {
    const auto password = static_cast<std::uint32_t>(SCPassword.effectiveValue());
    auto& native = device->native();
    // Lock and password for this one command; restored also when it fails.
    ScopedPassword scoped(*native, password);
    checkResponse(native->setNewSCPassword(static_cast<std::uint32_t>(NewSCPassword.effectiveValue())));
}

// ---- Resets, initialisation, tests and the drawer ---------------------------------------

void classic_interface::Impl::InitFM() {
    checkResponse(device->native()->initFM());
}

void classic_interface::Impl::InitTable() {
    checkResponse(device->native()->initTable());
}

void classic_interface::Impl::ResetSettings() {
    checkResponse(device->native()->resetSettings());
}

void classic_interface::Impl::RebootKKT() {
    checkResponse(device->native()->reboot());
}

void classic_interface::Impl::Test() {
    auto& native = device->native();
    const std::int32_t period = RunningPeriod.effectiveValue();
    if (period < 1 || period > 99)
        throwInvalidProperty(RunningPeriod.name());
    checkOperatorResponse(native->test(static_cast<std::uint8_t>(period)));
}

void classic_interface::Impl::InterruptTest() {
    checkOperatorResponse(device->native()->interruptTest());
}

void classic_interface::Impl::OpenDrawer() {
    auto& native = device->native();
    const std::uint8_t drawer = DrawerNumber.asUint8();
    checkOperatorResponse(native->openCashDrawer(drawer));
}

void classic_interface::Impl::ContinuePrint() {
    checkOperatorResponse(device->native()->continuePrint());
}

// ---- Data dump ----------------------------------------------------------------------------

void classic_interface::Impl::DampRequest() {
    auto& native = device->native();
    const std::int32_t unit = DeviceCode.effectiveValue();
    if (unit < 1 || unit > 7)
        throwInvalidProperty(DeviceCode.name());
    const auto answer = native->dumpRequest(static_cast<std::uint8_t>(unit));
    checkResponse(answer);
    DataBlockNumber.set(static_cast<std::int32_t>(answer.blockCount));
}

void classic_interface::Impl::GetData() {
    const auto answer = device->native()->dumpNextData();
    checkResponse(answer);
    DeviceCode.set(static_cast<std::int32_t>(answer.deviceCode));
    DeviceCodeDescription.set(describeDeviceCode(answer.deviceCode, getMessageLanguage()));
    DataBlockNumber.set(static_cast<std::int32_t>(answer.blockNumber));
    setDataBlock(std::string(answer.data.begin(), answer.data.end()));
}

// ---- Raw commands -------------------------------------------------------------------------

void classic_interface::Impl::ExchangeBytes() {
    const std::string& text = TransferBytes.effectiveValue();
    const bool hex = BinaryConversion.effectiveValue() ==
                     static_cast<std::int32_t>(TBinaryConversion::BINARY_CONVERSION_HEX);
    const std::vector<std::uint8_t> request =
        hex ? hexToBytes(text) : std::vector<std::uint8_t>(text.begin(), text.end());
    const auto answer = device->native()->protocolRiderBuffer(request.data(), request.size());
    checkResponse(answer);
    std::vector<std::uint8_t> echo;
    if (answer.code > 0xFE)
        echo.push_back(static_cast<std::uint8_t>(answer.code >> 8));
    echo.push_back(static_cast<std::uint8_t>(answer.code & 0xFF));
    echo.push_back(static_cast<std::uint8_t>(answer.error & 0xFF));
    if (hex) {
        std::string out = hexText(echo);
        if (!answer.data.empty())
            out += ' ' + hexText(answer.data);
        TransferBytes.set(std::move(out));
    } else {
        std::string out(echo.begin(), echo.end());
        out.append(answer.data.begin(), answer.data.end());
        TransferBytes.set(std::move(out));
    }
}

}  // namespace tavrix
