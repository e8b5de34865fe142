// TCP client transport: connects to a host and port, or adopts a socket that
// the host application already connected.
#pragma once

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "link/asio_layer.h"

namespace tvx_tools {

class TcpSocketIO : public ASIOLayer<boost::asio::ip::tcp::socket> {
public:
    // Host name or numeric IPv4/IPv6 address (brackets allowed), and port.
    TcpSocketIO(std::string host, uint16_t port);
    // Takes over an already connected native socket handle.
    explicit TcpSocketIO(uint64_t nativeHandle);
    ~TcpSocketIO() override;

    bool isOpen() const override;
    bool supportsPlainTransfer() const override;

    void setNoDelay(bool on);
    void setKeepAlive(bool on);

    const std::string& hostName() const { return host; }
    uint16_t portNumber() const { return port; }

    // True when the handle fits an int and is a connected stream socket, so
    // that adopting it cannot take over or close an unrelated descriptor;
    // otherwise false with the reason in `why`.
    static bool isAdoptableSocket(uint64_t nativeHandle, std::string& why);

    std::size_t pendingInput(boost::system::error_code& ec) override;
    void releaseAdopted() override;
    void confirmAdopted() override;

protected:
    bool openImpl() override;
    void closeImpl() override;
    void cancelOutstanding() override;

private:
    void setBoolOption(const char* word, bool on, bool noDelay);
    void closeSocket();
    void giveBackHandle();

    std::string host;
    uint16_t port = 0;
    bool connecting_ = false;
    bool adopted_ = false;    // the handle came from the host (tcpfd)
    bool confirmed_ = false;  // a link was established over the adopted handle
    std::array<uint8_t, 256> drain_{};
};

// Host text of a URI without the brackets of an IPv6 literal.
std::string stripIpLiteralBrackets(const std::string& host);

}  // namespace tvx_tools
