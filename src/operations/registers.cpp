// Reading the device's money and operation registers, with their names from
// the message catalogue, and the cash in the drawer.

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "foundations/messages.h"

namespace tavrix {

// The register number goes out as one byte. The answer is checked before any property is stored,
// and the name comes from the message catalogue by RegisterNumber, not from the device.
void classic_interface::Impl::GetCashReg() {
    auto& native = device->native();
    const std::uint8_t number = RegisterNumber.asUint8();
    const auto answer = native->cashRegisterRequest(number);
    checkResponse(answer);
    OperatorNumber.set(static_cast<std::int32_t>(answer.operatorNumber));
    ContentsOfCashRegister.set(static_cast<std::int64_t>(answer.contents));
    NameCashReg.set(nameCashRegister(RegisterNumber.effectiveValue(), getMessageLanguage()));
}

// Sends the number as two bytes through a separate command. The amount lands in the same
// ContentsOfCashRegister as GetCashReg, but the name goes to NameCashRegEx, so NameCashReg keeps
// whatever an earlier call left there.
void classic_interface::Impl::GetCashRegEx() {
    auto& native = device->native();
    const std::uint16_t number = RegisterNumber.asUint16();
    const auto answer = native->cashRegisterRequestEx(number);
    checkResponse(answer);
    OperatorNumber.set(static_cast<std::int32_t>(answer.operatorNumber));
    ContentsOfCashRegister.set(static_cast<std::int64_t>(answer.contents));
    NameCashRegEx.set(nameCashRegisterEx(RegisterNumber.effectiveValue(), getMessageLanguage()));
}

void classic_interface::Impl::GetOperationReg() {
    auto& native = device->native();
    const std::uint8_t number = RegisterNumber.asUint8();
    const auto answer = native->operationRegisterRequest(number);
    checkResponse(answer);
    OperatorNumber.set(static_cast<std::int32_t>(answer.operatorNumber));
    // Operation registers have their own 32-bit property, so reading one leaves the 64-bit
    // ContentsOfCashRegister untouched.
    ContentsOfOperationRegister.set(static_cast<std::int32_t>(answer.contents));
    NameOperationReg.set(nameOperationRegister(RegisterNumber.effectiveValue(), getMessageLanguage()));
}

// Uses the one-byte command of GetCashReg with a fixed register. RegisterNumber is neither read
// nor changed, and the amount goes to Summ1, leaving ContentsOfCashRegister and NameCashReg from
// an earlier read in place.
void classic_interface::Impl::ReadCashDrawerSum() {
    constexpr std::uint8_t kDrawerRegister = 241;
    const auto answer = device->native()->cashRegisterRequest(kDrawerRegister);
    checkResponse(answer);
    OperatorNumber.set(static_cast<std::int32_t>(answer.operatorNumber));
    Summ1.set(static_cast<std::int64_t>(answer.contents));
}

}  // namespace tavrix
