// Framing and repeating printed documents, and the document title line.

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"

namespace tavrix {

void classic_interface::Impl::BeginDocument() {
    checkOperatorResponse(device->native()->beginDocument());
}

void classic_interface::Impl::EndDocument() {
    checkOperatorResponse(device->native()->endDocument());
}

// An oversized mode is cut, not refused: 257 goes out as 1. PrintDocumentTitle treats its number
// the other way and refuses one that does not fit.
void classic_interface::Impl::FinishDocument() {
    auto& native = device->native();
    // Only the low byte of the mode is the device's.
    const auto mode = static_cast<std::uint8_t>(FinishDocumentMode.effectiveValue() & 0xFF);
    checkOperatorResponse(native->finishDocument(mode));
}

void classic_interface::Impl::RepeatDocument() {
    checkOperatorResponse(device->native()->repeatDocument());
}

void classic_interface::Impl::PrintDocumentTitle() {
    auto& native = device->native();
    // The unsigned cast lets one comparison catch both ends: -1 becomes 4294967295 and fails like
    // 65536 does, which the 16-bit cast below would otherwise turn into 0.
    const auto number = static_cast<std::uint32_t>(DocumentNumber.effectiveValue());
    if (number > 0xFFFF)
        throwInvalidProperty(DocumentNumber.name());
    const std::string& title = DocumentName.effectiveValue();
    const auto answer = native->printDocumentHeader(title, static_cast<std::uint16_t>(number));
    checkOperatorResponse(answer);
    // The number the device answers goes to its own property, so the DocumentNumber the host
    // passed in stays as it was.
    OpenDocumentNumber.set(static_cast<std::int32_t>(answer.documentNumber));
}

}  // namespace tavrix
