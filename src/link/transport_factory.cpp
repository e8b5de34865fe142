// The transport of a connection URI: serial, TCP, TLS, an adopted socket or
// the stub.
#include "link/io_layer.h"

#include <spdlog/logger.h>

#include <limits>

#include "foundations/log.h"
#include "foundations/numbers.h"
#include "link/serial_io.h"
#include "link/ssl_socket_io.h"
#include "link/stub_io_layer.h"
#include "link/tcp_socket_io.h"
#include "link/uri.h"

namespace tvx_tools {

namespace {

// Turns connection text into a transport object owned by the caller. createFromURI parses the text
// once, branches on the scheme and, for a serial line, reads the options through the small helpers
// below it calls, which log a bad value and fall back to a default instead of failing. Text that
// does not parse, an unknown scheme and a refused descriptor all end in the stub, so on those
// paths the log is what tells the caller that no real link was made.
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
    // Matching is exact and case-sensitive, so "Even" ends here and the line runs without parity.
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
    // Only the listed spellings count: "1.5" and "one-half" are the same setting, while "2.0" is
    // reported here and becomes one stop bit.
    log.error("Bad stopbits `{}`", value);
    log.error("Using default `{}`", "one");
    return OneStop;
}

constexpr int32_t kDefaultBaudRate = 4800;

int32_t parseBaudRate(const boost::urls::url_view& uri, spdlog::logger& log) {
    const std::string value = getQueryParam(uri, "baudrate");
    if (value.empty()) {
        log.warn("Empty baudrate, using default: {} ", kDefaultBaudRate);
        return kDefaultBaudRate;
    }
    // The limit is the largest int32_t, so the cast at the end of the function cannot turn a large
    // rate negative.
    const auto rate = tavrix::parseUnsigned(value, 10, 0x7fffffff);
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
    // Tested before parsing because a URI needs a scheme: a bare "stub" would otherwise be logged
    // as a bad URL.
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
        // The 8 and NoFlowControl are fixed here; a URI can change only the baud rate, stop bits
        // and parity.
        return std::make_unique<SerialIO>(device, baudRate, 8, stopBits, parity, NoFlowControl);
    }
    if (scheme == "tcp") {
        auto [host, port] = getUriHostPort(uri);
        return std::make_unique<TcpSocketIO>(std::move(host), port);
    }
    if (scheme == "ssl" || scheme == "tls" || scheme == "https") {
        // Only "https" without a port gets 443; "ssl" and "tls" without one get 7778 like "tcp".
        auto [host, port] = getUriHostPort(uri);
        const std::string verification = getQueryParam(uri, "verification");
        // Verification is on unless the value is exactly "skip" or "ignore", so a missing or
        // misspelled parameter leaves it on.
        const bool verify = verification != "skip" && verification != "ignore";
        return std::make_unique<SslSocketIO>(std::move(host), port, getQueryParam(uri, "ca_path"), verify,
                                             getQueryParam(uri, "cn_host"));
    }
    if (scheme == "tcpfd") {
        // Only a connected stream socket is taken over; anything else must not
        // let the transport close or use another descriptor of the process.
        const auto handle = tavrix::parseUnsigned(device, 10, std::numeric_limits<uint64_t>::max());
        // Preset for text that is no number, since the socket check is then skipped; otherwise the
        // check receives this string to hold its reason.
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

}  // namespace tvx_tools
