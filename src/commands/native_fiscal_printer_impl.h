// Private to the NativeFiscalPrinter sources: the member templates through
// which every command member runs.
#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

#include "commands/native_fiscal_printer.h"
#include "link/printer_protocol.h"

namespace tavrix {

template <class Command, class... Args>
typename Command::Answer NativeFiscalPrinter::sendCommand(Args&&... args) {
    const PrinterProtocol::Lock lock = protocol_->lock();
    const Command command(password_, std::forward<Args>(args)...);
    return protocol_->executeCommand(command);
}

template <class Command, class... Args>
typename Command::Answer NativeFiscalPrinter::sendPlainCommand(Args&&... args) {
    const PrinterProtocol::Lock lock = protocol_->lock();
    const Command command(std::forward<Args>(args)...);
    return protocol_->executeCommand(command);
}

}  // namespace tavrix
