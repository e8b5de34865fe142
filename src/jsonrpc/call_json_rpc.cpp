// The JSON-RPC 2.0 entry point: validates one parsed request, routes it to a
// property ("Get_"/"Set_" followed by the name) or to a method, and writes
// the reply. The reply's members stand in this order: "jsonrpc", then
// "result" or "error", then "id"; when the failure was raised as an exception
// after validation, "id" is copied while it unwinds and stands before "error".

#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/system/system_error.hpp>

#include "core/impl.h"
#include "core/texts.h"
#include "jsonrpc/bindings.h"
#include "jsonrpc/conversions.h"
#include "jsonrpc/errors.h"
#include "tavrix/json_rpc.h"

namespace json_rpc {

namespace {

using PropertyCallback = classic_interface::PropertyCallback;

// The property-touched callback of a named-parameter call: collects the
// names and hands each on to the host's own callback, which the call holds
// while it borrows the slot. Nothing of the collector is read after the
// host's callback ran: that callback may replace the slot and with it the
// collector.
struct touched_collector {
    std::set<std::string>* names;
    const PropertyCallback* host;

    void operator()(const std::string& name) const {
        const PropertyCallback* const hostCallback = host;
        names->insert(name);
        if (*hostCallback)
            (*hostCallback)(name);
    }
};

// The driver object's single touched-callback slot, borrowed while the method
// of a named-parameter call runs. The host's callback goes back into the slot
// on every path, unless the host installed another one meanwhile.
class touched_slot_loan {
public:
    explicit touched_slot_loan(classic_interface& ci) noexcept : slot_(ci.impl()->propertyTouchedCallback) {}
    ~touched_slot_loan() { give_back(); }
    touched_slot_loan(const touched_slot_loan&) = delete;
    touched_slot_loan& operator=(const touched_slot_loan&) = delete;

    void lend(std::set<std::string>& names) {
        host_ = std::exchange(slot_, PropertyCallback());
        lent_ = true;
        slot_ = touched_collector{&names, &host_};
    }

    void give_back() noexcept {
        if (!lent_)
            return;
        lent_ = false;
        if (slot_.target<touched_collector>() != nullptr)
            slot_ = std::move(host_);
        host_ = nullptr;
    }

private:
    PropertyCallback& slot_;
    PropertyCallback host_;
    bool lent_ = false;
};

// Copies the request's "id" into the reply when it leaves the protected
// region, by return or while an exception unwinds.
struct id_guard {
    const boost::json::object* request = nullptr;
    boost::json::object& response;

    ~id_guard() {
        if (request == nullptr)
            return;
        try {
            if (const boost::json::value* id = request->if_contains("id"))
                response["id"] = *id;
        } catch (...) {
            // Out of memory: the reply goes without its id.
        }
    }
};

const boost::json::object& validate_request(const boost::json::value* request) {
    if (request == nullptr)
        throw_error(error::parse_error);
    const boost::json::object* call = request->if_object();
    if (call == nullptr)
        throw_error(error::invalid_request);
    const boost::json::value* version = call->if_contains("jsonrpc");
    if (version == nullptr || call->if_contains("method") == nullptr)
        throw_error(error::invalid_request);
    const boost::json::string* text = version->if_string();
    if (text == nullptr || *text != "2.0")
        throw_error(error::invalid_request);
    return *call;
}

void set_result(boost::json::object& response, boost::json::value&& result) {
    response["result"] = std::move(result);
}

// Runs the row's setter. A setter whose work failed (a connection that could
// not be made) reported it through its frame, with the failure's text in
// ResultCodeDescription: raised like any other failure of a call, with that
// text. Whatever ResultCode an earlier call left, a setter that did not fail
// (a plain store among them) raises nothing.
void apply_setter(classic_interface& ci, const property_binding& row, const boost::json::value& value) {
    tavrix::classic_interface::Impl& impl = *ci.impl();
    impl.setterFailed = false;
    row.setter(ci, value);
    if (impl.setterFailed)
        throw std::runtime_error(impl.ResultCodeDescription.effectiveValue());
}

void property_call(classic_interface& ci, const char* name, std::size_t length,
                   const boost::json::value* params, boost::json::object& response) {
    const property_binding* row = find_property(name + 4, length - 4);
    if (row == nullptr) {
        set_error_from_code(response, error::method_not_found);
        return;
    }
    if (name[0] == 'G') {
        set_result(response, row->getter(ci));
        return;
    }
    // The shape of "params" is checked before the setter's presence.
    const boost::json::value* argument = nullptr;
    if (params != nullptr) {
        if (const boost::json::array* list = params->if_array(); list != nullptr && list->size() == 1) {
            argument = &list->front();
        } else if (const boost::json::object* named = params->if_object();
                   named != nullptr && named->size() == 1 && named->begin()->key() == "value") {
            argument = &named->begin()->value();
        }
    }
    if (argument == nullptr) {
        set_error_from_code(response, error::invalid_params);
        return;
    }
    if (row->setter == nullptr) {
        set_error_from_code(response, error::method_not_found);
        return;
    }
    apply_setter(ci, *row, *argument);
    set_result(response, boost::json::value(nullptr));
}

// The answer of a method refused inside a property callback of the same
// object: its result code and text, which the refused method leaves
// unassigned (it changes nothing).
boost::json::value refused_in_callback() {
    boost::json::object result;
    result.reserve(2);
    constexpr int code = tavrix::classic_interface::Impl::kRefusedInCallback;
    result.emplace("ResultCode", static_cast<std::int64_t>(code));
    result.emplace("ResultCodeDescription", string_to_json(tavrix::core_texts::resultText(code)));
    return result;
}

// Writes the parameters into the properties of their names, runs the method
// and answers with every property that the method assigned, in ascending
// byte order of the names. A name without a row (the serial port path) is
// left out. Inside a property callback of the same object the method is
// refused before any parameter is written, and the touched slot, whose
// callback is running, is left alone.
void named_call(classic_interface& ci, const method_binding& method, const boost::json::object& params,
                boost::json::object& response, touched_slot_loan& slot) {
    std::vector<const property_binding*> setter_rows;
    setter_rows.reserve(params.size());
    for (const auto& member : params) {
        const property_binding* row = find_property(member.key().data(), member.key().size());
        if (row == nullptr || row->setter == nullptr) {
            set_error_from_code(response, error::invalid_params);
            return;
        }
        setter_rows.push_back(row);
    }
    if (ci.impl()->refusedInCallback(method.name)) {
        set_result(response, refused_in_callback());
        return;
    }
    for (const property_binding* row : setter_rows)
        apply_setter(ci, *row, *params.if_contains(boost::json::string_view(row->name, row->length)));

    std::set<std::string> touched_names;
    slot.lend(touched_names);
    (void)method.invoke(ci);  // the outcome is in ResultCode
    slot.give_back();

    boost::json::object result;
    result.reserve(touched_names.size());
    for (const std::string& name : touched_names) {
        if (const property_binding* row = find_property(name.data(), name.size()))
            result.emplace(name, row->getter(ci));
    }
    set_result(response, boost::json::value(std::move(result)));
}

void method_call(classic_interface& ci, const boost::json::string& name, const boost::json::value* params,
                 boost::json::object& response, touched_slot_loan& slot) {
    const method_binding* row = find_method(name.data(), name.size());
    if (row == nullptr) {
        set_error_from_code(response, error::method_not_found);
        return;
    }
    if (params == nullptr || (params->is_array() && params->get_array().empty()) ||
        (params->is_object() && params->get_object().empty())) {
        set_result(response, row->invoke(ci));
        return;
    }
    if (const boost::json::object* named = params->if_object()) {
        named_call(ci, *row, *named, response, slot);
        return;
    }
    set_error_from_code(response, error::invalid_params);
}

void dispatch(classic_interface& ci, const boost::json::object& call, boost::json::object& response,
              touched_slot_loan& slot) {
    const boost::json::string* name = call.if_contains("method")->if_string();
    if (name == nullptr)
        throw_not_string();
    const boost::json::value* params = call.if_contains("params");
    const char* bytes = name->data();
    if (name->size() >= 5 && (bytes[0] == 'G' || bytes[0] == 'S') && bytes[1] == 'e' && bytes[2] == 't' &&
        bytes[3] == '_')
        property_call(ci, bytes, name->size(), params, response);
    else
        method_call(ci, *name, params, response, slot);
}

}  // namespace

void call_json_rpc(classic_interface* driver, const boost::json::value* request,
                   boost::json::value* response) {
    if (response == nullptr)
        return;
    boost::json::object reply;
    reply.reserve(3);
    reply.emplace("jsonrpc", "2.0");
    if (driver == nullptr) {
        set_error_from_code(reply, error::internal_error);
        *response = std::move(reply);
        return;
    }
    // The whole call is one use of the object: no other thread's call runs
    // between the method and the reading of what it touched.
    const std::lock_guard<tavrix::ObjectMutex> lock(driver->impl()->callMutex);
    touched_slot_loan slot(*driver);
    try {
        id_guard ids{nullptr, reply};
        const boost::json::object& call = validate_request(request);
        ids.request = &call;
        dispatch(*driver, call, reply, slot);
    } catch (const boost::system::system_error& e) {
        set_error_from_system_error(reply, e);
    } catch (const std::exception& e) {
        set_error(reply, static_cast<int>(error::internal_error), e.what());
    } catch (...) {
        set_error_from_code(reply, error::internal_error);
    }
    slot.give_back();
    *response = std::move(reply);
}

}  // namespace json_rpc
