#pragma once
// The JSON-RPC 2.0 entry point of the driver object. Every property is a
// pseudo-method "Get_<Name>" / "Set_<Name>", every method of the form
// int Name() is reached under its own name; a method call may carry named
// parameters, which are written into the properties of the same names before
// the method runs, and then answers with every property the method assigned.
//
// The host parses and serialises the texts itself with Boost.JSON (link
// Boost.JSON as well); a text that is not valid JSON is passed as a null
// request and answered with -32700 "Parse error":
//
//   boost::json::error_code ec;
//   boost::json::value request = boost::json::parse(text, ec);
//   boost::json::value reply;
//   json_rpc::call_json_rpc(&ci, ec ? nullptr : &request, &reply);
//   std::string out = boost::json::serialize(reply);
//
// One request at a time per driver object. A property-touched callback that
// the host installed stays installed: a call with named parameters only
// borrows the slot while its method runs and forwards every name to it.

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "tavrix/classic_interface.h"
#include "tavrix/export.h"

namespace json_rpc {

// Answers one parsed request. driver and response must not be null; request
// is null when the host's text was not valid JSON. The response is replaced
// on every call. No exception leaves the call, short of running out of memory
// while the reply is written.
TAVRIX_API void call_json_rpc(tavrix::classic_interface* driver, const boost::json::value* request,
                              boost::json::value* response);

}  // namespace json_rpc
