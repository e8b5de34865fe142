// Device status: the short and the full status, the device metrics, the
// serial number and the boot loader version copied into properties.

#include <fmt/format.h>

#include "commands/classic/status_commands.h"
#include "core/impl.h"
#include "operations/status_store.h"

namespace tavrix {

namespace {

// What INN reads when the device has none (all 48 bits set).
constexpr const char* kInnNotSet = "не указан";

}  // namespace

// Sets the voltages, the operation count and the two result codes, which storeLongStatus does not
// set itself; versions, dates and counters come only from the full status.
void storeShortStatus(classic_interface::Impl& ci, const ReadShortStatusCommandFields& a) {
    ci.OperatorNumber.set(a.operatorNumber);
    ci.ECRFlags.set(a.flags);
    ci.storeECRFlags(a.flags);
    ci.storeDeviceMode(a.mode, a.submode);
    ci.QuantityOfOperations.set(a.operationCount);
    // Only the type changes: nothing is scaled, so the property holds the number just as the
    // command fields carry it.
    ci.BatteryVoltage.set(static_cast<double>(a.batteryVoltage));
    ci.PowerSourceVoltage.set(static_cast<double>(a.supplyVoltage));
    ci.FMResultCode.set(a.fmResultCode);
    ci.EKLZResultCode.set(a.eklzResultCode);
}

void storeLongStatus(classic_interface::Impl& ci, const ReadLongStatusCommandFields& a) {
    ci.OperatorNumber.set(a.operatorNumber);
    ci.ECRSoftVersion.set(core_texts::fromDevice(a.ecrSoftVersion));
    ci.ECRBuild.set(a.ecrBuild);
    ci.ECRSoftDate.set(a.ecrSoftDate.toTime());
    ci.LogicalNumber.set(a.logicalNumber);
    ci.OpenDocumentNumber.set(a.openDocumentNumber);
    ci.ECRFlags.set(a.flags);
    ci.storeECRFlags(a.flags);
    ci.storeDeviceMode(a.mode, a.submode);
    ci.PortNumber.set(a.portNumber);
    ci.FMSoftVersion.set(core_texts::fromDevice(a.fmSoftVersion));
    ci.FMBuild.set(a.fmBuild);
    ci.FMSoftDate.set(a.fmSoftDate.toTime());
    // The answer's date and time are joined into one moment, and Date is then assigned from Time,
    // so Time must be set first.
    ci.Time.set(a.date.toTimeAt(a.time));
    ci.Date = ci.Time;
    ci.TimeStr.set(fmt::format("{:02d}:{:02d}:{:02d}", a.time.hour, a.time.minute, a.time.second));
    ci.FMFlags.set(a.fmFlags);
    // Tests one bit of fmFlags, counted from the lowest. With 0x41, bits 0 and 6 are set, so
    // FM1IsPresent and IsFMSessionOpen become true and the other five false. Bit 2 has no property
    // here; it stays visible in FMFlags.
    auto bit = [&a](int n) { return ((a.fmFlags >> n) & 1U) != 0; };
    ci.FM1IsPresent.set(bit(0));
    ci.FM2IsPresent.set(bit(1));
    ci.FMOverflow.set(bit(3));
    ci.IsBatteryLow.set(bit(4));
    ci.IsLastFMRecordCorrupted.set(bit(5));
    ci.IsFMSessionOpen.set(bit(6));
    ci.IsFM24HoursOver.set(bit(7));
    ci.SerialNumber.set(std::to_string(a.serialNumber));
    ci.SessionNumber.set(a.sessionNumber);
    ci.FreeRecordInFM.set(a.freeFmRecords);
    ci.RegistrationNumber.set(a.registrationCount);
    ci.FreeRegistration.set(a.freeRegistrations);
    // Only the low 48 bits count, so whatever the upper 16 hold cannot hide the "not set" pattern
    // from the comparison below. Any other value is written in plain decimal, without leading
    // zeros.
    const std::uint64_t inn = a.inn & 0xFFFFFFFFFFFFULL;
    ci.INN.set(inn == 0xFFFFFFFFFFFFULL ? std::string(kInnNotSet) : std::to_string(inn));
}

void storeDeviceMetrics(classic_interface::Impl& ci, const GetDeviceModelCommandFields& a) {
    ci.UMajorProtocolVersion.set(a.majorProtocolVersion);
    ci.UMinorProtocolVersion.set(a.minorProtocolVersion);
    ci.UMajorType.set(a.majorType);
    ci.UMinorType.set(a.minorType);
    ci.UModel.set(a.model);
    ci.UCodePage.set(a.codePage);
    ci.UDescription.set(core_texts::fromDevice(a.description));
    // True from protocol 1.2 on: 1.1 gives false, 1.2 true, and 2.0 true through the first test,
    // whatever its minor number.
    ci.CapGetShortECRStatus.set(a.majorProtocolVersion > 1 ||
                                (a.majorProtocolVersion == 1 && a.minorProtocolVersion >= 2));
}

void storeLoaderVersion(classic_interface::Impl& ci, std::uint32_t version) {
    ci.LoaderVersion.set(std::to_string(version));
}

}  // namespace tavrix
