// The device's fiscal memory: fiscal reports over dates or sessions, the range
// it holds, its last record and sums, fiscalization and its parameters.

#include <string>

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "operations/input_checks.h"

namespace tavrix {

namespace {

// Both range reports and GetRangeDatesAndSessions end here. The four properties are also the
// inputs of the reports, so after a successful call they hold the range the device answered, not
// the one asked for. The answer is checked before the first of them is touched.
void storeRange(classic_interface::Impl& ci, const RangedFiscalReportResponse& answer) {
    ci.checkResponse(answer);
    ci.FirstSessionDate.set(answer.firstSessionDate.toTime());
    ci.LastSessionDate.set(answer.lastSessionDate.toTime());
    ci.FirstSessionNumber.set(static_cast<std::int32_t>(answer.firstSessionNumber));
    ci.LastSessionNumber.set(static_cast<std::int32_t>(answer.lastSessionNumber));
}

}  // namespace

// Only the two dates are inputs for the range; the session numbers are filled from the answer all
// the same.
void classic_interface::Impl::FiscalReportForDatesRange() {
    auto& native = device->native();
    const auto last = ops::deviceDateInput(LastSessionDate);
    const auto first = ops::deviceDateInput(FirstSessionDate);
    const std::uint8_t type = ReportType.effectiveValue() ? 1 : 0;
    storeRange(*this, native->fiscalReportOnDateRange(type, first, last));
}

// The counterpart by session number: the numbers are narrowed to 16 bits for the command, and the
// dates come back with the answer.
void classic_interface::Impl::FiscalReportForSessionRange() {
    auto& native = device->native();
    const std::uint16_t last = LastSessionNumber.asUint16();
    const std::uint16_t first = FirstSessionNumber.asUint16();
    const std::uint8_t type = ReportType.effectiveValue() ? 1 : 0;
    storeRange(*this, native->fiscalReportOnSessionRange(type, first, last));
}

// Prints no report and needs no inputs, but fills the same four properties, so a host can call it
// first and then run a report over the range it returned.
void classic_interface::Impl::GetRangeDatesAndSessions() {
    storeRange(*this, device->native()->getRangeDatesAndSessions());
}

void classic_interface::Impl::GetLastFMRecordDate() {
    const auto answer = device->native()->getLastFmRecordDate();
    checkResponse(answer);
    OperatorNumber.set(static_cast<std::int32_t>(answer.operatorNumber));
    TypeOfLastEntryFM.set(answer.lastRecordType);
    Date.set(answer.date.toTime());
}

// The flag picks one of two kinds of sums, sent as 0 or 1. The four results overwrite Summ1 to
// Summ4, which other operations read as inputs, so a host must set those again before using them.
void classic_interface::Impl::GetFMRecordsSum() {
    auto& native = device->native();
    const std::uint8_t type = TypeOfSumOfEntriesFM.effectiveValue() ? 1 : 0;
    const auto answer = native->getFmRecordsSumm(type);
    checkResponse(answer);
    OperatorNumber.set(static_cast<std::int32_t>(answer.operatorNumber));
    Summ1.set(static_cast<std::int64_t>(answer.summ1));
    Summ2.set(static_cast<std::int64_t>(answer.summ2));
    Summ3.set(static_cast<std::int64_t>(answer.summ3));
    Summ4.set(static_cast<std::int64_t>(answer.summ4));
}

void classic_interface::Impl::Fiscalization() {
    auto& native = device->native();
    // A fiscalization cannot be undone: only plain digits that fit their
    // fields are sent, nothing wrapped or cut.
    constexpr unsigned kInnBytes = 6;
    // Five bytes hold numbers up to 1099511627775 and six up to 281474976710655, so twelve decimal
    // digits fit into either field.
    constexpr unsigned kRnmBytes = 5;
    const std::uint64_t inn = ops::digitsInput(INN, kInnBytes);
    const std::uint64_t rnm = ops::digitsInput(RNM, kRnmBytes);
    const auto newPassword = static_cast<std::uint32_t>(NewPasswordTI.effectiveValue());
    // The command takes the RNM before the INN, the reverse of the reading order above. Both are
    // 64-bit integers, so swapping them would compile unnoticed.
    const auto answer = native->fiscalization(newPassword, rnm, inn);
    checkResponse(answer);
    RegistrationNumber.set(static_cast<std::int32_t>(answer.registrationNumber));
    FreeRegistration.set(static_cast<std::int32_t>(answer.registrationsLeft));
    SessionNumber.set(static_cast<std::int32_t>(answer.sessionNumber));
    Date.set(answer.date.toTime());
}

// RegistrationNumber selects the fiscalization to read, while Fiscalization fills that property
// from its answer. Calling this straight after it therefore reads back the one just made.
void classic_interface::Impl::GetFiscalizationParameters() {
    auto& native = device->native();
    const std::uint8_t number = RegistrationNumber.asUint8();
    const auto answer = native->readFiscalizationParametrs(number);
    checkResponse(answer);
    NewPasswordTI.set(static_cast<std::int32_t>(answer.taxPassword));
    // The answer carries both numbers as integers, so their text has no leading zeros: 001234 is
    // stored as "1234".
    RNM.set(std::to_string(answer.rnm));
    INN.set(std::to_string(answer.inn));
    SessionNumber.set(static_cast<std::int32_t>(answer.sessionNumber));
    Date.set(answer.date.toTime());
}

}  // namespace tavrix
