// Marked goods: the check of a marking code by the fiscal storage and the
// marking server (0xFF61), its acceptance, refusal and the clearing of the
// storage's code buffer (0xFF69), the binding of a code to the current item
// (0xFF67), and the state of the marking work and of the notification
// exchange with the server (0xFF70, 0xFF68).

#include <string>
#include <vector>

#include "commands/fs/fs_field_codec.h"
#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "device/tlv/tlv.h"
#include "foundations/codepage.h"
#include "operations/fs_common.h"
#include "operations/input_checks.h"
#include "operations/tag_values.h"

namespace tavrix {

namespace {

constexpr std::uint16_t kMeasureUnitTag = 2108;
constexpr std::uint16_t kQuantityTag = 1023;
constexpr std::uint16_t kFractionTag = 1291;
constexpr std::uint16_t kNumeratorTag = 1293;
constexpr std::uint16_t kDenominatorTag = 1294;
constexpr std::uint64_t kOneUnit = 1000000;
constexpr std::uint8_t kQuantityPoint = 6;

// The server answer codes after which the check status follows, and the one
// after which the server's TLV block follows as well.
constexpr std::uint8_t kServerOk = 0x00;
constexpr std::uint8_t kServerStatusOnly = 0x20;

constexpr std::uint8_t kDecline = 0;
constexpr std::uint8_t kAccept = 1;
constexpr std::uint8_t kClearBuffer = 2;

// The server part of a check answer, kept only as far as its count and its
// answer code say it is there.
void storeServerPart(classic_interface::Impl& ci, std::uint8_t count, std::uint8_t code, std::uint8_t status,
                     const std::vector<std::uint8_t>& tlv) {
    ci.KMServerErrorCode.set(count >= 1 ? code : -1);
    ci.KMServerCheckingStatus.set(count >= 2 && (code == kServerOk || code == kServerStatusOnly) ? status
                                                                                                 : -1);
    storeTLVData(ci, count >= 3 && code == kServerOk ? tlv : std::vector<std::uint8_t>{});
}

bool isPlannedItemStatus(std::int32_t status) {
    return (status >= 1 && status <= 4) || status == 255;
}

void markingCodeAction(classic_interface::Impl& ci, std::uint8_t action) {
    ci.checkResponse(ci.device->native()->acceptOrDeclineMarkingCode(action));
}

}  // namespace

void classic_interface::Impl::FNCheckItemBarcode() {
    const std::string& code = BarCode.effectiveValue();
    if (code.size() > fs::kMaxShortBlock)
        throwInvalidProperty(BarCode.name());
    const std::int32_t status = ItemStatus.effectiveValue();
    if (!isPlannedItemStatus(status))
        throwInvalidProperty(ItemStatus.name());
    if (CheckItemMode.effectiveValue() != 0)
        throwInvalidProperty(CheckItemMode.name());
    const std::vector<std::uint8_t> tlv = TLVData.effectiveValue();
    if (tlv.size() > fs::kMaxShortBlock)
        throwInvalidProperty(TLVData.name());

    const auto answer = device->native()->checkMarkingItem(
        static_cast<std::uint8_t>(status), 0, std::vector<std::uint8_t>(code.begin(), code.end()), tlv);
    checkResponse(answer);
    CheckItemLocalResult.set(answer.localResult);
    CheckItemLocalError.set(answer.localError);
    MarkingType2.set(answer.markingType);
    storeServerPart(*this, answer.serverPartCount, answer.serverError, answer.serverStatus, answer.serverTlv);
}

void classic_interface::Impl::FNCheckItemBarcode2() {
    tlv::Bytes requisites;
    const auto append = [&requisites](const tlv::AbstractTLV& object) {
        const tlv::Bytes bytes = tlv::encode(object);
        requisites.insert(requisites.end(), bytes.begin(), bytes.end());
    };
    const bool fractional = DivisionalQuantity.effectiveValue();
    // The quantity goes out only together with its measure unit.
    if (MeasureUnit.effectiveValue() != 0) {
        const std::uint8_t unit = MeasureUnit.asUint8();
        const std::uint64_t quantity = fractional ? kOneUnit : ops::quantityMillionths(Quantity);
        append(tlv::Uint8TLV(kMeasureUnitTag, unit));
        append(tlv::FvlnTLV(kQuantityTag, quantity, kQuantityPoint));
    }
    if (fractional) {
        tlv::Stlv fraction(kFractionTag);
        fraction.add(std::make_unique<tlv::VlnTlv>(kNumeratorTag,
                                                   static_cast<std::uint64_t>(Numerator.effectiveValue())));
        fraction.add(std::make_unique<tlv::VlnTlv>(kDenominatorTag,
                                                   static_cast<std::uint64_t>(Denominator.effectiveValue())));
        append(fraction);
    }
    storeTLVData(*this, std::move(requisites));
    FNCheckItemBarcode();
}

void classic_interface::Impl::FNAcceptMarkingCode() {
    markingCodeAction(*this, kAccept);
}

void classic_interface::Impl::FNDeclineMarkingCode() {
    markingCodeAction(*this, kDecline);
}

void classic_interface::Impl::FNMarkingClearBuffer() {
    markingCodeAction(*this, kClearBuffer);
}

void classic_interface::Impl::FNSendItemBarcode() {
    auto& native = device->native();
    const std::string& code = BarCode.effectiveValue();
    // The command carries the code's length in one byte: a longer code is
    // refused under its own name before anything is sent.
    if (utf8ToCp1251(code).size() > fs::kMaxShortBlock)
        throwInvalidProperty(BarCode.name());
    const auto answer = native->assignMark(code, MCOSUSign.effectiveValue());
    checkResponse(answer);
    // The answer's first two bytes read high byte first.
    MarkingType.set(((answer.markingType & 0xFF) << 8) | (answer.markingType >> 8));
    MarkingTypeEx.set(answer.markingTypeEx);
    if (answer.extended)
        storeServerPart(*this, answer.serverPartCount, answer.serverError, answer.serverStatus,
                        answer.serverTlv);
}

void classic_interface::Impl::FNGetKMServerExchangeStatus() {
    const auto answer = device->native()->getMarkingItemsNotificationsExchangeState();
    checkResponse(answer);
    MessageState.set(answer.messageState);
    MessageCount.set(answer.messageCount);
    MessageNumber.set(answer.messageNumber);
    ops::storeTimeAndDate(*this, answer.messageDateTime);
    FreeMemorySize.set(answer.freeMemorySize);
}

void classic_interface::Impl::FNGetMarkingCodeWorkStatus() {
    const auto answer = device->native()->getMarkingCheckState();
    checkResponse(answer);
    MCCheckStatus.set(answer.checkStatus);
    MCNotificationStatus.set(answer.notificationStatus);
    MCCommandFlags.set(answer.commandFlags);
    MCCheckResultSavedCount.set(answer.checkResultSavedCount);
    MCRealizationCount.set(answer.realizationCount);
    MCStorageSize.set(answer.storageSize);
    MessageCount.set(answer.messageCount);
}

}  // namespace tavrix
