// Every method of the catalogue called once through the C interface against
// the emulator, with the inputs a host would set for it: none crashes or
// hangs, every result is a catalogue code with its text, the methods the
// library does not implement answer -12 and send nothing, and each working
// method sends the command that does its work. The methods go by family, each
// family a test of its own against emulators of its own, so that the families
// run side by side.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/device_discoverer.h"
#include "foundations/messages.h"
#include "support/closed_port.h"
#include "support/emulator.h"
#include "tavrix/c_interface.h"

namespace tavrix::test {
namespace {

// Builds an array of method rows from the catalogue's definition file at compile time, gives each
// row to one family, and runs one parameterised test per family. For a row, the fixture sets
// shared inputs, adds those special to the method, marks the emulator's request log, makes the
// call, and compares the result, its text and the logged codes with what the tables expect. One
// handle and one main emulator serve a whole family, so state left by a call reaches the next;
// inputs are therefore set again before each call and a lost link is rebuilt after it. A separate
// test checks that the tables and families match the catalogue, since a misspelt name in the
// inputs table would otherwise go unnoticed.
struct MethodRow {
    const char* name;
    // Points at the C function itself. The methods swept share this one signature, which is what
    // lets a single loop call them.
    int (*call)(c_classic_handle);
    // The catalogue's state word kept as text, for example "ready" or "pending"; isWorking and
    // isPending compare it.
    const char* state;
};

// The leading :: picks the global C function rather than a name inside this namespace, and the
// trailing comma lets the expansions line up as array elements.
#define TAVRIX_SWEEP_ROW_c(Name, State) {#Name, &::Name, #State},
// Expands to nothing, so a method marked noc leaves no row and is not swept.
#define TAVRIX_SWEEP_ROW_noc(Name, State)
// Pastes the last column onto the macro name, so c gives a row and noc gives none. Another value
// in that column would name a macro that does not exist and stop the build.
#define TAVRIX_METHOD(Name, Operation, State, CInterface) TAVRIX_SWEEP_ROW_##CInterface(Name, State)
// The definition file is included inside the braces, so TAVRIX_METHOD has to be defined before
// this point and is undefined right after it.
constexpr MethodRow kMethods[] = {
#include "tavrix/classic_interface_methods.def"
};
#undef TAVRIX_METHOD
#undef TAVRIX_SWEEP_ROW_c
#undef TAVRIX_SWEEP_ROW_noc

// An alias counts as working too, so it needs its own entry in expectedCommands under its own
// name.
bool isWorking(const MethodRow& row) {
    const std::string state = row.state;
    return state == "ready" || state == "ready_alias";
}

// Pending rows are not working ones, so they fall into the NotImplemented family, where sweep
// fails them even if they answer -12.
bool isPending(const MethodRow& row) {
    const std::string state = row.state;
    return state == "pending" || state == "pending_alias";
}

// Passes the length explicitly, so text with zero bytes inside, such as the ExchangeBytes input,
// is handed over whole.
void setText(c_classic_handle h, void (*setter)(c_classic_handle, const char*, std::size_t),
             const std::string& text) {
    setter(h, text.data(), text.size());
}

// Calls the getter twice: first with no buffer to learn the length, then with a buffer one byte
// longer to leave room for a terminator. The final resize drops that extra byte, so a length of 0
// gives an empty string.
std::string readText(c_classic_handle h, std::size_t (*getter)(c_classic_handle, char*, std::size_t)) {
    const std::size_t length = getter(h, nullptr, 0);
    std::string text(length + 1, '\0');
    getter(h, text.data(), text.size());
    text.resize(length);
    return text;
}

// The text the catalogue gives a code it does not know.
const std::string& unknownCodeText() {
    // Worked out once and kept. The sweep compares each result's text with this one, and equality
    // means the method returned a code the catalogue lacks.
    static const std::string text = describeResultCode(0x7FFFFFF0, MessageLanguage{ML_English});
    return text;
}

using Inputs = std::function<void(c_classic_handle, const std::string& dir)>;

void setBytes(c_classic_handle h, void (*setter)(c_classic_handle, const std::uint8_t*, std::size_t),
              const std::vector<std::uint8_t>& bytes) {
    setter(h, bytes.data(), bytes.size());
}

// Binary mode keeps the bytes from newline translation. The stream is a temporary, so it is closed
// when the statement ends and the file is complete before a method opens it.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Low byte first: 24 becomes 18 00. The braces build a string of two characters, not a count and a
// fill character.
std::string le16(unsigned v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// Splits the value into halves and writes the low one first: 102 becomes 66 00 00 00. The mask
// keeps the upper bits out of the first le16.
std::string le32(unsigned v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// An 8 x 2 picture, 24 bits a pixel: a black row over a white one.
std::string smallBmp() {
    // 24 bytes, already a multiple of four, so the rows need none of the padding BMP asks for.
    const unsigned rowBytes = 8 * 3;
    std::string pixels;
    pixels += std::string(rowBytes, '\xFF');  // bottom row first
    pixels += std::string(rowBytes, '\x00');
    // The pixels start at byte 54, after a 14-byte file header and a 40-byte information header.
    // With 48 bytes of pixels the file size written is 102.
    std::string out = "BM" + le32(54 + static_cast<unsigned>(pixels.size())) + le32(0) + le32(54);
    // Header size, width 8, height 2, one plane, 24 bits, no compression, then the pixel byte
    // count. A positive height means the rows are stored from the bottom up, which is why the
    // white row was added first.
    out += le32(40) + le32(8) + le32(2) + le16(1) + le16(24) + le32(0) +
           le32(static_cast<unsigned>(pixels.size()));
    // Resolution across and down in pixels per metre, then two zero colour counts, as a 24-bit
    // picture has no palette.
    out += le32(2835) + le32(2835) + le32(0) + le32(0);
    return out + pixels;
}

// A font of one 8 x 2 glyph.
std::string smallFont() {
    // Five leading bytes, width 8 and height 2 as 16-bit numbers, the character, then one byte for
    // each 8-pixel row: F0 fills the left half of the first row and 0F the right half of the
    // second.
    return std::string("QZG\x01\x01", 5) + le16(8) + le16(2) + "A" + std::string("\xF0\x0F", 2);
}

// What every method starts from: inputs in range for the commands that use them.
void commonInputs(c_classic_handle h) {
    // These are set again ahead of each method, because an earlier call or its special inputs may
    // have changed the same properties.
    Set_TableNumber(h, 1);
    Set_RowNumber(h, 1);
    Set_FieldNumber(h, 1);
    Set_CheckType(h, 1);
    Set_Quantity(h, 1);
    Set_Price(h, 100);
    Set_Summ1(h, 100);
    Set_Department(h, 1);
    Set_DeviceCode(h, 1);
    Set_RunningPeriod(h, 1);
    Set_CalculationSign(h, 1);
    Set_ItemStatus(h, 1);
    Set_CorrectionType(h, 0);
    // Holds the same 14-digit GTIN as the next line, between the prefixes 01 and 21, so the two
    // inputs agree.
    setText(h, Set_BarCode, "0104600439931256215ABCDEFGHIJKLM");
    setText(h, Set_GTIN, "04600439931256");
    setText(h, Set_INN, "7700000000");
    setText(h, Set_RNM, "12345");
    // One instant serves both ends of the session range as well as the date and time, so the range
    // never runs backwards.
    const std::int64_t now = std::time(nullptr);
    Set_FirstSessionDate(h, now);
    Set_LastSessionDate(h, now);
    Set_Date(h, now);
    Set_Time(h, now);
    Set_GraphBufferType(h, 0);
    Set_LineLength(h, 40);
    Set_FirstLineNumber(h, 1);
    Set_LineNumber(h, 1);
    // Forty bytes, to agree with the line length of 40 set above.
    setText(h, Set_LineData, std::string(40, '\x5A'));
    setBytes(h, Set_AuthData, std::vector<std::uint8_t>(16, 0x11));
    setText(h, Set_StringForPrinting, "sweep");
    setText(h, Set_TagValueStr, "sweep");
    Set_TagNumber(h, 1008);
    Set_TagType(h, 7);
}

// A loopback port that refuses connections: the OFD server of the sweep.
const ClosedLoopbackPort& ofdPort() {
    // One object for the whole process, so the OFDExchange input and the table cells written by
    // connect name the same port.
    static const ClosedLoopbackPort port;
    return port;
}

// Inputs beyond the common ones, by method.
const std::map<std::string, Inputs>& methodInputs() {
    // Looked up by method name. A method without an entry runs on the common inputs alone, and an
    // entry is applied after them, so it may override them.
    static const std::map<std::string, Inputs> inputs = {
        {"DecodeTLVData",
         [](c_classic_handle h, const std::string&) {
             setBytes(h, Set_TLVData, {0xBC, 0x04, 0x01, 0x00, 0x04});
         }},
        {"ExchangeBytes",
         [](c_classic_handle h, const std::string&) {
             // The length 5 is needed: built from a plain C string, the text would end before the
             // first zero byte. The leading 0x13 is the command the expected table lists for this
             // method.
             setText(h, Set_TransferBytes, std::string("\x13\x01\0\0\0", 5));
         }},
        {"ExportTables",
         [](c_classic_handle h, const std::string& dir) { setText(h, Set_FileName, dir + "/tables.txt"); }},
        {"ImportTables",
         [](c_classic_handle h, const std::string& dir) { setText(h, Set_FileName, dir + "/tables.txt"); }},
        {"FNSaveArchive",
         [](c_classic_handle h, const std::string& dir) { setText(h, Set_FileName, dir + "/archive.bin"); }},
        {"LoadImage",
         [](c_classic_handle h, const std::string& dir) {
             // The picture has to exist before the call, so it is written first and then named.
             writeFile(dir + "/logo.bmp", smallBmp());
             setText(h, Set_FileName, dir + "/logo.bmp");
         }},
        {"LoadFont",
         [](c_classic_handle h, const std::string& dir) {
             writeFile(dir + "/font.qzg", smallFont());
             setText(h, Set_FileName, dir + "/font.qzg");
         }},
        {"PrintBarCode",
         [](c_classic_handle h, const std::string&) { setText(h, Set_BarCode, "4600000000012"); }},
        {"PrintBarcodeLine",
         [](c_classic_handle h, const std::string&) {
             // Replaces the long common code with a short text, and sets the type and width that
             // only this entry supplies.
             setText(h, Set_BarCode, "SWEEP-1");
             Set_BarcodeType(h, 0);
             Set_BarWidth(h, 2);
         }},
        // The STLV builder's steps need a structure begun first.
        {"FNAddTag", [](c_classic_handle h, const std::string&) { FNBeginSTLVTag(h); }},
        {"FNSendSTLVTag",
         [](c_classic_handle h, const std::string&) {
             // These preparing calls run before sweep takes its mark, so anything they send is not
             // credited to the method under test.
             FNBeginSTLVTag(h);
             FNAddTag(h);
         }},
        {"FNSendSTLVTagOperation",
         [](c_classic_handle h, const std::string&) {
             FNBeginSTLVTag(h);
             FNAddTag(h);
         }},
        // A fresh device object: the table structures are read again.
        {"GetFieldStruct", [](c_classic_handle h, const std::string&) { Connect(h); }},
        {"GetTableStruct", [](c_classic_handle h, const std::string&) { Connect(h); }},
        // A document the storage does not hold: it is asked for all the same.
        {"FNReadArchiveItem", [](c_classic_handle h, const std::string&) { Set_DocumentNumber(h, 999); }},
        // The OFD server refuses the connection at once.
        {"OFDExchange",
         [](c_classic_handle h, const std::string&) {
             setText(h, Set_OFDServer, "127.0.0.1");
             Set_OFDPort(h, ofdPort().port());
         }},
        // A serial scan: the network one waits for announcements.
        {"FindDevice", [](c_classic_handle h, const std::string&) { Set_ConnectionType(h, 0); }},
        {"RenderDeclarativeDocument",
         [](c_classic_handle h, const std::string&) {
             // A status path: the command expected for it, 0xFF01, is the one FNGetStatus is
             // expected to send.
             setText(h, Set_DeclarativeEndpointPath, "/api/v1.0/service/status");
             setText(h, Set_DeclarativeInput, "");
         }},
    };
    return inputs;
}

// Command codes one of which each working method must send; an empty list:
// the method does its work without the device.
const std::map<std::string, std::vector<int>>& expectedCommands() {
    // A working method with no entry fails the sweep, so a newly implemented one needs a line
    // here. Codes are compared as single numbers, so a two-byte command is written with its
    // prefix, as in 0xFF66. For an empty list the sweep does not look at what was sent.
    static const std::map<std::string, std::vector<int>> commands = {
        {"Authorization", {0xFF66}},
        {"Beep", {0x13}},
        {"BeginDocument", {0xE2}},
        {"Buy", {0x81}},
        {"CancelCheck", {0x88}},
        {"CashIncome", {0x50}},
        {"CashOutcome", {0x51}},
        {"Charge", {0x87}},
        {"CheckSubTotal", {0x89}},
        {"ClearResult", {}},
        {"CloseCheck", {0x85}},
        {"CloseCheckEx", {0x8E}},
        {"ConfirmDate", {0x23}},
        {"Connect", {0xFC}},
        {"ContinuePrint", {0xB0}},
        {"CutCheck", {0x25}},
        {"DampRequest", {0x1}},
        {"DecodeTLVData", {}},
        {"Disconnect", {}},
        {"Discount", {0x86}},
        {"Draw", {0x4D}},
        {"DrawEx", {0x4D}},
        {"EndDocument", {0xE3}},
        {"ExchangeBytes", {0x13}},
        {"ExportTables", {0x1F}},
        {"FNAcceptMarkingCode", {0xFF69}},
        {"FNAddTag", {}},
        {"FNBeginCalculationStateReport", {0xFF37}},
        {"FNBeginCloseFiscalMode", {0xFF3D}},
        {"FNBeginCloseSession", {0xFF42}},
        {"FNBeginCorrectionReceipt", {0xFF35}},
        {"FNBeginOpenSession", {0xFF41}},
        {"FNBeginReadArchive", {0xFF03, 0xFF0E}},
        {"FNBeginReadNotifications", {0xFF71}},
        {"FNBeginRegistrationReport", {0xFF05}},
        {"FNBeginSTLVTag", {}},
        {"FNBuildCalculationStateReport", {0xFF38}},
        {"FNBuildCorrectionReceipt", {0xFF36}},
        {"FNBuildCorrectionReceipt2", {0xFF4A}},
        {"FNBuildRegistrationReport", {0xFF06}},
        {"FNBuildReregistrationReport", {0xFF34}},
        {"FNCancelDocument", {0xFF08}},
        {"FNCheckItemBarcode", {0xFF61}},
        {"FNCloseCheckEx", {0xFF45}},
        {"FNCloseFiscalMode", {0xFF3E}},
        {"FNCloseSession", {0x41}},
        {"FNConfirmNotificationRead", {0xFF73}},
        {"FNDeclineMarkingCode", {0xFF69}},
        {"FNFindDocument", {0xFF0A}},
        {"FNGetCurrentSessionParams", {0xFF40}},
        {"FNGetDocumentAsString", {0xFF3A}},
        {"FNGetDocumentSize", {0xFF75}},
        {"FNGetExpirationTime", {0xFF03}},
        {"FNGetFiscalizationResult", {0xFF09}},
        {"FNGetFiscalizationResultByNumber", {0xFF4C}},
        {"FNGetFreeMemoryResource", {0xFF63}},
        {"FNGetImplementation", {0xFF74}},
        {"FNGetInfoExchangeStatus", {0xFF39}},
        {"FNGetKMServerExchangeStatus", {0xFF68}},
        {"FNGetMarkingCodeWorkStatus", {0xFF70}},
        {"FNGetNonClearableSumm", {0xFE}},
        {"FNGetOFDTicketByDocNumber", {0xFF3C}},
        {"FNGetOSUSupportStatus", {0xFE}},
        {"FNGetSerial", {0xFF02}},
        {"FNGetStatus", {0xFF01}},
        {"FNGetUnconfirmedDocCount", {0xFF3F}},
        {"FNGetVersion", {0xFF04}},
        {"FNMarkingClearBuffer", {0xFF69}},
        {"FNOpenCheckCorrection", {0x8D}},
        {"FNOpenSession", {0xE0}},
        {"FNOperation", {0xFF46}},
        {"FNReadArchiveItem", {0xFF3A}},
        {"FNReadFiscalBarcode", {0xFF0A}},
        {"FNReadFiscalDocumentTLV", {0xFF3B}},
        {"FNReadNotificationBlock", {0xFF72}},
        {"FNRequestFiscalDocumentTLV", {0xFF3A}},
        {"FNRequestRegistrationTLV", {0xFF0E}},
        {"FNResetState", {0xFF07}},
        {"FNSaveArchive", {}},
        {"FNSendCustomerEmail", {0xFF0C}},
        {"FNSendItemBarcode", {0xFF67}},
        {"FNSendItemCodeData", {0xFF4D}},
        {"FNSendSTLVTag", {0xFF0C}},
        {"FNSendSTLVTagOperation", {0xFF4D}},
        {"FNSendSenderEmail", {0xFF0C}},
        {"FNSendTLV", {0xFF0C}},
        {"FNSendTLVOperation", {0xFF4D}},
        {"FNSendTag", {0xFF0C}},
        {"FNSendTagOperation", {0xFF4D}},
        {"FNSendUserAttribute", {0xFF0C}},
        {"FeedDocument", {0x29}},
        {"FindDevice", {0xFC}},
        {"FinishDocument", {0x53}},
        {"FiscalReportForDatesRange", {0x66}},
        {"FiscalReportForSessionRange", {0x67}},
        {"Fiscalization", {0x65}},
        {"GenerateOrvoToken", {0xFF53}},
        {"GetCashReg", {0x1A}},
        {"GetCashRegEx", {0x1A}},
        {"GetData", {0x2}},
        {"GetDeviceFunction", {0x1F}},
        {"GetDeviceMetrics", {0xFC}},
        {"GetECRStatus", {0x11}},
        {"GetExchangeParam", {0x15}},
        {"GetFMRecordsSum", {0x62}},
        {"GetFieldStruct", {0x2E}},
        {"GetFiscalizationParameters", {0x69}},
        {"GetFontMetrics", {0x26}},
        {"GetLastFMRecordDate", {0x63}},
        {"GetOperationReg", {0x1B}},
        {"GetRangeDatesAndSessions", {0x64}},
        {"GetShortECRStatus", {0x10}},
        {"GetTableStruct", {0x2D}},
        {"GetTagAsTLV", {}},
        {"ImportTables", {0x1E}},
        {"InitFM", {0x61}},
        {"InitTable", {0x24}},
        {"InterruptDataStream", {0x3}},
        {"InterruptFullReport", {0x68}},
        {"InterruptTest", {0x2B}},
        {"LoadAndPrint2DBarcode", {0xDD, 0xDE}},
        {"LoadBlockData", {0xDD}},
        {"LoadFont", {0xFE}},
        {"LoadFontSymbol", {0xFE}},
        {"LoadGraphics512", {0x4E}},
        {"LoadImage", {0x4E}},
        {"OFDExchange", {0xFF30}},
        {"OpenCheck", {0x8D}},
        {"OpenDrawer", {0x28}},
        {"OpenSession", {0xE0}},
        {"Print2DBarcode", {0xDE}},
        {"PrintBarCode", {0xC2}},
        {"PrintBarcodeLine", {0xC5}},
        {"PrintCashierReport", {0x44}},
        {"PrintCliche", {0x52}},
        {"PrintDepartmentReport", {0x42}},
        {"PrintDocumentTitle", {0x18}},
        {"PrintGraphics512", {0x4D}},
        {"PrintLine", {0xC5}},
        {"PrintOperationReg", {0x2C}},
        {"PrintReportWithCleaning", {0x41}},
        {"PrintReportWithoutCleaning", {0x40}},
        {"PrintString", {0x17}},
        {"PrintStringWithFont", {0x2F}},
        {"PrintStringWithWrap", {0x2F}},
        {"PrintTaxReport", {0x43}},
        {"PrintTrailer", {0x54}},
        {"PrintWideString", {0x12}},
        {"PrintZReportFromBuffer", {0xC7}},
        {"PrintZReportInBuffer", {0xC6}},
        {"ReadCashDrawerSum", {0x1A}},
        {"ReadErrorDescription", {0x6B}},
        {"ReadFontHash", {0xFE}},
        {"ReadLastErrorDescription", {0x6B}},
        {"ReadLoaderVersion", {0xFE}},
        {"ReadModelParamDescription", {}},
        {"ReadModelParamValue", {}},
        {"ReadRandomSequence", {0xFF65}},
        {"ReadSerialNumber", {0x1F}},
        {"ReadTable", {0x1F}},
        {"RebootKKT", {0xFE}},
        {"RenderDeclarativeDocument", {0xFF01}},
        {"RepeatDocument", {0x8C}},
        {"ResetECR", {0x10}},
        {"ResetFont", {0xFE}},
        {"ResetSettings", {0x16}},
        {"ResetSummary", {0x27}},
        {"ReturnBuy", {0x83}},
        {"ReturnSale", {0x82}},
        {"Sale", {0x80}},
        {"SetDate", {0x22}},
        {"SetDeviceFunction", {0x1E}},
        {"SetExchangeParam", {0x14}},
        {"SetPointPosition", {0x20}},
        {"SetSCPassword", {0xF3}},
        {"SetSerialNumber", {0xFE}},
        {"SetTime", {0x21}},
        {"Storno", {0x84}},
        {"StornoCharge", {0x8B}},
        {"StornoDiscount", {0x8A}},
        {"SysAdminCancelCheck", {0x88}},
        {"Test", {0x19}},
        {"WaitForPrinting", {0x10}},
        {"WriteTable", {0x1E}},
    };
    return commands;
}

// Formats codes for messages as hexadecimal with single spaces: 0xFF03 and 0xFF0E give "FF03
// FF0E", and no codes give an empty string.
std::string codeList(const std::vector<int>& codes) {
    std::string out;
    for (const int c : codes) {
        // Room for seven digits and the terminator; a two-byte code takes four digits.
        char text[8];
        std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(c));
        out += (out.empty() ? "" : " ") + std::string(text);
    }
    return out;
}

// The families of the sweep. A method belongs to the first family whose rule
// takes it: the methods the library does not implement, then the working ones
// by their names; the last family takes the rest.
struct Family {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // A plain function pointer, so the rules in kFamilies have to be lambdas without captures.
    bool (*takes)(const MethodRow& row);
};

// Searching backwards from position 0 can match only at the very start, so this is a prefix test.
// An empty list gives false.
bool startsWithAny(const std::string& name, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes)
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The order matters. NotImplemented comes first, so an unimplemented FN method lands there and the
// later rules see working methods only; Device comes last because it takes anything.
const Family kFamilies[] = {
    {"NotImplemented", [](const MethodRow& row) { return !isWorking(row); }},
    {"FiscalStorage", [](const MethodRow& row) { return startsWithAny(row.name, {"FN"}); }},
    {"Printing",
     [](const MethodRow& row) {
         // "Print" also draws in the reports and "Load" the fonts, so PrintTaxReport and
         // LoadFontSymbol are swept here.
         return startsWithAny(row.name,
                              {"Print", "Load", "Draw", "Feed", "Cut", "ContinuePrint", "BeginDocument",
                               "EndDocument", "FinishDocument", "RenderDeclarative"});
     }},
    {"Receipts",
     [](const MethodRow& row) {
         // "OpenCheck" is spelled out so that OpenSession stays with Device, while "CloseCheck"
         // takes CloseCheckEx along with it.
         return startsWithAny(row.name,
                              {"Buy", "Cancel", "Cash", "Charge", "CheckSubTotal", "CloseCheck", "Discount",
                               "OpenCheck", "Repeat", "Return", "Sale", "Storno", "SysAdminCancel"});
     }},
    {"Tables",
     [](const MethodRow& row) {
         return startsWithAny(row.name,
                              {"ReadTable", "WriteTable", "InitTable", "GetTableStruct", "GetFieldStruct",
                               "ExportTables", "ImportTables", "GetDeviceFunction", "SetDeviceFunction"});
     }},
    {"Device", [](const MethodRow&) { return true; }},
};

// Returns a reference into kFamilies, not a copy, because callers tell families apart by address.
const Family& familyOf(const MethodRow& row) {
    for (const Family& family : kFamilies)
        if (family.takes(row))
            return family;
    return kFamilies[std::size(kFamilies) - 1];
}

// Looks only at rows that were built, so a table entry for a method marked noc is reported as
// unknown.
bool isMethod(const std::string& name) {
    for (const MethodRow& row : kMethods)
        if (name == row.name)
            return true;
    return false;
}

// Every method of the tables is a method of the catalogue, and every family
// has methods.
TEST(MethodSweepTables, NameMethodsOfTheCatalogue) {
    for (const auto& entry : expectedCommands())
        EXPECT_TRUE(isMethod(entry.first)) << entry.first << " is not a method";
    // A misspelt name here would otherwise be silent: its inputs would never be applied and the
    // method would run on the common ones.
    for (const auto& entry : methodInputs())
        EXPECT_TRUE(isMethod(entry.first)) << entry.first << " is not a method";
    // A family left without methods would still pass its own test, having called nothing.
    for (const Family& family : kFamilies) {
        int methods = 0;
        for (const MethodRow& row : kMethods)
            methods += &familyOf(row) == &family ? 1 : 0;
        EXPECT_GT(methods, 0) << family.name;
    }
}

// The parameter points at an element of kFamilies. The test framework builds a new fixture for
// each family, which gives each its own emulator and handle.
class MethodSweep : public ::testing::TestWithParam<const Family*> {
protected:
    void SetUp() override {
        for (const MethodRow& row : kMethods)
            if (&familyOf(row) == GetParam())
                methods.push_back(&row);
        // The serial scan of FindDevice tries only the pty of a second
        // emulator (started for the family that holds it), and network
        // discovery listens on a port of its own.
        for (const MethodRow* row : methods)
            if (std::string(row->name) == "FindDevice")
                scanned.emplace(EmulatorOptions{.pty = true, .tls = false, .control = true, .args = {}});
        // The defaults are set before the handle is created. The function captures this fixture,
        // so TearDown has to replace it before the fixture goes away.
        DeviceDiscoverer::setDefaults(0, [this] {
            // An empty list for a family without FindDevice, so no serial port of the host machine
            // is offered to a scan.
            return scanned ? std::vector<std::string>{scanned->ptyPath()} : std::vector<std::string>{};
        });
        h = c_classic_init("sweep");
        ASSERT_NE(h, nullptr);
        connect();
    }
    // The handle is released while the emulators are still running, since members are destroyed
    // only after TearDown.
    void TearDown() override {
        c_classic_deinit(h);
        DeviceDiscoverer::setDefaults(DeviceDiscoverer::kAnnouncementPort, {});
    }

    // Used both for the first connection and after a method has dropped the link. A failed
    // assertion leaves only this function, and both callers make it their last step.
    void connect() {
        setText(h, Set_ConnectionURI, emulator.uri("timeout=3000"));
        ASSERT_EQ(Connect(h), 0) << readText(h, Get_ResultCodeDescription);
        Set_WaitForPrintingDelay(h, 0);
        // The OFD server of the device's tables refuses connections.
        emulator.setTableCell(19, 1, 1, "\"127.0.0.1\"");
        // Written on each connection, host in field 1 and port in field 2; the host goes in quotes
        // and the port as bare digits.
        emulator.setTableCell(19, 1, 2, std::to_string(ofdPort().port()));
    }

    // Calls the method once and checks its result and what it sent.
    void sweep(const MethodRow& row, const std::string& dir, bool print);

    Emulator emulator;
    // The device the serial scan finds.
    std::optional<Emulator> scanned;
    std::vector<const MethodRow*> methods;  // the family's, in catalogue order
    // Null until SetUp creates it, then shared by all the methods of the family.
    c_classic_handle h = nullptr;
};

// The order is fixed: inputs, mark, call, log, description, checks, link. The checks are
// non-fatal, so one failing method does not stop the rest of the family.
void MethodSweep::sweep(const MethodRow& row, const std::string& dir, bool print) {
    SCOPED_TRACE(row.name);
    commonInputs(h);
    if (auto found = methodInputs().find(row.name); found != methodInputs().end())
        found->second(h, dir);
    // FindDevice talks to the scanned device, every other method to the
    // connected one.
    const Emulator& device = std::string(row.name) == "FindDevice" ? *scanned : emulator;
    // Taken after the inputs and just before the call. GetTableStruct's inputs call Connect, for
    // example, and its traffic must stay before the mark.
    const int mark = device.lastSeq();
    const int result = row.call(h);
    std::vector<int> codes;
    for (const auto& request : device.requests(-1, mark))
        codes.push_back(request.code);
    // Read before anything else uses the handle, as a reconnect below would leave a result of its
    // own.
    const std::string description = readText(h, Get_ResultCodeDescription);
    if (print)
        std::printf("SWEEP %s %s %d [%s] %s\n", row.name, row.state, result, codeList(codes).c_str(),
                    description.c_str());

    EXPECT_EQ(Get_ResultCode(h), result);
    EXPECT_FALSE(description.empty());
    // Code -8 is let off the comparison with the unknown-code text, but its description must still
    // not be empty.
    if (result != -8) {
        EXPECT_NE(describeResultCode(result, MessageLanguage{ML_English}), unknownCodeText())
            << "code " << result;
    }
    if (!isWorking(row)) {
        EXPECT_EQ(result, -12);
        EXPECT_EQ(description, describeResultCode(-12, MessageLanguage{ML_English}));
        EXPECT_TRUE(codes.empty()) << codeList(codes);
        EXPECT_FALSE(isPending(row)) << "the method's body is not built";
    } else {
        // The result code of a working method is not required to be 0: a refusal by the device
        // passes as long as the expected command went out. The code appears in the failure message
        // to help explain a miss.
        const auto expected = expectedCommands().find(row.name);
        if (expected == expectedCommands().end()) {
            // Lists what was sent, which shows the candidates for the missing entry.
            ADD_FAILURE() << "no expected command for " << row.name << "; sent [" << codeList(codes) << "]";
        } else if (!expected->second.empty()) {
            bool sent = false;
            // One match is enough and extra commands are allowed, so a method may also ask for
            // status on its way. FNBeginReadArchive passes with either FF03 or FF0E.
            for (const int code : expected->second)
                for (const int c : codes)
                    sent = sent || c == code;
            EXPECT_TRUE(sent) << "expected one of [" << codeList(expected->second) << "], sent ["
                              << codeList(codes) << "]: " << result << " " << description;
        }
    }
    // FindDevice rewrote the connection properties; a method that took the
    // link down (Disconnect, a reboot) leaves the next one a connected device.
    setText(h, Set_ConnectionURI, emulator.uri("timeout=3000"));
    // A link that is still up is kept; otherwise connect also writes the OFD cells again.
    if (!Get_Connected(h))
        connect();
}

TEST_P(MethodSweep, EveryMethodOnce) {
    // Setting the variable is enough, whatever its value; each method then prints one line with
    // its state, result, codes and text.
    const bool print = std::getenv("TAVRIX_SWEEP_PRINT") != nullptr;
    // One directory for the whole family, so files stay between calls: ExportTables and
    // ImportTables are given the same file name.
    const std::string dir = emulator.tempDir();
    for (const MethodRow* row : methods)
        sweep(*row, dir, print);
}

// Iterates by reference so that the pointers lead to the elements of kFamilies themselves, which
// familyOf's result is compared with.
std::vector<const Family*> allFamilies() {
    std::vector<const Family*> out;
    for (const Family& family : kFamilies)
        out.push_back(&family);
    return out;
}

// Names each instance after its family instead of a number, so a single family can be picked with
// a test filter such as *Printing.
INSTANTIATE_TEST_SUITE_P(Families, MethodSweep, ::testing::ValuesIn(allFamilies()),
                         [](const ::testing::TestParamInfo<const Family*>& info) {
                             return std::string(info.param->name);
                         });

}  // namespace
}  // namespace tavrix::test
