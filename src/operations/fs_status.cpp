// The fiscal storage's status and information: one command each, its answer
// copied into the output properties in a fixed order.

#include <string>
#include <vector>

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "foundations/codepage.h"
#include "operations/fs_common.h"

namespace tavrix {

// Outputs are written only once checkResponse has returned. SerialNumber and DocumentNumber are
// shared with other calls here, so the last call made decides what they hold.
void classic_interface::Impl::FNGetStatus() {
    const auto answer = device->native()->getFsStatus();
    checkResponse(answer);
    FNLifeState.set(answer.lifeState);
    FNCurrentDocument.set(answer.currentDocument);
    FNDocumentData.set(answer.documentData);
    FNSessionState.set(answer.sessionState);
    FNWarningFlags.set(answer.warningFlags);
    ops::storeTimeAndDate(*this, answer.dateTime);
    // The text arrives in CP1251 while the string properties hold UTF-8, hence the conversion.
    SerialNumber.set(cp1251ToUtf8(answer.serialNumber));
    DocumentNumber.set(static_cast<std::int32_t>(answer.documentNumber));
}

void classic_interface::Impl::FNGetSerial() {
    const auto answer = device->native()->getFsNumber();
    checkResponse(answer);
    SerialNumber.set(cp1251ToUtf8(answer.serialNumber));
}

void classic_interface::Impl::FNGetVersion() {
    const auto answer = device->native()->getFsVersionInfo();
    checkResponse(answer);
    FNSoftVersion.set(cp1251ToUtf8(answer.softVersion));
    FNSoftType.set(answer.softType);
}

void classic_interface::Impl::FNGetExpirationTime() {
    const auto answer = device->native()->getFsDuration();
    checkResponse(answer);
    // FNBuildCalculationStateReport also writes Date, with the first unconfirmed document's date,
    // so read it before making that call.
    Date.set(answer.validUntil.toTime());
    FreeRegistration.set(answer.freeRegistrations);
    // FNGetFiscalizationResultByNumber takes this same property as its input. With three
    // registrations made, calling it next asks for number 3 unless the host sets another.
    RegistrationNumber.set(answer.registrationsMade);
}

void classic_interface::Impl::FNGetFreeMemoryResource() {
    // Only whether the command succeeded: its counters are not kept.
    checkResponse(device->native()->getFNFreeMemory());
}

void classic_interface::Impl::FNGetImplementation() {
    const auto answer = device->native()->fsImplementation();
    checkResponse(answer);
    // This text is CP866, unlike the serial number and version, which are CP1251. It goes through
    // a local copy because the answer is const and trim edits in place.
    std::string text = cp866ToUtf8(answer.implementation);
    trim(text);
    FNImplementation.set(std::move(text));
}

void classic_interface::Impl::FNGetInfoExchangeStatus() {
    const auto answer = device->native()->getInfoExchangeStatus();
    checkResponse(answer);
    InfoExchangeStatus.set(answer.exchangeStatus);
    MessageState.set(answer.messageState);
    MessageCount.set(answer.messageCount);
    DocumentNumber.set(static_cast<std::int32_t>(answer.documentNumber));
    ops::storeTimeAndDate(*this, answer.documentDateTime);
}

void classic_interface::Impl::FNGetUnconfirmedDocCount() {
    const auto answer = device->native()->getFdWithoutTicketCount();
    checkResponse(answer);
    // The count goes into DocumentNumber and replaces a number left there by FNGetStatus or
    // FNGetInfoExchangeStatus.
    DocumentNumber.set(answer.count);
}

void classic_interface::Impl::FNGetCurrentSessionParams() {
    const auto answer = device->native()->getSessionParametrs();
    checkResponse(answer);
    FNSessionState.set(answer.sessionState);
    SessionNumber.set(answer.sessionNumber);
    ReceiptNumber.set(answer.receiptNumber);
}

void classic_interface::Impl::FNGetNonClearableSumm() {
    const auto answer = device->native()->readNonResettableAmounts();
    checkResponse(answer);
    // Summ1 to Summ4 are also payment inputs of FNCloseCheckEx. After this call they hold the
    // totals, so the host must set them again before closing a receipt.
    Summ1.set(static_cast<std::int64_t>(answer.summ1));
    Summ2.set(static_cast<std::int64_t>(answer.summ2));
    Summ3.set(static_cast<std::int64_t>(answer.summ3));
    Summ4.set(static_cast<std::int64_t>(answer.summ4));
}

void classic_interface::Impl::FNGetOSUSupportStatus() {
    // Static, so the request is built once, on the first call, and then reused unchanged.
    static const std::vector<std::uint8_t> kRequest = {0xFE, 0x0F, 0x02, 0x00, 0x00, 0x00};
    const auto answer = device->native()->protocolRider(kRequest);
    checkResponse(answer);
    // An answer without data is accepted and leaves FNOSUSupportStatus as it was; front() on an
    // empty vector would be undefined. Only the first byte is used.
    if (!answer.data.empty())
        FNOSUSupportStatus.set(answer.data.front());
}

}  // namespace tavrix
