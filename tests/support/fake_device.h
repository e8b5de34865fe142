// A device object for the tests of commands and requests: nothing is sent;
// the capability record is the test's to fill, the tables read as zero and
// empty texts, the role passwords start at their defaults, and the object
// counts how often the role password was applied.
#pragma once

#include <cstdint>
#include <string>

#include "device/device_context.h"
#include "device/device_properties.h"

namespace tavrix::test {

class FakeDevice : public DeviceContext {
public:
    // An empty capability record, not marked loaded.
    FakeDevice()
        : DeviceContext(kRoleSysAdmin, false, kDefaultOperatorPassword, kDefaultSysAdminPassword,
                        kDefaultServiceCentrePassword) {}
    // A capability record of these values, marked loaded.
    FakeDevice(std::uint64_t flags, std::uint16_t maxCmdLength, std::uint8_t maxDrawLineWidth = 0)
        : FakeDevice() {
        auto& fields = properties.fieldsForLoading();
        fields.flags = flags;
        fields.maxCmdLength = maxCmdLength;
        fields.maxDrawLineWidth = maxDrawLineWidth;
        properties.markLoaded(DeviceProperties::LP_All);
    }

    DeviceProperties& deviceProperties() override { return properties; }

    std::uint64_t readTable8Value() override { return 0; }
    std::string operatorName() override { return operatorName_; }
    void setOperatorName(const std::string& name) override { operatorName_ = name; }
    std::string sysAdminName() override { return sysAdminName_; }
    void setSysAdminName(const std::string& name) override { sysAdminName_ = name; }
    bool recoverFromError(int) override { return false; }
    std::string readTable5Text(std::uint8_t) override { return {}; }
    void writeTable5Text(std::uint8_t, const std::string&) override {}
    std::string readTable6Text(std::uint8_t) override { return {}; }
    void writeTable6Text(std::uint8_t, const std::string&) override {}
    std::uint64_t readTable6Value(std::uint8_t) override { return 0; }
    void writeTable6Value(std::uint8_t, std::uint16_t) override {}
    bool startFDOSender(std::uint64_t) override { return false; }
    void stopFDOSender() override {}
    void setFDOSettings(const FDOSettings&) override {}
    FDOSettings fdoSettings() override { return {}; }
    std::string errorDescription(int) override { return {}; }
    void applyRolePassword() override { ++applied; }

    DeviceProperties properties;
    int applied = 0;  // calls of applyRolePassword

private:
    std::string operatorName_;
    std::string sysAdminName_;
};

}  // namespace tavrix::test
