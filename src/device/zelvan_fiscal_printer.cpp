/*
 * Runs a fiscal printer on top of a native command layer, adding connection on demand, command
 * batches with error recovery, table-backed settings, cached error texts and a background sender.
 * Calls made through native() first connect the port when that is called for. A batch is rendered
 * into commands first and then executed under the protocol lock, with recoverFromError() deciding
 * whether a failed command is sent again. The object registers itself as the protocol's device
 * context, so the order in which it is built and torn down matters.
 */
#include "device/zelvan_fiscal_printer.h"
#include "foundations/result_codes.h"

#include <chrono>
#include <thread>

#include "commands/scoped_password.h"
#include "device/device_tables.h"
#include "device/fdo_sender_service.h"
#include "foundations/codepage.h"
#include "foundations/messages.h"
#include "link/printer_protocol.h"
#include "link/protocol_factory.h"
#include "link/protocol_v1.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

// The first two are compared with command error codes, the other two with the submode and mode of
// the short status.
constexpr int kSessionOver24Hours = 22;
constexpr int kSessionClosedNeeded = 2;
constexpr std::uint8_t kPrintingSubmode = 5;
constexpr std::uint8_t kModeSessionClosed = 4;

}  // namespace

ZelvanFiscalPrinter::ZelvanFiscalPrinter() : ZelvanFiscalPrinter(std::make_unique<NativeFiscalPrinter>()) {}

ZelvanFiscalPrinter::ZelvanFiscalPrinter(std::unique_ptr<NativeFiscalPrinter> native)
    : DeviceContext(kRoleSysAdmin, false, kDefaultOperatorPassword, kDefaultSysAdminPassword,
                    kDefaultServiceCentrePassword),
      native_(std::move(native)),
      tables_(std::make_unique<DeviceTables>(*this)),
      fdoSender_(std::make_unique<FDOSenderService>(*this, FDOSettings{}, kDefaultFdoInterval)) {
    // Tested before the first use of the pointer; the initialisers above only store it and pass on
    // a reference to this object.
    if (!native_)
        throw LogicException(kResultUnknownError, "no native printer");
    // Done last, when the tables and the sender exist, because a command may reach them through
    // the context.
    native_->protocol().setDeviceContext(this);
}

ZelvanFiscalPrinter::~ZelvanFiscalPrinter() {
    // The worker thread goes first: it uses everything below.
    fdoSender_.reset();
    // A caller may keep the native printer: its protocol must not refer to
    // this object any longer. Cleared under the device lock and before the
    // caches go, so that a command another thread runs on the kept printer
    // (which may load the capability record and read the tables through the
    // context) never meets a half-destroyed device object.
    try {
        auto lock = native_->protocol().lock();
        native_->protocol().setDeviceContext(nullptr);
    } catch (...) {
        // Taking the lock may throw, and an exception leaving a destructor ends the program. The
        // context pointer is cleared in this case too, so the protocol does not keep a dangling
        // one.
        native_->protocol().setDeviceContext(nullptr);
    }
    errorTexts_.clear();
    tables_.reset();
}

// Builds from the inside out: transport, protocol, native printer, device, each taking ownership
// of the one before. The same uri selects both transport and protocol.
std::unique_ptr<ZelvanFiscalPrinter> ZelvanFiscalPrinter::createFromUrl(const std::string& uri) {
    auto transport = getIoLayerFromString(uri);
    if (!transport)
        throw Exception(kResultBadParameters, "can't parse url");
    auto protocol = getProtocolFromString(uri, std::move(transport));
    auto native = std::make_unique<NativeFiscalPrinter>(std::move(protocol), false);
    return std::make_unique<ZelvanFiscalPrinter>(std::move(native));
}

// The connection test and connect() happen under one lock, so two threads arriving together do not
// both connect. When reconnectPort() is false the printer is returned as it is, connected or not.
std::shared_ptr<NativeFiscalPrinter>& ZelvanFiscalPrinter::native() {
    if (reconnectPort()) {
        auto lock = native_->protocol().lock();
        if (!native_->protocol().isConnected())
            native_->connect();
    }
    return native_;
}

// --- waiting, busy test, plain transfer, batches --------------------------------------

int ZelvanFiscalPrinter::waitWhilePrinting() {
    // Sleeps before the first query, which gives a command just sent time to show up in the
    // status. The loop lasts as long as the printer answers without error in the printing submode;
    // the result is 0 at the end of printing, else the error of the status query.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto status = native()->readShortStatus();
        if (status.error != 0 || status.submode != kPrintingSubmode)
            return status.error;
    }
}

// Two ways of asking, chosen by model family: family 1 is busy when the submode is above 1, the
// others when bit 0 of the status byte is clear. So status byte 0x01 means ready and 0x00 busy.
bool ZelvanFiscalPrinter::isPrinterBusy() {
    if (deviceProperties().modelFamily() == 1) {
        // A failed status leaves the submode 0: not busy.
        return native()->readShortStatus().submode > 1;
    }
    try {
        const auto status = native()->readShortIBMPrinterStatus();
        throwIfError(status);
        return (status.statusByte & 0x01) == 0;
    } catch (const BadCommandResultException& e) {
        // A device that does not know this status command counts as not busy; other errors go on
        // to the caller.
        if (e.code() == kResultCommandNotSupported)
            return false;
        throw;
    }
}

void ZelvanFiscalPrinter::switchPlainTransfer(bool on) {
    // Only protocol v1 has this mode, so any other protocol ends in the exception below.
    auto* v1 = dynamic_cast<ProtocolV1*>(&native_->protocol());
    if (v1 == nullptr)
        throw Exception(kResultBadParameters, "switch to plain transfer only allowed for protocol v1");
    // Held over both steps, so that the device's mode and the protocol's flag change together. The
    // flag is set only after the device accepted the command; a refusal throws and leaves it as it
    // was.
    auto lock = v1->lock();
    throwIfError(on ? native_->plainTransferModeOn() : native_->plainTransferModeOff());
    v1->setPlainTransfer(on);
}

void ZelvanFiscalPrinter::runCommandBatch(const std::vector<std::shared_ptr<receipt::item::Abstract>>& items,
                                          receipt::InContextRenderer& renderer) {
    // Read before the scoped password is put in place, so the commands are rendered with the
    // current one.
    const int password = currentPassword();
    {
        // This block limits the scoped password to rendering: it ends before the first command is
        // executed.
        auto& printer = native();
        ScopedPassword scoped(*printer, static_cast<std::uint32_t>(password));
        for (const auto& item : items)
            item->accept(renderer);
    }
    // Held for the whole batch, so commands of other threads that take this lock cannot slip in
    // between.
    auto lock = native()->protocol().lock();
    for (const auto& command : renderer.commands()) {
        // Repeats the same command for as long as recovery succeeds. The first error that cannot
        // be recovered ends the batch with an exception; commands already executed are not undone.
        for (;;) {
            const BaseResponse answer = native()->protocol().executeCommand<BaseCommand>(*command);
            if (answer.error == 0)
                break;
            if (!recoverFromError(answer.error))
                throw BadCommandResultException(answer.error);
        }
    }
}

// --- recovery --------------------------------------------------------------------------

bool ZelvanFiscalPrinter::recoverFromError(int error) {
    // True tells runCommandBatch() to send the failed command again. This error is recoverable
    // only if the fiscal storage answers and reports session state 0; in any other state opening a
    // session is not tried.
    if (error == kSessionClosedNeeded) {
        const auto fs = native()->getFsStatus();
        if (fs.error != 0 || fs.sessionState != 0)
            return false;
    } else if (error == kSessionOver24Hours) {
        const auto status = native()->readShortStatus();
        if (status.error != 0 || status.mode == kModeSessionClosed)
            return false;
    } else {
        return false;
    }
    if (native()->openSession().error != 0)
        return false;
    // Opening a session may print, so the retry waits for the paper; a status error during the
    // wait counts as failed recovery.
    return waitWhilePrinting() == 0;
}

// --- table-backed operations ---------------------------------------------------------------

std::uint64_t ZelvanFiscalPrinter::readTable8Value() {
    // The arguments are table, row and field, then the role for the access. The methods below all
    // name the system administrator role, whatever role the user has at the moment.
    return tables_->readFieldNumber(8, 1, 1, kRoleSysAdmin);
}

std::string ZelvanFiscalPrinter::operatorName() {
    return tables_->readFieldText(2, 1, 2, kRoleSysAdmin);
}

void ZelvanFiscalPrinter::setOperatorName(const std::string& name) {
    tables_->writeFieldText(2, 1, 2, name, kRoleSysAdmin);
}

std::string ZelvanFiscalPrinter::sysAdminName() {
    // Same table and field as the operator's name, but row 30 instead of row 1.
    return tables_->readFieldText(2, 30, 2, kRoleSysAdmin);
}

void ZelvanFiscalPrinter::setSysAdminName(const std::string& name) {
    tables_->writeFieldText(2, 30, 2, name, kRoleSysAdmin);
}

std::string ZelvanFiscalPrinter::readTable5Text(std::uint8_t row) {
    return tables_->readFieldText(5, row, 1, kRoleSysAdmin);
}

void ZelvanFiscalPrinter::writeTable5Text(std::uint8_t row, const std::string& text) {
    tables_->writeFieldText(5, row, 1, text, kRoleSysAdmin);
}

std::string ZelvanFiscalPrinter::readTable6Text(std::uint8_t row) {
    // In table 6 the text is field 2 and the number field 1 of the same row, so the text and value
    // methods do not overwrite each other.
    return tables_->readFieldText(6, row, 2, kRoleSysAdmin);
}

void ZelvanFiscalPrinter::writeTable6Text(std::uint8_t row, const std::string& text) {
    tables_->writeFieldText(6, row, 2, text, kRoleSysAdmin);
}

std::uint64_t ZelvanFiscalPrinter::readTable6Value(std::uint8_t row) {
    return tables_->readFieldNumber(6, row, 1, kRoleSysAdmin);
}

void ZelvanFiscalPrinter::writeTable6Value(std::uint8_t row, std::uint16_t value) {
    tables_->writeFieldNumber(6, row, 1, value, kRoleSysAdmin);
}

// --- capabilities, OFD sender, error texts, role ----------------------------------------------

DeviceProperties& ZelvanFiscalPrinter::deviceProperties() {
    // Loads at each access, so callers can use the record without preparing it.
    properties_.load(*this);
    return properties_;
}

bool ZelvanFiscalPrinter::startFDOSender(std::uint64_t pollIntervalSeconds) {
    // Set before the start, so the sender begins with the new interval.
    fdoSender_->setInterval(pollIntervalSeconds);
    fdoSender_->start();
    return true;
}

void ZelvanFiscalPrinter::stopFDOSender() {
    fdoSender_->stop();
}

void ZelvanFiscalPrinter::setFDOSettings(const FDOSettings& settings) {
    fdoSender_->setSettings(settings);
}

FDOSettings ZelvanFiscalPrinter::fdoSettings() {
    return fdoSender_->settings();
}

std::string ZelvanFiscalPrinter::errorDescription(int code) {
    // The fallback for each path that yields no device text, in the current message language.
    const auto builtin = [code] { return std::string(describeResultCode(code, getMessageLanguage())); };
    // Device errors are single bytes; anything else has only the built-in text.
    if (code < 1 || code > 255 ||
        (properties_.isLoaded(DeviceProperties::LP_ModelParameters) &&
         !properties_.supportsErrorDescription()))
        return builtin();
    try {
        if (auto found = errorTexts_.find(code); found != errorTexts_.end())
            return found->second;
        const auto answer = native()->getErrorDescription(static_cast<std::uint8_t>(code));
        if (answer.error != 0)
            return builtin();
        std::string text = cp1251ToUtf8(answer.text);
        // Only texts the device really gave are kept, so after a failed query the next call asks
        // again.
        errorTexts_[code] = text;
        return text;
    } catch (...) {
        // This is called while another error is being reported, so a failure here must not replace
        // that error.
        return builtin();
    }
}

void ZelvanFiscalPrinter::applyRolePassword() {
    // The role is worked out afresh from the passwords: equal ones, say both 30, give the system
    // administrator, different ones the operator. A role set earlier is overwritten.
    setUserRole(sysAdminPassword() == operatorPassword() ? kRoleSysAdmin : kRoleOperator);
    // Hands over the password that fits the role. It goes to native_ directly, so the connect step
    // of native() is not triggered.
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

}  // namespace tavrix
