// NativeFiscalPrinter: the one-to-one view of the device's command set. Each
// member builds one device command with the stored command password, runs it
// through the owned link protocol and returns the answer by value; device
// errors travel in the answer and are never thrown here.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/base_command.h"
#include "commands/classic/print_commands.h"
#include "commands/classic/receipt_commands.h"
#include "commands/classic/report_commands.h"
#include "commands/classic/status_commands.h"
#include "commands/classic/table_commands.h"
#include "commands/fs/fs_document_commands.h"
#include "commands/fs/fs_receipt_commands.h"
#include "commands/fs/fs_status_commands.h"
#include "commands/fs/marking_commands.h"
#include "commands/service_commands.h"

namespace spdlog {
class logger;
}

namespace tavrix {

class PrinterProtocol;

class NativeFiscalPrinter {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    /// Takes over the protocol; connects once at once when `connectNow` is set
    /// (the result of that connect is ignored).
    explicit NativeFiscalPrinter(std::unique_ptr<PrinterProtocol> protocol, bool connectNow = false);
    /// A serial link on the first port at 115200 baud over the first link
    /// protocol, not connected.
    NativeFiscalPrinter();
    ~NativeFiscalPrinter();

    NativeFiscalPrinter(const NativeFiscalPrinter&) = delete;
    NativeFiscalPrinter& operator=(const NativeFiscalPrinter&) = delete;

    // --- link -----------------------------------------------------------------
    /// Error 0 when the protocol is connected afterwards, -1 otherwise; code 0xFFFF.
    BaseResponse connect();
    void disconnect();
    PrinterProtocol& protocol() { return *protocol_; }
    const PrinterProtocol& protocol() const { return *protocol_; }

    // --- password ---------------------------------------------------------------
    std::uint32_t password() const;
    void setPassword(std::uint32_t password);

    /// Throws BadCommandResultException when the answer carries an error.
    static ReadShortStatusCommandFields checkedAnswer(const ReadShortStatusCommandFields& answer);

    // --- status, model and device information -------------------------------------
    ReadShortStatusCommandFields readShortStatus();
    ReadLongStatusCommandFields readLongStatus();
    ReadShortIBMPrinterStatusCommandFields readShortIBMPrinterStatus();
    GetDeviceModelCommandFields getDeviceModel();
    GetDeviceModelWideCommandFields getDeviceModelWide();
    ReadFontParametrsCommandFields readFontParametrs(std::uint8_t font);
    GetExchangeOptionsCommandFields getExchangeOptions(std::uint8_t port);
    BaseResponse setExchangeOptions(std::uint8_t port, std::uint8_t baudRate, std::uint64_t timeoutMs);
    GetErrorDescriptionCommandFields getErrorDescription(std::uint8_t error);
    GetErrorDescriptionCommandFields readLastErrorDescription();
    CashRegisterRequestCommandFields cashRegisterRequest(std::uint8_t registerNumber);
    CashRegisterRequestCommandFields cashRegisterRequestEx(std::uint16_t registerNumber);
    OperationRegisterRequestCommandFields operationRegisterRequest(std::uint8_t registerNumber);
    ReadFiscalizationParametrsCommandFields readFiscalizationParametrs(std::uint8_t fiscalizationNumber);
    GetFmRecordsSummCommandFields getFmRecordsSumm(std::uint8_t recordType);
    GetLastFmRecordDateCommandFields getLastFmRecordDate();
    RangedFiscalReportResponse getRangeDatesAndSessions();
    DumpRequestCommandFields dumpRequest(std::uint8_t deviceCode);
    DumpNextDataCommandFields dumpNextData();
    BaseResponse interruptDataStream();
    ReadBootloaderVersionCommandFields readBootloaderVersion();
    ReadNonResettableAmountsCommandFields readNonResettableAmounts();

    // --- device control and settings ----------------------------------------------
    BaseOperatorNumberResponse beep();
    BaseResponse resetSettings();
    BaseOperatorNumberResponse test(std::uint8_t periodMinutes);
    BaseOperatorNumberResponse interruptTest();
    BaseResponse setPointPosition(std::uint8_t position);
    BaseResponse timeProgramm(TimePoint time);
    BaseResponse dateProgramm(TimePoint date);
    BaseResponse dateConfirmation(TimePoint date);
    BaseResponse initTable();
    BaseResponse resetSummary();
    BaseOperatorNumberResponse openCashDrawer(std::uint8_t drawer);
    BaseResponse setSerialNumber(const std::string& serial);
    BaseResponse initFM();
    BaseResponse setNewSCPassword(std::uint32_t newPassword);
    BaseOperatorNumberResponse continuePrint();
    BaseResponse plainTransferModeOn();
    BaseResponse plainTransferModeOff();
    BaseResponse startBlockingMode();
    BaseResponse stopBlockingMode();
    BaseResponse reboot();
    BaseResponse programFactorySerial(const std::string& serial);

    // --- settings tables ------------------------------------------------------------
    /// `value` is already Windows-1251 and is sent unchanged.
    BaseResponse writeTableString(std::uint8_t table, std::uint16_t row, std::uint8_t field,
                                  const std::string& value, std::uint32_t size);
    BaseResponse writeTableInt(std::uint8_t table, std::uint16_t row, std::uint8_t field, std::uint32_t value,
                               std::uint32_t size);
    ReadTableCommandFields readTable(std::uint8_t table, std::uint16_t row, std::uint8_t field, bool isNumber,
                                     std::uint32_t size);
    TableStructureCommandFields tableStructure(std::uint8_t table);
    TableFieldStructureCommandFields tableFieldStructure(std::uint8_t table, std::uint8_t field);

    // --- printing and documents --------------------------------------------------------
    BaseOperatorNumberResponse printBoldLine(std::uint8_t flags, const std::string& text);
    BaseOperatorNumberResponse printBasicLine(std::uint8_t flags, const std::string& text);
    BaseOperatorNumberResponse printBasicLineWithFont(std::uint8_t flags, std::uint8_t font,
                                                      const std::string& text);
    /// `text` is already Windows-1251 and is sent unchanged.
    BaseOperatorNumberResponse printBasicLineWithFontCp1251(std::uint8_t flags, std::uint8_t font,
                                                            const std::string& text);
    PrintDocumentHeaderCommandFields printDocumentHeader(const std::string& title,
                                                         std::uint16_t documentNumber);
    BaseOperatorNumberResponse cutCheck(std::uint8_t cutType);
    BaseOperatorNumberResponse feedDocument(std::uint8_t flags, std::uint8_t lineCount);
    BaseOperatorNumberResponse printCliche();
    BaseOperatorNumberResponse finishDocument(std::uint8_t parameter);
    BaseOperatorNumberResponse printTrailer();
    BaseOperatorNumberResponse repeatDocument();
    BaseOperatorNumberResponse beginDocument();
    BaseOperatorNumberResponse endDocument();
    BaseOperatorNumberResponse printBarcode(const std::array<std::uint8_t, 5>& barcode);
    BaseOperatorNumberResponse printBarcodeLine(std::uint16_t lineNumber, std::uint8_t flags,
                                                const std::vector<std::uint8_t>& line);
    Print2DBarcodeCommandFields print2DBarcode(std::uint8_t barcodeType, std::uint16_t dataLength,
                                               std::uint8_t startBlock, std::uint8_t parameter1,
                                               std::uint8_t parameter2, std::uint8_t parameter3,
                                               std::uint8_t parameter4, std::uint8_t parameter5,
                                               std::uint8_t alignment);
    BaseOperatorNumberResponse loadGraphics512(std::uint8_t lineLength, std::uint16_t firstLine,
                                               std::uint16_t lineCount, std::uint8_t bufferType,
                                               const std::vector<std::uint8_t>& raster);
    BaseOperatorNumberResponse printGraphics512(std::uint16_t firstLine, std::uint16_t lastLine,
                                                std::uint8_t verticalScale, std::uint8_t horizontalScale,
                                                std::uint8_t flags);
    BaseOperatorNumberResponse loadGraphicsEx(std::uint16_t lineNumber,
                                              const std::vector<std::uint8_t>& raster);
    BaseOperatorNumberResponse printGraphicsEx(std::uint16_t firstLine, std::uint16_t lastLine,
                                               std::uint8_t flags);
    BaseOperatorNumberResponse uploadData(std::uint8_t bufferType, std::uint8_t blockNumber,
                                          const std::vector<std::uint8_t>& data);
    BaseOperatorNumberResponse printZReportInBuffer();
    BaseOperatorNumberResponse printZReportFromBuffer();
    BaseOperatorNumberResponse printOperationReg();

    // --- receipts and cash ------------------------------------------------------------
    /// Quantities are thousandths and money the smallest currency unit; the
    /// low five bytes of each are sent.
    BaseOperatorNumberResponse sale(std::uint64_t quantity, std::uint64_t price, std::uint8_t department,
                                    std::uint8_t tax1, std::uint8_t tax2, std::uint8_t tax3,
                                    std::uint8_t tax4, const std::string& text);
    BaseOperatorNumberResponse buy(std::uint64_t quantity, std::uint64_t price, std::uint8_t department,
                                   std::uint8_t tax1, std::uint8_t tax2, std::uint8_t tax3, std::uint8_t tax4,
                                   const std::string& text);
    BaseOperatorNumberResponse returnSale(std::uint64_t quantity, std::uint64_t price,
                                          std::uint8_t department, std::uint8_t tax1, std::uint8_t tax2,
                                          std::uint8_t tax3, std::uint8_t tax4, const std::string& text);
    BaseOperatorNumberResponse returnBuy(std::uint64_t quantity, std::uint64_t price, std::uint8_t department,
                                         std::uint8_t tax1, std::uint8_t tax2, std::uint8_t tax3,
                                         std::uint8_t tax4, const std::string& text);
    BaseOperatorNumberResponse storno(std::uint64_t quantity, std::uint64_t price, std::uint8_t department,
                                      std::uint8_t tax1, std::uint8_t tax2, std::uint8_t tax3,
                                      std::uint8_t tax4, const std::string& text);
    MoneyChangeResponse closeCheck(std::uint64_t sum1, std::uint64_t sum2, std::uint64_t sum3,
                                   std::uint64_t sum4, std::uint16_t discount, std::uint8_t tax1,
                                   std::uint8_t tax2, std::uint8_t tax3, std::uint8_t tax4,
                                   const std::string& text);
    BaseOperatorNumberResponse discount(std::uint64_t sum, std::uint8_t tax1, std::uint8_t tax2,
                                        std::uint8_t tax3, std::uint8_t tax4, const std::string& text);
    BaseOperatorNumberResponse extraCharge(std::uint64_t sum, std::uint8_t tax1, std::uint8_t tax2,
                                           std::uint8_t tax3, std::uint8_t tax4, const std::string& text);
    BaseOperatorNumberResponse cancelCheck();
    SubTotalCommandFields subTotal();
    /// `sum` is the 5-byte little-endian field as built by the caller.
    BaseOperatorNumberResponse discountStorno(const std::array<std::uint8_t, 5>& sum, std::uint8_t tax1,
                                              std::uint8_t tax2, std::uint8_t tax3, std::uint8_t tax4,
                                              const std::string& text);
    BaseOperatorNumberResponse extraChargeStorno(const std::array<std::uint8_t, 5>& sum, std::uint8_t tax1,
                                                 std::uint8_t tax2, std::uint8_t tax3, std::uint8_t tax4,
                                                 const std::string& text);
    BaseOperatorNumberResponse openCheck(std::uint8_t checkType);
    /// `sums` holds the sixteen 5-byte payment sums in order (80 bytes).
    MoneyChangeResponse closeCheckExtended(const std::array<std::uint8_t, 80>& sums, std::uint16_t discount,
                                           std::uint8_t tax1, std::uint8_t tax2, std::uint8_t tax3,
                                           std::uint8_t tax4, const std::string& text);
    BaseOperatorDocumentNumberResponse cashIn(std::uint64_t sum);
    BaseOperatorDocumentNumberResponse cashOut(std::uint64_t sum);

    // --- reports, sessions and fiscal memory ----------------------------------------------
    BaseOperatorNumberResponse printReportWithoutCleaning();
    BaseOperatorNumberResponse printReportWithCleaning();
    BaseOperatorNumberResponse printDepartmentReport();
    BaseOperatorNumberResponse printTaxReport();
    BaseOperatorNumberResponse printCashierReport();
    BaseOperatorNumberResponse openSession();
    FiscalizationResponse fiscalization(std::uint32_t newTaxPassword, std::uint64_t rnm, std::uint64_t inn);
    RangedFiscalReportResponse fiscalReportOnDateRange(std::uint8_t reportType, TimePoint first,
                                                       TimePoint last);
    RangedFiscalReportResponse fiscalReportOnSessionRange(std::uint8_t reportType, std::uint16_t first,
                                                          std::uint16_t last);
    BaseResponse interruptFullReport();

    // --- raw frames ------------------------------------------------------------------------
    /// Sends the frame as it is (no password is added); throws
    /// BadCommandResultException (126) for an empty frame or a lone 0xFF.
    ProtocolRiderCommandFields protocolRider(const std::vector<std::uint8_t>& frame);
    ProtocolRiderCommandFields protocolRiderBuffer(const std::uint8_t* bytes, std::uint64_t length);

    // =====================================================================================
    // Fiscal-storage members (0xFF commands) are declared below this line and
    // defined in native_fiscal_printer_fs.cpp.
    // =====================================================================================

    // --- fiscal storage: status and information ---------------------------------------------
    GetFsStatusCommandFields getFsStatus();
    GetFsNumberCommandFields getFsNumber();
    GetFsDurationCommandFields getFsDuration();
    GetFsVersionInfoCommandFields getFsVersionInfo();
    FsFiscalResultsResponse getFsFiscalResults();
    FsFiscalResultsResponse getFsFiscalResults2(std::uint8_t registrationNumber);
    GetInfoExchangeStatusCommandFields getInfoExchangeStatus();
    GetFdWithoutTicketCountCommandFields getFdWithoutTicketCount();
    GetSessionParametrsCommandFields getSessionParametrs();
    OrvoGenerateTokenCommandFields orvoGenerateToken();
    GetFNFreeMemoryCommandFields getFNFreeMemory();
    GetFNRandomSequenceCommandFields getFNRandomSequence();
    BaseResponse authorizeToFn(const std::array<std::uint8_t, 16>& data);
    FSImplementationCommandFields fsImplementation();
    FSCurrentDocumentSizeCommandFields fsCurrentDocumentSize();

    // --- fiscal storage: documents, TLV and the exchange buffer ------------------------------
    FindFiscalDocOnNumberCommandFields findFiscalDocOnNumber(std::uint32_t documentNumber);
    FsDocTLVRequestCommandFields fsDocTLVRequest(std::uint32_t documentNumber);
    FsDocTLVReadCommandFields fsDocTLVRead();
    FsDocTLVReadCommandFields fsGetRegTag(std::uint8_t registrationNumber, std::uint16_t tag);
    FsTicketRequestCommandFields fsTicketRequest(std::uint32_t documentNumber);
    BaseResponse fsDocTLVWrite(const std::vector<std::uint8_t>& tlv);
    BaseResponse fsOperationTLVWrite(const std::vector<std::uint8_t>& tlv);
    /// Writes the TLV block loaded into the device's buffer with uploadData.
    BaseResponse fsDocTLVWriteFromBuffer();
    GetFsBufferDataCommandFields getFsBufferData();
    GetFsBufferBlockCommandFields getFsBufferBlock(std::uint16_t offset, std::uint8_t size);
    StartWriteFsDataCommandFields startWriteFsData(std::uint16_t dataSize);
    BaseResponse writeFsData(std::uint16_t offset, std::uint8_t size, const std::vector<std::uint8_t>& data);

    // --- fiscal storage: documents it makes ----------------------------------------------------
    BaseResponse startKktReport(std::uint8_t reportType);
    /// The texts are UTF-8; they go out in Windows-1251, space-padded to 12 and 20 bytes.
    FdNumberFiscalMarkResponse generateKktReport(const std::string& inn, const std::string& rnm,
                                                 std::uint8_t taxSystems, std::uint8_t workMode);
    FdNumberFiscalMarkResponse generateNewKktReport(const std::string& inn, const std::string& rnm,
                                                    std::uint8_t taxSystems, std::uint8_t workMode,
                                                    std::uint8_t reasonCode);
    BaseResponse resetFsState(std::uint8_t requestCode);
    BaseResponse fnCancelDocument();
    BaseResponse fnBeginCorrectionReceipt();
    FsCorrectionReceiptFields generateFsCorrectionReceipt(const std::array<std::uint8_t, 5>& sum,
                                                          std::uint8_t receiptType);
    FsCorrectionReceiptFields generateFsCorrectionReceipt2(
        std::uint8_t correctionType, std::uint8_t calculationSign,
        const GenerateFsCorrectionReceipt2Command::Sums& sums, std::uint8_t taxSystem);
    BaseResponse fnBeginCalculationStateReport();
    GenerateFsCalculationReportCommandFields generateFsCalculationReport();
    BaseResponse fnBeginCloseFiscalMode();
    CloseFsFiscalModeCommandFields closeFsFiscalMode();
    BaseResponse fnBeginOpenSession();
    BaseResponse fnBeginCloseSession();
    /// Sums are the 5-byte fields as built by the caller; the UTF-8 text goes
    /// out in Windows-1251, cut at 64 bytes.
    CloseFsCheckExCommandFields closeFsCheckEx(const CloseFsCheckExCommand::Payments& payments,
                                               std::uint8_t rounding,
                                               const CloseFsCheckExCommand::TaxSums& taxSums,
                                               std::uint8_t taxSystem, const std::string& text);
    /// Quantity (millionths) and sums are the fields as built by the caller;
    /// the UTF-8 text goes out in Windows-1251, cut at 128 bytes.
    BaseResponse operateV2(std::uint8_t operationType, const std::array<std::uint8_t, 6>& quantity,
                           const std::array<std::uint8_t, 5>& price, const std::array<std::uint8_t, 5>& sum,
                           const std::array<std::uint8_t, 5>& taxSum, std::uint8_t tax,
                           std::uint8_t department, std::uint8_t paymentTypeSign,
                           std::uint8_t paymentItemSign, const std::string& text);

    // --- marking codes and notifications -------------------------------------------------------
    /// The code and the TLV go out unchanged; either longer than 255 bytes
    /// throws OutOfRangeException (-9) and nothing is sent.
    CheckMarkingItemCommandFields checkMarkingItem(std::uint8_t itemStatus, std::uint8_t checkMode,
                                                   const std::vector<std::uint8_t>& markingCode,
                                                   const std::vector<std::uint8_t>& tlv);
    /// The UTF-8 code goes out in Windows-1251; one longer than 255 bytes
    /// throws OutOfRangeException (-9) and nothing is sent.
    AssignMarkCommandFields assignMark(const std::string& markingCode, bool flag);
    GetMarkingItemsNotificationsExchangeStateCommandFields getMarkingItemsNotificationsExchangeState();
    AcceptOrDeclineMarkingCodeCommandFields acceptOrDeclineMarkingCode(std::uint8_t action);
    GetMarkingCheckStateCommandFields getMarkingCheckState();
    BeginMarkingCodeNotificationLoadingCommandFields beginMarkingCodeNotificationLoading();
    ReadNotificationBlockCommandFields readNotificationBlock();
    BaseResponse confirmNotificationRead(std::uint32_t notificationNumber, std::uint16_t checkSum);

private:
    /// Runs a password-carrying command built with the stored password.
    template <class Command, class... Args>
    typename Command::Answer sendCommand(Args&&... args);
    /// Runs a command without a password.
    template <class Command, class... Args>
    typename Command::Answer sendPlainCommand(Args&&... args);
    /// Runs one of the item commands (sale, buy, their returns, storno): the
    /// low five bytes of quantity and price, the text in Windows-1251.
    template <class Command>
    BaseOperatorNumberResponse sendItem(std::uint64_t quantity, std::uint64_t price, std::uint8_t department,
                                        const TaxBytes& taxes, const std::string& text);
    /// UTF-8 to Windows-1251; a character the code page lacks becomes "?".
    static std::string deviceText(const std::string& utf8);

    std::unique_ptr<PrinterProtocol> protocol_;
    std::uint32_t password_;
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace tavrix
