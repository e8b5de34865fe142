#include "link/io_layer.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>

#include "foundations/codepage.h"
#include "foundations/log.h"
#include "link/serial_io.h"
#include "link/ssl_socket_io.h"
#include "link/stub_io_layer.h"
#include "link/tcp_socket_io.h"
#include "link/uri.h"

namespace tvx_tools {

namespace {

std::string_view trimRight(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

template <class Buffers>
std::size_t totalSize(const Buffers& buffers) {
    std::size_t total = 0;
    for (const auto& b : buffers)
        total += b.size;
    return total;
}

std::vector<uint8_t> gather(ConstBufferSequence buffers) {
    std::vector<uint8_t> block;
    block.reserve(totalSize(buffers));
    for (const auto& b : buffers) {
        const auto* p = static_cast<const uint8_t*>(b.data);
        block.insert(block.end(), p, p + b.size);
    }
    return block;
}

void scatter(const uint8_t* from, std::size_t count, MutableBufferSequence buffers) {
    for (const auto& b : buffers) {
        if (count == 0)
            break;
        const std::size_t part = std::min(count, b.size);
        std::memcpy(b.data, from, part);
        from += part;
        count -= part;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TrafficLog

TrafficLog::TrafficLog(IoLayer& owner, bool mergePartial, bool dumpTraffic)
    : owner_(owner), mergePartial_(mergePartial), dumpTraffic_(dumpTraffic) {}

void TrafficLog::mask(TrafficDirection direction, uint64_t offset, uint64_t length) {
    if (length == 0)
        return;
    Side& side = direction == TrafficDirection::Sent ? sent_ : received_;
    const uint64_t end = length == kMaskToEnd || offset > kMaskToEnd - length ? kMaskToEnd : offset + length;
    side.masks.push_back({offset, end});
}

void TrafficLog::clearMasks(TrafficDirection direction) {
    (direction == TrafficDirection::Sent ? sent_ : received_).masks.clear();
}

void TrafficLog::advanceMasks(Side& side, uint64_t count) {
    if (side.masks.empty() || count == 0)
        return;
    auto out = side.masks.begin();
    for (auto& r : side.masks) {
        if (r.end != kMaskToEnd && r.end <= count)
            continue;  // fully passed
        r.begin = r.begin > count ? r.begin - count : 0;
        if (r.end != kMaskToEnd)
            r.end -= count;
        *out++ = r;
    }
    side.masks.erase(out, side.masks.end());
}

std::string TrafficLog::hexText(Side& side, int64_t result, const uint8_t* bytes) const {
    if (result < 0)
        return "FAIL ";
    if (result == 0)
        return {};
    const auto count = static_cast<std::size_t>(result);
    // Upper-case pairs separated by blanks; secret bytes become "**".
    std::string text(count * 3 - 1, ' ');
    for (std::size_t i = 0; i < count; ++i) {
        text[i * 3] = tavrix::hexDigit(bytes[i] >> 4);
        text[i * 3 + 1] = tavrix::hexDigit(bytes[i]);
    }
    for (const auto& r : side.masks) {
        const uint64_t end = std::min<uint64_t>(r.end, count);
        for (uint64_t i = r.begin; i < end; ++i)
            text[i * 3] = text[i * 3 + 1] = '*';
    }
    return text;
}

void TrafficLog::writeLine(TrafficDirection direction, const std::string& text) const {
    owner_.ioLogger()->debug("{}{}", direction == TrafficDirection::Sent ? "-> " : "<- ", trimRight(text));
}

void TrafficLog::logTransfer(TrafficDirection direction, int64_t result, std::size_t n,
                             const uint8_t* bytes) {
    Side& own = direction == TrafficDirection::Sent ? sent_ : received_;
    Side& other = direction == TrafficDirection::Sent ? received_ : sent_;
    const TrafficDirection otherDirection =
        direction == TrafficDirection::Sent ? TrafficDirection::Received : TrafficDirection::Sent;

    if (!dumpTraffic_ || !owner_.ioLogger()->should_log(spdlog::level::debug)) {
        if (result > 0)
            advanceMasks(own, static_cast<uint64_t>(result));
        lastDirection_ = direction;
        return;
    }

    std::string text = hexText(own, result, bytes);
    if (result > 0)
        advanceMasks(own, static_cast<uint64_t>(result));

    if (!mergePartial_) {
        writeLine(direction, text);
    } else {
        if (lastDirection_ == otherDirection && !other.pending.empty()) {
            writeLine(otherDirection, other.pending);
            other.pending.clear();
        }
        if (result > 0 && static_cast<std::size_t>(result) == n)
            writeLine(direction, text);
        else
            own.pending += text;
    }
    lastDirection_ = direction;
}

void TrafficLog::logReceived(int64_t result, std::size_t n, const uint8_t* bytes) {
    logTransfer(TrafficDirection::Received, result, n, bytes);
}

void TrafficLog::logSent(int64_t result, std::size_t n, const uint8_t* bytes) {
    logTransfer(TrafficDirection::Sent, result, n, bytes);
}

// ---------------------------------------------------------------------------
// IoLayer

IoLayer::IoLayer(std::shared_ptr<spdlog::logger> logger_, bool mergePartial, bool dumpTraffic)
    : logger(std::move(logger_)), trafficLog(*this, mergePartial, dumpTraffic) {
    logger->set_level(spdlog::level::debug);
}

IoLayer::~IoLayer() = default;

bool IoLayer::mergePartialFromFlags() {
    return (cachedLogFlags() & LF_NoTrafficMerge) == 0;
}

bool IoLayer::dumpTrafficFromFlags() {
    return (cachedLogFlags() & LF_TrafficDump) != 0;
}

int64_t IoLayer::timeout() const {
    return ioTimeout;
}

int64_t IoLayer::setTimeout(int64_t ms) {
    ioTimeout = ms < 0 ? 0 : ms;
    return ioTimeout;
}

bool IoLayer::isOpen() const {
    return openFlag;
}

bool IoLayer::hasOption(const std::string&) const {
    return false;
}

int32_t IoLayer::getOption(const std::string&) const {
    return 0;
}

void IoLayer::setOption(const std::string&, int32_t) {}

bool IoLayer::supportsPlainTransfer() const {
    return false;
}

bool IoLayer::clearInput() {
    return false;
}

void IoLayer::releaseAdopted() {}

void IoLayer::confirmAdopted() {}

int64_t IoLayer::writeSome(ConstBufferSequence buffers) {
    const auto block = gather(buffers);
    return writeSome(block.data(), block.size());
}

int64_t IoLayer::readSome(MutableBufferSequence buffers) {
    std::vector<uint8_t> block(totalSize(buffers));
    const int64_t rc = readSome(block.data(), block.size());
    if (rc > 0)
        scatter(block.data(), static_cast<std::size_t>(rc), buffers);
    return rc;
}

bool IoLayer::writeAll(const void* data, std::size_t n, std::size_t& done) {
    return transferUntilDone(static_cast<const uint8_t*>(data), n, done, tavrix::Deadline(timeout()),
                             [this](const uint8_t* p, std::size_t left) { return writeSome(p, left); });
}

bool IoLayer::readAll(void* data, std::size_t n, std::size_t& done) {
    return transferUntilDone(static_cast<uint8_t*>(data), n, done, tavrix::Deadline(timeout()),
                             [this](uint8_t* p, std::size_t left) { return readSome(p, left); });
}

bool IoLayer::writeAll(ConstBufferSequence buffers, std::size_t& done) {
    const auto block = gather(buffers);
    return transferUntilDone(block.data(), block.size(), done, tavrix::Deadline(timeout()),
                             [this](const uint8_t* p, std::size_t left) { return write(p, left); });
}

bool IoLayer::readAll(MutableBufferSequence buffers, std::size_t& done) {
    std::vector<uint8_t> block(totalSize(buffers));
    const bool ok = readAll(block.data(), block.size(), done);
    if (ok)
        scatter(block.data(), block.size(), buffers);
    return ok;
}

bool IoLayer::open() {
    if (openFlag)
        return true;
    logger->trace("IO timeout = {}ms", ioTimeout);
    const bool result = openImpl();
    logger->log(result ? spdlog::level::info : spdlog::level::warn, "open() {}", result);
    openFlag = result;
    return result;
}

void IoLayer::close() {
    if (!openFlag)
        return;
    logger->info("close()");
    closeImpl();
    openFlag = false;
}

int64_t IoLayer::read(void* data, std::size_t n) {
    if (!openFlag) {
        logger->warn("read() called, but IO closed");
        return -1;
    }
    const int64_t result = readSome(data, n);
    trafficLog.logReceived(result, n, static_cast<const uint8_t*>(data));
    return result;
}

int64_t IoLayer::write(const void* data, std::size_t n) {
    if (!openFlag) {
        logger->warn("write() called, but IO closed");
        return -1;
    }
    const int64_t result = writeSome(data, n);
    trafficLog.logSent(result, n, static_cast<const uint8_t*>(data));
    return result;
}

void IoLayer::maskTraffic(TrafficDirection direction, uint64_t offset, uint64_t length) {
    trafficLog.mask(direction, offset, length);
}

void IoLayer::clearTrafficMasks(TrafficDirection direction) {
    trafficLog.clearMasks(direction);
}

const char* comPortPrefix() {
    return "COM";
}

// ---------------------------------------------------------------------------
// The factory

namespace {

Parity parseParity(const boost::urls::url_view& uri, spdlog::logger& log) {
    const std::string value = getQueryParam(uri, "parity");
    if (value.empty() || value == "none")
        return NoParity;
    if (value == "even")
        return EvenParity;
    if (value == "odd")
        return OddParity;
    if (value == "space")
        return SpaceParity;
    if (value == "mark")
        return MarkParity;
    log.error("Bad parity `{}`", value);
    log.error("Using default `{}`", "none");
    return NoParity;
}

StopBits parseStopBits(const boost::urls::url_view& uri, spdlog::logger& log) {
    const std::string value = getQueryParam(uri, "stopbits");
    if (value.empty() || value == "1" || value == "one")
        return OneStop;
    if (value == "2" || value == "two")
        return TwoStop;
    if (value == "1.5" || value == "one-half")
        return OneAndHalfStop;
    log.error("Bad stopbits `{}`", value);
    log.error("Using default `{}`", "one");
    return OneStop;
}

// Unsigned decimal conversion as the C library does it: leading blanks
// skipped, digits up to the first other character.
std::optional<uint64_t> toUnsigned(const std::string& text, uint64_t max) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

constexpr int32_t kDefaultBaudRate = 4800;

int32_t parseBaudRate(const boost::urls::url_view& uri, spdlog::logger& log) {
    const std::string value = getQueryParam(uri, "baudrate");
    if (value.empty()) {
        log.warn("Empty baudrate, using default: {} ", kDefaultBaudRate);
        return kDefaultBaudRate;
    }
    const auto rate = toUnsigned(value, 0x7fffffff);
    if (!rate) {
        log.error("Empty/bad baudrate `{}`", value);
        log.warn("Using default `{}`", kDefaultBaudRate);
        return kDefaultBaudRate;
    }
    return static_cast<int32_t>(*rate);
}

}  // namespace

std::unique_ptr<IoLayer> IoLayer::createFromURI(const std::string& text) {
    const auto& log = uriFactoryLogger();
    if (text.empty() || text == "stub")
        return std::make_unique<StubIoLayer>();

    const auto parsed = parseConnectionUri(text);
    if (!parsed) {
        log->error("io_url looks bad: {}", text);
        return std::make_unique<StubIoLayer>();
    }
    log->debug("io_url looks good: {}", text);
    const boost::urls::url_view& uri = *parsed;
    const std::string device = uriDeviceName(uri);
    const auto scheme = uri.scheme();

    if (scheme == "serial") {
        const int32_t baudRate = parseBaudRate(uri, *log);
        const StopBits stopBits = parseStopBits(uri, *log);
        const Parity parity = parseParity(uri, *log);
        return std::make_unique<SerialIO>(device, baudRate, 8, stopBits, parity, NoFlowControl);
    }
    if (scheme == "tcp") {
        auto [host, port] = getUriHostPort(uri);
        return std::make_unique<TcpSocketIO>(std::move(host), port);
    }
    if (scheme == "ssl" || scheme == "tls" || scheme == "https") {
        auto [host, port] = getUriHostPort(uri);
        const std::string verification = getQueryParam(uri, "verification");
        const bool verify = verification != "skip" && verification != "ignore";
        return std::make_unique<SslSocketIO>(std::move(host), port, getQueryParam(uri, "ca_path"), verify,
                                             getQueryParam(uri, "cn_host"));
    }
    if (scheme == "tcpfd") {
        // Only a connected stream socket is taken over; anything else must not
        // let the transport close or use another descriptor of the process.
        const auto handle = toUnsigned(device, std::numeric_limits<uint64_t>::max());
        std::string why = "not a number";
        if (handle && TcpSocketIO::isAdoptableSocket(*handle, why))
            return std::make_unique<TcpSocketIO>(*handle);
        // The refusal is logged even while the diagnostic logger is off.
        const auto refusalLog =
            log->should_log(spdlog::level::err) ? log : getLogger("tvx_tools::IoLayer::createFromURI");
        refusalLog->error("tcpfd `{}` is not a connected stream socket ({}), returning stub iolayer", device,
                          why);
        return std::make_unique<StubIoLayer>();
    }
    log->error("invalid uri scheme: {}, returning stub iolayer", scheme);
    return std::make_unique<StubIoLayer>();
}

// ---------------------------------------------------------------------------
// Serial port list

std::vector<std::string> listSerialPorts() {
    namespace fs = std::filesystem;
    // Entries of a directory; nothing when it is missing or unreadable.
    const auto entries = [](const char* dir) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path());
        return out;
    };
    struct Numbered {
        int family;
        uint64_t number;
        std::string path;
    };
    static const char* const families[] = {"ttyS", "ttyUSB", "ttyACM"};
    std::vector<Numbered> numbered;
    for (const auto& path : entries("/dev")) {
        const std::string name = path.filename().string();
        for (int f = 0; f < 3; ++f) {
            const std::string_view prefix = families[f];
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::string digits = name.substr(prefix.size());
            if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            if (const auto number = toUnsigned(digits, std::numeric_limits<uint64_t>::max()))
                numbered.push_back({f, *number, path.string()});
        }
    }
    std::sort(numbered.begin(), numbered.end(), [](const Numbered& a, const Numbered& b) {
        return a.family != b.family ? a.family < b.family : a.number < b.number;
    });
    std::vector<std::string> ports;
    for (auto& n : numbered)
        ports.push_back(std::move(n.path));

    std::vector<std::string> byId;
    for (const auto& path : entries("/dev/serial/by-id")) {
        std::error_code ec;
        if (fs::exists(path, ec))
            byId.push_back(path.string());  // no dangling links
    }
    std::sort(byId.begin(), byId.end());
    ports.insert(ports.end(), byId.begin(), byId.end());
    return ports;
}

}  // namespace tvx_tools
