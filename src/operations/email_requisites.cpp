// The customer's and the sender's e-mail requisites: written into the
// document and, unless the device prints them itself or the host asked not
// to, printed as a receipt line.

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "device/device_tables.h"
#include "device/tlv/tag_info.h"

namespace tavrix {

namespace {

constexpr std::uint16_t kCustomerEmailTag = 1008;
constexpr std::uint16_t kSenderEmailTag = 1117;
constexpr std::uint32_t kCustomerEmailMask = 16;
constexpr std::uint32_t kSenderEmailMask = 8;
constexpr std::uint8_t kPrintFont = 1;

}  // namespace

void classic_interface::Impl::sendDocumentTagAndPrint(std::uint16_t tag, const std::string& text,
                                                      std::uint32_t mask, std::string_view property) {
    // A text that begins with "//" is sent without them and never printed.
    const bool noPrint = text.size() >= 2 && text.compare(0, 2, "//") == 0;
    const std::string value = noPrint ? text.substr(2) : text;
    const tlv::TagInfo& row = tlv::tagInfo(tag);
    std::unique_ptr<tlv::StringTLV> requisite;
    try {
        requisite = std::make_unique<tlv::StringTLV>(tag, value);
    } catch (const OutOfRangeException&) {
        // Longer than a 16-bit length carries: never sent cut.
        throwInvalidProperty(property);
    }
    checkResponse(device->native()->fsDocTLVWrite(tlv::encode(*requisite)));
    if (noPrint || skipRequisitePrint)
        return;
    bool print = false;
    switch (device->deviceProperties().modelFamily()) {
        case 1:
            print = device->tables().readFieldNumber(1, 1, 50, kRoleSysAdmin) == 0;
            break;
        case 0:
            print = (device->tables().readFieldNumber(17, 1, 12, kRoleSysAdmin) & mask) == 0;
            break;
        default:
            break;
    }
    if (!print)
        return;
    const std::string line =
        row.formatter != nullptr ? row.formatter(*requisite) : std::string(row.printName) + ": " + value;
    PropertyRestorer<std::string> restore(StringForPrinting);
    StringForPrinting.set(line);
    doPrintStringWithWrap(kPrintFont);
}

void classic_interface::Impl::FNSendCustomerEmail() {
    sendDocumentTagAndPrint(kCustomerEmailTag, CustomerEmail.effectiveValue(), kCustomerEmailMask,
                            CustomerEmail.name());
}

void classic_interface::Impl::FNSendSenderEmail() {
    sendDocumentTagAndPrint(kSenderEmailTag, EmailAddress.effectiveValue(), kSenderEmailMask,
                            EmailAddress.name());
}

}  // namespace tavrix
