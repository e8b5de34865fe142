// Loading of the capability record from the device: the model parameters
// (0xF7), the model (0xFC), the long status (0x11), the fonts (0x26) and the
// unique identifier from the settings tables. A device that does not know
// one of the information commands (error 55) gets a built-in answer for it.

#include <array>
#include <mutex>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "commands/scoped_password.h"
#include "device/device_properties.h"
#include "device/device_tables.h"
#include "device/zelvan_fiscal_printer.h"
#include "foundations/codepage.h"
#include "foundations/log.h"
#include "foundations/result_codes.h"
#include "link/printer_protocol.h"
#include "wire/exceptions.h"

namespace tavrix {
namespace {

// Error 0: the device's answer; 55: the built-in one; anything else throws.
template <class Answer, class Builtin>
Answer deviceOrBuiltin(Answer answer, Builtin&& builtin) {
    if (answer.error == 0)
        return answer;
    if (answer.error == kResultCommandNotSupported)
        return builtin();
    throw BadCommandResultException(answer.error);
}

GetDeviceModelWideCommandFields builtinModelParameters() {
    GetDeviceModelWideCommandFields a;
    a.error = 0;
    a.flags = 0x6C200740A05AULL;
    a.font1Width = 12;
    a.font2Width = 24;
    a.firstDrawLine = 1;
    a.innDigitCount = 12;
    a.rnmDigitCount = 16;
    a.longRnmDigitCount = 0;
    a.longSerialDigitCount = 0;
    a.defaultTaxPassword = 0;
    a.defaultAdminPassword = static_cast<std::uint32_t>(kDefaultSysAdminPassword);
    a.bluetoothTableNumber = 0;
    a.taxFieldNumber = 6;
    a.maxCmdLength = 255;
    a.maxDrawLineWidth = 64;
    a.maxDrawLineWidth512 = 64;
    a.maxDrawLineCount512 = 950;
    a.FsTableNmb = 18;
    a.OfdTableNmb = 19;
    a.embeddedTableNmb = 0;
    a.FFDVersionTableNumber = 0;
    a.FFDVersionFieldNumber = 0;
    return a;
}

GetDeviceModelCommandFields builtinModel() {
    GetDeviceModelCommandFields a;
    a.error = 0;
    a.majorType = 0;
    a.minorType = 0;
    a.majorProtocolVersion = 1;
    a.minorProtocolVersion = 14;
    a.model = 0;
    a.codePage = 0;
    a.description = "unknown";
    return a;
}

ReadLongStatusCommandFields builtinLongStatus() {
    ReadLongStatusCommandFields a;
    a.error = 0;
    a.ecrSoftDate = DeviceDate{1, 1, 20};
    return a;
}

ReadFontParametrsCommandFields builtinFont(std::uint8_t font) {
    ReadFontParametrsCommandFields a;
    a.error = 0;
    a.printWidth = 504;
    a.charWidth = font == 1 ? 12 : 22;
    a.charHeight = font == 1 ? 16 : 22;
    a.fontCount = 2;
    return a;
}

// Identifiers of devices that keep their documents themselves.
bool isUMIdentifier(std::string_view uin) {
    static constexpr std::array<std::string_view, 5> prefixes = {"101", "001", "002", "801", "802"};
    for (auto prefix : prefixes)
        if (uin.substr(0, prefix.size()) == prefix)
            return true;
    return false;
}

}  // namespace

void DeviceProperties::load(ZelvanFiscalPrinter& device) {
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (loaded_ == LP_All)
            return;
    }
    auto& printer = device.native();
    ScopedPassword password(*printer, static_cast<std::uint32_t>(device.sysAdminPassword()));
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (loaded_ == LP_All)
        return;

    auto log = tvx_tools::getLogger(fmt::format("DeviceProperties_{}", fmt::ptr(this)));
    log->set_level(spdlog::level::debug);
    Fields& f = fields_;

    if ((loaded_ & LP_ModelParameters) == 0) {
        const auto a = deviceOrBuiltin(device.native()->getDeviceModelWide(), builtinModelParameters);
        f.flags = a.flags;
        f.font1Width = a.font1Width;
        f.font2Width = a.font2Width;
        f.firstDrawLine = a.firstDrawLine;
        f.innDigitCount = a.innDigitCount;
        f.rnmDigitCount = a.rnmDigitCount;
        f.longRnmDigitCount = a.longRnmDigitCount;
        f.longSerialDigitCount = a.longSerialDigitCount;
        f.defaultTaxPassword = a.defaultTaxPassword;
        f.defaultAdminPassword = a.defaultAdminPassword;
        f.bluetoothTableNumber = a.bluetoothTableNumber;
        f.taxFieldNumber = a.taxFieldNumber;
        f.maxCmdLength = a.maxCmdLength;
        f.maxDrawLineWidth = a.maxDrawLineWidth;
        f.maxDrawLineWidth512 = a.maxDrawLineWidth512;
        f.maxDrawLineCount512 = a.maxDrawLineCount512;
        f.FsTableNmb = a.FsTableNmb;
        f.OfdTableNmb = a.OfdTableNmb;
        f.embeddedTableNmb = a.embeddedTableNmb;
        f.FFDVersionTableNumber = a.FFDVersionTableNumber;
        f.FFDVersionFieldNumber = a.FFDVersionFieldNumber;
        loaded_ |= LP_ModelParameters;
    }
    if ((loaded_ & LP_Model) == 0) {
        const auto a = deviceOrBuiltin(device.native()->getDeviceModel(), builtinModel);
        f.deviceType = a.majorType;
        f.deviceSubtype = a.minorType;
        f.protocolVersion = a.majorProtocolVersion;
        f.protocolSubversion = a.minorProtocolVersion;
        f.model = a.model;
        f.codePage = a.codePage;
        f.name = cp1251ToUtf8(a.description);
        loaded_ |= LP_Model;
    }
    if ((loaded_ & LP_LongStatus) == 0) {
        const auto a = deviceOrBuiltin(device.native()->readLongStatus(), builtinLongStatus);
        f.firmwareDate = a.ecrSoftDate.toTime();
        loaded_ |= LP_LongStatus;
    }
    if ((loaded_ & LP_Fonts) == 0) {
        f.fonts.clear();
        const auto first =
            deviceOrBuiltin(device.native()->readFontParametrs(1), [] { return builtinFont(1); });
        f.fonts.push_back(FontInfo{first.printWidth, first.charWidth, first.charHeight});
        if (f.font1Width == 0)
            f.font1Width = first.charWidth;
        for (unsigned i = 2; i <= first.fontCount; ++i) {
            const auto font = static_cast<std::uint8_t>(i);
            const auto a = deviceOrBuiltin(device.native()->readFontParametrs(font),
                                           [font] { return builtinFont(font); });
            f.fonts.push_back(FontInfo{a.printWidth, a.charWidth, a.charHeight});
        }
        if (f.font2Width == 0 && f.fonts.size() >= 2)
            f.font2Width = f.fonts[1].charWidth;
        loaded_ |= LP_Fonts;
    }

    // The device's default passwords are left out of the log.
    log->debug("device properties cached");
    log->debug("name: {}", f.name);
    log->debug("flags: {}", f.flags);
    log->debug("font1Width: {}", f.font1Width);
    log->debug("font2Width: {}", f.font2Width);
    log->debug("firstDrawLine: {}", f.firstDrawLine);
    log->debug("innDigitCount: {}", f.innDigitCount);
    log->debug("rnmDigitCount: {}", f.rnmDigitCount);
    log->debug("longRnmDigitCount: {}", f.longRnmDigitCount);
    log->debug("longSerialDigitCount: {}", f.longSerialDigitCount);
    log->debug("bluetoothTableNumber: {}", f.bluetoothTableNumber);
    log->debug("taxFieldNumber: {}", f.taxFieldNumber);
    log->debug("maxCmdLength: {}", f.maxCmdLength);
    log->debug("maxDrawLineWidth: {}", f.maxDrawLineWidth);
    log->debug("maxDrawLineWidth512: {}", f.maxDrawLineWidth512);
    log->debug("maxDrawLineCount512: {}", f.maxDrawLineCount512);
    log->debug("FsTableNmb: {}", f.FsTableNmb);
    log->debug("OfdTableNmb: {}", f.OfdTableNmb);
    log->debug("embeddedTableNmb: {}", f.embeddedTableNmb);
    log->debug("FFDVersionTableNumber: {}", f.FFDVersionTableNumber);
    log->debug("FFDVersionFieldNumber: {}", f.FFDVersionFieldNumber);
    log->debug("fonts: {}", f.fonts.size());

    if (vortillProtocolSupported()) {
        f.isUM = false;
    } else if (modelFamily() != 1) {
        try {
            f.uin = device.tables().readFieldText(23, 1, 11, kRoleSysAdmin);
            log->info("UIN: {}", f.uin);
            f.isUM = isUMIdentifier(f.uin);
        } catch (const Exception& e) {
            log->error("unable to get UIN: {}", e.what());
        } catch (...) {
            log->error("unable to get UIN: unknown error");
        }
    }
    log->debug("isUM: {}", f.isUM);
    loaded_ = LP_All;
}

}  // namespace tavrix
