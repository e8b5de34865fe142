// A native printer on the device emulator under either link protocol, for the
// end-to-end command tests.
#pragma once

#include <memory>
#include <string>

#include "commands/native_fiscal_printer.h"
#include "link/io_layer.h"
#include "link/protocol_v1.h"
#include "link/protocol_v2.h"

namespace tavrix::test {

enum class Link { V1, V2 };

/// A printer on `uri` under the chosen protocol, not connected yet.
inline std::unique_ptr<NativeFiscalPrinter> printerOnLink(const std::string& uri, Link link) {
    auto io = tvx_tools::IoLayer::createFromURI(uri);
    std::unique_ptr<PrinterProtocol> protocol;
    if (link == Link::V1)
        protocol = std::make_unique<ProtocolV1>(std::move(io));
    else
        protocol = std::make_unique<ProtocolV2>(std::move(io));
    return std::make_unique<NativeFiscalPrinter>(std::move(protocol), false);
}

}  // namespace tavrix::test
