// A small point-of-sale host: connects to the device named by a connection
// URI, beeps, reads the device's mode, serial number and model, and
// disconnects, printing each call's result code and text.
//
//   demo_host tcp://127.0.0.1:7778?timeout=3000

#include <cstdio>
#include <string>

#include "tavrix/classic_interface.h"

namespace {

int report(tavrix::classic_interface& ci, const char* call, int result) {
    std::printf("%-14s -> %d %s\n", call, result, ci.Get_ResultCodeDescription().c_str());
    return result;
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
    report(ci, "Disconnect", ci.Disconnect());
    return 0;
}
