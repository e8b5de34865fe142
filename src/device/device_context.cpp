/*
 * Keeps the user role, the three passwords and the reconnect switch of a device, and answers
 * layout questions from its properties. The role selects the current password, and changes to the
 * role or to a password end in applyRolePassword, which the implementing class supplies. The
 * passwords and the switch are atomic; role_ is a plain byte.
 */
#include "device/device_context.h"

#include <fmt/format.h>

#include "wire/exceptions.h"

namespace tavrix {

DeviceContext::DeviceContext(std::uint8_t role, bool reconnectPort, std::int32_t operatorPassword,
                             std::int32_t sysAdminPassword, std::int32_t scPassword) noexcept
    : role_(role),
      reconnectPort_(reconnectPort),
      operatorPassword_(operatorPassword),
      sysAdminPassword_(sysAdminPassword),
      scPassword_(scPassword) {}

DeviceContext::~DeviceContext() = default;

std::uint8_t DeviceContext::userRole() const {
    return role_;
}

void DeviceContext::setUserRole(std::uint8_t role) {
    // Setting the same role again does nothing, so applyRolePassword is not called.
    if (role == role_)
        return;
    role_ = role;
    applyRolePassword();
}

int DeviceContext::currentPassword() const {
    return passwordForRole(role_);
}

std::string DeviceContext::currentUserName() {
    return role_ == kRoleSysAdmin ? sysAdminName() : operatorName();
}

bool DeviceContext::reconnectPort() const {
    return reconnectPort_.load();
}

void DeviceContext::setReconnectPort(bool reconnect) {
    reconnectPort_ = reconnect;
}

void DeviceContext::setOperatorPassword(int password) {
    // Stored before applyRolePassword, so that call can already read the new value. It runs even
    // if the value is the same or belongs to another role.
    operatorPassword_.store(password);
    applyRolePassword();
}

void DeviceContext::setSysAdminPassword(int password) {
    sysAdminPassword_.store(password);
    applyRolePassword();
}

void DeviceContext::setSCPassword(int password) {
    scPassword_.store(password);
    applyRolePassword();
}

int DeviceContext::passwordForRole(std::uint8_t role) const noexcept {
    if (role == kRoleServiceCentre)
        return scPassword_.load();
    if (role == kRoleSysAdmin)
        return sysAdminPassword_.load();
    return operatorPassword_.load();
}

bool DeviceContext::reportsCommandSpace() {
    return deviceProperties().vortillProtocolSupported();
}

bool DeviceContext::takesGraphicsFlags() {
    return deviceProperties().supportsExtendedGraphicsFlags();
}

std::size_t DeviceContext::drawLineWidth() {
    return deviceProperties().maxDrawLineWidth();
}

std::int64_t DeviceContext::commandSpaceLeft(const ByteStream& stream) {
    const std::uint16_t maxLength = deviceProperties().maxCmdLength();
    // A maximum of 255 or less counts as 254; 256 or more is used as it is. With 10 bytes in the
    // stream, 254 leaves 244. The result is signed and goes negative once the stream is past the
    // limit.
    const std::int64_t limit = maxLength > 255 ? maxLength : 254;
    return limit - static_cast<std::int64_t>(stream.dataSize());
}

std::string DeviceContext::alignText(const std::string& text, int alignment, std::uint64_t font) {
    const auto& fonts = deviceProperties().fonts();
    // Font numbers start at 1, so font 1 is fonts[0].
    if (font == 0 || font > fonts.size())
        throw OutOfRangeException("unknown font");
    const auto width = static_cast<std::uint8_t>(fonts[font - 1].charsPerLine());
    // Checked for every alignment, even one that returns the text unchanged. Centring "ABC" in 10
    // columns puts 3 spaces before it and 4 after.
    if (text.size() > width)
        throw OutOfRangeException("please split string before align");
    switch (alignment) {
        case 1:
            return fmt::format("{:<{}}", text, width);
        case 2:
            return fmt::format("{:^{}}", text, width);
        case 3:
            return fmt::format("{:>{}}", text, width);
        default:
            return text;
    }
}

}  // namespace tavrix
