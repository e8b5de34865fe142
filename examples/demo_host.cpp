// A small point-of-sale host: connects to the device named by a connection
// URI, beeps, reads the device's mode, serial number and model, then works
// one whole day (opens the session, sells two items, one with a discount,
// takes part cash and part card, gives change, sells one more item through
// the fiscal-storage item line and close, takes cash out, prints an X
// and a Z report) and disconnects, printing each call's result code and text
// and the money registers that each step changed. Along the way it reads the
// fiscal-storage receipt back as text, prints a barcode line, asks one
// question through JSON-RPC and renders one declarative status document.
//
//   demo_host tcp://127.0.0.1:7778?timeout=3000

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>

#include <boost/json.hpp>

#include "tavrix/classic_interface.h"
#include "tavrix/json_rpc.h"

namespace {

int report(tavrix::classic_interface& ci, const char* call, int result) {
    std::printf("%-26s -> %d %s\n", call, result, ci.Get_ResultCodeDescription().c_str());
    return result;
}

// Money registers of the day that the demo watches: drawer, cash in and out,
// and the day's sales, discounts, cash and card payments.
const int kWatchedRegisters[] = {241, 242, 243, 121, 185, 193, 197};

// Reads the watched registers and prints those that changed since the last call.
void printChangedRegisters(tavrix::classic_interface& ci, std::map<int, std::int64_t>& last) {
    for (const int number : kWatchedRegisters) {
        ci.Set_RegisterNumber(number);
        if (ci.GetCashReg() != 0)
            continue;
        const std::int64_t value = ci.Get_ContentsOfCashRegister();
        const auto it = last.find(number);
        if (it == last.end() || it->second != value)
            std::printf("    register %3d %-48s %" PRId64 ".%02" PRId64 "\n", number,
                        ci.Get_NameCashReg().c_str(), value / 100, value % 100);
        last[number] = value;
    }
}

// Prints the first lines of a text, indented.
void printIndented(const std::string& text, int lines) {
    std::size_t begin = 0;
    for (int i = 0; i < lines && begin < text.size(); ++i) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        std::printf("      %s\n", text.substr(begin, end - begin).c_str());
        begin = end + 1;
    }
}

// One request through the JSON-RPC entry point, shown with its reply.
void askJsonRpc(tavrix::classic_interface& ci, const char* text) {
    const boost::json::value request = boost::json::parse(text);
    boost::json::value reply;
    json_rpc::call_json_rpc(&ci, &request, &reply);
    std::printf("JSON-RPC  %s\n       -> %s\n", text, boost::json::serialize(reply).c_str());
}

void sell(tavrix::classic_interface& ci, const char* text, double quantity, std::int64_t price) {
    ci.Set_StringForPrinting(text);
    ci.Set_Quantity(quantity);
    ci.Set_Price(price);
    ci.Set_Department(1);
    ci.Set_Tax1(1);
    report(ci, "Sale", ci.Sale());
}

// One day at the register.
void workOneDay(tavrix::classic_interface& ci) {
    std::map<int, std::int64_t> registers;
    printChangedRegisters(ci, registers);

    if (report(ci, "OpenSession", ci.OpenSession()) == 0)
        report(ci, "WaitForPrinting", ci.WaitForPrinting());
    printChangedRegisters(ci, registers);

    sell(ci, "Bread", 2.0, 4500);
    sell(ci, "Cheese", 0.35, 80000);
    ci.Set_Summ1(1000);
    ci.Set_StringForPrinting("Discount on cheese");
    report(ci, "Discount", ci.Discount());
    if (report(ci, "CheckSubTotal", ci.CheckSubTotal()) == 0)
        std::printf("    subtotal %" PRId64 ".%02" PRId64 "\n", ci.Get_Summ1() / 100, ci.Get_Summ1() % 100);

    ci.Set_Summ1(30000);  // cash
    ci.Set_Summ2(16000);  // card
    ci.Set_Summ3(0);
    ci.Set_Summ4(0);
    ci.Set_StringForPrinting("Thank you");
    if (report(ci, "CloseCheck", ci.CloseCheck()) == 0)
        std::printf("    change %" PRId64 ".%02" PRId64 "\n", ci.Get_Change() / 100, ci.Get_Change() % 100);
    printChangedRegisters(ci, registers);

    // The same sale the fiscal-storage way: one item line, then the close.
    ci.Set_CheckType(1);  // sale
    ci.Set_StringForPrinting("Milk");
    ci.Set_Quantity(1.0);
    ci.Set_Price(8900);
    ci.Set_Tax1(1);
    ci.Set_PaymentTypeSign(4);  // full payment
    ci.Set_PaymentItemSign(1);  // goods
    report(ci, "FNOperation", ci.FNOperation());
    ci.Set_Summ1(10000);
    ci.Set_Summ2(0);
    ci.Set_TaxType(1);
    ci.Set_StringForPrinting("Thank you");
    if (report(ci, "FNCloseCheckEx", ci.FNCloseCheckEx()) == 0) {
        std::printf("    change %" PRId64 ".%02" PRId64 ", document %d, fiscal sign %s\n",
                    ci.Get_Change() / 100, ci.Get_Change() % 100, ci.Get_DocumentNumber(),
                    ci.Get_FiscalSignAsString().c_str());
        // The receipt as the fiscal storage keeps it (DocumentNumber is its number).
        if (report(ci, "FNGetDocumentAsString", ci.FNGetDocumentAsString()) == 0)
            printIndented(ci.Get_StringForPrinting(), 12);
    }
    printChangedRegisters(ci, registers);

    ci.Set_BarCode("TAVRIX-DEMO-1");
    ci.Set_BarcodeType(0);  // Code 128
    ci.Set_BarWidth(2);
    ci.Set_LineNumber(60);
    report(ci, "PrintBarcodeLine", ci.PrintBarcodeLine());

    ci.Set_Summ1(5000);
    report(ci, "CashOutcome", ci.CashOutcome());
    printChangedRegisters(ci, registers);

    report(ci, "PrintReportWithoutCleaning", ci.PrintReportWithoutCleaning());
    report(ci, "WaitForPrinting", ci.WaitForPrinting());
    printChangedRegisters(ci, registers);

    report(ci, "PrintReportWithCleaning", ci.PrintReportWithCleaning());
    report(ci, "WaitForPrinting", ci.WaitForPrinting());
    printChangedRegisters(ci, registers);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CONNECTION-URI\n", argv[0]);
        return 2;
    }
    tavrix::classic_interface ci("demo");
    ci.Set_ConnectionURI(argv[1]);
    std::printf("ConnectionURI  = %s\n", ci.Get_ConnectionURI().c_str());

    if (report(ci, "Connect", ci.Connect()) != 0)
        return 1;
    report(ci, "Beep", ci.Beep());
    if (report(ci, "GetECRStatus", ci.GetECRStatus()) == 0) {
        std::printf("ECRMode        = %d (%s)\n", ci.Get_ECRMode(), ci.Get_ECRModeDescription().c_str());
        std::printf("SerialNumber   = %s\n", ci.Get_SerialNumber().c_str());
    }
    if (report(ci, "GetDeviceMetrics", ci.GetDeviceMetrics()) == 0)
        std::printf("Model          = %d (%s)\n", ci.Get_UModel(), ci.Get_UDescription().c_str());
    workOneDay(ci);

    askJsonRpc(ci, R"({"jsonrpc": "2.0", "id": 1, "method": "Get_SerialNumber"})");
    askJsonRpc(ci,
               R"({"jsonrpc": "2.0", "id": 2, "method": "GetShortECRStatus", "params": {"Password": 1}})");

    ci.Set_DeclarativeEndpointPath("/api/v1.0/service/status");
    ci.Set_DeclarativeInput("");
    if (report(ci, "RenderDeclarativeDocument", ci.RenderDeclarativeDocument()) == 0)
        std::printf("    %.300s%s\n", ci.Get_DeclarativeOutput().c_str(),
                    ci.Get_DeclarativeOutput().size() > 300 ? " ..." : "");
    report(ci, "Disconnect", ci.Disconnect());
    return 0;
}
