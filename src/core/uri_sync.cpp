// The connection properties and the connection URI kept in step: the setters
// of the separate connection properties rebuild ConnectionURI, and a new
// ConnectionURI is spread back over them.
//
// A rebuilt URI keeps what the separate properties cannot express: while the
// connection type stays within the transport family of the current URI
// (serial, or the network schemes tcp/ssl/tls/https), the scheme and every
// query key other than timeout, protocol and baudrate stay as they were, so a
// TLS URI with its CA file and verification keys remains a TLS URI when the
// address or the port changes.
//
// Serial ports: ComPath holds the port as the URI names it, a COM<n> port, a
// device name under /dev or an absolute path, and the rebuilt URI writes it
// back in the same form (an absolute path as serial:///dev/...).

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include <boost/url/url_view.hpp>

#include "core/impl.h"
#include "foundations/codepage.h"
#include "foundations/log.h"
#include "link/protocol_factory.h"
#include "link/uri.h"

namespace tavrix {

namespace {

constexpr std::int32_t kBaudRates[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr std::int32_t kDefaultBaudRate = 4800;
constexpr std::int32_t kDefaultBaudRateIndex = 1;
constexpr std::int32_t kDefaultTimeout = 15000;
constexpr std::int32_t kLocal = 0;
constexpr std::int32_t kTcp = 6;

// The standard decimal text-to-int conversion: leading white space and a sign
// accepted, text after the digits ignored; false without digits or on overflow.
bool parseInt32(const std::string& text, std::int32_t& value) {
    const char* p = text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (*digits < '0' || *digits > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(p, &end, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool isNetworkScheme(std::string_view scheme) {
    return scheme == "tcp" || scheme == "ssl" || scheme == "tls" || scheme == "https";
}

// The connection type whose URIs use a scheme: 0 serial, 6 network, -1 other.
std::int32_t connectionTypeOf(std::string_view scheme) {
    if (scheme == "serial")
        return kLocal;
    if (isNetworkScheme(scheme))
        return kTcp;
    return -1;
}

// The query keys the connection properties write themselves.
bool isOwnedKey(std::string_view key) {
    return key == "timeout" || key == "protocol" || key == "baudrate";
}

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// A serial port name as the authority of the URI, an absolute path as its
// path: characters that would end or change that part are percent-encoded.
std::string serialPortPart(const std::string& port) {
    const bool path = !port.empty() && port.front() == '/';
    std::string out;
    out.reserve(port.size());
    for (const char c : port) {
        if (isUnreserved(c) || (isSubDelimiter(c) && c != '&' && c != '=' && c != '+') ||
            (path && (c == '/' || c == ':' || c == '@'))) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hexDigit(byte >> 4);
            out += hexDigit(byte);
        }
    }
    return out;
}

}  // namespace

// ---- The setters of the connection properties -----------------------------------

void classic_interface::Impl::Set_BaudRate(int value) {
    BaudRate.setByUser(value);
    updateConnectionURI();
}

void classic_interface::Impl::Set_PortNumber(int value) {
    PortNumber.setByUser(value);
    updateConnectionURI();
}

void classic_interface::Impl::Set_ProtocolType(int value) {
    ProtocolType.setByUser(value);
    updateConnectionURI();
}

void classic_interface::Impl::Set_TCPPort(int value) {
    TCPPort.setByUser(value);
    updateConnectionURI();
}

void classic_interface::Impl::Set_Timeout(int value) {
    Timeout.setByUser(value);
    updateConnectionURI();
}

void classic_interface::Impl::Set_UseIPAddress(bool value) {
    UseIPAddress.setByUser(value);
    updateConnectionURI();
}

void classic_interface::Impl::Set_ComputerName(const std::string& value) {
    ComputerName.setByUser(value);
    updateConnectionURI();
}

void classic_interface::Impl::Set_IPAddress(const std::string& value) {
    IPAddress.setByUser(value);
    updateConnectionURI();
}

void classic_interface::Impl::Set_ComNumber(int value) {
    ComNumber.setByUser(value);
    ComPath.setByUser(fmt::format("COM{}", value));
    updateConnectionURI();
}

void classic_interface::Impl::Set_ConnectionType(TConnectionType value) {
    const auto v = static_cast<std::int32_t>(value);
    if (v != kLocal && v != kTcp)
        logger->warn("ConnectionType out of range. only [Local, Tcp] are valid");
    ConnectionType.set(v);
    updateConnectionURI();
}

void classic_interface::Impl::Set_ConnectionURI(const std::string& value) {
    if (!isConnectUriValid(value))
        return;
    ConnectionURI.set(value);
    updateConnectionURIRelatedProperties();
}

// ---- Properties -> URI ---------------------------------------------------------------

std::string classic_interface::Impl::connectionHost() const {
    const std::int32_t type = ConnectionType.effectiveValue();
    if (type == kLocal)
        return serialPortPart(ComPath.effectiveValue());
    if (type == kTcp) {
        // The stored values: in the use-default mode an untouched address or
        // port still gives its last assigned value.
        const std::string& host = UseIPAddress.effectiveValue() ? IPAddress.value() : ComputerName.value();
        return fmt::format("{}:{}", host, TCPPort.value());
    }
    return "invalid";
}

void classic_interface::Impl::updateConnectionURI() {
    const std::int32_t type = ConnectionType.effectiveValue();
    std::string scheme = type == kLocal ? "serial" : type == kTcp ? "tcp" : "invalid";

    // What the current URI holds beyond the connection properties stays while
    // the connection type keeps to its transport family.
    std::string kept;
    const std::string& current = ConnectionURI.value();
    if (const auto uri = tvx_tools::parseConnectionUri(current);
        uri && (type == kLocal || type == kTcp) && connectionTypeOf(uri->scheme()) == type) {
        scheme = std::string(uri->scheme());
        for (const auto& param : uri->encoded_params()) {
            const std::string_view key(param.key.data(), param.key.size());
            if (isOwnedKey(key))
                continue;
            kept += '&';
            kept += key;
            if (param.has_value) {
                kept += '=';
                kept.append(param.value.data(), param.value.size());
            }
        }
    }

    std::string text =
        fmt::format("{}://{}?timeout={}&protocol={}", scheme, connectionHost(), Timeout.effectiveValue(),
                    ProtocolType.effectiveValue() == 1 ? "v2" : "v1");
    if (type == kLocal) {
        // An index outside the table has no rate: the key keeps an empty value,
        // which the serial transport reads as its default rate.
        const std::int32_t index = BaudRate.effectiveValue();
        text += "&baudrate=";
        if (index >= 0 && index < static_cast<std::int32_t>(std::size(kBaudRates)))
            text += std::to_string(kBaudRates[index]);
    }
    text += kept;
    logger->debug("updated ConnectionURI:{}", text);
    ConnectionURI.set(std::move(text));
}

// ---- URI -> properties ---------------------------------------------------------------

void classic_interface::Impl::updateConnectionURIRelatedProperties() {
    static const auto log =
        tvx_tools::getLogger("classic_interface::Impl::updateConnectionURIRelatedProperties");
    try {
        tvx_tools::followComponentDebug(log);
        const std::string text = ConnectionURI.effectiveValue();
        const std::string scheme = getUriScheme(text);
        const std::int32_t type = connectionTypeOf(scheme);
        if (type >= 0)
            ConnectionType.set(type);
        const std::string host = getUriHost(text);
        const std::string protocol = getUriParam(text, "protocol");
        const std::string timeout = getUriParam(text, "timeout");
        if (type == kLocal) {
            std::string baud = getUriParam(text, "baudrate");
            if (baud.empty())
                baud = std::to_string(kDefaultBaudRate);
            std::int32_t rate = 0;
            if (!parseInt32(baud, rate)) {
                log->error("invalid baudate value: {}, using default: {}", baud, kDefaultBaudRate);
                BaudRate.set(kDefaultBaudRateIndex);
            } else {
                for (std::size_t i = 0; i < std::size(kBaudRates); ++i) {
                    if (kBaudRates[i] == rate) {
                        BaudRate.set(static_cast<std::int32_t>(i));
                        break;
                    }
                }
            }
            ComPath.set(host);
        } else if (type == kTcp) {
            const auto hostPort = getUriHostPort(text);
            TCPPort.set(hostPort.port);
            IPAddress.set(hostPort.host);
            ComputerName.set(hostPort.host);
        }
        ProtocolType.set(protocol == "v2" ? 1 : 0);
        if (!timeout.empty()) {
            std::int32_t value = 0;
            if (parseInt32(timeout, value)) {
                Timeout.set(value);
            } else {
                log->error("invalid timeout value: {}, using default: {}", timeout, kDefaultTimeout);
                Timeout.set(kDefaultTimeout);
            }
        }
    } catch (const std::exception& e) {
        log->error("failed: {}", e.what());
    } catch (...) {
        log->error("failed: {}", "unknown error");
    }
}

}  // namespace tavrix
