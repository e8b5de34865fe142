#pragma once
// Finding a device the host does not know the address of: by listening for
// the UDP announcements networked devices broadcast, or by trying every serial
// port at every supported baud rate. Both searches use short-lived transports
// and sockets of their own, never a device object or its link.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace tavrix {

// One device heard on the network.
struct DiscoveredDevice {
    std::string ip;            // as announced
    std::string serialNumber;  // as announced (leading zeros kept)
    std::uint16_t port = 0;    // the device's TCP port
};

// One device that answered on a serial port.
struct DiscoveredSerialDevice {
    std::string port;  // the port name as the port list gives it
    std::int32_t baudRate = 0;
    bool protocolFlag = false;  // the caller's flag, as given
};

// Receives one datagram per waitForMessage call on a socket of its own.
class UdpBroadcastRecevier {
public:
    static constexpr std::size_t kBufferSize = 1024;
    // The error number of a receiver that found no address to make a socket for.
    static constexpr int kNoSocketError = 19;

    UdpBroadcastRecevier(std::string address, std::uint16_t port);
    UdpBroadcastRecevier(const UdpBroadcastRecevier&) = delete;
    UdpBroadcastRecevier& operator=(const UdpBroadcastRecevier&) = delete;

    // Waits up to `timeout` (at least 10 ms) for one datagram: its size, the
    // bytes in buffer() followed by a zero byte; -1 on a failure or when
    // nothing came (lastError() tells which).
    int waitForMessage(std::chrono::milliseconds timeout);

    const char* buffer() const noexcept { return buffer_; }
    int lastError() const noexcept { return lastError_; }
    // Whether the last wait failed before it could listen (no address, no
    // socket, the port not bound) rather than hearing nothing.
    bool listenFailed() const noexcept { return listenFailed_; }

private:
    int lastError_ = 0;
    bool listenFailed_ = false;
    std::string address_;
    std::uint16_t port_;
    char buffer_[kBufferSize] = {};
    std::shared_ptr<spdlog::logger> logger_;
};

class DeviceDiscoverer {
public:
    // The UDP port networked devices announce themselves on.
    static constexpr std::uint16_t kAnnouncementPort = 16327;
    // The serial port names to try, in order.
    using PortLister = std::function<std::vector<std::string>()>;

    // Listens on `udpPort`; lists ports with `lister` (the system's serial
    // ports when empty).
    explicit DeviceDiscoverer(std::uint16_t udpPort = kAnnouncementPort, PortLister lister = {});

    // Devices announced within `timeout`, in the order first heard; with
    // stopAtFirst, returns at the first new device. An announcement whose
    // address is not an IPv4 address is skipped. Fails (-1, naming the port)
    // only when the port cannot be listened on and nothing was heard.
    std::vector<DiscoveredDevice> listenNetwork(std::chrono::milliseconds timeout, bool stopAtFirst);
    // Devices that answer the device-model command, one per port, in port
    // order; `timeout` bounds each attempt. Never fails.
    std::vector<DiscoveredSerialDevice> searchComPorts(bool protocolFlag, std::chrono::milliseconds timeout);

    // What a default-built discoverer uses: the driver operations build theirs
    // this way. Tests point it at their own port and pty links; the defaults
    // are 16327 and the system's serial ports.
    static void setDefaults(std::uint16_t udpPort, PortLister lister);
    static DeviceDiscoverer withDefaults();

private:
    std::uint16_t udpPort_;
    PortLister lister_;
};

}  // namespace tavrix
