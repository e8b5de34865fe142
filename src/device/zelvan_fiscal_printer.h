#pragma once
// The device object: the one implementation of DeviceContext through which
// the driver core and the operations reach the device. It owns the native
// printer (shared, so that a caller may keep it while the device object is
// replaced) and the capability record.
//
// First cut: construction, the link from a connection URI, the reconnecting
// accessor, the role passwords and the model-parameter part of the
// capability record. Tables, recovery, command batches, the busy test and the
// OFD sender are still to come; their members answer "Not supported".

#include <cstdint>
#include <memory>
#include <string>

#include "commands/native_fiscal_printer.h"
#include "device/device_context.h"
#include "device/device_properties.h"

namespace tavrix {

class ZelvanFiscalPrinter : public DeviceContext {
public:
    // A native printer over the built-in serial link, not connected.
    ZelvanFiscalPrinter();
    // Takes over a native printer (not null); sends nothing.
    explicit ZelvanFiscalPrinter(std::unique_ptr<NativeFiscalPrinter> native);
    ~ZelvanFiscalPrinter() override;

    // A new device object over the transport and link protocol the URI names;
    // nothing is connected. Exception 51 "can't parse url" without a transport.
    static std::unique_ptr<ZelvanFiscalPrinter> createFromUrl(const std::string& uri);

    // The native printer; connects first when the link is down and the
    // reconnect setting is on (the outcome of that attempt is ignored).
    std::shared_ptr<NativeFiscalPrinter>& native();

    // ---- DeviceContext ----------------------------------------------------------
    std::uint64_t readTable8Value() override;
    std::string operatorName() override;
    void setOperatorName(const std::string& name) override;
    std::string sysAdminName() override;
    void setSysAdminName(const std::string& name) override;
    bool recoverFromError(int error) override;
    std::string readTable5Text(std::uint8_t row) override;
    void writeTable5Text(std::uint8_t row, const std::string& text) override;
    std::string readTable6Text(std::uint8_t row) override;
    void writeTable6Text(std::uint8_t row, const std::string& text) override;
    std::uint64_t readTable6Value(std::uint8_t row) override;
    void writeTable6Value(std::uint8_t row, std::uint16_t value) override;
    DeviceProperties& deviceProperties() override;
    bool startFDOSender(std::uint64_t pollIntervalSeconds) override;
    void stopFDOSender() override;
    void setFDOSettings(const FDOSettings& settings) override;
    FDOSettings fdoSettings() override;
    std::string errorDescription(int code) override;
    void applyRolePassword() override;

private:
    std::shared_ptr<NativeFiscalPrinter> native_;
    DeviceProperties properties_;
    FDOSettings fdoSettings_;
};

}  // namespace tavrix
