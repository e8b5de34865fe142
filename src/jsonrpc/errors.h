#pragma once
// The error codes of the JSON-RPC entry point: the five codes JSON-RPC 2.0
// defines, in the "json.rpc" category, the two kind errors of value
// conversion that Boost.JSON 1.81 has no code for, and the writers of the
// reply's error object.

#include <string_view>
#include <type_traits>

#include <boost/json/object.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace json_rpc {

enum class error : int {
    parse_error = -32700,
    invalid_request = -32600,
    method_not_found = -32601,
    invalid_params = -32602,
    internal_error = -32603,
};

enum class condition : int {
    json_data_error = 0,
    rpc_call_error = 1,
};

boost::system::error_code make_error_code(error e);
boost::system::error_condition make_error_condition(condition c);

// Kind errors of a JSON value of the wrong kind, numbered and worded as the
// replies report them (Boost.JSON 1.81 numbers its own not_string 30 and has
// no code for the other two).
enum class kind_error : int {
    not_string = 32,
    not_int64 = 33,
    not_double = 35,
};

boost::system::error_code make_error_code(kind_error e);

[[noreturn]] void throw_error(error e);
[[noreturn]] void throw_not_string();
[[noreturn]] void throw_not_int64();
[[noreturn]] void throw_not_double();

// The reply's "error" member: {"code": code, "message": message}; a "result"
// member written before goes.
void set_error(boost::json::object& response, int code, std::string_view message);
void set_error_from_code(boost::json::object& response, error e);
void set_error_from_system_error(boost::json::object& response, const boost::system::system_error& e);

}  // namespace json_rpc

namespace boost::system {
template <>
struct is_error_code_enum<json_rpc::error> : std::true_type {};
template <>
struct is_error_condition_enum<json_rpc::condition> : std::true_type {};
template <>
struct is_error_code_enum<json_rpc::kind_error> : std::true_type {};
}  // namespace boost::system
