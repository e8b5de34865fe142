// The "json.rpc" error and condition categories and the error objects of the
// replies.

#include "jsonrpc/errors.h"

#include <string>

#include <fmt/format.h>

namespace json_rpc {

// An error_code keeps a pointer to its category, and categories without an id compare by address.
// The function-local static supplies one object that outlives the codes referring to it.
boost::system::error_code make_error_code(error e) {
    class codes : public boost::system::error_category {
    public:
        const char* name() const noexcept override { return "json.rpc"; }

        // Lets a code be compared with the broader conditions: invalid_params and invalid_request
        // both equal json_data_error. The default branch keeps parse_error and method_not_found as
        // conditions of their own number in this category.
        boost::system::error_condition default_error_condition(int ev) const noexcept override {
            switch (static_cast<error>(ev)) {
                case error::internal_error:
                    return make_error_condition(condition::rpc_call_error);
                case error::invalid_params:
                case error::invalid_request:
                    return make_error_condition(condition::json_data_error);
                default:
                    return boost::system::error_condition(ev, *this);
            }
        }

        std::string message(int ev) const override {
            switch (static_cast<error>(ev)) {
                case error::parse_error:
                    return "Parse error";
                case error::invalid_request:
                    return "Invalid Request";
                case error::method_not_found:
                    return "Method not found";
                case error::invalid_params:
                    return "Invalid params";
                case error::internal_error:
                    return "Internal error";
            }
            // Reached for a number outside the enumeration, such as 5, which reads "Unknown error:
            // 5".
            return fmt::format("Unknown error: {}", ev);
        }
    };
    static const codes category;
    return boost::system::error_code(static_cast<int>(e), category);
}

// This category shares its name with the one of the codes but is a separate object, so the two do
// not compare equal.
boost::system::error_condition make_error_condition(condition c) {
    class codes : public boost::system::error_category {
    public:
        const char* name() const noexcept override { return "json.rpc"; }

        std::string message(int ev) const override {
            // Every value other than rpc_call_error gets the data error text, unlisted numbers
            // included.
            return ev == static_cast<int>(condition::rpc_call_error) ? "An error occurred during rpc call"
                                                                     : "A JSON data error";
        }
    };
    static const codes category;
    return boost::system::error_condition(static_cast<int>(c), category);
}

// These numbers go out unchanged as the reply's "code": a failed int64_from_json during a call is
// answered with 33 and "value is not a std::int64_t number".
boost::system::error_code make_error_code(kind_error e) {
    class codes : public boost::system::error_category {
    public:
        const char* name() const noexcept override { return "json.kind"; }

        std::string message(int ev) const override {
            switch (static_cast<kind_error>(ev)) {
                case kind_error::not_string:
                    return "value is not a string";
                case kind_error::not_int64:
                    return "value is not a std::int64_t number";
                case kind_error::not_double:
                    return "value is not a double";
            }
            return fmt::format("Unknown error: {}", ev);
        }
    };
    static const codes category;
    return boost::system::error_code(static_cast<int>(e), category);
}

// The handler for system_error in call_json_rpc turns the exception into the error object, so code
// after this call never runs.
void throw_error(error e) {
    throw boost::system::system_error(make_error_code(e));
}

void throw_not_string() {
    throw boost::system::system_error(make_error_code(kind_error::not_string));
}

void throw_not_int64() {
    throw boost::system::system_error(make_error_code(kind_error::not_int64));
}

void throw_not_double() {
    throw boost::system::system_error(make_error_code(kind_error::not_double));
}

void set_error(boost::json::object& response, int code, std::string_view message) {
    boost::json::object object;
    object.reserve(2);
    object.emplace("code", static_cast<std::int64_t>(code));
    object.emplace("message", message);
    // A JSON-RPC 2.0 reply carries either a result or an error, not both. Erasing an absent member
    // does nothing, and the assignment below replaces an earlier error.
    response.erase("result");
    response["error"] = std::move(object);
}

void set_error_from_code(boost::json::object& response, error e) {
    const boost::system::error_code code = make_error_code(e);
    // The temporary message lives until set_error returns, by which time its text has been copied
    // into the JSON string.
    set_error(response, code.value(), code.message());
}

void set_error_from_system_error(boost::json::object& response, const boost::system::system_error& e) {
    // The text comes from the code and not from what(), which may add more to the plain message.
    set_error(response, e.code().value(), e.code().message());
}

}  // namespace json_rpc
