// NativeFiscalPrinter: the fiscal-storage, marking-code and notification members.
#include "commands/native_fiscal_printer.h"
#include "commands/native_fiscal_printer_impl.h"

namespace tavrix {

// --- fiscal storage: status and information -------------------------------------------

GetFsStatusCommandFields NativeFiscalPrinter::getFsStatus() {
    // The command class named in angle brackets settles both the request and the result, because
    // sendCommand returns that class's Answer type. Swapping the class therefore also means
    // matching the return type here and in the header.
    return sendCommand<GetFsStatusCommand>();
}

GetFsNumberCommandFields NativeFiscalPrinter::getFsNumber() {
    // Nothing is thrown when the device refuses, so the caller has to test the error in the
    // returned fields before using the rest. checkedAnswer is declared for the short-status answer
    // and does not cover this type.
    return sendCommand<GetFsNumberCommand>();
}

GetFsDurationCommandFields NativeFiscalPrinter::getFsDuration() {
    return sendCommand<GetFsDurationCommand>();
}

GetFsVersionInfoCommandFields NativeFiscalPrinter::getFsVersionInfo() {
    return sendCommand<GetFsVersionInfoCommand>();
}

FsFiscalResultsResponse NativeFiscalPrinter::getFsFiscalResults() {
    return sendCommand<GetFsFiscalResultsCommand>();
}

FsFiscalResultsResponse NativeFiscalPrinter::getFsFiscalResults2(std::uint8_t registrationNumber) {
    // Shares its answer type with getFsFiscalResults, so one piece of calling code can handle
    // both. The registration number is a single byte and goes on without a range check here.
    return sendCommand<GetFsFiscalResults2Command>(registrationNumber);
}

GetInfoExchangeStatusCommandFields NativeFiscalPrinter::getInfoExchangeStatus() {
    return sendCommand<GetInfoExchangeStatusCommand>();
}

GetFdWithoutTicketCountCommandFields NativeFiscalPrinter::getFdWithoutTicketCount() {
    return sendCommand<GetFdWithoutTicketCountCommand>();
}

GetSessionParametrsCommandFields NativeFiscalPrinter::getSessionParametrs() {
    return sendCommand<GetSessionParametrsCommand>();
}

OrvoGenerateTokenCommandFields NativeFiscalPrinter::orvoGenerateToken() {
    // The one member in this group that goes through sendPlainCommand: the command carries no
    // password, so setPassword has no effect on it. Using sendCommand instead would pass a
    // password to a command that is built without one.
    return sendPlainCommand<OrvoGenerateTokenCommand>();
}

GetFNFreeMemoryCommandFields NativeFiscalPrinter::getFNFreeMemory() {
    return sendCommand<GetFNFreeMemoryCommand>();
}

GetFNRandomSequenceCommandFields NativeFiscalPrinter::getFNRandomSequence() {
    return sendCommand<GetFNRandomSequenceCommand>();
}

BaseResponse NativeFiscalPrinter::authorizeToFn(const std::array<std::uint8_t, 16>& data) {
    // The array type fixes the length at 16 bytes, so no size check is needed; a caller with
    // shorter data must decide itself how to fill the remainder.
    return sendCommand<AuthorizeToFnCommand>(data);
}

FSImplementationCommandFields NativeFiscalPrinter::fsImplementation() {
    return sendCommand<FSImplementationCommand>();
}

FSCurrentDocumentSizeCommandFields NativeFiscalPrinter::fsCurrentDocumentSize() {
    return sendCommand<FSCurrentDocumentSizeCommand>();
}

// --- fiscal storage: documents, TLV and the exchange buffer --------------------------------

FindFiscalDocOnNumberCommandFields NativeFiscalPrinter::findFiscalDocOnNumber(std::uint32_t documentNumber) {
    return sendCommand<FindFiscalDocOnNumberCommand>(documentNumber);
}

FsDocTLVRequestCommandFields NativeFiscalPrinter::fsDocTLVRequest(std::uint32_t documentNumber) {
    return sendCommand<FsDocTLVRequestCommand>(documentNumber);
}

FsDocTLVReadCommandFields NativeFiscalPrinter::fsDocTLVRead() {
    // Takes no document number, so what is read depends on the device's state, which an earlier
    // fsDocTLVRequest sets. This object remembers nothing about that request.
    return sendCommand<FsDocTLVReadCommand>();
}

FsDocTLVReadCommandFields NativeFiscalPrinter::fsGetRegTag(std::uint8_t registrationNumber,
                                                           std::uint16_t tag) {
    return sendCommand<FsGetRegTagCommand>(registrationNumber, tag);
}

FsTicketRequestCommandFields NativeFiscalPrinter::fsTicketRequest(std::uint32_t documentNumber) {
    return sendCommand<FsTicketRequestCommand>(documentNumber);
}

BaseResponse NativeFiscalPrinter::fsDocTLVWrite(const std::vector<std::uint8_t>& tlv) {
    // The bytes are passed on without deviceText, so any text inside the TLV must already be in
    // the device's encoding. fsOperationTLVWrite has the same signature, so the compiler will not
    // notice if the two are mixed up.
    return sendCommand<FsDocTLVWriteCommand>(tlv);
}

BaseResponse NativeFiscalPrinter::fsOperationTLVWrite(const std::vector<std::uint8_t>& tlv) {
    return sendCommand<FsOperationTLVWriteCommand>(tlv);
}

BaseResponse NativeFiscalPrinter::fsDocTLVWriteFromBuffer() {
    // The block is not an argument and has to be in the device before this call; fsDocTLVWrite is
    // the variant that carries it in the command itself.
    return sendCommand<FsDocTLVWriteFromBufferCommand>();
}

GetFsBufferDataCommandFields NativeFiscalPrinter::getFsBufferData() {
    return sendCommand<GetFsBufferDataCommand>();
}

GetFsBufferBlockCommandFields NativeFiscalPrinter::getFsBufferBlock(std::uint16_t offset, std::uint8_t size) {
    // The size is one byte, so a call can ask for at most 255 bytes and longer content takes
    // several calls. For 600 bytes in blocks of 200, the offsets are 0, 200 and 400; the caller
    // runs that loop.
    return sendCommand<GetFsBufferBlockCommand>(offset, size);
}

StartWriteFsDataCommandFields NativeFiscalPrinter::startWriteFsData(std::uint16_t dataSize) {
    return sendCommand<StartWriteFsDataCommand>(dataSize);
}

BaseResponse NativeFiscalPrinter::writeFsData(std::uint16_t offset, std::uint8_t size,
                                              const std::vector<std::uint8_t>& data) {
    // The size is passed beside the data and is not derived from it here, so the caller must keep
    // the two equal. A 300-byte buffer in blocks of 128 goes out as offsets 0, 128 and 256 with
    // sizes 128, 128 and 44.
    return sendCommand<WriteFsDataCommand>(offset, size, data);
}

// --- fiscal storage: documents it makes ---------------------------------------------------------

BaseResponse NativeFiscalPrinter::startKktReport(std::uint8_t reportType) {
    return sendCommand<StartKktReportCommand>(reportType);
}

FdNumberFiscalMarkResponse NativeFiscalPrinter::generateKktReport(const std::string& inn,
                                                                  const std::string& rnm,
                                                                  std::uint8_t taxSystems,
                                                                  std::uint8_t workMode) {
    // Both texts are converted before the command pads them, because the field widths count
    // Windows-1251 bytes. A 10-digit inn, for example, gets two spaces to fill its 12 bytes.
    return sendCommand<GenerateKktReportCommand>(deviceText(inn), deviceText(rnm), taxSystems, workMode);
}

FdNumberFiscalMarkResponse NativeFiscalPrinter::generateNewKktReport(const std::string& inn,
                                                                     const std::string& rnm,
                                                                     std::uint8_t taxSystems,
                                                                     std::uint8_t workMode,
                                                                     std::uint8_t reasonCode) {
    return sendCommand<GenerateNewKktReportCommand>(deviceText(inn), deviceText(rnm), taxSystems, workMode,
                                                    reasonCode);
}

BaseResponse NativeFiscalPrinter::resetFsState(std::uint8_t requestCode) {
    return sendCommand<ResetFsStateCommand>(requestCode);
}

BaseResponse NativeFiscalPrinter::fnCancelDocument() {
    // No document is identified here, so what gets cancelled depends on the device's state and not
    // on anything held by this object.
    return sendCommand<FnCancelDocumentCommand>();
}

BaseResponse NativeFiscalPrinter::fnBeginCorrectionReceipt() {
    return sendCommand<FnBeginCorrectionReceiptCommand>();
}

FsCorrectionReceiptFields NativeFiscalPrinter::generateFsCorrectionReceipt(
    const std::array<std::uint8_t, 5>& sum, std::uint8_t receiptType) {
    return sendCommand<GenerateFsCorrectionReceiptCommand>(sum, receiptType);
}

FsCorrectionReceiptFields NativeFiscalPrinter::generateFsCorrectionReceipt2(
    std::uint8_t correctionType, std::uint8_t calculationSign,
    const GenerateFsCorrectionReceipt2Command::Sums& sums, std::uint8_t taxSystem) {
    // The first two arguments are both plain bytes, so exchanging them still compiles; their order
    // has to follow the command's constructor.
    return sendCommand<GenerateFsCorrectionReceipt2Command>(correctionType, calculationSign, sums, taxSystem);
}

BaseResponse NativeFiscalPrinter::fnBeginCalculationStateReport() {
    // Success is not recorded in this object, so the caller must check this answer before going on
    // to generateFsCalculationReport.
    return sendCommand<FnBeginCalculationStateReportCommand>();
}

GenerateFsCalculationReportCommandFields NativeFiscalPrinter::generateFsCalculationReport() {
    return sendCommand<GenerateFsCalculationReportCommand>();
}

BaseResponse NativeFiscalPrinter::fnBeginCloseFiscalMode() {
    return sendCommand<FnBeginCloseFiscalModeCommand>();
}

CloseFsFiscalModeCommandFields NativeFiscalPrinter::closeFsFiscalMode() {
    return sendCommand<CloseFsFiscalModeCommand>();
}

BaseResponse NativeFiscalPrinter::fnBeginOpenSession() {
    return sendCommand<FnBeginOpenSessionCommand>();
}

BaseResponse NativeFiscalPrinter::fnBeginCloseSession() {
    return sendCommand<FnBeginCloseSessionCommand>();
}

CloseFsCheckExCommandFields NativeFiscalPrinter::closeFsCheckEx(
    const CloseFsCheckExCommand::Payments& payments, std::uint8_t rounding,
    const CloseFsCheckExCommand::TaxSums& taxSums, std::uint8_t taxSystem, const std::string& text) {
    // Converting before the cut makes the 64-byte limit equal 64 characters. Cutting UTF-8 instead
    // would leave only 32 Cyrillic letters and could split one in half.
    return sendCommand<CloseFsCheckExCommand>(payments, rounding, taxSums, taxSystem, deviceText(text));
}

BaseResponse NativeFiscalPrinter::operateV2(std::uint8_t operationType,
                                            const std::array<std::uint8_t, 6>& quantity,
                                            const std::array<std::uint8_t, 5>& price,
                                            const std::array<std::uint8_t, 5>& sum,
                                            const std::array<std::uint8_t, 5>& taxSum, std::uint8_t tax,
                                            std::uint8_t department, std::uint8_t paymentTypeSign,
                                            std::uint8_t paymentItemSign, const std::string& text) {
    // Quantity uses a finer scale than sale: 1.5 is 1500000 here but 1500 there, so a value
    // prepared for one is wrong for the other. Price, sum and taxSum share one array type, so only
    // their order tells them apart.
    return sendCommand<OperateV2Command>(operationType, quantity, price, sum, taxSum, tax, department,
                                         paymentTypeSign, paymentItemSign, deviceText(text));
}

// --- marking codes and notifications ----------------------------------------------------------------

CheckMarkingItemCommandFields NativeFiscalPrinter::checkMarkingItem(
    std::uint8_t itemStatus, std::uint8_t checkMode, const std::vector<std::uint8_t>& markingCode,
    const std::vector<std::uint8_t>& tlv) {
    // The code is taken as raw bytes and skips deviceText, so separator or control bytes in it
    // reach the command unaltered. Over-long input raises an exception, so checking the answer
    // alone does not cover every failure.
    return sendCommand<CheckMarkingItemCommand>(itemStatus, checkMode, markingCode, tlv);
}

AssignMarkCommandFields NativeFiscalPrinter::assignMark(const std::string& markingCode, bool flag) {
    // The length limit applies to the converted text: 200 Cyrillic letters are 400 bytes in UTF-8
    // but 200 here, and pass. The code should hold only characters Windows-1251 has, since a
    // replaced one would make it a different code.
    return sendCommand<AssignMarkCommand>(deviceText(markingCode), flag);
}

GetMarkingItemsNotificationsExchangeStateCommandFields
NativeFiscalPrinter::getMarkingItemsNotificationsExchangeState() {
    return sendCommand<GetMarkingItemsNotificationsExchangeStateCommand>();
}

AcceptOrDeclineMarkingCodeCommandFields NativeFiscalPrinter::acceptOrDeclineMarkingCode(std::uint8_t action) {
    return sendCommand<AcceptOrDeclineMarkingCodeCommand>(action);
}

GetMarkingCheckStateCommandFields NativeFiscalPrinter::getMarkingCheckState() {
    return sendCommand<GetMarkingCheckStateCommand>();
}

BeginMarkingCodeNotificationLoadingCommandFields NativeFiscalPrinter::beginMarkingCodeNotificationLoading() {
    return sendCommand<BeginMarkingCodeNotificationLoadingCommand>();
}

ReadNotificationBlockCommandFields NativeFiscalPrinter::readNotificationBlock() {
    // Takes no position or number, so the device keeps track of where reading stands;
    // beginMarkingCodeNotificationLoading comes first.
    return sendCommand<ReadNotificationBlockCommand>();
}

BaseResponse NativeFiscalPrinter::confirmNotificationRead(std::uint32_t notificationNumber,
                                                          std::uint16_t checkSum) {
    // Neither value is remembered or computed here; the caller supplies both the notification
    // number and its checksum.
    return sendCommand<ConfirmNotificationReadCommand>(notificationNumber, checkSum);
}

}  // namespace tavrix
