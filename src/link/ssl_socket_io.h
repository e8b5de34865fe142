// TLS client transport over Mbed TLS. Connecting, the handshake, reads and
// writes are each bounded by the transport timeout.
#pragma once

#include <memory>
#include <string>

#include "link/io_layer.h"

namespace tvx_tools {

class SslSocketIO : public IoLayer {
public:
    // verifyPeer: check the server certificate against the CA file at caPath
    // and the name cnHost (the host when empty).
    SslSocketIO(std::string host, uint16_t port, std::string caPath, bool verifyPeer, std::string cnHost);
    ~SslSocketIO() override;

    bool supportsPlainTransfer() const override;
    int64_t writeSome(const void* data, std::size_t n) override;
    int64_t readSome(void* data, std::size_t n) override;
    using IoLayer::readSome;
    using IoLayer::writeSome;

    const std::string& hostName() const { return host; }
    uint16_t portNumber() const { return port; }
    const std::string& caFile() const { return caPath; }
    bool verifiesPeer() const { return verifyPeer; }
    const std::string& certificateHost() const { return cnHost; }

protected:
    bool openImpl() override;
    void closeImpl() override;

private:
    struct Tls;
    bool fail(const char* format, int code);

    std::string host;
    uint16_t port;
    std::string caPath;
    bool verifyPeer;
    std::string cnHost;
    std::unique_ptr<Tls> tls_;
};

}  // namespace tvx_tools
