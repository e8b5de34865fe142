// Loading of the capability record from the device: the model parameters
// (0xF7), the model (0xFC), the long status (0x11), the fonts (0x26) and the
// unique identifier from the settings tables. A device that does not know
// one of the information commands (error 55) gets a built-in answer for it.

#include <array>
#include <mutex>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "commands/native_fiscal_printer.h"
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

// Error 0: the device's answer (as much of it as the part keeps); 55: the
// built-in one; anything else throws.
template <class Answer, class Builtin>
auto deviceOrBuiltin(const Answer& answer, Builtin&& builtin) -> decltype(builtin()) {
    // The return type is that of the built-in answer, so a device answer is converted to it here.
    // The built-in one is passed as a callable and made only when error 55 asks for it.
    if (answer.error == 0)
        return answer;
    if (answer.error == kResultCommandNotSupported)
        return builtin();
    throw BadCommandResultException(answer.error);
}

ModelParameters builtinModelParameters() {
    // Of the bits named in DeviceCapabilityBit, these flags set 26, 37, 42 and 43 and leave 23, 36
    // and 44 clear, so a device with this answer does not count as supporting the Vortill
    // protocol. The embedded table number 0 is read back as 24 by its accessor.
    return ModelParameters{
        .flags = 0x6C200740A05AULL,
        .font1Width = 12,
        .font2Width = 24,
        .firstDrawLine = 1,
        .innDigitCount = 12,
        .rnmDigitCount = 16,
        .longRnmDigitCount = 0,
        .longSerialDigitCount = 0,
        .defaultTaxPassword = 0,
        .defaultAdminPassword = static_cast<std::uint32_t>(kDefaultSysAdminPassword),
        .bluetoothTableNumber = 0,
        .taxFieldNumber = 6,
        .maxCmdLength = 255,
        .maxDrawLineWidth = 64,
        .maxDrawLineWidth512 = 64,
        .maxDrawLineCount512 = 950,
        .FsTableNmb = 18,
        .OfdTableNmb = 19,
        .embeddedTableNmb = 0,
        .FFDVersionTableNumber = 0,
        .FFDVersionFieldNumber = 0,
    };
}

GetDeviceModelCommandFields builtinModel() {
    GetDeviceModelCommandFields a;
    a.error = 0;
    a.majorType = 0;
    a.minorType = 0;
    a.majorProtocolVersion = 1;
    a.minorProtocolVersion = 14;
    // Model 0 is in the family 0 list, so such a device is family 0 unless its flags have bit 23.
    a.model = 0;
    a.codePage = 0;
    a.description = "unknown";
    return a;
}

ReadLongStatusCommandFields builtinLongStatus() {
    ReadLongStatusCommandFields a;
    a.error = 0;
    // The firmware date is the one value load takes from this answer; the rest keeps its defaults.
    a.ecrSoftDate = DeviceDate{1, 1, 20};
    return a;
}

ReadFontParametrsCommandFields builtinFont(std::uint8_t font) {
    ReadFontParametrsCommandFields a;
    a.error = 0;
    // At 504 dots per line, font 1 gives 504 / 12 = 42 characters and the other font 504 / 22 =
    // 22, rounded down.
    a.printWidth = 504;
    a.charWidth = font == 1 ? 12 : 22;
    a.charHeight = font == 1 ? 16 : 22;
    // A count of 2 makes loadFonts go on to ask for font 2 even when font 1 came from here.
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

void loadModel(NativeFiscalPrinter& printer, DeviceProperties::Fields& f) {
    const auto a = deviceOrBuiltin(printer.getDeviceModel(), builtinModel);
    f.deviceType = a.majorType;
    f.deviceSubtype = a.minorType;
    f.protocolVersion = a.majorProtocolVersion;
    f.protocolSubversion = a.minorProtocolVersion;
    f.model = a.model;
    f.codePage = a.codePage;
    f.name = cp1251ToUtf8(a.description);
}

// Every font the first one counts; a font width of the model parameters that
// is 0 takes the character width of its font.
void loadFonts(NativeFiscalPrinter& printer, DeviceProperties::Fields& f) {
    // An earlier load may have thrown between two fonts, leaving entries behind without the part
    // marked loaded. Clearing keeps entry i equal to font i + 1 on the next try.
    f.fonts.clear();
    const auto first = deviceOrBuiltin(printer.readFontParametrs(1), [] { return builtinFont(1); });
    f.fonts.push_back(FontInfo{first.printWidth, first.charWidth, first.charHeight});
    if (f.font1Width == 0)
        f.font1Width = first.charWidth;
    // The counter is wider than the font number: an 8-bit one would wrap from 255 to 0 and never
    // pass a count of 255. A count of 0 or 1 leaves just font 1.
    for (unsigned i = 2; i <= first.fontCount; ++i) {
        const auto font = static_cast<std::uint8_t>(i);
        const auto a = deviceOrBuiltin(printer.readFontParametrs(font), [font] { return builtinFont(font); });
        f.fonts.push_back(FontInfo{a.printWidth, a.charWidth, a.charHeight});
    }
    if (f.font2Width == 0 && f.fonts.size() >= 2)
        f.font2Width = f.fonts[1].charWidth;
}

// The record as loaded; the device's default passwords are left out.
void logRecord(spdlog::logger& log, const DeviceProperties::Fields& f) {
    log.debug("device properties cached");
    log.debug("name: {}", f.name);
    // The third argument marks a secret field, whose value must not reach the log.
    f.forEachField([&log](std::string_view name, const auto& value, bool secret) {
        if (!secret)
            log.debug("{}: {}", name, value);
    });
    log.debug("fonts: {}", f.fonts.size());
}

}  // namespace

// Each part is marked as soon as it is filled, so a load that throws keeps the finished parts and
// the next call asks the device just for the others.
void DeviceProperties::load(ZelvanFiscalPrinter& device) {
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        // A complete record returns here without opening a password scope.
        if (loaded_ == LP_All)
            return;
    }
    auto& printer = device.native();
    ScopedPassword password(*printer, static_cast<std::uint32_t>(device.sysAdminPassword()));
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Another thread may have finished the load between the first check and this lock.
    if (loaded_ == LP_All)
        return;

    auto log = tvx_tools::getLogger(fmt::format("DeviceProperties_{}", fmt::ptr(this)));
    log->set_level(spdlog::level::debug);
    Fields& f = fields_;

    // The model parameters come first because later steps read them: loadFonts fills font widths
    // that are 0, and the family test needs the flags.
    if ((loaded_ & LP_ModelParameters) == 0) {
        // Assigning through the base type replaces the model parameters alone and leaves the other
        // fields of the record untouched.
        static_cast<ModelParameters&>(f) =
            deviceOrBuiltin(printer->getDeviceModelWide(), builtinModelParameters);
        loaded_ |= LP_ModelParameters;
    }
    if ((loaded_ & LP_Model) == 0) {
        loadModel(*printer, f);
        loaded_ |= LP_Model;
    }
    if ((loaded_ & LP_LongStatus) == 0) {
        f.firmwareDate = deviceOrBuiltin(printer->readLongStatus(), builtinLongStatus).ecrSoftDate.toTime();
        loaded_ |= LP_LongStatus;
    }
    if ((loaded_ & LP_Fonts) == 0) {
        loadFonts(*printer, f);
        loaded_ |= LP_Fonts;
    }
    logRecord(*log, f);

    if (vortillProtocolSupported()) {
        // No identifier is read in this case, so uin stays as it was.
        f.isUM = false;
    } else if (modelFamily() != 1) {
        // The identifier is optional: a failed read is logged and the load still succeeds. As all
        // parts are marked by then, later calls do not try again.
        try {
            // This takes the table cache's mutex while the record's mutex is held, so code holding
            // the table mutex must not wait for this one.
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
