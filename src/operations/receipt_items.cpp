// The item lines of a classic receipt: sale, buy, their returns and storno.

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "operations/auto_session.h"
#include "operations/input_checks.h"

namespace tavrix {

namespace {

using ItemCommand = BaseOperatorNumberResponse (NativeFiscalPrinter::*)(std::uint64_t, std::uint64_t,
                                                                        std::uint8_t, std::uint8_t,
                                                                        std::uint8_t, std::uint8_t,
                                                                        std::uint8_t, const std::string&);

// One item line: the inputs are read and checked from the text back to the
// quantity, so that the first property that does not fit is the one named.
void registerItem(classic_interface::Impl& ci, ItemCommand command, bool opensSession) {
    if (opensSession)
        ops::autoOpenSession(ci);
    auto& native = ci.device->native();
    const std::string& text = ci.StringForPrinting.effectiveValue();
    const std::uint8_t tax4 = ci.Tax4.asUint8();
    const std::uint8_t tax3 = ci.Tax3.asUint8();
    const std::uint8_t tax2 = ci.Tax2.asUint8();
    const std::uint8_t tax1 = ci.Tax1.asUint8();
    const std::uint8_t department = ci.Department.asUint8();
    const std::uint64_t price = ops::moneyInput(ci.Price);
    const std::uint64_t quantity = ops::quantityThousandths(ci.Quantity);
    const auto answer = ((*native).*command)(quantity, price, department, tax1, tax2, tax3, tax4, text);
    ci.checkOperatorResponse(answer);
}

}  // namespace

void classic_interface::Impl::Sale() {
    registerItem(*this, &NativeFiscalPrinter::sale, true);
}

void classic_interface::Impl::Buy() {
    registerItem(*this, &NativeFiscalPrinter::buy, true);
}

void classic_interface::Impl::ReturnSale() {
    registerItem(*this, &NativeFiscalPrinter::returnSale, true);
}

void classic_interface::Impl::ReturnBuy() {
    registerItem(*this, &NativeFiscalPrinter::returnBuy, false);
}

void classic_interface::Impl::Storno() {
    registerItem(*this, &NativeFiscalPrinter::storno, false);
}

}  // namespace tavrix
