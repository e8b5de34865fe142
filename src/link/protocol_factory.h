#pragma once
// The link from a connection URI: the transport through the transport
// factory, the protocol (ProtocolV1 or ProtocolV2) from the key "protocol"
// with its settings "timeout", "enq_mode", "ack_timeout" and
// "plain_transfer", and the small URI queries of the driver core.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/url/url_view.hpp>

#include "link/io_layer.h"
#include "link/printer_protocol.h"

namespace tavrix {

class ProtocolV1;

// The device address used when a URI does not parse (a setting).
inline constexpr const char* kDefaultDeviceAddress = "192.168.137.111";
inline constexpr std::uint16_t kDefaultDeviceTcpPort = 7778;
inline constexpr std::int64_t kDefaultUriTimeout = 15000;

std::unique_ptr<tvx_tools::IoLayer> getIoLayerFromString(const std::string& uri);
std::unique_ptr<PrinterProtocol> getProtocolFromString(const std::string& uri,
                                                       std::unique_ptr<tvx_tools::IoLayer> transport);

std::int64_t getTimeout(const boost::urls::url_view& uri);
std::int64_t getACKTimeout(const boost::urls::url_view& uri, std::int64_t defaultMilliseconds);
// 0 auto, 1 enforced.
std::int32_t getCheckStateType(const boost::urls::url_view& uri);
std::string getQueryParam(const boost::urls::url_view& uri, const std::string& key);

std::string getUriScheme(const std::string& uri);
std::string getUriHost(const std::string& uri);
std::string getUriParam(const std::string& uri, const std::string& key);
struct UriHostPort {
    std::string host;
    std::uint16_t port = kDefaultDeviceTcpPort;
};
UriHostPort getUriHostPort(const std::string& uri);
bool isConnectUriValid(const std::string& uri);

}  // namespace tavrix
