/*
 * Builds a protocol object from the text of a connection URI and answers single questions about
 * such a text. The text functions parse it anew on each call, so they share no state beyond their
 * loggers, and text that does not parse leads to a fallback value, not an exception raised here.
 * getProtocolFromString picks the protocol class first, then copies the URI's settings into it;
 * nothing here opens the transport.
 */
#include "link/protocol_factory.h"

#include <cctype>
#include <string_view>

#include <spdlog/logger.h>

#include "foundations/log.h"
#include "foundations/messages.h"
#include "foundations/numbers.h"
#include "link/protocol_v1.h"
#include "link/protocol_v2.h"
#include "link/uri.h"

namespace tavrix {
namespace {

using tvx_tools::followComponentDebug;

// Each function creates its logger on its first call and keeps it for the life of the process.
// followComponentDebug runs on every call, not just the first, so callers should fetch the logger
// through the function instead of storing it elsewhere.
#define TAVRIX_FUNCTION_LOGGER(fn, name)                       \
    const std::shared_ptr<spdlog::logger>& fn() {              \
        static const auto logger = tvx_tools::getLogger(name); \
        return followComponentDebug(logger);                   \
    }

TAVRIX_FUNCTION_LOGGER(timeoutLogger, "tavrix::getTimeout")
TAVRIX_FUNCTION_LOGGER(ackTimeoutLogger, "tavrix::getACKTimeout")
TAVRIX_FUNCTION_LOGGER(checkStateLogger, "tavrix::getCheckStateType")
TAVRIX_FUNCTION_LOGGER(protocolLogger, "tavrix::getProtocolFromString")
TAVRIX_FUNCTION_LOGGER(hostPortLogger, "tavrix::getUriHostPort")
TAVRIX_FUNCTION_LOGGER(uriValidLogger, "tavrix::isConnectUriValid")

#undef TAVRIX_FUNCTION_LOGGER

}  // namespace

std::unique_ptr<tvx_tools::IoLayer> getIoLayerFromString(const std::string& uri) {
    return tvx_tools::IoLayer::createFromURI(uri);
}

std::string getQueryParam(const boost::urls::url_view& uri, const std::string& key) {
    return tvx_tools::getQueryParam(uri, key);
}

// A text that parseUnsigned rejects is logged as an error and replaced by kDefaultUriTimeout, so
// "timeout=abc" gives 15000. Compare getACKTimeout, which takes an empty text as a normal case.
std::int64_t getTimeout(const boost::urls::url_view& uri) {
    const auto& logger = timeoutLogger();
    if (const auto value = parseUnsigned(getQueryParam(uri, "timeout"), 10, UINT64_MAX)) {
        logger->info("timeout: {}", *value);
        return static_cast<std::int64_t>(*value);
    }
    const MessageLanguage language = getMessageLanguage();
    logger->error(getLocalizedMessage(MI_BadTimeout, language, "???"));
    logger->error(getLocalizedMessage(MI_UsingDefault, language, kDefaultUriTimeout));
    return kDefaultUriTimeout;
}

// Without the key the caller's default comes back and nothing is logged; only a text that is
// present but not a number counts as an error.
std::int64_t getACKTimeout(const boost::urls::url_view& uri, std::int64_t defaultMilliseconds) {
    const std::string text = getQueryParam(uri, "ack_timeout");
    if (text.empty())
        return defaultMilliseconds;
    const auto& logger = ackTimeoutLogger();
    if (const auto value = parseUnsigned(text, 10, UINT64_MAX)) {
        logger->info("ack_timeout: {}", *value);
        return static_cast<std::int64_t>(*value);
    }
    logger->error("invalid ack_timeout value");
    return defaultMilliseconds;
}

std::int32_t getCheckStateType(const boost::urls::url_view& uri) {
    const std::string text = getQueryParam(uri, "enq_mode");
    // Only the first character decides: "1" and "10" both enforce the handshake, while "01",
    // "true" and an empty text leave it on auto.
    const std::int32_t type = (!text.empty() && text[0] == '1') ? 1 : 0;
    checkStateLogger()->info("enq_mode: {}", type == 1 ? "enforced" : "auto");
    return type;
}

void ProtocolV1::applyUriSettings(ProtocolV1& protocol, const boost::urls::url_view& uri) {
    protocol.setTimeout(getTimeout(uri));
    protocol.setCheckStateType(getCheckStateType(uri));
    // Must follow setTimeout, because the timeout just set is the default here. With equal values
    // readAnswerFrame applies no separate limit to the wait for the ACK.
    protocol.setAckTimeout(getACKTimeout(uri, protocol.timeout()));
    const std::string plain = getQueryParam(uri, "plain_transfer");
    if (plain == "auto") {
        // Only a wish at this point: the switch itself is tried in afterConnect, once the link is
        // up.
        protocol.setPlainTransferAuto(true);
    } else if (plain == "force" || plain == "on") {
        // Takes effect at once and sends no switch command, so the device must already expect
        // frames without STX and LRC. checkState then reports success without sending ENQ.
        protocol.setPlainTransferAuto(false);
        protocol.setPlainTransfer(true);
    } else {
        protocol.setPlainTransferAuto(false);
        protocol.setPlainTransfer(false);
    }
}

// Takes ownership of the transport on every path. Text that does not parse still gives a
// ProtocolV1, but one with its built-in settings, since there is no URI to read them from.
std::unique_ptr<PrinterProtocol> getProtocolFromString(const std::string& text,
                                                       std::unique_ptr<tvx_tools::IoLayer> transport) {
    const auto& logger = protocolLogger();
    const auto uri = tvx_tools::parseConnectionUri(text);
    if (!uri) {
        logger->info("fallback to protocol v1");
        return std::make_unique<ProtocolV1>(std::move(transport));
    }
    if (!getQueryParam(*uri, "byte_timeout").empty())
        logger->warn("byte_timeout deprecated, only timeout used");
    // The match is exact: "V2" or "2" selects ProtocolV1 like a missing key. Of the settings,
    // ProtocolV2 takes just the timeout.
    if (getQueryParam(*uri, "protocol") == "v2") {
        logger->info("protocol v2");
        auto protocol = std::make_unique<ProtocolV2>(std::move(transport));
        protocol->setTimeout(getTimeout(*uri));
        return protocol;
    }
    logger->info("protocol v1");
    auto protocol = std::make_unique<ProtocolV1>(std::move(transport));
    ProtocolV1::applyUriSettings(*protocol, *uri);
    return protocol;
}

std::string getUriScheme(const std::string& text) {
    const auto uri = tvx_tools::parseConnectionUri(text);
    return uri ? std::string(uri->scheme()) : std::string();
}

std::string getUriHost(const std::string& text) {
    const auto uri = tvx_tools::parseConnectionUri(text);
    if (!uri)
        return {};
    if (uri->has_authority()) {
        std::string host = tvx_tools::uriHost(*uri);
        if (!host.empty())
            return host;
    }
    return uri->path();
}

std::string getUriParam(const std::string& text, const std::string& key) {
    const auto uri = tvx_tools::parseConnectionUri(text);
    return uri ? getQueryParam(*uri, key) : std::string();
}

UriHostPort getUriHostPort(const std::string& text) {
    UriHostPort result{kDefaultDeviceAddress, kDefaultDeviceTcpPort};
    const auto uri = tvx_tools::parseConnectionUri(text);
    if (!uri)
        return result;
    // From here on the default address is gone: a URI that parses without a host gives an empty
    // host, while a missing or bad port still falls back to the default.
    result.host = tvx_tools::uriHost(*uri);
    const tvx_tools::UriPort port = tvx_tools::uriPort(*uri);
    if (port.present && port.valid) {
        result.port = port.value;
    } else {
        hostPortLogger()->error("Empty/bad port value. Using default `{}`", kDefaultDeviceTcpPort);
        result.port = kDefaultDeviceTcpPort;
    }
    return result;
}

// Checks the syntax alone; the scheme, the host and whether a device answers play no part.
bool isConnectUriValid(const std::string& text) {
    const auto& logger = uriValidLogger();
    if (!tvx_tools::parseConnectionUri(text)) {
        logger->info("io_url looks bad");
        return false;
    }
    logger->info("io_url looks good");
    return true;
}

}  // namespace tavrix
