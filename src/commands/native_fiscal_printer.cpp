/*
 * Turns calls on the printer object into device commands and sends them over the link held in
 * protocol_. Values are first brought to the device's form (UTF-8 text to Windows-1251, amounts to
 * five bytes, time points to a device date or time) and then go to sendCommand or
 * sendPlainCommand, whose template argument picks the command and with it the answer type.
 * password_ is shared state, read and set under the protocol's own lock. The link is opened by the
 * constructor or later by connect(), and the destructor closes it. Some jobs span several calls
 * with the data kept in the device between them, such as loading graphics and then printing them,
 * so the caller has to keep the order.
 */
#include "commands/native_fiscal_printer.h"

#include <fmt/format.h>

#include "commands/default_passwords.h"
#include "commands/native_fiscal_printer_impl.h"
#include "commands/service_commands.h"
#include "foundations/codepage.h"
#include "foundations/log.h"
#include "link/io_layer.h"
#include "link/protocol_v1.h"
#include "wire/exceptions.h"

namespace tavrix {

using classic::Bytes5;
using classic::toBytes5;

// Takes over the link; protocol must not be null, since connect(), password() and the destructor
// use it without a test. The object's address is part of the logger name, so two printers alive at
// the same time log under different names. The body has to use protocol_, because the parameter is
// empty after the move.
NativeFiscalPrinter::NativeFiscalPrinter(std::unique_ptr<PrinterProtocol> protocol, bool connectNow)
    : protocol_(std::move(protocol)),
      password_(static_cast<std::uint32_t>(kDefaultSysAdminPassword)),
      logger_(tvx_tools::getLogger(fmt::format("NativeFiscalPrinter_{}", static_cast<const void*>(this)))) {
    // The plain transfer switch concerns the first link protocol alone; for another protocol the
    // cast gives null and the step is skipped. It has to come before the connect below, so that a
    // link opened here already has its switch.
    if (auto* v1 = dynamic_cast<ProtocolV1*>(protocol_.get()))
        v1->setPlainTransferSwitch(&commandPlainTransferSwitch());
    // Without connectNow the link stays as it was handed in, and the caller opens it with
    // connect(), which also reports the outcome in an answer.
    if (connectNow)
        protocol_->connect();
}

namespace {

// The link of a printer made before the host's first connect: the first serial
// port at 115200 baud under the first link protocol with its own defaults
// (the URI's timeout is not applied).
std::unique_ptr<PrinterProtocol> makeDefaultProtocol() {
    return std::make_unique<ProtocolV1>(
        tvx_tools::IoLayer::createFromURI("serial://COM1?timeout=30000&baudrate=115200"));
}

}  // namespace

// Passes false, so building a default printer does not connect. The protocol made here is a
// ProtocolV1, so the delegated constructor takes the branch that sets the plain transfer switch.
NativeFiscalPrinter::NativeFiscalPrinter() : NativeFiscalPrinter(makeDefaultProtocol(), false) {}

// Runs for a printer that was never connected and for one already closed by disconnect(), so the
// protocol's disconnect() has to bear both cases.
NativeFiscalPrinter::~NativeFiscalPrinter() {
    protocol_->disconnect();
    // Released only after the disconnect, so the logger is still there while the link is being
    // closed. protocol_ itself lives on until the members are destroyed after this body.
    logger_.reset();
}

// Puts the protocol's yes-or-no result into the form of a command answer, so a caller can test the
// error field as it does for device commands: true gives 0, false gives -1. No device command is
// built here.
BaseResponse NativeFiscalPrinter::connect() {
    BaseResponse answer;
    answer.error = protocol_->connect() ? 0 : -1;
    return answer;
}

void NativeFiscalPrinter::disconnect() {
    protocol_->disconnect();
}

// The value is copied into the result before the lock is released, so a setPassword() on another
// thread falls wholly before or wholly after the read.
std::uint32_t NativeFiscalPrinter::password() const {
    const PrinterProtocol::Lock lock = protocol_->lock();
    return password_;
}

// Changes only the password kept in this object and sends nothing to the device. It waits for
// whoever holds the protocol's lock, so the value cannot change in the middle of work done under
// that lock. Code that already holds the lock should check that it can be taken again before
// calling this.
void NativeFiscalPrinter::setPassword(std::uint32_t password) {
    const PrinterProtocol::Lock lock = protocol_->lock();
    password_ = password;
}

// Lets a short status through only if throwIfError returns; otherwise the exception leaves before
// the copy is made. This way a call can be used directly as a value without a separate error test.
ReadShortStatusCommandFields NativeFiscalPrinter::checkedAnswer(const ReadShortStatusCommandFields& answer) {
    throwIfError(answer);
    return answer;
}

// Length limits of the device count bytes after this step, not bytes of the UTF-8 input: "Чек"
// comes in as six bytes and leaves as three (D7 E5 EA). Plain ASCII, such as the digits of a
// serial number, is the same in both encodings. Text must pass through here once only; a second
// pass would read Windows-1251 bytes as UTF-8.
std::string NativeFiscalPrinter::deviceText(const std::string& utf8) {
    // The device prints and stores Windows-1251.
    return utf8ToCp1251(utf8);
}

// --- status, model and device information ------------------------------------------

ReadShortStatusCommandFields NativeFiscalPrinter::readShortStatus() {
    return sendCommand<ReadShortStatusCommand>();
}

ReadLongStatusCommandFields NativeFiscalPrinter::readLongStatus() {
    return sendCommand<ReadLongStatusCommand>();
}

ReadShortIBMPrinterStatusCommandFields NativeFiscalPrinter::readShortIBMPrinterStatus() {
    return sendCommand<ReadShortIBMPrinterStatusCommand>();
}

GetDeviceModelCommandFields NativeFiscalPrinter::getDeviceModel() {
    return sendPlainCommand<GetDeviceModelCommand>();
}

GetDeviceModelWideCommandFields NativeFiscalPrinter::getDeviceModelWide() {
    // The request byte is fixed at 1 and callers cannot choose another. The braces with the type
    // make the template receive a one-byte value instead of an int.
    return sendPlainCommand<GetDeviceModelWideCommand>(std::uint8_t{1});
}

ReadFontParametrsCommandFields NativeFiscalPrinter::readFontParametrs(std::uint8_t font) {
    return sendCommand<ReadFontParametrsCommand>(font);
}

GetExchangeOptionsCommandFields NativeFiscalPrinter::getExchangeOptions(std::uint8_t port) {
    return sendCommand<GetExchangeOptionsCommand>(port);
}

// timeoutMs is in milliseconds, while the command has a single byte for it, so callers pass the
// real time and never the device's code.
BaseResponse NativeFiscalPrinter::setExchangeOptions(std::uint8_t port, std::uint8_t baudRate,
                                                     std::uint64_t timeoutMs) {
    // Encoded before the command is built, so if the encoding throws, nothing has been sent and
    // the port keeps its old settings.
    const std::uint8_t timeout = encodeExchangeTimeout(timeoutMs);
    return sendCommand<SetExchangeOptionsCommand>(port, baudRate, timeout);
}

// Asks about a code the caller already has, for example from the error field of an answer;
// readLastErrorDescription() takes no code and leaves the choice to the device.
GetErrorDescriptionCommandFields NativeFiscalPrinter::getErrorDescription(std::uint8_t error) {
    return sendPlainCommand<GetErrorDescriptionCommand>(error);
}

GetErrorDescriptionCommandFields NativeFiscalPrinter::readLastErrorDescription() {
    return sendPlainCommand<ReadLastErrorDescriptionCommand>();
}

CashRegisterRequestCommandFields NativeFiscalPrinter::cashRegisterRequest(std::uint8_t registerNumber) {
    // Widened to 16 bits so that both register calls hand the command the same argument type:
    // cashRegisterRequest(200) and cashRegisterRequestEx(200) build the same request. This form
    // reaches numbers 0 to 255; higher ones need the Ex form.
    return sendCommand<CashRegisterRequestCommand>(std::uint16_t{registerNumber});
}

CashRegisterRequestCommandFields NativeFiscalPrinter::cashRegisterRequestEx(std::uint16_t registerNumber) {
    return sendCommand<CashRegisterRequestCommand>(registerNumber);
}

OperationRegisterRequestCommandFields NativeFiscalPrinter::operationRegisterRequest(
    std::uint8_t registerNumber) {
    return sendCommand<OperationRegisterRequestCommand>(registerNumber);
}

ReadFiscalizationParametrsCommandFields NativeFiscalPrinter::readFiscalizationParametrs(
    std::uint8_t fiscalizationNumber) {
    return sendCommand<ReadFiscalizationParametrsCommand>(fiscalizationNumber);
}

GetFmRecordsSummCommandFields NativeFiscalPrinter::getFmRecordsSumm(std::uint8_t recordType) {
    return sendCommand<GetFmRecordsSummCommand>(recordType);
}

GetLastFmRecordDateCommandFields NativeFiscalPrinter::getLastFmRecordDate() {
    return sendCommand<GetLastFmRecordDateCommand>();
}

RangedFiscalReportResponse NativeFiscalPrinter::getRangeDatesAndSessions() {
    return sendCommand<GetRangeDatesAndSessionsCommand>();
}

// Chooses the source of the dump. The following dumpNextData() calls name neither a source nor an
// offset, so they depend on this one having been made first.
DumpRequestCommandFields NativeFiscalPrinter::dumpRequest(std::uint8_t deviceCode) {
    return sendCommand<DumpRequestCommand>(deviceCode);
}

// Takes no position: the device keeps track of how far the reading has got. A repeated call is
// therefore a request for further data and not a way to read the same block again.
DumpNextDataCommandFields NativeFiscalPrinter::dumpNextData() {
    return sendCommand<DumpNextDataCommand>();
}

BaseResponse NativeFiscalPrinter::interruptDataStream() {
    return sendCommand<InterruptDataStreamCommand>();
}

ReadBootloaderVersionCommandFields NativeFiscalPrinter::readBootloaderVersion() {
    return sendPlainCommand<ReadBootloaderVersionCommand>();
}

ReadNonResettableAmountsCommandFields NativeFiscalPrinter::readNonResettableAmounts() {
    return sendPlainCommand<ReadNonResettableAmountsCommand>();
}

// --- device control and settings ------------------------------------------------------

BaseOperatorNumberResponse NativeFiscalPrinter::beep() {
    return sendCommand<BeepCommand>();
}

BaseResponse NativeFiscalPrinter::resetSettings() {
    return sendPlainCommand<ResetSettingsCommand>();
}

BaseOperatorNumberResponse NativeFiscalPrinter::test(std::uint8_t periodMinutes) {
    return sendCommand<TestCommand>(periodMinutes);
}

BaseOperatorNumberResponse NativeFiscalPrinter::interruptTest() {
    return sendCommand<InterruptTestCommand>();
}

BaseResponse NativeFiscalPrinter::setPointPosition(std::uint8_t position) {
    return sendCommand<SetPointPositionCommand>(position);
}

// Sends the time of day only; the date part of the value is dropped and needs dateProgramm().
// Setting the whole clock takes both calls.
BaseResponse NativeFiscalPrinter::timeProgramm(TimePoint time) {
    const DeviceTime deviceTime = DeviceTime::fromTime(time);
    return sendCommand<TimeProgrammCommand>(deviceTime);
}

BaseResponse NativeFiscalPrinter::dateProgramm(TimePoint date) {
    const DeviceDate deviceDate = DeviceDate::fromTime(date);
    return sendCommand<DateProgrammCommand>(deviceDate);
}

// Converts its argument just as dateProgramm() does. Use one and the same TimePoint for both
// calls: reading the clock twice, at 23:59:59 and again a second later, would give two different
// dates.
BaseResponse NativeFiscalPrinter::dateConfirmation(TimePoint date) {
    const DeviceDate deviceDate = DeviceDate::fromTime(date);
    return sendCommand<DateConfirmationCommand>(deviceDate);
}

BaseResponse NativeFiscalPrinter::initTable() {
    return sendCommand<InitTableCommand>();
}

BaseResponse NativeFiscalPrinter::resetSummary() {
    return sendCommand<ResetSummaryCommand>();
}

BaseOperatorNumberResponse NativeFiscalPrinter::openCashDrawer(std::uint8_t drawer) {
    return sendCommand<OpenCashDrawerCommand>(drawer);
}

// Goes out by sendCommand, whereas programFactorySerial() sends its serial by sendPlainCommand as
// a different command; the two are not interchangeable.
BaseResponse NativeFiscalPrinter::setSerialNumber(const std::string& serial) {
    return sendCommand<SetSerialNumberCommand>(deviceText(serial));
}

BaseResponse NativeFiscalPrinter::initFM() {
    return sendPlainCommand<InitFmCommand>();
}

// Sends the new password to the device but does not itself touch password_, which is changed
// through setPassword().
BaseResponse NativeFiscalPrinter::setNewSCPassword(std::uint32_t newPassword) {
    return sendCommand<SetNewSCPasswordCommand>(newPassword);
}

BaseOperatorNumberResponse NativeFiscalPrinter::continuePrint() {
    return sendCommand<ContinuePrintCommand>();
}

BaseResponse NativeFiscalPrinter::plainTransferModeOn() {
    return sendPlainCommand<PlainTransferModeOnCommand>();
}

BaseResponse NativeFiscalPrinter::plainTransferModeOff() {
    return sendPlainCommand<PlainTransferModeOffCommand>();
}

BaseResponse NativeFiscalPrinter::startBlockingMode() {
    return sendPlainCommand<StartBlockingModeCommand>();
}

BaseResponse NativeFiscalPrinter::stopBlockingMode() {
    return sendPlainCommand<StopBlockingModeCommand>();
}

BaseResponse NativeFiscalPrinter::reboot() {
    return sendPlainCommand<RebootCommand>();
}

BaseResponse NativeFiscalPrinter::programFactorySerial(const std::string& serial) {
    return sendPlainCommand<ProgramFactorySerial>(deviceText(serial));
}

// --- settings tables ------------------------------------------------------------------

BaseResponse NativeFiscalPrinter::writeTableString(std::uint8_t table, std::uint16_t row, std::uint8_t field,
                                                   const std::string& value, std::uint32_t size) {
    // The type of value selects the form of the command: a string here, a 32-bit number in
    // writeTableInt(). The string is handed over as given, without the deviceText() step, and size
    // travels beside it as a separate argument.
    return sendCommand<WriteTableCommand>(table, row, field, value, size);
}

BaseResponse NativeFiscalPrinter::writeTableInt(std::uint8_t table, std::uint16_t row, std::uint8_t field,
                                                std::uint32_t value, std::uint32_t size) {
    return sendCommand<WriteTableCommand>(table, row, field, value, size);
}

// isNumber and size come from the caller, so they have to match the kind and width of the field
// being read; nothing here looks them up. tableFieldStructure() is the call that asks the device
// about a field.
ReadTableCommandFields NativeFiscalPrinter::readTable(std::uint8_t table, std::uint16_t row,
                                                      std::uint8_t field, bool isNumber, std::uint32_t size) {
    return sendCommand<ReadTableCommand>(table, row, field, isNumber, size);
}

TableStructureCommandFields NativeFiscalPrinter::tableStructure(std::uint8_t table) {
    return sendCommand<TableStructureCommand>(table);
}

TableFieldStructureCommandFields NativeFiscalPrinter::tableFieldStructure(std::uint8_t table,
                                                                          std::uint8_t field) {
    return sendCommand<TableFieldStructureCommand>(table, field);
}

// --- printing and documents ---------------------------------------------------------------

BaseOperatorNumberResponse NativeFiscalPrinter::printBoldLine(std::uint8_t flags, const std::string& text) {
    return sendCommand<PrintBoldLineCommand>(flags, deviceText(text));
}

BaseOperatorNumberResponse NativeFiscalPrinter::printBasicLine(std::uint8_t flags, const std::string& text) {
    return sendCommand<PrintBasicLineCommand>(flags, deviceText(text));
}

BaseOperatorNumberResponse NativeFiscalPrinter::printBasicLineWithFont(std::uint8_t flags, std::uint8_t font,
                                                                       const std::string& text) {
    return sendCommand<PrintBasicLineWithFontCommand>(flags, font, deviceText(text));
}

BaseOperatorNumberResponse NativeFiscalPrinter::printBasicLineWithFontCp1251(std::uint8_t flags,
                                                                             std::uint8_t font,
                                                                             const std::string& text) {
    // Same command as printBasicLineWithFont(), but text must already be in Windows-1251, so it
    // skips deviceText(). UTF-8 passed here would reach the command unconverted, with two bytes
    // for each Cyrillic letter.
    return sendCommand<PrintBasicLineWithFontCommand>(flags, font, text);
}

PrintDocumentHeaderCommandFields NativeFiscalPrinter::printDocumentHeader(const std::string& title,
                                                                          std::uint16_t documentNumber) {
    return sendCommand<PrintDocumentHeaderCommand>(deviceText(title), documentNumber);
}

BaseOperatorNumberResponse NativeFiscalPrinter::cutCheck(std::uint8_t cutType) {
    return sendCommand<CutCheckCommand>(cutType);
}

BaseOperatorNumberResponse NativeFiscalPrinter::feedDocument(std::uint8_t flags, std::uint8_t lineCount) {
    return sendCommand<FeedDocumentCommand>(flags, lineCount);
}

BaseOperatorNumberResponse NativeFiscalPrinter::printCliche() {
    return sendCommand<PrintClicheCommand>();
}

BaseOperatorNumberResponse NativeFiscalPrinter::finishDocument(std::uint8_t parameter) {
    return sendCommand<FinishDocumentCommand>(parameter);
}

BaseOperatorNumberResponse NativeFiscalPrinter::printTrailer() {
    return sendCommand<PrintTrailerCommand>();
}

BaseOperatorNumberResponse NativeFiscalPrinter::repeatDocument() {
    return sendCommand<RepeatDocumentCommand>();
}

BaseOperatorNumberResponse NativeFiscalPrinter::beginDocument() {
    return sendCommand<BeginDocumentCommand>();
}

BaseOperatorNumberResponse NativeFiscalPrinter::endDocument() {
    return sendCommand<EndDocumentCommand>();
}

// The five bytes are sent in the order given. Unlike the amounts of a sale they do not pass
// through toBytes5(), so a caller that has the barcode as a number must split it first.
BaseOperatorNumberResponse NativeFiscalPrinter::printBarcode(const std::array<std::uint8_t, 5>& barcode) {
    return sendCommand<PrintBarcodeCommand>(barcode);
}

BaseOperatorNumberResponse NativeFiscalPrinter::printBarcodeLine(std::uint16_t lineNumber, std::uint8_t flags,
                                                                 const std::vector<std::uint8_t>& line) {
    return sendCommand<PrintBarcodeLineCommand>(lineNumber, flags, line);
}

// Carries the length and the starting block of the barcode data but not the data itself, which has
// to be in the device beforehand; uploadData() is the call that sends data in numbered blocks. The
// five parameters are all plain bytes in a row, so swapping two of them still compiles.
Print2DBarcodeCommandFields NativeFiscalPrinter::print2DBarcode(
    std::uint8_t barcodeType, std::uint16_t dataLength, std::uint8_t startBlock, std::uint8_t parameter1,
    std::uint8_t parameter2, std::uint8_t parameter3, std::uint8_t parameter4, std::uint8_t parameter5,
    std::uint8_t alignment) {
    return sendCommand<Print2DBarcodeCommand>(barcodeType, dataLength, startBlock, parameter1, parameter2,
                                              parameter3, parameter4, parameter5, alignment);
}

BaseOperatorNumberResponse NativeFiscalPrinter::loadGraphics512(std::uint8_t lineLength,
                                                                std::uint16_t firstLine,
                                                                std::uint16_t lineCount,
                                                                std::uint8_t bufferType,
                                                                const std::vector<std::uint8_t>& raster) {
    return sendCommand<LoadGraphics512Command>(lineLength, firstLine, lineCount, bufferType, raster);
}

// Sends no picture data, so the lines must have been loaded before. The vertical scale comes
// before the horizontal one; both are bytes, and the compiler will not notice an exchange.
BaseOperatorNumberResponse NativeFiscalPrinter::printGraphics512(std::uint16_t firstLine,
                                                                 std::uint16_t lastLine,
                                                                 std::uint8_t verticalScale,
                                                                 std::uint8_t horizontalScale,
                                                                 std::uint8_t flags) {
    return sendCommand<PrintGraphics512Command>(firstLine, lastLine, verticalScale, horizontalScale, flags);
}

// Loads a single line per call, so a picture of 100 lines needs 100 calls with rising line numbers
// before printGraphicsEx() prints the range.
BaseOperatorNumberResponse NativeFiscalPrinter::loadGraphicsEx(std::uint16_t lineNumber,
                                                               const std::vector<std::uint8_t>& raster) {
    return sendCommand<LoadGraphicsExCommand>(lineNumber, raster);
}

BaseOperatorNumberResponse NativeFiscalPrinter::printGraphicsEx(std::uint16_t firstLine,
                                                                std::uint16_t lastLine, std::uint8_t flags) {
    return sendCommand<PrintGraphicsExCommand>(firstLine, lastLine, flags);
}

BaseOperatorNumberResponse NativeFiscalPrinter::uploadData(std::uint8_t bufferType, std::uint8_t blockNumber,
                                                           const std::vector<std::uint8_t>& data) {
    return sendCommand<UploadDataCommand>(bufferType, blockNumber, data);
}

BaseOperatorNumberResponse NativeFiscalPrinter::printZReportInBuffer() {
    return sendCommand<PrintZReportInBufferCommand>();
}

// Passes no report data: what is printed is what the device holds in its buffer, so
// printZReportInBuffer() has to come first.
BaseOperatorNumberResponse NativeFiscalPrinter::printZReportFromBuffer() {
    return sendCommand<PrintZReportFromBufferCommand>();
}

BaseOperatorNumberResponse NativeFiscalPrinter::printOperationReg() {
    return sendCommand<PrintOperationRegCommand>();
}

// --- receipts and cash ---------------------------------------------------------------------

template <class Command>
BaseOperatorNumberResponse NativeFiscalPrinter::sendItem(std::uint64_t quantity, std::uint64_t price,
                                                         std::uint8_t department, const TaxBytes& taxes,
                                                         const std::string& text) {
    // Shared by the five item calls below, which differ only in the command type. Five bytes can
    // hold at most 1099511627775 (2^40 - 1), so quantity and price have to stay within that. The
    // arguments are worked out before the call, so a failed conversion sends nothing. The template
    // is defined in this source file, so code elsewhere cannot instantiate it.
    return sendCommand<Command>(toBytes5(quantity), toBytes5(price), department, taxes, deviceText(text));
}

// Quantity comes before price and both are 64-bit, so exchanging them compiles without complaint.
// The four tax bytes keep their positions from tax1 to tax4.
BaseOperatorNumberResponse NativeFiscalPrinter::sale(std::uint64_t quantity, std::uint64_t price,
                                                     std::uint8_t department, std::uint8_t tax1,
                                                     std::uint8_t tax2, std::uint8_t tax3, std::uint8_t tax4,
                                                     const std::string& text) {
    return sendItem<SaleCommand>(quantity, price, department, TaxBytes{tax1, tax2, tax3, tax4}, text);
}

BaseOperatorNumberResponse NativeFiscalPrinter::buy(std::uint64_t quantity, std::uint64_t price,
                                                    std::uint8_t department, std::uint8_t tax1,
                                                    std::uint8_t tax2, std::uint8_t tax3, std::uint8_t tax4,
                                                    const std::string& text) {
    return sendItem<BuyCommand>(quantity, price, department, TaxBytes{tax1, tax2, tax3, tax4}, text);
}

BaseOperatorNumberResponse NativeFiscalPrinter::returnSale(std::uint64_t quantity, std::uint64_t price,
                                                           std::uint8_t department, std::uint8_t tax1,
                                                           std::uint8_t tax2, std::uint8_t tax3,
                                                           std::uint8_t tax4, const std::string& text) {
    return sendItem<ReturnSaleCommand>(quantity, price, department, TaxBytes{tax1, tax2, tax3, tax4}, text);
}

BaseOperatorNumberResponse NativeFiscalPrinter::returnBuy(std::uint64_t quantity, std::uint64_t price,
                                                          std::uint8_t department, std::uint8_t tax1,
                                                          std::uint8_t tax2, std::uint8_t tax3,
                                                          std::uint8_t tax4, const std::string& text) {
    return sendItem<ReturnBuyCommand>(quantity, price, department, TaxBytes{tax1, tax2, tax3, tax4}, text);
}

// A reversal is told by the command type, not by a sign: quantity and price are unsigned and are
// given as positive values, as in the sale they take back.
BaseOperatorNumberResponse NativeFiscalPrinter::storno(std::uint64_t quantity, std::uint64_t price,
                                                       std::uint8_t department, std::uint8_t tax1,
                                                       std::uint8_t tax2, std::uint8_t tax3,
                                                       std::uint8_t tax4, const std::string& text) {
    return sendItem<StornoCommand>(quantity, price, department, TaxBytes{tax1, tax2, tax3, tax4}, text);
}

MoneyChangeResponse NativeFiscalPrinter::closeCheck(std::uint64_t sum1, std::uint64_t sum2,
                                                    std::uint64_t sum3, std::uint64_t sum4,
                                                    std::uint16_t discount, std::uint8_t tax1,
                                                    std::uint8_t tax2, std::uint8_t tax3, std::uint8_t tax4,
                                                    const std::string& text) {
    // The position in the array tells the payment kind, so all four sums are sent each time and a
    // kind that was not used is passed as 0. For a receipt paid wholly by the second kind the call
    // has sum1, sum3 and sum4 equal to 0.
    const std::array<Bytes5, 4> payments{toBytes5(sum1), toBytes5(sum2), toBytes5(sum3), toBytes5(sum4)};
    return sendCommand<CloseCheckCommand>(payments, discount, TaxBytes{tax1, tax2, tax3, tax4},
                                          deviceText(text));
}

// The amount is a number here and is split into five bytes on the way out. The discount argument
// of closeCheck() is a different thing: a 16-bit value sent without that step.
BaseOperatorNumberResponse NativeFiscalPrinter::discount(std::uint64_t sum, std::uint8_t tax1,
                                                         std::uint8_t tax2, std::uint8_t tax3,
                                                         std::uint8_t tax4, const std::string& text) {
    return sendCommand<DiscountCommand>(toBytes5(sum), TaxBytes{tax1, tax2, tax3, tax4}, deviceText(text));
}

BaseOperatorNumberResponse NativeFiscalPrinter::extraCharge(std::uint64_t sum, std::uint8_t tax1,
                                                            std::uint8_t tax2, std::uint8_t tax3,
                                                            std::uint8_t tax4, const std::string& text) {
    return sendCommand<ExtraChargeCommand>(toBytes5(sum), TaxBytes{tax1, tax2, tax3, tax4}, deviceText(text));
}

BaseOperatorNumberResponse NativeFiscalPrinter::cancelCheck() {
    return sendCommand<CancelCheckCommand>();
}

SubTotalCommandFields NativeFiscalPrinter::subTotal() {
    return sendCommand<SubTotalCommand>();
}

// Takes the amount already split into five bytes, while discount() takes a number. To take back
// discount(sum, ...) a caller has to pass the bytes that toBytes5(sum) gives; extraChargeStorno()
// stands in the same relation to extraCharge().
BaseOperatorNumberResponse NativeFiscalPrinter::discountStorno(const std::array<std::uint8_t, 5>& sum,
                                                               std::uint8_t tax1, std::uint8_t tax2,
                                                               std::uint8_t tax3, std::uint8_t tax4,
                                                               const std::string& text) {
    return sendCommand<DiscountStornoCommand>(sum, TaxBytes{tax1, tax2, tax3, tax4}, deviceText(text));
}

BaseOperatorNumberResponse NativeFiscalPrinter::extraChargeStorno(const std::array<std::uint8_t, 5>& sum,
                                                                  std::uint8_t tax1, std::uint8_t tax2,
                                                                  std::uint8_t tax3, std::uint8_t tax4,
                                                                  const std::string& text) {
    return sendCommand<ExtraChargeStornoCommand>(sum, TaxBytes{tax1, tax2, tax3, tax4}, deviceText(text));
}

BaseOperatorNumberResponse NativeFiscalPrinter::openCheck(std::uint8_t checkType) {
    return sendCommand<OpenCheckCommand>(checkType);
}

// The sums arrive as one block of 80 bytes that the caller has already encoded. In closeCheck()
// the numbers are converted for the caller; here they are not, so a mistake in the packing is not
// caught in this method.
MoneyChangeResponse NativeFiscalPrinter::closeCheckExtended(const std::array<std::uint8_t, 80>& sums,
                                                            std::uint16_t discount, std::uint8_t tax1,
                                                            std::uint8_t tax2, std::uint8_t tax3,
                                                            std::uint8_t tax4, const std::string& text) {
    return sendCommand<CloseCheckExtendedCommand>(sums, discount, TaxBytes{tax1, tax2, tax3, tax4},
                                                  deviceText(text));
}

// The direction is in the command type, so sum is a positive amount both here and in cashOut(),
// and it has to fit in five bytes.
BaseOperatorDocumentNumberResponse NativeFiscalPrinter::cashIn(std::uint64_t sum) {
    return sendCommand<CashInCommand>(toBytes5(sum));
}

BaseOperatorDocumentNumberResponse NativeFiscalPrinter::cashOut(std::uint64_t sum) {
    return sendCommand<CashOutCommand>(toBytes5(sum));
}

// --- reports, sessions and fiscal memory ------------------------------------------------------

BaseOperatorNumberResponse NativeFiscalPrinter::printReportWithoutCleaning() {
    return sendCommand<PrintReportWithoutCleaningCommand>();
}

BaseOperatorNumberResponse NativeFiscalPrinter::printReportWithCleaning() {
    return sendCommand<PrintReportWithCleaningCommand>();
}

BaseOperatorNumberResponse NativeFiscalPrinter::printDepartmentReport() {
    return sendCommand<PrintDepartmentReportCommand>();
}

BaseOperatorNumberResponse NativeFiscalPrinter::printTaxReport() {
    return sendCommand<PrintTaxReportCommand>();
}

BaseOperatorNumberResponse NativeFiscalPrinter::printCashierReport() {
    return sendCommand<PrintCashierReportCommand>();
}

BaseOperatorNumberResponse NativeFiscalPrinter::openSession() {
    return sendCommand<OpenSessionCommand>();
}

// rnm and inn are both 64-bit numbers, so their order has to be checked by eye at each call.
// newTaxPassword goes to the device only; this method does not store it in password_.
FiscalizationResponse NativeFiscalPrinter::fiscalization(std::uint32_t newTaxPassword, std::uint64_t rnm,
                                                         std::uint64_t inn) {
    return sendCommand<FiscalizationCommand>(newTaxPassword, rnm, inn);
}

// Both ends are reduced to device dates, so the time of day in first and last has no effect: 10:00
// and 18:00 of one day ask for that single day. The order of the two is not checked here.
RangedFiscalReportResponse NativeFiscalPrinter::fiscalReportOnDateRange(std::uint8_t reportType,
                                                                        TimePoint first, TimePoint last) {
    const DeviceDate firstDate = DeviceDate::fromTime(first);
    const DeviceDate lastDate = DeviceDate::fromTime(last);
    return sendCommand<FiscalReportOnDateRangeCommand>(reportType, firstDate, lastDate);
}

// The same report chosen by session numbers instead of dates. The numbers go out as given, and the
// caller sees to it that first is not greater than last.
RangedFiscalReportResponse NativeFiscalPrinter::fiscalReportOnSessionRange(std::uint8_t reportType,
                                                                           std::uint16_t first,
                                                                           std::uint16_t last) {
    return sendCommand<FiscalReportOnSessionRangeCommand>(reportType, first, last);
}

BaseResponse NativeFiscalPrinter::interruptFullReport() {
    return sendCommand<InterruptFullReportCommand>();
}

// --- raw frames ---------------------------------------------------------------------------

ProtocolRiderCommandFields NativeFiscalPrinter::protocolRider(const std::vector<std::uint8_t>& frame) {
    return sendPlainCommand<ProtocolRiderCommand>(frame);
}

// The same command for callers that hold a pointer instead of a vector. bytes has to point to at
// least length readable bytes, and length has to fit the platform's size_t, to which it is cast.
ProtocolRiderCommandFields NativeFiscalPrinter::protocolRiderBuffer(const std::uint8_t* bytes,
                                                                    std::uint64_t length) {
    return sendPlainCommand<ProtocolRiderCommand>(bytes, static_cast<std::size_t>(length));
}

}  // namespace tavrix
