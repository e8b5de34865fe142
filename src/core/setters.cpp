// The setters that do more than store: the hexadecimal twins, the connection
// properties and the setters that act on the device object.

#include <charconv>
#include <cstdlib>

#include "core/impl.h"
#include "foundations/codepage.h"
#include "foundations/log.h"
#include "link/protocol_factory.h"

namespace tavrix {

namespace {

// Hexadecimal text from the host: every character other than a digit is
// skipped, the digits are paired in order, a last unpaired digit is dropped.
std::vector<std::uint8_t> bytesFromHex(const std::string& text) {
    return hexToBytes(text);
}

std::string textFromHex(const std::string& text) {
    const auto bytes = bytesFromHex(text);
    return std::string(bytes.begin(), bytes.end());
}

constexpr std::int32_t kBaudRates[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};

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

}  // namespace

// ---- Hexadecimal twins -------------------------------------------------------------

void classic_interface::Impl::Set_BarCode(const std::string& value) {
    BarCode.setByUser(value);
    BarcodeHex.set(hexText(BarCode.value()));
    barcodeFromText = 1;
}

void classic_interface::Impl::Set_BarcodeHex(const std::string& value) {
    BarcodeHex.setByUser(value);
    BarCode.set(textFromHex(BarcodeHex.value()));
    barcodeFromText = 0;
}

void classic_interface::Impl::Set_BlockData(const std::vector<std::uint8_t>& value) {
    BlockData.setByUser(value);
    BlockDataHex.set(hexText(BlockData.value()));
}

void classic_interface::Impl::Set_BlockDataHex(const std::string& value) {
    BlockDataHex.setByUser(value);
    BlockData.set(bytesFromHex(BlockDataHex.value()));
}

void classic_interface::Impl::Set_TLVData(const std::vector<std::uint8_t>& value) {
    TLVData.setByUser(value);
    TLVDataHex.set(hexText(TLVData.value()));
}

void classic_interface::Impl::Set_TLVDataHex(const std::string& value) {
    TLVDataHex.setByUser(value);
    TLVData.set(bytesFromHex(TLVDataHex.value()));
}

void classic_interface::Impl::Set_RandomSequence(const std::vector<std::uint8_t>& value) {
    RandomSequence.setByUser(value);
    RandomSequenceHex.set(hexText(RandomSequence.value()));
}

void classic_interface::Impl::Set_RandomSequenceHex(const std::string& value) {
    RandomSequenceHex.setByUser(value);
    RandomSequence.set(bytesFromHex(RandomSequenceHex.value()));
}

void classic_interface::Impl::Set_LineDataHex(const std::string& value) {
    LineDataHex.setByUser(value);
    LineData.set(textFromHex(LineDataHex.value()));
}

void classic_interface::Impl::setDataBlock(const std::string& text) {
    DataBlock.set(text);
    DataBlockHex.set(hexText(text));
}

// ---- Connection properties -------------------------------------------------------------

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
    if (v != 0 && v != 6)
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

void classic_interface::Impl::updateConnectionURI() {
    const std::int32_t type = ConnectionType.effectiveValue();
    std::string host;
    if (type == 0)
        host = ComPath.effectiveValue();
    else if (type == 6)
        host = fmt::format("{}:{}", UseIPAddress.effectiveValue() ? IPAddress.value() : ComputerName.value(),
                           TCPPort.value());
    else
        host = "invalid";
    const char* scheme = type == 0 ? "serial" : type == 6 ? "tcp" : "invalid";
    std::string text = fmt::format("{}://{}?timeout={}&protocol={}", scheme, host, Timeout.effectiveValue(),
                                   ProtocolType.effectiveValue() == 1 ? "v2" : "v1");
    if (type == 0) {
        // An index outside the table keeps the text without a rate value.
        const std::int32_t index = BaudRate.effectiveValue();
        text += "&baudrate=";
        if (index >= 0 && index < static_cast<std::int32_t>(std::size(kBaudRates)))
            text += std::to_string(kBaudRates[index]);
    }
    logger->debug("updated ConnectionURI:{}", text);
    ConnectionURI.set(std::move(text));
}

void classic_interface::Impl::updateConnectionURIRelatedProperties() {
    static const auto log =
        tvx_tools::getLogger("classic_interface::Impl::updateConnectionURIRelatedProperties");
    try {
        log->set_level((tvx_tools::cachedLogFlags() & tvx_tools::LF_ComponentDebug) != 0
                           ? spdlog::level::debug
                           : spdlog::level::off);
        const std::string text = ConnectionURI.effectiveValue();
        const std::string scheme = getUriScheme(text);
        if (scheme == "serial")
            ConnectionType.set(0);
        else if (scheme == "tcp")
            ConnectionType.set(6);
        const std::string host = getUriHost(text);
        const std::string protocol = getUriParam(text, "protocol");
        const std::string timeout = getUriParam(text, "timeout");
        if (scheme == "serial") {
            std::string baud = getUriParam(text, "baudrate");
            if (baud.empty())
                baud = "4800";
            std::int32_t rate = 0;
            if (!parseInt32(baud, rate)) {
                log->error("invalid baudate value: {}, using default: {}", baud, 4800);
                BaudRate.set(1);
            } else {
                for (std::size_t i = 0; i < std::size(kBaudRates); ++i) {
                    if (kBaudRates[i] == rate) {
                        BaudRate.set(static_cast<std::int32_t>(i));
                        break;
                    }
                }
            }
            ComPath.set(host);
        } else if (scheme == "tcp") {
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
                log->error("invalid timeout value: {}, using default: {}", timeout, 15000);
                Timeout.set(15000);
            }
        }
    } catch (const std::exception& e) {
        log->error("failed: {}", e.what());
    } catch (...) {
        log->error("failed: {}", "unknown error");
    }
}

}  // namespace tavrix
