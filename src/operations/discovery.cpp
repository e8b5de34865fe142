// Finding a device: network announcements when the driver is set up for TCP,
// the serial ports otherwise; the first find becomes the connection
// properties. The driver object's own link is never used.

#include <chrono>
#include <cstddef>
#include <string>

#include "core/impl.h"
#include "device/device_discoverer.h"

namespace tavrix {

namespace {

constexpr std::int32_t kTcpConnection = 6;
constexpr std::chrono::milliseconds kNetworkListenTime{5000};
constexpr std::chrono::milliseconds kSerialAttemptTime{300};
// The rates of BaudRate, by index.
constexpr std::int32_t kBaudRateIndex[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace

void classic_interface::Impl::FindDevice() {
    DeviceDiscoverer discoverer = DeviceDiscoverer::withDefaults();
    if (ConnectionType.effectiveValue() == kTcpConnection) {
        const auto devices = discoverer.listenNetwork(kNetworkListenTime, true);
        if (devices.empty())
            return;
        const auto& device = devices.front();
        IPAddress.set(device.ip);
        ComputerName.set(device.ip);
        TCPPort.set(device.port);
        updateConnectionURI();
        return;
    }
    const auto found = discoverer.searchComPorts(ProtocolType.effectiveValue() == 1, kSerialAttemptTime);
    if (found.empty())
        return;
    const auto& device = found.front();
    for (std::size_t i = 0; i < std::size(kBaudRateIndex); ++i) {
        if (kBaudRateIndex[i] == device.baudRate)
            BaudRate.set(static_cast<std::int32_t>(i));
    }
    // COM12 gives 12: the number written from the first digit on. A number
    // beyond 32 bits fails the call.
    const auto digit = device.port.find_first_of("0123456789");
    if (digit != std::string::npos)
        ComNumber.set(std::stoi(device.port.substr(digit)));
    ComPath.set(device.port);
    updateConnectionURI();
}

}  // namespace tavrix
