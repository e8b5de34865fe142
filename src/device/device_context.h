#pragma once
// The device object as the rest of the library sees it: the user role, the
// three device passwords, the reconnect switch, the OFD sender's settings and
// the device operations the library uses. ZelvanFiscalPrinter implements it.

#include <atomic>
#include <cstdint>
#include <string>

#include "commands/default_passwords.h"
#include "device/device_properties.h"
#include "wire/byte_stream.h"
#include "wire/wire_request.h"

namespace tavrix {

// User roles.
inline constexpr std::uint8_t kRoleServiceCentre = 0;
inline constexpr std::uint8_t kRoleOperator = 1;
inline constexpr std::uint8_t kRoleSysAdmin = 30;

// Settings of the OFD sender.
struct FDOSettings {
    std::string host = "localhost";
    std::uint16_t port = 8080;
    std::int64_t timeout = 100;  // milliseconds
    bool valid = false;
    std::int32_t password = kDefaultSysAdminPassword;
};

class DeviceContext : public DeviceCapabilities {
public:
    DeviceContext(std::uint8_t role, bool reconnectPort, std::int32_t operatorPassword,
                  std::int32_t sysAdminPassword, std::int32_t scPassword) noexcept;
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    virtual std::uint64_t readTable8Value() = 0;
    virtual std::string operatorName() = 0;
    virtual void setOperatorName(const std::string& name) = 0;
    virtual std::string sysAdminName() = 0;
    virtual void setSysAdminName(const std::string& name) = 0;
    virtual bool recoverFromError(int error) = 0;
    virtual std::uint8_t userRole() const;
    virtual void setUserRole(std::uint8_t role);
    virtual int currentPassword() const;
    virtual std::string currentUserName();
    virtual bool reconnectPort() const;
    virtual void setReconnectPort(bool reconnect);
    virtual std::string readTable5Text(std::uint8_t row) = 0;
    virtual void writeTable5Text(std::uint8_t row, const std::string& text) = 0;
    virtual std::string readTable6Text(std::uint8_t row) = 0;
    virtual void writeTable6Text(std::uint8_t row, const std::string& text) = 0;
    virtual std::uint64_t readTable6Value(std::uint8_t row) = 0;
    virtual void writeTable6Value(std::uint8_t row, std::uint16_t value) = 0;
    virtual DeviceProperties& deviceProperties() = 0;
    virtual bool startFDOSender(std::uint64_t pollIntervalSeconds) = 0;
    virtual void stopFDOSender() = 0;
    virtual void setFDOSettings(const FDOSettings& settings) = 0;
    virtual FDOSettings fdoSettings() = 0;
    virtual std::string errorDescription(int code) = 0;
    virtual void applyRolePassword() = 0;
    virtual ~DeviceContext();

    int operatorPassword() const noexcept { return operatorPassword_.load(); }
    int sysAdminPassword() const noexcept { return sysAdminPassword_.load(); }
    int scPassword() const noexcept { return scPassword_.load(); }
    // Store when different, then apply the role password in every case.
    void setOperatorPassword(int password);
    void setSysAdminPassword(int password);
    void setSCPassword(int password);

    // Role 0: service centre; 30: system administrator; any other: operator.
    int passwordForRole(std::uint8_t role) const noexcept;
    // Room left for a text in the command being written into `stream`.
    std::int64_t commandSpaceLeft(const ByteStream& stream) override;
    // The device facts of the request layouts, from the device properties.
    bool reportsCommandSpace() override;
    bool takesGraphicsFlags() override;
    std::size_t drawLineWidth() override;
    // Pads a text to the line width of a device font: alignment 1 left,
    // 2 centred, 3 right; anything else unchanged.
    std::string alignText(const std::string& text, int alignment, std::uint64_t font);

protected:
    std::uint8_t role_;
    std::atomic<bool> reconnectPort_;  // read by the OFD worker through native()
    std::atomic<std::int32_t> operatorPassword_;
    std::atomic<std::int32_t> sysAdminPassword_;
    std::atomic<std::int32_t> scPassword_;
};

}  // namespace tavrix
