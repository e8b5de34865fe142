// The fiscal storage's own documents other than receipts: the halves of the
// session documents, the settlements report, the registration reports, the
// closing of the fiscal mode, cancelling and resetting, and the registration
// results in both of their answer forms.

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "foundations/codepage.h"
#include "foundations/result_codes.h"
#include "operations/fs_common.h"

namespace tavrix {

void classic_interface::Impl::FNBeginOpenSession() {
    checkResponse(device->native()->fnBeginOpenSession());
}

void classic_interface::Impl::FNBeginCloseSession() {
    checkResponse(device->native()->fnBeginCloseSession());
}

void classic_interface::Impl::FNBeginCalculationStateReport() {
    checkResponse(device->native()->fnBeginCalculationStateReport());
}

void classic_interface::Impl::FNBuildCalculationStateReport() {
    const auto answer = device->native()->generateFsCalculationReport();
    checkResponse(answer);
    DocumentNumber.set(static_cast<std::int32_t>(answer.documentNumber));
    ops::storeFiscalSign(*this, answer.fiscalSign);
    DocumentCount.set(static_cast<std::int32_t>(answer.unconfirmedCount));
    Date.set(answer.firstUnconfirmedDate.toTime());
}

void classic_interface::Impl::FNBeginRegistrationReport() {
    auto& native = device->native();
    const std::uint8_t type = ReportTypeInt.asUint8();
    checkResponse(native->startKktReport(type));
}

void classic_interface::Impl::FNBuildRegistrationReport() {
    auto& native = device->native();
    const std::uint8_t workMode = WorkMode.asUint8();
    const std::uint8_t taxType = TaxType.asUint8();
    const std::string& rnm = KKTRegistrationNumber.effectiveValue();
    const std::string& inn = INN.effectiveValue();
    const auto answer = native->generateKktReport(inn, rnm, taxType, workMode);
    checkResponse(answer);
    DocumentNumber.set(static_cast<std::int32_t>(answer.documentNumber));
    ops::storeFiscalSign(*this, answer.fiscalSign);
}

void classic_interface::Impl::FNBuildReregistrationReport() {
    auto& native = device->native();
    const std::uint8_t reason = RegistrationReasonCode.asUint8();
    const std::uint8_t workMode = WorkMode.asUint8();
    const std::uint8_t taxType = TaxType.asUint8();
    const std::string& rnm = KKTRegistrationNumber.effectiveValue();
    const std::string& inn = INN.effectiveValue();
    const auto answer = native->generateNewKktReport(inn, rnm, taxType, workMode, reason);
    checkResponse(answer);
    DocumentNumber.set(static_cast<std::int32_t>(answer.documentNumber));
    ops::storeFiscalSign(*this, answer.fiscalSign);
}

void classic_interface::Impl::FNBeginCloseFiscalMode() {
    checkResponse(device->native()->fnBeginCloseFiscalMode());
}

void classic_interface::Impl::FNCloseFiscalMode() {
    // Only the operator number is kept; the document number and sign are not.
    checkOperatorResponse(device->native()->closeFsFiscalMode());
}

void classic_interface::Impl::FNCancelDocument() {
    checkResponse(device->native()->fnCancelDocument());
}

void classic_interface::Impl::FNResetState() {
    auto& native = device->native();
    const std::uint8_t request = RequestType.asUint8();
    checkResponse(native->resetFsState(request));
}

namespace {

// All thirteen outputs on every success, so the fields of the other answer
// form are reset.
void storeFiscalResults(classic_interface::Impl& ci, const FsFiscalResultsResponse& answer) {
    ci.checkResponse(answer);
    ops::storeTimeAndDate(ci, answer.dateTime);
    ci.INN.set(cp1251ToUtf8(answer.inn));
    ci.KKTRegistrationNumber.set(cp1251ToUtf8(answer.rnm));
    ci.TaxType.set(answer.taxSystems);
    ci.WorkMode.set(answer.workMode);
    ci.RegistrationReasonCode.set(answer.reasonCode);
    ci.DocumentNumber.set(static_cast<std::int32_t>(answer.documentNumber));
    ops::storeFiscalSign(ci, answer.fiscalSign);
    ci.INNOFD.set(cp1251ToUtf8(answer.ofdInn));
    ci.WorkModeEx.set(answer.workModeEx);
    ci.RegistrationReasonCodeEx.set(static_cast<std::int32_t>(answer.reasonCodeEx));
}

// An answer whose text fields end early (49 bytes read as the long form, say)
// fails in the decoder with the protocol's position error; it is reported as
// the short answer it is, -9.
template <class Send>
FsFiscalResultsResponse readResults(Send&& send) {
    try {
        return send();
    } catch (const BadCommandResultException&) {
        throw;
    } catch (const Exception& e) {
        if (e.code() == kResultProtocolError)
            throw OutOfRangeException(e.what());
        throw;
    }
}

}  // namespace

void classic_interface::Impl::FNGetFiscalizationResult() {
    auto& native = device->native();
    storeFiscalResults(*this, readResults([&] { return native->getFsFiscalResults(); }));
}

void classic_interface::Impl::FNGetFiscalizationResultByNumber() {
    auto& native = device->native();
    const std::uint8_t number = RegistrationNumber.asUint8();
    storeFiscalResults(*this, readResults([&] { return native->getFsFiscalResults2(number); }));
}

}  // namespace tavrix
