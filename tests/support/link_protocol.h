// The link protocol of a connection URI as the command layer sets it up:
// a ProtocolV1 gets the plain-transfer switch of the command set.
#pragma once

#include <memory>
#include <string>

#include "commands/service_commands.h"
#include "link/protocol_factory.h"
#include "link/protocol_v1.h"

namespace tavrix::test {

inline std::unique_ptr<PrinterProtocol> protocolFromUri(const std::string& uri) {
    auto protocol = getProtocolFromString(uri, getIoLayerFromString(uri));
    if (auto* v1 = dynamic_cast<ProtocolV1*>(protocol.get()))
        v1->setPlainTransferSwitch(&commandPlainTransferSwitch());
    return protocol;
}

}  // namespace tavrix::test
