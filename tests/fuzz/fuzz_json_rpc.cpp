// Fuzz entry for the JSON-RPC entry point: any text is parsed with Boost.JSON
// (a text that is no JSON goes as a null request) and answered by
// call_json_rpc on a driver object whose link is the stub transport. Every
// reply must be a JSON-RPC 2.0 response object: "jsonrpc" "2.0" first, then
// exactly one of "result" and "error" (an object of an int64 "code" and a
// string "message"), and "id" only as the request's own.
//
// Requests that would reach beyond the process are not sent: those that
// connect a link or put the default (serial) link back, let the device
// object redial, search serial ports, start the OFD worker, or read and
// write files named in properties.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "core/impl.h"
#include "tavrix/classic_interface.h"
#include "tavrix/json_rpc.h"

namespace {

[[noreturn]] void fail(const char* what, const boost::json::value& reply) {
    std::fprintf(stderr, "json-rpc fuzz: %s: %s\n", what, boost::json::serialize(reply).c_str());
    std::abort();
}

constexpr std::string_view kLeavesTheProcess[] = {
    "Connect",       "Connect2",      "Disconnect",      "FindDevice",          "ServerConnect",
    "OFDExchange",   "LoadImage",     "LoadFont",        "ExportTables",        "ImportTables",
    "FNSaveArchive", "Set_Connected", "Set_AutoEoD",     "Set_AutoOFDExchange", "Set_ReconnectPort",
    "Connected",     "AutoEoD",       "AutoOFDExchange", "ReconnectPort",
};

bool leavesTheProcess(std::string_view name) {
    for (std::string_view denied : kLeavesTheProcess) {
        if (name == denied)
            return true;
    }
    return false;
}

bool allowed(const boost::json::value& request) {
    const boost::json::object* call = request.if_object();
    if (call == nullptr)
        return true;
    if (const boost::json::value* method = call->if_contains("method")) {
        if (method->is_string() && leavesTheProcess(method->get_string()))
            return false;
    }
    if (const boost::json::value* params = call->if_contains("params");
        params != nullptr && params->is_object()) {
        for (const auto& member : params->get_object()) {
            if (leavesTheProcess(member.key()))
                return false;
        }
    }
    return true;
}

tavrix::classic_interface& driver() {
    static tavrix::classic_interface* ci = [] {
        auto* object = new tavrix::classic_interface("jsonrpcfuzz");
        object->impl()->logger->set_level(spdlog::level::off);
        // A connection type without a transport: Connect puts a device object
        // over the stub transport in place of the default serial one, and
        // fails at once.
        object->Set_ConnectionType(tavrix::classic_interface::TConnectionType::NotUsed);
        object->Connect();
        return object;
    }();
    return *ci;
}

void checkReply(const boost::json::value* request, const boost::json::value& reply) {
    const boost::json::object* object = reply.if_object();
    if (object == nullptr || object->empty())
        fail("not an object", reply);
    const auto first = object->begin();
    if (first->key() != "jsonrpc" || first->value() != "2.0")
        fail("\"jsonrpc\" is not first or not \"2.0\"", reply);
    const boost::json::value* result = object->if_contains("result");
    const boost::json::value* error = object->if_contains("error");
    if ((result == nullptr) == (error == nullptr))
        fail("not exactly one of result and error", reply);
    for (const auto& member : *object) {
        const std::string_view key = member.key();
        if (key != "jsonrpc" && key != "result" && key != "error" && key != "id")
            fail("a member of its own", reply);
    }
    if (error != nullptr) {
        const boost::json::object* e = error->if_object();
        if (e == nullptr || e->size() != 2 || e->begin()->key() != "code" ||
            !e->begin()->value().is_int64() || (e->begin() + 1)->key() != "message" ||
            !(e->begin() + 1)->value().is_string())
            fail("malformed error object", reply);
    }
    if (const boost::json::value* id = object->if_contains("id")) {
        const boost::json::object* call = request != nullptr ? request->if_object() : nullptr;
        const boost::json::value* own = call != nullptr ? call->if_contains("id") : nullptr;
        if (own == nullptr || *own != *id)
            fail("an id that is not the request's", reply);
    }
    // Its text parses again (a double may come back a little off: Boost.JSON's
    // parser is not exact in the last digit).
    boost::json::error_code ec;
    const boost::json::value again = boost::json::parse(boost::json::serialize(reply), ec);
    if (ec || !again.is_object() || again.as_object().size() != object->size())
        fail("does not parse back", reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    boost::json::error_code ec;
    const boost::json::value request =
        boost::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec);
    if (!ec && !allowed(request))
        return 0;
    boost::json::value reply = "left over";
    const void* const device = driver().impl()->device.get();
    json_rpc::call_json_rpc(&driver(), ec ? nullptr : &request, &reply);
    if (driver().impl()->device.get() != device)
        fail("the request replaced the device object over the stub link", reply);
    checkReply(ec ? nullptr : &request, reply);
    return 0;
}
