// Finding and reading the fiscal storage's documents: the summary of a
// document by its number, a receipt's fiscal-barcode text, a whole document
// as text or JSON, its TLV bytes read block by block, a registration
// requisite, the OFD ticket and the size of the document being formed.

#include <string>

#include <fmt/format.h>

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "device/tlv/parse.h"
#include "foundations/codepage.h"
#include "operations/fs_common.h"
#include "operations/tag_values.h"

namespace tavrix {

namespace {

// Text as valid UTF-8: every byte that does not start or continue a
// well-formed sequence (overlong forms, surrogates and values above U+10FFFF
// included) becomes U+FFFD.
std::string validUtf8(const std::string& text) {
    std::string out;
    // Enough for text that is valid already. Each bad byte grows from one byte to three, so the
    // string may still have to grow.
    out.reserve(text.size());
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers in
    // the range checks below.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        // Stays 0 for a byte that cannot start a sequence: 0x80 to 0xC1 and 0xF5 to 0xFF.
        std::size_t length = 0;
        // The allowed range of the second byte only. Some lead bytes narrow it; later bytes may be
        // anything from 0x80 to 0xBF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F
            // a surrogate: ED A0 80 would be U+D800.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // F0 90 80 80 is U+10000, the first value that needs four bytes, and F4 8F BF BF is
            // U+10FFFF, the last one there is.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        // The length is checked against the end of the text first, so the loop never reads past it
        // when a sequence is cut off.
        bool good = length != 0 && i + length <= size;
        for (std::size_t k = 1; good && k < length; ++k) {
            const unsigned char c = bytes[i + k];
            good = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
        }
        if (good) {
            out.append(text, i, length);
            i += length;
        } else {
            // These are the bytes of U+FFFD. Only one input byte is skipped, so a good character
            // after a broken sequence is kept: E2 82 41 gives U+FFFD twice and then "A".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// The fields that both registration reports begin with.
void storeRegistration(classic_interface::Impl& ci, const FindFiscalDocOnNumberCommandFields& answer) {
    // The device's texts are in code page 1251, while the properties hold UTF-8.
    ci.INN.set(cp1251ToUtf8(answer.inn));
    ci.KKTRegistrationNumber.set(cp1251ToUtf8(answer.rnm));
    ci.TaxType.set(answer.taxSystems);
    ci.WorkMode.set(answer.workMode);
}

}  // namespace

// DocumentNumber is the input and is overwritten by the answer. The fields common to all documents
// are stored first, then those of its type. Properties that the type does not carry keep what an
// earlier call left in them, so a host should look at DocumentType before reading the rest.
void classic_interface::Impl::FNFindDocument() {
    auto& native = device->native();
    const auto number = static_cast<std::uint32_t>(DocumentNumber.effectiveValue());
    const auto answer = native->findFiscalDocOnNumber(number);
    checkResponse(answer);
    OFDTicketReceived.set(answer.ticketReceived != 0);
    DocumentType.set(answer.documentType);
    ops::storeTimeAndDate(*this, answer.dateTime);
    DocumentNumber.set(static_cast<std::int32_t>(answer.documentNumber));
    ops::storeFiscalSign(*this, answer.fiscalSign);
    switch (answer.documentType) {
        case FDT_Registration:
            storeRegistration(*this, answer);
            WorkModeEx.set(answer.workModeEx);
            INNOFD.set(cp1251ToUtf8(answer.ofdInn));
            break;
        case FDT_SessionOpening:
        case FDT_SessionClosing:
            SessionNumber.set(answer.sessionNumber);
            break;
        case FDT_Receipt:
        case FDT_StrictReportingForm:
        case FDT_CorrectionReceipt:
            OperationType.set(answer.operationType);
            Summ1.set(static_cast<std::int64_t>(answer.sum));
            break;
        case FDT_FiscalModeClosing:
            // Not storeRegistration: that would also overwrite TaxType and WorkMode, which are not
            // taken from the answer for this type.
            INN.set(cp1251ToUtf8(answer.inn));
            KKTRegistrationNumber.set(cp1251ToUtf8(answer.rnm));
            break;
        case FDT_RegistrationChange:
            storeRegistration(*this, answer);
            RegistrationReasonCode.set(answer.reasonCode);
            WorkModeEx.set(answer.workModeEx);
            INNOFD.set(cp1251ToUtf8(answer.ofdInn));
            RegistrationReasonCodeEx.set(static_cast<std::int32_t>(answer.reasonCodeEx));
            break;
        case FDT_SettlementsReport: {
            // The answer has the date apart from the hour and minute; they are joined here to be
            // converted in one go. The result goes to Time2 and Date2, since Time and Date already
            // hold the report's own moment.
            const FsDateTime first{answer.firstUnconfirmedDate.year, answer.firstUnconfirmedDate.month,
                                   answer.firstUnconfirmedDate.day, answer.firstUnconfirmedHour,
                                   answer.firstUnconfirmedMinute};
            Time2.set(first.toTime());
            Date2.set(Time2.value());
            DocumentCount.set(static_cast<std::int32_t>(answer.unconfirmedCount));
            break;
        }
        default:
            // By now the common fields have been stored, so the host can still see the type that
            // was not supported.
            throwNotSupported();
    }
}

// Takes two requests, because the storage's serial number comes with its status and the rest with
// the document. Both answers are checked before the text is built.
void classic_interface::Impl::FNReadFiscalBarcode() {
    const auto status = device->native()->getFsStatus();
    checkResponse(status);
    auto& native = device->native();
    const auto answer =
        native->findFiscalDocOnNumber(static_cast<std::uint32_t>(DocumentNumber.effectiveValue()));
    checkResponse(answer);
    // Correction receipts and strict reporting forms are refused too, although FNFindDocument
    // reads an operation type and a sum for them.
    if (answer.documentType != FDT_Receipt)
        throwInvalidProperty(DocumentType.name());
    const auto& when = answer.dateTime;
    // The year counts from 2000 and the sum is in hundredths. Year 24, month 3, day 7, 09:05 and a
    // sum of 123405 begin the text with "t=20240307T0905&s=1234.05"; the padding to two digits
    // keeps 5 hundredths from reading as ".5".
    BarCode.set(fmt::format("t={:04}{:02}{:02}T{:02}{:02}&s={}.{:02}&fn={}&i={}&fp={}&n={}", when.year + 2000,
                            when.month, when.day, when.hour, when.minute, answer.sum / 100, answer.sum % 100,
                            status.serialNumber, answer.documentNumber, answer.fiscalSign,
                            answer.operationType));
}

// The form is chosen by dataPresentation, which the host sets through SetDeviceFunction.
// ShowTagNumber matters for the plain text only.
void classic_interface::Impl::FNGetDocumentAsString() {
    const auto document =
        device->readDocumentStlv(static_cast<std::uint32_t>(DocumentNumber.effectiveValue()));
    // The JSON text stays valid UTF-8 whatever the storage held.
    std::string text = dataPresentation == 1 ? validUtf8(tlv::toJsonText(*document))
                                             : tlv::appendText(*document, ShowTagNumber.effectiveValue());
    StringForPrinting.set(std::move(text));
}

// Must come before FNReadFiscalDocumentTLV, which names no document itself. Only the type and the
// length are known here, so storeTLVData is given an empty block in place of the data of an
// earlier call.
void classic_interface::Impl::FNRequestFiscalDocumentTLV() {
    auto& native = device->native();
    const auto answer = native->fsDocTLVRequest(static_cast<std::uint32_t>(DocumentNumber.effectiveValue()));
    checkResponse(answer);
    DocumentType.set(answer.documentType);
    DataLength.set(answer.dataLength);
    storeTLVData(*this, {});
}

// Fetches one block per call and keeps no count of its own; the host repeats the call and puts the
// blocks together.
void classic_interface::Impl::FNReadFiscalDocumentTLV() {
    const auto answer = device->native()->fsDocTLVRead();
    checkResponse(answer);
    storeTLVData(*this, std::vector<std::uint8_t>(answer.tlv.begin(), answer.tlv.end()));
}

void classic_interface::Impl::FNRequestRegistrationTLV() {
    auto& native = device->native();
    const std::uint16_t tag = TagNumber.asUint16();
    const std::uint8_t registration = RegistrationNumber.asUint8();
    // The registration goes before the tag here, the reverse of the order in which the two are
    // read.
    const auto answer = native->fsGetRegTag(registration, tag);
    checkResponse(answer);
    storeTLVData(*this, std::vector<std::uint8_t>(answer.tlv.begin(), answer.tlv.end()));
}

void classic_interface::Impl::FNGetOFDTicketByDocNumber() {
    auto& native = device->native();
    const auto answer = native->fsTicketRequest(static_cast<std::uint32_t>(DocumentNumber.effectiveValue()));
    checkResponse(answer);
    ops::storeTimeAndDate(*this, answer.dateTime);
    // The sign's bytes are copied into the string one to one, not turned into hex or decimal
    // digits as a printable text would need.
    FiscalSignOFD.set(std::string(answer.ofdFiscalSign.begin(), answer.ofdFiscalSign.end()));
    DocumentNumber.set(static_cast<std::int32_t>(answer.documentNumber));
}

// Needs no document number, as it asks about the document being formed. The second size of the
// answer goes to NotificationSize.
void classic_interface::Impl::FNGetDocumentSize() {
    const auto answer = device->native()->fsCurrentDocumentSize();
    checkResponse(answer);
    DocumentSize.set(static_cast<std::int32_t>(answer.documentSize));
    NotificationSize.set(static_cast<std::int32_t>(answer.secondSize));
}

}  // namespace tavrix
