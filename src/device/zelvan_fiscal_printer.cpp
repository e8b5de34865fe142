#include "device/zelvan_fiscal_printer.h"

#include <mutex>

#include "commands/exceptions.h"
#include "link/protocol_factory.h"

namespace tavrix {

ZelvanFiscalPrinter::ZelvanFiscalPrinter() : ZelvanFiscalPrinter(std::make_unique<NativeFiscalPrinter>()) {}

ZelvanFiscalPrinter::ZelvanFiscalPrinter(std::unique_ptr<NativeFiscalPrinter> native)
    : DeviceContext(kRoleSysAdmin, false, kDefaultOperatorPassword, kDefaultSysAdminPassword,
                    kDefaultServiceCentrePassword),
      native_(std::move(native)) {
    native_->protocol().setDeviceContext(this);
}

ZelvanFiscalPrinter::~ZelvanFiscalPrinter() {
    // A native printer kept by a caller must not point back at this object.
    native_->protocol().setDeviceContext(nullptr);
}

std::unique_ptr<ZelvanFiscalPrinter> ZelvanFiscalPrinter::createFromUrl(const std::string& uri) {
    auto transport = getIoLayerFromString(uri);
    if (!transport)
        throw Exception(51, "can't parse url");
    auto protocol = getProtocolFromString(uri, std::move(transport));
    return std::make_unique<ZelvanFiscalPrinter>(
        std::make_unique<NativeFiscalPrinter>(std::move(protocol), false));
}

std::shared_ptr<NativeFiscalPrinter>& ZelvanFiscalPrinter::native() {
    if (!native_->protocol().isConnected() && reconnectPort())
        (void)native_->connect();
    return native_;
}

void ZelvanFiscalPrinter::applyRolePassword() {
    setUserRole(sysAdminPassword() == operatorPassword() ? kRoleSysAdmin : kRoleOperator);
    switch (userRole()) {
        case kRoleServiceCentre:
            native_->setPassword(static_cast<std::uint32_t>(scPassword()));
            break;
        case kRoleOperator:
            native_->setPassword(static_cast<std::uint32_t>(operatorPassword()));
            break;
        case kRoleSysAdmin:
            native_->setPassword(static_cast<std::uint32_t>(sysAdminPassword()));
            break;
        default:
            break;
    }
}

DeviceProperties& ZelvanFiscalPrinter::deviceProperties() {
    properties_.load(*this);
    return properties_;
}

// First cut of the capability loading: the model parameters (0xF7), with the
// built-in answer for a device that does not know the command.
void DeviceProperties::load(ZelvanFiscalPrinter& device) {
    std::lock_guard<std::recursive_mutex> lock(mutex());
    if ((loadedParts() & LP_ModelParameters) != 0)
        return;
    const auto answer = device.native()->getDeviceModelWide();
    Fields& f = fieldsForLoading();
    if (answer.error == 0) {
        f.flags = answer.flags;
        f.font1Width = answer.font1Width;
        f.font2Width = answer.font2Width;
        f.firstDrawLine = answer.firstDrawLine;
        f.innDigitCount = answer.innDigitCount;
        f.rnmDigitCount = answer.rnmDigitCount;
        f.longRnmDigitCount = answer.longRnmDigitCount;
        f.longSerialDigitCount = answer.longSerialDigitCount;
        f.defaultTaxPassword = answer.defaultTaxPassword;
        f.defaultAdminPassword = answer.defaultAdminPassword;
        f.bluetoothTableNumber = answer.bluetoothTableNumber;
        f.taxFieldNumber = answer.taxFieldNumber;
        f.maxCmdLength = answer.maxCmdLength;
        f.maxDrawLineWidth = answer.maxDrawLineWidth;
        f.maxDrawLineWidth512 = answer.maxDrawLineWidth512;
        f.maxDrawLineCount512 = answer.maxDrawLineCount512;
        f.FsTableNmb = answer.FsTableNmb;
        f.OfdTableNmb = answer.OfdTableNmb;
        f.embeddedTableNmb = answer.embeddedTableNmb;
        f.FFDVersionTableNumber = answer.FFDVersionTableNumber;
        f.FFDVersionFieldNumber = answer.FFDVersionFieldNumber;
    } else if (answer.error == 55) {
        f.flags = 0x6C200740A05AULL;
        f.font1Width = 12;
        f.font2Width = 24;
        f.firstDrawLine = 1;
        f.innDigitCount = 12;
        f.rnmDigitCount = 16;
        f.defaultAdminPassword = kDefaultSysAdminPassword;
    } else {
        throw BadCommandResultException(answer.error);
    }
    markLoaded(LP_ModelParameters);
}

// ---- Still to come -------------------------------------------------------------------

std::uint64_t ZelvanFiscalPrinter::readTable8Value() {
    throwNotSupported();
}
std::string ZelvanFiscalPrinter::operatorName() {
    throwNotSupported();
}
void ZelvanFiscalPrinter::setOperatorName(const std::string&) {
    throwNotSupported();
}
std::string ZelvanFiscalPrinter::sysAdminName() {
    throwNotSupported();
}
void ZelvanFiscalPrinter::setSysAdminName(const std::string&) {
    throwNotSupported();
}
bool ZelvanFiscalPrinter::recoverFromError(int) {
    return false;
}
std::string ZelvanFiscalPrinter::readTable5Text(std::uint8_t) {
    throwNotSupported();
}
void ZelvanFiscalPrinter::writeTable5Text(std::uint8_t, const std::string&) {
    throwNotSupported();
}
std::string ZelvanFiscalPrinter::readTable6Text(std::uint8_t) {
    throwNotSupported();
}
void ZelvanFiscalPrinter::writeTable6Text(std::uint8_t, const std::string&) {
    throwNotSupported();
}
std::uint64_t ZelvanFiscalPrinter::readTable6Value(std::uint8_t) {
    throwNotSupported();
}
void ZelvanFiscalPrinter::writeTable6Value(std::uint8_t, std::uint16_t) {
    throwNotSupported();
}
bool ZelvanFiscalPrinter::startFDOSender(std::uint64_t) {
    throwNotSupported();
}
void ZelvanFiscalPrinter::stopFDOSender() {}
void ZelvanFiscalPrinter::setFDOSettings(const FDOSettings& settings) {
    fdoSettings_ = settings;
}
FDOSettings ZelvanFiscalPrinter::fdoSettings() {
    return fdoSettings_;
}
std::string ZelvanFiscalPrinter::errorDescription(int) {
    throwNotSupported();
}

}  // namespace tavrix
