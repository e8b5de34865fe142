// A base for link-protocol doubles that script whole exchanges: the framing
// steps of the shared exchange are never reached, so they only fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "link/printer_protocol.h"

namespace tavrix::test {

class ScriptedExchangeProtocol : public PrinterProtocol {
protected:
    ScriptedExchangeProtocol(std::unique_ptr<tvx_tools::IoLayer> transport,
                             std::shared_ptr<spdlog::logger> logger, std::uint64_t frameSize)
        : PrinterProtocol(std::move(transport), std::move(logger), frameSize, frameSize) {}

    std::size_t frameRequest(const WireRequest&, ExecutionContext&) override { return 0; }
    std::span<const std::uint8_t> sealRequest(ExecutionContext&, const SecretRanges&,
                                              SecretRanges&) override {
        return {};
    }
    AnswerFrame readAnswerFrame(ExecutionContext&, bool) override { return AnswerFrame::Failed; }
    Resend afterUnusableAnswer(int) override { return Resend::Stop; }
};

}  // namespace tavrix::test
