/*
 * Takes a connection URI apart for the code that builds transports. parseConnectionUri yields a
 * view and the other helpers read from it, returning their own strings and numbers. A port goes
 * through two steps: uriPort only reports what is there, and getUriHostPort decides which default
 * replaces it.
 */
#include "link/uri.h"

#include <spdlog/spdlog.h>

#include <boost/url/parse.hpp>

#include "foundations/log.h"

namespace tvx_tools {

namespace {

const std::shared_ptr<spdlog::logger>& componentLogger(const std::shared_ptr<spdlog::logger>& logger) {
    return followComponentDebug(logger);
}

}  // namespace

const std::shared_ptr<spdlog::logger>& uriFactoryLogger() {
    // Created on the first call and kept, so the returned reference does not depend on a local
    // object.
    static const auto logger = getLogger("tvx_tools::IoLayer::createFromURI");
    return componentLogger(logger);
}

const std::shared_ptr<spdlog::logger>& uriHostPortLogger() {
    static const auto logger = getLogger("`anonymous-namespace'::getUriHostPort");
    return componentLogger(logger);
}

std::optional<boost::urls::url_view> parseConnectionUri(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed)
        return std::nullopt;
    return *parsed;
}

std::string getQueryParam(const boost::urls::url_view& uri, std::string_view key) {
    for (const auto& param : uri.params()) {
        if (param.key == key)
            return param.has_value ? param.value : std::string();
    }
    return {};
}

std::string uriHost(const boost::urls::url_view& uri) {
    return uri.host();
}

std::string uriDeviceName(const boost::urls::url_view& uri) {
    if (uri.has_authority() && !uri.encoded_host().empty())
        return uri.host_address();
    return uri.path();
}

UriPort uriPort(const boost::urls::url_view& uri) {
    UriPort result;
    if (!uri.has_port())
        return result;
    result.present = true;
    const auto text = uri.port();
    if (text.empty())
        return result;
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return result;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Checking after each digit keeps the next product far below the 32-bit limit, however
        // long the text; "65536" is refused at its last digit.
        if (value > 65535)
            return result;
    }
    result.valid = true;
    result.value = static_cast<uint16_t>(value);
    return result;
}

HostPort getUriHostPort(const boost::urls::url_view& uri) {
    const auto& log = uriHostPortLogger();
    HostPort result;
    result.host = uriHost(uri);
    const UriPort port = uriPort(uri);
    if (port.valid) {
        result.port = port.value;
    } else if (!port.present && uri.scheme() == "https") {
        result.port = 443;
    } else {
        log->error("Empty/bad port value. Using default `{}`", kDefaultDevicePort);
        result.port = kDefaultDevicePort;
    }
    return result;
}

}  // namespace tvx_tools
