#include "device/fdo_sender_service.h"
#include "foundations/result_codes.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "commands/scoped_password.h"
#include "device/device_tables.h"
#include "device/zelvan_fiscal_printer.h"
#include "foundations/codepage.h"
#include "foundations/log.h"
#include "link/printer_protocol.h"
#include "link/tcp_socket_io.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

constexpr std::size_t kAnswerBufferSize = 1024;
constexpr std::size_t kOfdHeaderSize = 30;
constexpr std::size_t kOfdLengthOffset = 24;
constexpr std::int64_t kZeroTimeoutReplacement = 30000;
// How often a wait for another sender's exchange looks whether this sender
// was stopped.
constexpr std::chrono::milliseconds kExchangeLockPoll{20};
// The longest exchange time limit, in milliseconds: what a nanosecond clock
// still counts.
constexpr std::uint64_t kLongestTimeoutMs =
    static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1000000);

// Whether no more than `timeoutMs` milliseconds have passed since `started`.
bool withinTimeLimit(std::chrono::steady_clock::time_point started, std::int64_t timeoutMs) {
    return std::chrono::steady_clock::now() - started <= std::chrono::milliseconds(timeoutMs);
}

// The host of an OFD server address, without its surrounding blanks: a name
// or IPv4 address of letters, digits, '-', '_' and '.', or an IPv6 address.
// Anything else (blanks inside, '/', '?', '@', ':' outside an IPv6 address,
// an empty text) gives nullopt, so that nothing but the host is dialled.
std::optional<std::string> ofdHost(const std::string& address) {
    const std::string host(trimmed(address, " "));
    if (host.empty())
        return std::nullopt;
    unsigned char binary[16];
    if (inet_pton(AF_INET6, host.c_str(), binary) == 1)
        return host;
    const bool nameCharacters = std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.';
    });
    if (!nameCharacters)
        return std::nullopt;
    return host;
}

}  // namespace

FDOSenderService::FDOSenderService(ZelvanFiscalPrinter& device, FDOSettings settings,
                                   std::uint64_t intervalSeconds)
    : device_(device),
      settings_(std::move(settings)),
      interval_(intervalSeconds),
      logger_(tvx_tools::getLogger(fmt::format("FDOSenderService_{}", fmt::ptr(this)))) {
    logger_->set_level(spdlog::level::debug);
}

FDOSenderService::~FDOSenderService() {
    stop();
}

bool FDOSenderService::start() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (running_.load())
        return true;
    if (!settings().valid) {
        logger_->warn("invalid config, trying to get from device");
        try {
            setSettings(settingsFromDevice());
        } catch (const std::exception& e) {
            logger_->error("unable to get OFD config: {}", e.what());
        } catch (...) {
            logger_->error("unable to get OFD config");
        }
    }
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        state_.workerFinished = false;
        state_.lastError.clear();
    }
    interrupted_.store(false);
    running_.store(true);
    wakeup_.notify_all();
    try {
        thread_ = std::thread(&FDOSenderService::run, this);
    } catch (...) {
        running_.store(false);
        throw;
    }
    return true;
}

void FDOSenderService::stop() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_.load())
            return;
        // Ends the worker's exchange on the network at once. Raised before
        // running_ is cleared: whoever sees the sender stopped sees its
        // exchange interrupted too.
        interrupted_.store(true);
        running_.store(false);
        wakeup_.notify_all();
        worker = std::move(thread_);
    }
    if (worker.joinable())
        worker.join();
}

void FDOSenderService::setInterval(std::uint64_t seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    interval_ = seconds;
}

void FDOSenderService::setSettings(const FDOSettings& settings) {
    std::lock_guard<std::mutex> guard(stateMutex_);
    settings_ = settings;
}

FDOSettings FDOSenderService::settings() const {
    std::lock_guard<std::mutex> guard(stateMutex_);
    return settings_;
}

FDOSenderService::State FDOSenderService::state() const {
    std::lock_guard<std::mutex> guard(stateMutex_);
    State copy = state_;
    copy.running = running_.load();
    return copy;
}

void FDOSenderService::setTestSeams(TestSeams seams) {
    seams_ = std::move(seams);
}

void FDOSenderService::noteFailure(const std::string& text) {
    std::lock_guard<std::mutex> guard(stateMutex_);
    state_.lastError = text;
}

bool FDOSenderService::waitInterval(std::unique_lock<std::mutex>& lock) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(interval_);
    return wakeup_.wait_until(lock, deadline, [this] { return !running_.load(); });
}

void FDOSenderService::run() {
    // Nothing that goes wrong in here may leave the thread: the host process
    // must keep running, so the failure is logged and kept in the state.
    try {
        runLoop();
    } catch (const std::exception& e) {
        logger_->error("OFD worker failed: {}", e.what());
        noteFailure(e.what());
    } catch (...) {
        logger_->error("OFD worker failed: unknown error");
        noteFailure("unknown error");
    }
    std::lock_guard<std::mutex> guard(stateMutex_);
    state_.workerFinished = true;
}

void FDOSenderService::runLoop() {
    bool askEoD = true;
    while (running_.load()) {
        try {
            if (askEoD) {
                try {
                    if (!device_.deviceProperties().supportsEoD()) {
                        logger_->error("EoD not supported by device");
                        noteFailure("EoD not supported by device");
                        return;
                    }
                } catch (const Exception& e) {
                    logger_->error("Unable to check if EoD supported: {}", e.what());
                    noteFailure(e.what());
                    std::unique_lock<std::mutex> lock(mutex_);
                    if (waitInterval(lock))
                        continue;
                }
            }
            askEoD = true;
            if (!settings().valid)
                setSettings(settingsFromDevice());
        } catch (const std::exception& e) {
            logger_->error("{}", e.what());
            noteFailure(e.what());
            std::unique_lock<std::mutex> lock(mutex_);
            waitInterval(lock);
            continue;
        } catch (...) {
            logger_->error("unknown error");
            noteFailure("unknown error");
            std::unique_lock<std::mutex> lock(mutex_);
            waitInterval(lock);
            continue;
        }
        {
            const FDOSettings current = settings();
            logger_->info("OFD address: {}:{}", current.host, current.port);
        }
        for (;;) {
            if (!running_.load())
                return;
            int result = kResultIoError;
            try {
                result = exchange();
            } catch (const std::exception& e) {
                logger_->error("unable to exchange: {}", e.what());
                noteFailure(e.what());
            } catch (...) {
                logger_->error("unable to exchange: unknown error");
                noteFailure("unknown error");
            }
            {
                std::lock_guard<std::mutex> guard(stateMutex_);
                ++state_.exchanges;
                state_.lastExchangeResult = result;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            if (waitInterval(lock)) {
                logger_->info("stopping");
                return;
            }
        }
    }
}

FDOSettings FDOSenderService::settingsFromDevice() {
    DeviceProperties& properties = device_.deviceProperties();
    const std::uint8_t table = properties.OfdTableNmb();
    DeviceTables& tables = device_.tables();
    // A cell may hold any 64-bit number: the timeout is kept within what the
    // clocks can count, never overflowed into a negative or wrapped value.
    std::uint64_t rawTimeout = tables.readFieldNumber(table, 1, 3, kRoleSysAdmin);
    if (properties.modelFamily() == 1)
        rawTimeout = rawTimeout > kLongestTimeoutMs / 1000 ? kLongestTimeoutMs : rawTimeout * 1000;
    auto timeout = static_cast<std::int64_t>(std::min(rawTimeout, kLongestTimeoutMs));
    if (timeout == 0) {
        logger_->warn("OFD exchange timeout 0, set to {}ms", kZeroTimeoutReplacement);
        timeout = kZeroTimeoutReplacement;
    }
    logger_->info("OFD exchange timeout is {}ms", timeout);
    FDOSettings result;
    result.password = device_.sysAdminPassword();
    // A port that does not fit 16 bits is not cut to another one: it becomes
    // 0, which the exchange refuses to dial.
    const std::uint64_t port = tables.readFieldNumber(table, 1, 2, kRoleSysAdmin);
    if (port > 0xFFFF)
        logger_->error("OFD port {} is not a port, not connecting", port);
    result.port = port > 0xFFFF ? 0 : static_cast<std::uint16_t>(port);
    result.host = tables.readFieldText(table, 1, 1, kRoleSysAdmin);
    result.timeout = timeout;
    result.valid = true;
    return result;
}

std::optional<std::vector<std::uint8_t>> FDOSenderService::readFromFn(std::int32_t password) {
    std::vector<std::uint8_t> message;
    try {
        auto& printer = device_.native();
        ScopedPassword scoped(*printer, static_cast<std::uint32_t>(password));
        const auto info = device_.native()->getFsBufferData();
        throwIfError(info);
        if (info.dataSize == 0 || info.blockSize == 0)
            return message;
        message.reserve(info.dataSize);
        for (std::size_t offset = 0; offset < info.dataSize; offset += info.blockSize) {
            const auto length =
                static_cast<std::uint8_t>(std::min<std::size_t>(info.blockSize, info.dataSize - offset));
            const auto block = device_.native()->getFsBufferBlock(static_cast<std::uint16_t>(offset), length);
            throwIfError(block);
            message.insert(message.end(), block.data.begin(), block.data.end());
        }
    } catch (const Exception& e) {
        logger_->error("getData: {}", e.what());
        return std::nullopt;
    }
    return message;
}

bool FDOSenderService::writeToFn(const std::vector<std::uint8_t>& answer, std::int32_t password) {
    try {
        // The storage takes at most a 16-bit length; a longer answer is refused
        // rather than written cut.
        if (answer.size() > 0xFFFF)
            throw OutOfRangeException("OFD answer too long");
        auto& printer = device_.native();
        ScopedPassword scoped(*printer, static_cast<std::uint32_t>(password));
        const auto start = device_.native()->startWriteFsData(static_cast<std::uint16_t>(answer.size()));
        throwIfError(start);
        if (start.blockSize == 0)
            throw Exception(kResultOutOfRange, "max block size can't be 0");
        for (std::size_t offset = 0; offset < answer.size(); offset += start.blockSize) {
            const std::size_t length = std::min<std::size_t>(start.blockSize, answer.size() - offset);
            Bytes block(answer.begin() + static_cast<std::ptrdiff_t>(offset),
                        answer.begin() + static_cast<std::ptrdiff_t>(offset + length));
            throwIfError(device_.native()->writeFsData(static_cast<std::uint16_t>(offset),
                                                       static_cast<std::uint8_t>(length), std::move(block)));
        }
    } catch (const Exception& e) {
        logger_->error("putData:{}", e.what());
        return false;
    }
    return true;
}

bool FDOSenderService::timeLeft(const Deadline& deadline) const {
    return !interrupted_.load() && withinTimeLimit(deadline.started, deadline.timeoutMs);
}

std::unique_lock<std::mutex> FDOSenderService::waitForExchangeLock(std::int64_t timeoutMs) {
    // One exchange at a time per device, whichever sender runs it. Another
    // exchange in progress is waited for no longer than this one's own time
    // limit, and not at all once this sender is stopped.
    // (Polled: the timed waits of the C++ library's mutexes are not seen by
    // the thread sanitizer.)
    std::unique_lock<std::mutex> lock(device_.ofdExchangeMutex(), std::defer_lock);
    const auto waitStarted = std::chrono::steady_clock::now();
    while (!lock.try_lock()) {
        if (seams_.waitingForExchangeLock)
            seams_.waitingForExchangeLock();
        if (interrupted_.load() || !withinTimeLimit(waitStarted, timeoutMs)) {
            logger_->warn("another OFD exchange is still running, not exchanging");
            break;
        }
        std::this_thread::sleep_for(kExchangeLockPoll);
    }
    return lock;
}

std::unique_ptr<tvx_tools::TcpSocketIO> FDOSenderService::connectToOfd(const FDOSettings& current) {
    const auto host = ofdHost(current.host);
    if (!host || current.port == 0) {
        // Not an address one can dial; nothing leaves the device.
        logger_->error("OFD address '{}' port {} is not a host and port, not connecting", current.host,
                       current.port);
        return nullptr;
    }
    // Built from the host and port themselves: no address text is parsed.
    auto transport = std::make_unique<tvx_tools::TcpSocketIO>(*host, current.port);
    transport->setTimeout(current.timeout);
    // Stopping the sender ends its connect or transfer at once; the message
    // stays in the storage for a later exchange.
    transport->setInterruptFlag(&interrupted_);
    // A name that does not resolve is a failed connection like any other.
    bool opened = false;
    try {
        opened = transport->open();
    } catch (const std::exception& e) {
        logger_->debug("{}", e.what());
    }
    if (!opened) {
        logger_->warn("connection to {}:{} failed", current.host, current.port);
        return nullptr;
    }
    logger_->debug("connection to {}:{} opened ", current.host, current.port);
    return transport;
}

bool FDOSenderService::sendMessage(tvx_tools::TcpSocketIO& transport,
                                   const std::vector<std::uint8_t>& message, const Deadline& deadline) {
    std::size_t sent = 0;
    while (sent < message.size()) {
        if (!timeLeft(deadline))
            break;
        const auto n = transport.write(message.data() + sent, message.size() - sent);
        if (n < 0)
            break;
        sent += static_cast<std::size_t>(n);
        if (!transport.isOpen())
            break;
    }
    if (sent < message.size()) {
        logger_->warn("send to OFD failed");
        return false;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> FDOSenderService::receiveAnswer(tvx_tools::TcpSocketIO& transport,
                                                                         const Deadline& deadline) {
    std::vector<std::uint8_t> buffer(kAnswerBufferSize);
    std::size_t received = 0;
    std::optional<std::size_t> expected;
    while (transport.isOpen()) {
        if ((expected && received >= *expected) || !timeLeft(deadline))
            break;
        if (received >= buffer.size())
            break;
        const auto n = transport.read(buffer.data() + received, buffer.size() - received);
        if (n < 0)
            break;
        received += static_cast<std::size_t>(n);
        if (!expected && received >= kOfdHeaderSize) {
            expected = kOfdHeaderSize + (static_cast<std::size_t>(buffer[kOfdLengthOffset]) |
                                         (static_cast<std::size_t>(buffer[kOfdLengthOffset + 1]) << 8));
            buffer.resize(std::max(*expected, received));
        }
    }
    if (seams_.afterReceive)
        seams_.afterReceive();
    // An answer that came whole is kept even when a stop came after it: the
    // storage then has its answer and does not offer the message again.
    if (expected && received == *expected) {
        buffer.resize(received);
        return buffer;
    }
    if (interrupted_.load()) {
        logger_->info("stopped during the exchange, the message stays in the fiscal storage");
        return std::nullopt;
    }
    if (expected && received < *expected)
        logger_->warn("FDO sent less data, then declared in header {} < {}", received, *expected);
    logger_->debug("exchange failed");
    return std::nullopt;
}

int FDOSenderService::exchange(const std::function<void()>& beforeDialling) {
    const FDOSettings current = settings();
    const auto exchangeLock = waitForExchangeLock(current.timeout);
    if (!exchangeLock.owns_lock())
        return kResultIoError;

    // The storage is asked first: with nothing to send the OFD server is not
    // needed, so its address cannot fail the exchange.
    const auto message = readFromFn(current.password);
    if (!message) {
        logger_->debug("exchange failed");
        return kResultIoError;
    }
    if (message->empty()) {
        logger_->debug("no data to send");
        return 0;
    }
    if (beforeDialling)
        beforeDialling();

    const Deadline deadline{std::chrono::steady_clock::now(), current.timeout};
    const auto transport = connectToOfd(current);
    if (!transport || !sendMessage(*transport, *message, deadline))
        return kResultIoError;
    const auto answer = receiveAnswer(*transport, deadline);
    if (!answer)
        return kResultIoError;
    if (!writeToFn(*answer, current.password)) {
        logger_->debug("exchange failed");
        return kResultIoError;
    }
    logger_->debug("exchange successful");
    return 0;
}

}  // namespace tavrix
