// Request and reply texts of the JSON-RPC tests: a host's text is parsed with
// Boost.JSON (a text that is not JSON goes as a null request), answered by
// call_json_rpc and serialised compactly, member order kept.
#pragma once

#include <string>

#include <boost/json.hpp>

#include "tavrix/json_rpc.h"

namespace tavrix::test {

inline std::string rpc(classic_interface& ci, const std::string& text) {
    boost::json::error_code error;
    const boost::json::value request = boost::json::parse(text, error);
    boost::json::value reply = "left over";
    json_rpc::call_json_rpc(&ci, error ? nullptr : &request, &reply);
    return boost::json::serialize(reply);
}

// The text of a request with the given method, "params" member text (none
// when empty) and "id" 1.
inline std::string request(const std::string& method, const std::string& params = "") {
    std::string text = R"({"jsonrpc":"2.0","method":")" + method + '"';
    if (!params.empty())
        text += R"(,"params":)" + params;
    return text + R"(,"id":1})";
}

}  // namespace tavrix::test
