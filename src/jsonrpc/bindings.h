#pragma once
// The two name tables of the JSON-RPC entry point, generated from the
// catalogue tables: one row per property (its getter binding and, when the
// property is writable, its setter binding) and one row per method (its
// invoker). Both tables are constant and live in read-only data; a lookup is
// a linear scan comparing lengths before bytes.

#include <cstddef>
#include <span>

#include <boost/json/value.hpp>

#include "tavrix/classic_interface.h"

namespace json_rpc {

using tavrix::classic_interface;

struct property_binding {
    const char* name;  // the property name without prefix, as after "Get_"
    std::size_t length;
    boost::json::value (*getter)(classic_interface&);
    void (*setter)(classic_interface&, const boost::json::value&);  // null: read-only
};

struct method_binding {
    const char* name;
    std::size_t length;
    boost::json::value (*invoke)(classic_interface&);  // the result code as int64
};

std::span<const property_binding> property_bindings() noexcept;
std::span<const method_binding> method_bindings() noexcept;

// The row of that exact name (case-sensitive, nothing trimmed), or null.
const property_binding* find_property(const char* name, std::size_t length) noexcept;
const method_binding* find_method(const char* name, std::size_t length) noexcept;

}  // namespace json_rpc
