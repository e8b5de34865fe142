/*
 * Finds devices in two ways: by listening for UDP announcements and by trying serial ports.
 * listenNetwork calls waitForMessage until its time is used up, parses each datagram with
 * findAnnouncement and keeps the new devices with a usable address and port. searchComPorts asks
 * for the device model at each baud rate of a port until one answers. waitForMessage leaves its
 * result in the receiver's buffer, lastError_ and listenFailed_, so these have to be read before
 * the next call. The process-wide defaults are guarded by a mutex and copied into each discoverer
 * made from them.
 */
#include "device/device_discoverer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "commands/classic/status_commands.h"
#include "foundations/codepage.h"
#include "foundations/log.h"
#include "foundations/result_codes.h"
#include "link/io_layer.h"
#include "link/printer_protocol.h"
#include "link/protocol_v1.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

using std::chrono::milliseconds;

// Tried in this order for each port; the first rate that gets a valid answer is the one reported.
constexpr int kBaudRates[] = {115200, 57600, 38400, 19200, 9600, 4800, 2400};
// A receive timeout of zero means waiting without limit on a socket, so short or negative values
// are raised to this one.
constexpr milliseconds kShortestReceiveTimeout{10};

// The announcement of a networked device: "KKT SN <digits>; IP <digits and
// dots>; port <1 to 5 digits>", anywhere in the datagram; the first one found.
struct Announcement {
    std::string serial;
    std::string ip;
    std::string port;
};

// Takes the run of characters at `at` that `accepted` lets through, at most
// `longest`; false when there is none.
template <class Accepted>
bool takeRun(const std::string& text, std::size_t& at, std::size_t longest, Accepted accepted,
             std::string& out) {
    // Moves `at` past the characters taken and leaves it alone when there are none. With longest
    // 5, "123456" gives "12345" and `at` stands on the 6.
    const std::size_t start = at;
    while (at < text.size() && at - start < longest && accepted(text[at]))
        ++at;
    out.assign(text, start, at - start);
    return at > start;
}

bool takeLiteral(const std::string& text, std::size_t& at, std::string_view literal) {
    // When fewer characters are left than the literal has, the comparison is simply unequal. `at`
    // moves only on a match.
    if (text.compare(at, literal.size(), literal) != 0)
        return false;
    at += literal.size();
    return true;
}

std::optional<Announcement> findAnnouncement(const std::string& text) {
    constexpr std::string_view kStart = "KKT SN ";
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto digitOrDot = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    constexpr std::size_t kUnbounded = std::string::npos;
    // A start that is not followed by a full announcement does not end the search: it goes on one
    // character later, so a broken announcement cannot hide a complete one behind it.
    for (std::size_t from = text.find(kStart); from != std::string::npos;
         from = text.find(kStart, from + 1)) {
        std::size_t at = from + kStart.size();
        Announcement found;
        // The order of the operands is the order of the text, as each step begins where the one
        // before it left `at`. The first mismatch skips the rest.
        if (takeRun(text, at, kUnbounded, digit, found.serial) && takeLiteral(text, at, "; IP ") &&
            takeRun(text, at, kUnbounded, digitOrDot, found.ip) && takeLiteral(text, at, "; port ") &&
            takeRun(text, at, 5, digit, found.port))
            return found;
    }
    return std::nullopt;
}

tvx_tools::Logger infoLogger(const char* name) {
    auto logger = tvx_tools::getLogger(name);
    logger->set_level(spdlog::level::info);
    return logger;
}

const tvx_tools::Logger& listenLogger() {
    // Set up on the first call only, so the level is not reset on later ones.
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
    // -1 means there is nothing to close. The destructor covers each return path of
    // waitForMessage; a copy would close the same descriptor twice.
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
    // Created on first use, so the defaults can be set or read at any point of program start.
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

// Opens and binds a new socket on each call and closes it on return. Returns the number of bytes
// received, or -1 with the reason in lastError_.
int UdpBroadcastRecevier::waitForMessage(milliseconds timeout) {
    logger_->info("{}", "tavrix::UdpBroadcastRecevier::waitForMessage");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port_);
    // Lets the caller tell a port that cannot be listened on from a wait that brought no message.
    listenFailed_ = true;  // until the socket is bound
    const int resolved = ::getaddrinfo(address_.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        logger_->error("getaddrinfo: {}", ::gai_strerror(resolved));
        lastError_ = resolved;
        return -1;
    }
    // Owns the address list until the function returns; chosen points into it and is still needed
    // for bind.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

    Socket socket;
    const addrinfo* chosen = nullptr;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // Takes the first address for which a socket can be created. A failed attempt leaves a
        // negative descriptor, so overwriting it leaks nothing.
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
        // errno is copied first, because logging may change it.
        lastError_ = errno;
        logger_->error("{}: {}", what, errorText(lastError_));
        return -1;
    };
    timeval limit{};
    // Splits the time into seconds and microseconds: 1500 ms become 1 s and 500000 us.
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
        return failed("setsockopt SO_RCVTIMEO");
    const int reuse = 1;
    // Has to be set before bind, where it takes effect.
    if (::setsockopt(socket.fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        return failed("setsockopt SO_REUSEADDR");
    if (::bind(socket.fd, chosen->ai_addr, chosen->ai_addrlen) != 0)
        return failed("bind");
    // From here on a failure, the receive timeout included, no longer counts as a failure to
    // listen.
    listenFailed_ = false;
    ssize_t received;
    do {
        // One byte stays free for the terminator written below. A longer datagram is cut to this
        // size. A wait interrupted by a signal is started again.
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
    // Both values change under one lock, so withDefaults cannot see a new port with an old lister.
    std::lock_guard<std::mutex> lock(current.mutex);
    current.udpPort = udpPort;
    current.lister = std::move(lister);
}

DeviceDiscoverer DeviceDiscoverer::withDefaults() {
    auto& current = defaults();
    std::lock_guard<std::mutex> lock(current.mutex);
    // The discoverer gets its own copies; a later setDefaults does not change it.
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
    // Each wait gets only the time that is left, so steady traffic cannot prolong the search
    // beyond the wait in progress. A timeout of zero or less returns an empty list without
    // listening.
    while (elapsed < timeout) {
        const int count = receiver.waitForMessage(timeout - elapsed);
        if (count < 1) {
            // Once a device has been found, a later failure to listen is not reported as an error;
            // the devices found so far are returned.
            if (receiver.listenFailed() && devices.empty()) {
                // Not a quiet network: nothing could be heard at all.
                throw BadCommandResultException(
                    kResultIoError, fmt::format("cannot listen for device announcements on UDP port {}: {}",
                                                udpPort_, errorText(receiver.lastError())));
            }
            log->info("no more broadcast message received in {} ms", timeout.count());
            return devices;
        }
        log->info("received {} bytes via upd broadcast", count);
        try {
            const std::string text(receiver.buffer(), static_cast<std::size_t>(count));
            const auto announcement = findAnnouncement(text);
            in_addr ipv4{};
            if (!announcement) {
                log->info("message does not contain valid KKT broadcast");
            } else if (::inet_pton(AF_INET, announcement->ip.c_str(), &ipv4) != 1) {
                log->error("bad IPv4 address: {}, skip device", announcement->ip);
            } else {
                const std::string& serial = announcement->serial;
                const std::string& ip = announcement->ip;
                const std::string& portText = announcement->port;
                // The parser allows one to five digits, so the conversion cannot fail, but the
                // value can reach 99999. The range check stops 70000, for example, from being cut
                // to 16 bits.
                const unsigned long port = std::stoul(portText);
                if (port == 0 || port > 0xFFFF) {
                    log->error("bad port: {}, skip device", portText);
                } else {
                    log->info("return first: {}", stopAtFirst);
                    // Devices may repeat their announcement during the wait. The insertion
                    // succeeds only for a new combination of address, port and serial number, so
                    // repeats are not listed again.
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
            // A message that cannot be handled is dropped and listening goes on.
            log->info("broadcast message dropped: {}", e.what());
        }
        // Measured from the start on the steady clock, so changes of the system time do not affect
        // the wait.
        elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    }
    return devices;
}

// protocolFlag does not influence the search; it is only copied into the results. The timeout
// applies to each attempt, so a silent port costs up to seven attempts.
std::vector<DiscoveredSerialDevice> DeviceDiscoverer::searchComPorts(bool protocolFlag,
                                                                     milliseconds timeout) {
    const auto& log = searchLogger();
    std::vector<DiscoveredSerialDevice> found;
    log->info("begin discover serial ports, timeout: {}", timeout.count());
    // A lister given to the discoverer replaces the system's port list.
    const std::vector<std::string> ports = lister_ ? lister_() : tvx_tools::listSerialPorts();
    for (const auto& port : ports) {
        for (const int rate : kBaudRates) {
            log->info("trying port {} baudrate {}", port, rate);
            try {
                auto transport =
                    tvx_tools::IoLayer::createFromURI(fmt::format("serial://{}?baudrate={}", port, rate));
                // Set before the transport is moved into the protocol, after which this pointer is
                // empty.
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
                // An answer with an error code does not count as a find, and the next rate is
                // tried.
                if (model.error != 0)
                    continue;
                log->info("device {} can be found on port {} with baudrate {}",
                          cp1251ToUtf8(model.description), port, rate);
                // The break leaves only the loop over the rates, so a port is listed at most once,
                // with the first rate that worked.
                found.push_back({port, rate, protocolFlag});
                break;
            } catch (const std::exception& e) {
                // A failure ends only this attempt; the next rate or port is still tried.
                log->info("port {} at {}: {}", port, rate, e.what());
            }
        }
    }
    return found;
}

}  // namespace tavrix
