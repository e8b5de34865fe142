// NativeFiscalPrinter: the fiscal-storage, marking-code and notification members.
#include "commands/native_fiscal_printer.h"
#include "commands/native_fiscal_printer_impl.h"

namespace tavrix {

// --- fiscal storage: status and information -------------------------------------------

GetFsStatusCommandFields NativeFiscalPrinter::getFsStatus() {
    return sendCommand<GetFsStatusCommand>();
}

GetFsNumberCommandFields NativeFiscalPrinter::getFsNumber() {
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
    return sendPlainCommand<OrvoGenerateTokenCommand>();
}

GetFNFreeMemoryCommand::Fields NativeFiscalPrinter::getFNFreeMemory() {
    return sendCommand<GetFNFreeMemoryCommand>();
}

GetFNRandomSequenceCommand::Fields NativeFiscalPrinter::getFNRandomSequence() {
    return sendCommand<GetFNRandomSequenceCommand>();
}

BaseResponse NativeFiscalPrinter::authorizeToFn(const std::array<std::uint8_t, 16>& data) {
    return sendCommand<AuthorizeToFnCommand>(data);
}

FSImplementationCommand::Fields NativeFiscalPrinter::fsImplementation() {
    return sendCommand<FSImplementationCommand>();
}

FSCurrentDocumentSizeCommand::Fields NativeFiscalPrinter::fsCurrentDocumentSize() {
    return sendCommand<FSCurrentDocumentSizeCommand>();
}

// --- fiscal storage: documents, TLV and the exchange buffer --------------------------------

FindFiscalDocOnNumberCommand::Fields NativeFiscalPrinter::findFiscalDocOnNumber(
    std::uint32_t documentNumber) {
    return sendCommand<FindFiscalDocOnNumberCommand>(documentNumber);
}

FsDocTLVRequestCommand::Fields NativeFiscalPrinter::fsDocTLVRequest(std::uint32_t documentNumber) {
    return sendCommand<FsDocTLVRequestCommand>(documentNumber);
}

FsDocTLVReadCommandFields NativeFiscalPrinter::fsDocTLVRead() {
    return sendCommand<FsDocTLVReadCommand>();
}

FsDocTLVReadCommandFields NativeFiscalPrinter::fsGetRegTag(std::uint8_t registrationNumber,
                                                           std::uint16_t tag) {
    return sendCommand<FsGetRegTagCommand>(registrationNumber, tag);
}

FsTicketRequestCommand::Fields NativeFiscalPrinter::fsTicketRequest(std::uint32_t documentNumber) {
    return sendCommand<FsTicketRequestCommand>(documentNumber);
}

BaseResponse NativeFiscalPrinter::fsDocTLVWrite(const std::vector<std::uint8_t>& tlv) {
    return sendCommand<FsDocTLVWriteCommand>(tlv);
}

BaseResponse NativeFiscalPrinter::fsOperationTLVWrite(const std::vector<std::uint8_t>& tlv) {
    return sendCommand<FsOperationTLVWriteCommand>(tlv);
}

BaseResponse NativeFiscalPrinter::fsDocTLVWriteFromBuffer() {
    return sendCommand<FsDocTLVWriteFromBufferCommand>();
}

GetFsBufferDataCommandFields NativeFiscalPrinter::getFsBufferData() {
    return sendCommand<GetFsBufferDataCommand>();
}

GetFsBufferBlockCommand::Fields NativeFiscalPrinter::getFsBufferBlock(std::uint16_t offset,
                                                                      std::uint8_t size) {
    return sendCommand<GetFsBufferBlockCommand>(offset, size);
}

StartWriteFsDataCommand::Fields NativeFiscalPrinter::startWriteFsData(std::uint16_t dataSize) {
    return sendCommand<StartWriteFsDataCommand>(dataSize);
}

BaseResponse NativeFiscalPrinter::writeFsData(std::uint16_t offset, std::uint8_t size,
                                              const std::vector<std::uint8_t>& data) {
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
    return sendCommand<FnCancelDocumentCommand>();
}

BaseResponse NativeFiscalPrinter::fnBeginCorrectionReceipt() {
    return sendCommand<FnBeginCorrectionReceiptCommand>();
}

GenerateFsCorrectionReceiptCommand::Fields NativeFiscalPrinter::generateFsCorrectionReceipt(
    const std::array<std::uint8_t, 5>& sum, std::uint8_t receiptType) {
    return sendCommand<GenerateFsCorrectionReceiptCommand>(sum, receiptType);
}

GenerateFsCorrectionReceipt2Command::Fields NativeFiscalPrinter::generateFsCorrectionReceipt2(
    std::uint8_t correctionType, std::uint8_t calculationSign,
    const GenerateFsCorrectionReceipt2Command::Sums& sums, std::uint8_t taxSystem) {
    return sendCommand<GenerateFsCorrectionReceipt2Command>(correctionType, calculationSign, sums, taxSystem);
}

BaseResponse NativeFiscalPrinter::fnBeginCalculationStateReport() {
    return sendCommand<FnBeginCalculationStateReportCommand>();
}

GenerateFsCalculationReportCommand::Fields NativeFiscalPrinter::generateFsCalculationReport() {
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

CloseFsCheckExCommand::Fields NativeFiscalPrinter::closeFsCheckEx(
    const CloseFsCheckExCommand::Payments& payments, std::uint8_t rounding,
    const CloseFsCheckExCommand::TaxSums& taxSums, std::uint8_t taxSystem, const std::string& text) {
    return sendCommand<CloseFsCheckExCommand>(payments, rounding, taxSums, taxSystem, deviceText(text));
}

BaseResponse NativeFiscalPrinter::operateV2(std::uint8_t operationType,
                                            const std::array<std::uint8_t, 6>& quantity,
                                            const std::array<std::uint8_t, 5>& price,
                                            const std::array<std::uint8_t, 5>& sum,
                                            const std::array<std::uint8_t, 5>& taxSum, std::uint8_t tax,
                                            std::uint8_t department, std::uint8_t paymentTypeSign,
                                            std::uint8_t paymentItemSign, const std::string& text) {
    return sendCommand<OperateV2Command>(operationType, quantity, price, sum, taxSum, tax, department,
                                         paymentTypeSign, paymentItemSign, deviceText(text));
}

// --- marking codes and notifications ----------------------------------------------------------------

CheckMarkingItemCommand::FFD_1_2_Answer NativeFiscalPrinter::checkMarkingItem(
    std::uint8_t itemStatus, std::uint8_t checkMode, const std::vector<std::uint8_t>& markingCode,
    const std::vector<std::uint8_t>& tlv) {
    return sendCommand<CheckMarkingItemCommand>(itemStatus, checkMode, markingCode, tlv);
}

AssignMarkCommand::Fields NativeFiscalPrinter::assignMark(const std::string& markingCode, bool flag) {
    return sendCommand<AssignMarkCommand>(deviceText(markingCode), flag);
}

GetMarkingItemsNotificationsExchangeStateCommand::Fields
NativeFiscalPrinter::getMarkingItemsNotificationsExchangeState() {
    return sendCommand<GetMarkingItemsNotificationsExchangeStateCommand>();
}

AcceptOrDeclineMarkingCodeCommand::Fields NativeFiscalPrinter::acceptOrDeclineMarkingCode(
    std::uint8_t action) {
    return sendCommand<AcceptOrDeclineMarkingCodeCommand>(action);
}

GetMarkingCheckStateCommand::Fields NativeFiscalPrinter::getMarkingCheckState() {
    return sendCommand<GetMarkingCheckStateCommand>();
}

BeginMarkingCodeNotificationLoadingCommand::Fields
NativeFiscalPrinter::beginMarkingCodeNotificationLoading() {
    return sendCommand<BeginMarkingCodeNotificationLoadingCommand>();
}

ReadNotificationBlockCommand::Fields NativeFiscalPrinter::readNotificationBlock() {
    return sendCommand<ReadNotificationBlockCommand>();
}

BaseResponse NativeFiscalPrinter::confirmNotificationRead(std::uint32_t notificationNumber,
                                                          std::uint16_t checkSum) {
    return sendCommand<ConfirmNotificationReadCommand>(notificationNumber, checkSum);
}

}  // namespace tavrix
