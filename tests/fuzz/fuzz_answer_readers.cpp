// Fuzz entry for the answer readers of the device commands: the first input
// byte picks a command of the native printer, the rest is its answer after
// the echoed code, handed over by a link that delivers it as it is. Every
// reader ends without a crash and without a read past the answer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <spdlog/logger.h>

#include "commands/base_command.h"
#include "commands/native_fiscal_printer.h"
#include "foundations/log.h"
#include "link/io_layer.h"
#include "link/printer_protocol.h"
#include "support/scripted_exchange.h"
#include "wire/byte_stream.h"
#include "wire/exceptions.h"

namespace {

using namespace tavrix;

class OpenIo final : public tvx_tools::IoLayer {
public:
    OpenIo() : IoLayer(tvx_tools::getLogger("FuzzOpenIo"), true, false) {
        logger->set_level(spdlog::level::off);
    }
    ~OpenIo() override { close(); }
    std::int64_t writeSome(const void*, std::size_t) override { return -1; }
    std::int64_t readSome(void*, std::size_t) override { return -1; }

protected:
    bool openImpl() override { return true; }
    void closeImpl() override {}
};

// Answers every command with its own code followed by the input.
class ReplayLink final : public test::ScriptedExchangeProtocol {
public:
    ReplayLink()
        : ScriptedExchangeProtocol(std::make_unique<OpenIo>(), tvx_tools::getLogger("FuzzReplayLink"), 384) {
        logger->set_level(spdlog::level::off);
    }
    ~ReplayLink() override { disconnect(); }

    int exchange(const WireRequest& command, ExecutionContext& execution) override {
        if (!command.validate(&context))
            return kExchangeRefused;
        ByteStream& stream = *execution.stream;
        stream.reset(false);
        const std::uint16_t code = command.code();
        if (commandCodeLength(code) == 2) {
            const std::uint8_t high = static_cast<std::uint8_t>(code >> 8);
            stream.write(&high, 1);
        }
        const std::uint8_t low = static_cast<std::uint8_t>(code);
        stream.write(&low, 1);
        if (!answer.empty())
            stream.write(answer.data(), answer.size());
        stream.setPosition(0);
        return kExchangeOk;
    }

    std::vector<std::uint8_t> answer;

protected:
    bool connectImpl() override { return transport->open(); }
};

using Reader = std::function<void(NativeFiscalPrinter&)>;

const std::vector<Reader>& readers() {
    static const std::vector<Reader> all = {
        [](NativeFiscalPrinter& p) { (void)p.readShortStatus(); },
        [](NativeFiscalPrinter& p) { (void)p.readLongStatus(); },
        [](NativeFiscalPrinter& p) { (void)p.readShortIBMPrinterStatus(); },
        [](NativeFiscalPrinter& p) { (void)p.getDeviceModel(); },
        [](NativeFiscalPrinter& p) { (void)p.getDeviceModelWide(); },
        [](NativeFiscalPrinter& p) { (void)p.readFontParametrs(1); },
        [](NativeFiscalPrinter& p) { (void)p.getExchangeOptions(0); },
        [](NativeFiscalPrinter& p) { (void)p.getErrorDescription(2); },
        [](NativeFiscalPrinter& p) { (void)p.readLastErrorDescription(); },
        [](NativeFiscalPrinter& p) { (void)p.getLastFmRecordDate(); },
        [](NativeFiscalPrinter& p) { (void)p.getRangeDatesAndSessions(); },
        [](NativeFiscalPrinter& p) { (void)p.dumpNextData(); },
        [](NativeFiscalPrinter& p) { (void)p.readBootloaderVersion(); },
        [](NativeFiscalPrinter& p) { (void)p.readNonResettableAmounts(); },
        [](NativeFiscalPrinter& p) { (void)p.beep(); },
        [](NativeFiscalPrinter& p) { (void)p.tableStructure(1); },
        [](NativeFiscalPrinter& p) { (void)p.subTotal(); },
        [](NativeFiscalPrinter& p) { (void)p.getFsStatus(); },
        [](NativeFiscalPrinter& p) { (void)p.getFsNumber(); },
        [](NativeFiscalPrinter& p) { (void)p.getFsDuration(); },
        [](NativeFiscalPrinter& p) { (void)p.getFsVersionInfo(); },
        [](NativeFiscalPrinter& p) { (void)p.getFsFiscalResults(); },
        [](NativeFiscalPrinter& p) { (void)p.getInfoExchangeStatus(); },
        [](NativeFiscalPrinter& p) { (void)p.getFdWithoutTicketCount(); },
        [](NativeFiscalPrinter& p) { (void)p.getSessionParametrs(); },
        [](NativeFiscalPrinter& p) { (void)p.orvoGenerateToken(); },
        [](NativeFiscalPrinter& p) { (void)p.getFNFreeMemory(); },
        [](NativeFiscalPrinter& p) { (void)p.getFNRandomSequence(); },
        [](NativeFiscalPrinter& p) { (void)p.fsImplementation(); },
        [](NativeFiscalPrinter& p) { (void)p.fsCurrentDocumentSize(); },
        [](NativeFiscalPrinter& p) { (void)p.fsDocTLVRead(); },
        [](NativeFiscalPrinter& p) { (void)p.getFsBufferData(); },
        [](NativeFiscalPrinter& p) { (void)p.generateFsCalculationReport(); },
        [](NativeFiscalPrinter& p) { (void)p.closeFsFiscalMode(); },
        [](NativeFiscalPrinter& p) { (void)p.getMarkingItemsNotificationsExchangeState(); },
        [](NativeFiscalPrinter& p) { (void)p.acceptOrDeclineMarkingCode(1); },
        [](NativeFiscalPrinter& p) { (void)p.getMarkingCheckState(); },
        [](NativeFiscalPrinter& p) { (void)p.beginMarkingCodeNotificationLoading(); },
        [](NativeFiscalPrinter& p) { (void)p.readNotificationBlock(); },
        // Readers whose answer the command prepares before the read.
        [](NativeFiscalPrinter& p) { (void)p.readTable(2, 1, 1, true, 4); },
        [](NativeFiscalPrinter& p) { (void)p.readTable(2, 1, 2, false, 21); },
        [](NativeFiscalPrinter& p) { (void)p.getFsBufferBlock(0, 16); },
    };
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static NativeFiscalPrinter* printer = [] {
        auto* p = new NativeFiscalPrinter(std::make_unique<ReplayLink>(), true);
        return p;
    }();
    auto& link = static_cast<ReplayLink&>(printer->protocol());
    // The answer gets exactly the input's bytes on the heap (the stream copies
    // them), so that a reader running past them is seen by the sanitizer.
    link.answer.assign(data + 1, data + size);
    const auto& all = readers();
    try {
        all[data[0] % all.size()](*printer);
    } catch (const Exception&) {
        // A reader refuses an answer too short for it by a driver exception,
        // which the method frame turns into its result code.
    }
    return 0;
}
