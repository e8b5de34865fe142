// Connection-URI helpers shared by the transport factory, the protocol
// selection and the driver core.
#pragma once

#include <boost/url/url_view.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace tvx_tools {

// Parses an RFC 3986 URI: a scheme is required and the whole text must be
// consumed. The view refers to `text`, which must outlive it.
std::optional<boost::urls::url_view> parseConnectionUri(std::string_view text);

// Value of the first query pair whose key equals `key` exactly (decoded, "+"
// read as a blank); empty when absent or without "=".
std::string getQueryParam(const boost::urls::url_view& uri, std::string_view key);

// The percent-decoded host as written (brackets of an IP literal kept).
std::string uriHost(const boost::urls::url_view& uri);

// The device a URI names: the host without the brackets of an IP literal when
// there is a non-empty host, otherwise the percent-decoded path.
// serial://COM3 and serial:COM3 give COM3, serial:///dev/ttyS0 /dev/ttyS0.
std::string uriDeviceName(const boost::urls::url_view& uri);

// The port component of a URI.
struct UriPort {
    bool present = false;  // the URI has a port component
    bool valid = false;    // it holds digits of a value up to 65535
    uint16_t value = 0;
};
UriPort uriPort(const boost::urls::url_view& uri);

// The default TCP port of a device.
inline constexpr uint16_t kDefaultDevicePort = 7778;

// Host and port as the transport factory takes them: a missing or bad port
// gives 7778 with an error line, except that "https" without a port gives 443.
struct HostPort {
    std::string host;
    uint16_t port = kDefaultDevicePort;
};
HostPort getUriHostPort(const boost::urls::url_view& uri);

// Diagnostic function loggers of the factory, on at debug level only while
// the component-debug log flag is set (their level is refreshed on each call).
const std::shared_ptr<spdlog::logger>& uriFactoryLogger();
const std::shared_ptr<spdlog::logger>& uriHostPortLogger();

}  // namespace tvx_tools
