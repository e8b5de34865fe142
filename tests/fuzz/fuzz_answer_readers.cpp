// Fuzz entry for the answer readers of the device commands: the first input
// byte picks a command of the native printer, the rest is its answer after
// the echoed code, handed over by a link that delivers it as it is. Every
// reader ends without a crash and without a read past the answer. The list
// of readers holds one for every answer type of the commands
// (check_answer_readers.py fails on one it lacks).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <type_traits>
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

// A reader of the answer type `Answer`: a member of the native printer that
// returns it. Every answer type of the commands has one here; the test
// answer_readers_fuzz_complete (check_answer_readers.py) finds the answer
// types in the command headers and fails on one this list does not name.
template <class Answer, class Call>
Reader reads(Call call) {
    static_assert(std::is_same_v<std::invoke_result_t<Call, NativeFiscalPrinter&>, Answer>,
                  "the member returns the answer type the reader names");
    return [call](NativeFiscalPrinter& p) { (void)call(p); };
}

const std::vector<Reader>& readers() {
    using P = NativeFiscalPrinter;
    static const fs::Bytes5 kSum = {1, 0, 0, 0, 0};
    static const std::vector<Reader> all = {
        // The bare heads.
        reads<BaseResponse>([](P& p) { return p.resetSettings(); }),
        reads<BaseOperatorNumberResponse>([](P& p) { return p.beep(); }),
        // Status, model and device information.
        reads<ReadShortStatusCommandFields>([](P& p) { return p.readShortStatus(); }),
        reads<ReadLongStatusCommandFields>([](P& p) { return p.readLongStatus(); }),
        reads<ReadShortIBMPrinterStatusCommandFields>([](P& p) { return p.readShortIBMPrinterStatus(); }),
        reads<GetDeviceModelCommandFields>([](P& p) { return p.getDeviceModel(); }),
        reads<GetDeviceModelWideCommandFields>([](P& p) { return p.getDeviceModelWide(); }),
        reads<ReadFontParametrsCommandFields>([](P& p) { return p.readFontParametrs(1); }),
        reads<GetExchangeOptionsCommandFields>([](P& p) { return p.getExchangeOptions(0); }),
        reads<GetErrorDescriptionCommandFields>([](P& p) { return p.getErrorDescription(2); }),
        reads<GetErrorDescriptionCommandFields>([](P& p) { return p.readLastErrorDescription(); }),
        reads<CashRegisterRequestCommandFields>([](P& p) { return p.cashRegisterRequest(1); }),
        reads<CashRegisterRequestCommandFields>([](P& p) { return p.cashRegisterRequestEx(300); }),
        reads<OperationRegisterRequestCommandFields>([](P& p) { return p.operationRegisterRequest(1); }),
        reads<ReadFiscalizationParametrsCommandFields>([](P& p) { return p.readFiscalizationParametrs(1); }),
        reads<GetFmRecordsSummCommandFields>([](P& p) { return p.getFmRecordsSumm(0); }),
        reads<GetLastFmRecordDateCommandFields>([](P& p) { return p.getLastFmRecordDate(); }),
        reads<RangedFiscalReportResponse>([](P& p) { return p.getRangeDatesAndSessions(); }),
        reads<DumpRequestCommandFields>([](P& p) { return p.dumpRequest(1); }),
        reads<DumpNextDataCommandFields>([](P& p) { return p.dumpNextData(); }),
        reads<ReadBootloaderVersionCommandFields>([](P& p) { return p.readBootloaderVersion(); }),
        reads<ReadNonResettableAmountsCommandFields>([](P& p) { return p.readNonResettableAmounts(); }),
        // Settings tables, documents, receipts and reports.
        reads<TableStructureCommandFields>([](P& p) { return p.tableStructure(1); }),
        reads<TableFieldStructureCommandFields>([](P& p) { return p.tableFieldStructure(1, 1); }),
        reads<PrintDocumentHeaderCommandFields>([](P& p) { return p.printDocumentHeader("Title", 1); }),
        reads<Print2DBarcodeCommandFields>([](P& p) { return p.print2DBarcode(0, 4, 0, 0, 0, 0, 0, 0, 0); }),
        reads<SubTotalCommandFields>([](P& p) { return p.subTotal(); }),
        reads<MoneyChangeResponse>([](P& p) { return p.closeCheck(100, 0, 0, 0, 0, 0, 0, 0, 0, "text"); }),
        reads<BaseOperatorDocumentNumberResponse>([](P& p) { return p.cashIn(100); }),
        reads<FiscalizationResponse>([](P& p) { return p.fiscalization(1, 1234567890, 7712345678); }),
        reads<ProtocolRiderCommandFields>([](P& p) {
            return p.protocolRider({0x10, 1, 0, 0, 0});
        }),
        // The fiscal storage.
        reads<GetFsStatusCommandFields>([](P& p) { return p.getFsStatus(); }),
        reads<GetFsNumberCommandFields>([](P& p) { return p.getFsNumber(); }),
        reads<GetFsDurationCommandFields>([](P& p) { return p.getFsDuration(); }),
        reads<GetFsVersionInfoCommandFields>([](P& p) { return p.getFsVersionInfo(); }),
        reads<FsFiscalResultsResponse>([](P& p) { return p.getFsFiscalResults(); }),
        reads<GetInfoExchangeStatusCommandFields>([](P& p) { return p.getInfoExchangeStatus(); }),
        reads<GetFdWithoutTicketCountCommandFields>([](P& p) { return p.getFdWithoutTicketCount(); }),
        reads<GetSessionParametrsCommandFields>([](P& p) { return p.getSessionParametrs(); }),
        reads<OrvoGenerateTokenCommandFields>([](P& p) { return p.orvoGenerateToken(); }),
        reads<GetFNFreeMemoryCommandFields>([](P& p) { return p.getFNFreeMemory(); }),
        reads<GetFNRandomSequenceCommandFields>([](P& p) { return p.getFNRandomSequence(); }),
        reads<FSImplementationCommandFields>([](P& p) { return p.fsImplementation(); }),
        reads<FSCurrentDocumentSizeCommandFields>([](P& p) { return p.fsCurrentDocumentSize(); }),
        reads<FindFiscalDocOnNumberCommandFields>([](P& p) { return p.findFiscalDocOnNumber(1); }),
        reads<FsDocTLVRequestCommandFields>([](P& p) { return p.fsDocTLVRequest(1); }),
        reads<FsDocTLVReadCommandFields>([](P& p) { return p.fsDocTLVRead(); }),
        reads<FsTicketRequestCommandFields>([](P& p) { return p.fsTicketRequest(1); }),
        reads<GetFsBufferDataCommandFields>([](P& p) { return p.getFsBufferData(); }),
        reads<StartWriteFsDataCommandFields>([](P& p) { return p.startWriteFsData(300); }),
        reads<FdNumberFiscalMarkResponse>([](P& p) { return p.generateKktReport("7712345678", "1", 1, 0); }),
        reads<FsCorrectionReceiptFields>([](P& p) { return p.generateFsCorrectionReceipt(kSum, 1); }),
        reads<GenerateFsCalculationReportCommandFields>([](P& p) { return p.generateFsCalculationReport(); }),
        reads<CloseFsFiscalModeCommandFields>([](P& p) { return p.closeFsFiscalMode(); }),
        reads<CloseFsCheckExCommandFields>([](P& p) {
            CloseFsCheckExCommand::Payments payments{};
            payments[0] = kSum;
            return p.closeFsCheckEx(payments, 0, CloseFsCheckExCommand::TaxSums{}, 1, "text");
        }),
        // Marking codes and notifications.
        reads<CheckMarkingItemCommandFields>([](P& p) {
            return p.checkMarkingItem(1, 0, {0x30, 0x31}, {});
        }),
        reads<AssignMarkCommandFields>([](P& p) { return p.assignMark("01", true); }),
        reads<GetMarkingItemsNotificationsExchangeStateCommandFields>(
            [](P& p) { return p.getMarkingItemsNotificationsExchangeState(); }),
        reads<AcceptOrDeclineMarkingCodeCommandFields>([](P& p) { return p.acceptOrDeclineMarkingCode(1); }),
        reads<GetMarkingCheckStateCommandFields>([](P& p) { return p.getMarkingCheckState(); }),
        reads<BeginMarkingCodeNotificationLoadingCommandFields>(
            [](P& p) { return p.beginMarkingCodeNotificationLoading(); }),
        reads<ReadNotificationBlockCommandFields>([](P& p) { return p.readNotificationBlock(); }),
        // Readers whose answer the command prepares before the read.
        reads<ReadTableCommandFields>([](P& p) { return p.readTable(2, 1, 1, true, 4); }),
        reads<ReadTableCommandFields>([](P& p) { return p.readTable(2, 1, 2, false, 21); }),
        reads<GetFsBufferBlockCommandFields>([](P& p) { return p.getFsBufferBlock(0, 16); }),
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
