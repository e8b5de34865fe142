#include "device/device_discoverer.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "commands/classic/status_commands.h"
#include "foundations/codepage.h"
#include "foundations/log.h"
#include "link/io_layer.h"
#include "link/printer_protocol.h"
#include "link/protocol_v1.h"

namespace tavrix {
namespace {

using std::chrono::milliseconds;

constexpr int kBaudRates[] = {115200, 57600, 38400, 19200, 9600, 4800, 2400};
constexpr milliseconds kShortestReceiveTimeout{10};

// The announcement of a networked device: serial number, IPv4 address, TCP port.
const std::regex& announcementPattern() {
    static const std::regex pattern(R"(KKT SN (\d+); IP ([0-9.]+); port (\d{1,5}))", std::regex::ECMAScript);
    return pattern;
}

tvx_tools::Logger infoLogger(const char* name) {
    auto logger = tvx_tools::getLogger(name);
    logger->set_level(spdlog::level::info);
    return logger;
}

const tvx_tools::Logger& listenLogger() {
    static const auto logger = infoLogger("tavrix::DeviceDiscoverer::listenNetwork");
    return logger;
}

const tvx_tools::Logger& searchLogger() {
    static const auto logger = infoLogger("tavrix::DeviceDiscoverer::searchComPorts");
    return logger;
}

std::string errorText(int number) {
    char buffer[256];
    // The GNU form returns the text, which may or may not be in the buffer.
    return ::strerror_r(number, buffer, sizeof buffer);
}

// Closes a socket descriptor when the scope ends.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

struct Defaults {
    std::mutex mutex;
    std::uint16_t udpPort = DeviceDiscoverer::kAnnouncementPort;
    DeviceDiscoverer::PortLister lister;
};

Defaults& defaults() {
    static Defaults instance;
    return instance;
}

}  // namespace

UdpBroadcastRecevier::UdpBroadcastRecevier(std::string address, std::uint16_t port)
    : address_(std::move(address)),
      port_(port),
      logger_(tvx_tools::getLogger(fmt::format("UdpBroadcastRecevier_{}", fmt::ptr(this)))) {
    logger_->info("address:{}, port: {}", address_, port_);
}

int UdpBroadcastRecevier::waitForMessage(milliseconds timeout) {
    logger_->info("{}", "tavrix::UdpBroadcastRecevier::waitForMessage");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port_);
    const int resolved = ::getaddrinfo(address_.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        logger_->error("getaddrinfo: {}", ::gai_strerror(resolved));
        lastError_ = resolved;
        return -1;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

    Socket socket;
    const addrinfo* chosen = nullptr;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        socket.fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
        if (socket.fd >= 0) {
            chosen = entry;
            break;
        }
    }
    if (chosen == nullptr) {
        logger_->error("servinfo null");
        lastError_ = kNoSocketError;
        return -1;
    }
    if (timeout < kShortestReceiveTimeout) {
        logger_->warn("timeout too small, setting to 10ms");
        timeout = kShortestReceiveTimeout;
    }
    const auto failed = [this](const char* what) {
        lastError_ = errno;
        logger_->error("{}: {}", what, errorText(lastError_));
        return -1;
    };
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
        return failed("setsockopt SO_RCVTIMEO");
    const int reuse = 1;
    if (::setsockopt(socket.fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        return failed("setsockopt SO_REUSEADDR");
    if (::bind(socket.fd, chosen->ai_addr, chosen->ai_addrlen) != 0)
        return failed("bind");
    ssize_t received;
    do {
        received = ::recvfrom(socket.fd, buffer_, kBufferSize - 1, 0, nullptr, nullptr);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        return failed("recvfrom");
    buffer_[received] = '\0';
    lastError_ = 0;
    return static_cast<int>(received);
}

DeviceDiscoverer::DeviceDiscoverer(std::uint16_t udpPort, PortLister lister)
    : udpPort_(udpPort), lister_(std::move(lister)) {}

void DeviceDiscoverer::setDefaults(std::uint16_t udpPort, PortLister lister) {
    auto& current = defaults();
    std::lock_guard<std::mutex> lock(current.mutex);
    current.udpPort = udpPort;
    current.lister = std::move(lister);
}

DeviceDiscoverer DeviceDiscoverer::withDefaults() {
    auto& current = defaults();
    std::lock_guard<std::mutex> lock(current.mutex);
    return DeviceDiscoverer(current.udpPort, current.lister);
}

std::vector<DiscoveredDevice> DeviceDiscoverer::listenNetwork(milliseconds timeout, bool stopAtFirst) {
    const auto& log = listenLogger();
    std::vector<DiscoveredDevice> devices;
    std::set<std::string> seen;
    // Every local interface.
    const std::string address = "0.0.0.0";
    UdpBroadcastRecevier receiver(address, udpPort_);
    log->info("listen for udp broadcast on: {}:{} for {} ms", address, udpPort_, timeout.count());
    const auto started = std::chrono::steady_clock::now();
    milliseconds elapsed{0};
    while (elapsed < timeout) {
        const int count = receiver.waitForMessage(timeout - elapsed);
        if (count < 1) {
            log->info("no more broadcast message received in {} ms", timeout.count());
            return devices;
        }
        log->info("received {} bytes via upd broadcast", count);
        try {
            const std::string text(receiver.buffer(), static_cast<std::size_t>(count));
            std::smatch match;
            if (!std::regex_search(text, match, announcementPattern())) {
                log->info("message does not contain valid KKT broadcast");
            } else {
                const std::string serial = match[1].str();
                const std::string ip = match[2].str();
                const std::string portText = match[3].str();
                const unsigned long port = std::stoul(portText);
                if (port == 0 || port > 0xFFFF) {
                    log->error("bad port: {}, skip device", portText);
                } else {
                    log->info("return first: {}", stopAtFirst);
                    if (seen.insert(ip + portText + serial).second) {
                        log->info("new device with SN {} can be found on {}:{}", serial, ip, port);
                        devices.push_back({ip, serial, static_cast<std::uint16_t>(port)});
                        if (stopAtFirst)
                            return devices;
                    } else {
                        log->info("duplicate device discovered on {}:{} skipping", ip, port);
                    }
                }
            }
        } catch (const std::exception& e) {
            log->info("broadcast message dropped: {}", e.what());
        }
        elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    }
    return devices;
}

std::vector<DiscoveredSerialDevice> DeviceDiscoverer::searchComPorts(bool protocolFlag,
                                                                     milliseconds timeout) {
    const auto& log = searchLogger();
    std::vector<DiscoveredSerialDevice> found;
    log->info("begin discover serial ports, timeout: {}", timeout.count());
    const std::vector<std::string> ports = lister_ ? lister_() : tvx_tools::listSerialPorts();
    for (const auto& port : ports) {
        for (const int rate : kBaudRates) {
            log->info("trying port {} baudrate {}", port, rate);
            try {
                auto transport =
                    tvx_tools::IoLayer::createFromURI(fmt::format("serial://{}?baudrate={}", port, rate));
                transport->setTimeout(timeout.count());
                // The first link protocol for either flag: the model command
                // answers the same way on both.
                ProtocolV1 protocol(std::move(transport));
                protocol.setTimeout(timeout.count());
                if (!protocol.connect()) {
                    log->info("unable to connect");
                    continue;
                }
                log->info("connect succeed!");
                log->info("trying to get device model");
                const auto model = protocol.executeCommand(GetDeviceModelCommand());
                if (model.error != 0)
                    continue;
                log->info("device {} can be found on port {} with baudrate {}",
                          cp1251ToUtf8(model.description), port, rate);
                found.push_back({port, rate, protocolFlag});
                break;
            } catch (const std::exception& e) {
                log->info("port {} at {}: {}", port, rate, e.what());
            }
        }
    }
    return found;
}

}  // namespace tavrix
