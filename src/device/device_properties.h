#pragma once
// The device's capability record: model and name, the 64-bit capability
// flags, the model parameters, the fonts, the firmware date and the unique
// identifier. Loaded once per device object by DeviceProperties::load; the
// accessors read the fields without the lock, because every reader reaches
// the record only after a complete load.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "commands/classic/status_commands.h"

namespace tavrix {

class ZelvanFiscalPrinter;

// One device font.
struct FontInfo {
    std::uint16_t printWidth = 0;  // dots per line
    std::uint8_t charWidth = 0;    // dots
    std::uint8_t charHeight = 0;   // dots

    // Characters per line; 0 when the character width is 0.
    std::uint16_t charsPerLine() const noexcept {
        return charWidth == 0 ? 0 : static_cast<std::uint16_t>(printWidth / charWidth);
    }
};

// Capability bits the library tests.
enum DeviceCapabilityBit : unsigned {
    DCB_VortillProtocol = 23,
    DCB_SwapBytes = 26,
    DCB_ErrorDescription = 36,
    DCB_ExtendedGraphicsFlags = 37,
    DCB_ScaledGraphics512 = 42,
    DCB_Fs = 43,
    DCB_EoD = 44,
};

class DeviceProperties {
public:
    // Parts of the record, as bits of `loaded`.
    enum LoadedPart : std::uint32_t {
        LP_ModelParameters = 1,  // 0xF7
        LP_Model = 2,            // 0xFC
        LP_LongStatus = 4,       // 0x11
        LP_Fonts = 8,            // 0x26
        LP_All = 15,
    };

    // The record's fields: the model parameters of 0xF7 whole, then the
    // rest in declaration order. The loader fills them through
    // fieldsForLoading() while it holds mutex().
    struct Fields : ModelParameters {
        std::vector<FontInfo> fonts;  // entry i is font number i + 1
        std::uint8_t deviceType = 0;
        std::int64_t firmwareDate = 0;  // seconds
        std::uint8_t deviceSubtype = 0;
        std::uint8_t protocolVersion = 0;
        std::uint8_t protocolSubversion = 0;
        std::uint8_t model = 0;
        std::uint8_t codePage = 0;
        std::string name;  // UTF-8
        std::string uin;   // UTF-8
        bool isUM = false;
    };

    DeviceProperties() = default;
    DeviceProperties(const DeviceProperties&) = delete;
    DeviceProperties& operator=(const DeviceProperties&) = delete;

    // True when all the given parts are loaded (read under the mutex).
    bool isLoaded(std::uint32_t bits) const;

    // Loads the missing parts from the device (the device object's capability
    // loading); DeviceContext::deviceProperties calls it before it returns
    // the record.
    void load(ZelvanFiscalPrinter& device);

    // --- loading hook --------------------------------------------------------
    std::recursive_mutex& mutex() const noexcept { return mutex_; }
    Fields& fieldsForLoading() noexcept { return fields_; }
    void markLoaded(std::uint32_t bits);

    // --- accessors -----------------------------------------------------------
    const std::vector<FontInfo>& fonts() const noexcept { return fields_.fonts; }
    std::uint8_t deviceType() const noexcept { return fields_.deviceType; }
    std::int64_t firmwareDate() const noexcept { return fields_.firmwareDate; }
    std::uint8_t deviceSubtype() const noexcept { return fields_.deviceSubtype; }
    std::uint8_t protocolVersion() const noexcept { return fields_.protocolVersion; }
    std::uint8_t protocolSubversion() const noexcept { return fields_.protocolSubversion; }
    std::uint8_t model() const noexcept { return fields_.model; }
    std::uint8_t codePage() const noexcept { return fields_.codePage; }
    std::string name() const { return fields_.name; }
    std::uint64_t flags() const noexcept { return fields_.flags; }
    std::uint8_t font1Width() const noexcept { return fields_.font1Width; }
    std::uint8_t font2Width() const noexcept { return fields_.font2Width; }
    std::uint8_t firstDrawLine() const noexcept { return fields_.firstDrawLine; }
    std::uint8_t innDigitCount() const noexcept { return fields_.innDigitCount; }
    std::uint8_t rnmDigitCount() const noexcept { return fields_.rnmDigitCount; }
    std::uint8_t longRnmDigitCount() const noexcept { return fields_.longRnmDigitCount; }
    std::uint8_t longSerialDigitCount() const noexcept { return fields_.longSerialDigitCount; }
    std::uint32_t defaultTaxPassword() const noexcept { return fields_.defaultTaxPassword; }
    std::uint32_t defaultAdminPassword() const noexcept { return fields_.defaultAdminPassword; }
    std::uint8_t bluetoothTableNumber() const noexcept { return fields_.bluetoothTableNumber; }
    std::uint8_t taxFieldNumber() const noexcept { return fields_.taxFieldNumber; }
    std::uint16_t maxCmdLength() const noexcept { return fields_.maxCmdLength; }
    std::uint8_t maxDrawLineWidth() const noexcept { return fields_.maxDrawLineWidth; }
    std::uint8_t maxDrawLineWidth512() const noexcept { return fields_.maxDrawLineWidth512; }
    std::uint16_t maxDrawLineCount512() const noexcept { return fields_.maxDrawLineCount512; }
    std::uint8_t FsTableNmb() const noexcept { return fields_.FsTableNmb; }
    std::uint8_t OfdTableNmb() const noexcept { return fields_.OfdTableNmb; }
    // 24 when the device reports 0.
    std::uint8_t embeddedTableNmb() const noexcept {
        return fields_.embeddedTableNmb == 0 ? 24 : fields_.embeddedTableNmb;
    }
    std::uint8_t FFDVersionTableNumber() const noexcept { return fields_.FFDVersionTableNumber; }
    std::uint8_t FFDVersionFieldNumber() const noexcept { return fields_.FFDVersionFieldNumber; }
    std::string uin() const { return fields_.uin; }
    bool isUM() const noexcept { return fields_.isUM; }

    bool capability(unsigned bit) const noexcept { return bit < 64 && ((fields_.flags >> bit) & 1u) != 0; }
    bool vortillProtocolSupported() const noexcept { return capability(DCB_VortillProtocol); }
    bool supportsErrorDescription() const noexcept { return capability(DCB_ErrorDescription); }
    bool supportsExtendedGraphicsFlags() const noexcept { return capability(DCB_ExtendedGraphicsFlags); }
    bool supportsScaledGraphics512() const noexcept { return capability(DCB_ScaledGraphics512); }
    bool supportsFs() const noexcept { return capability(DCB_Fs); }
    bool supportsEoD() const noexcept { return capability(DCB_EoD); }

    // 0, 1 or 2.
    int modelFamily() const noexcept;
    // Capability bit 26, inverted on old firmware outside family 1.
    bool swapBytesMode() const;

private:
    std::uint32_t loaded_ = 0;
    mutable std::recursive_mutex mutex_;
    Fields fields_;
};

}  // namespace tavrix
