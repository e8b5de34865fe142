#pragma once
// The sizes of the catalogue tables, in one place. The tests that sweep a
// table (the accessors, the C exports, the JSON-RPC tables, the command
// names) check that they met exactly this many rows, so that a row lost from
// a table, or a table that grew without its tests, is seen. A change to a
// table changes its count here and nowhere else.

#include <cstddef>

namespace tavrix::test::catalogue {

// include/tavrix/classic_interface_methods.def: every row, and the rows with
// a C function (CInterface c).
inline constexpr std::size_t kMethods = 399;
inline constexpr std::size_t kMethodsWithCFunction = 397;

// include/tavrix/classic_interface_properties.def: the rows with a getter and
// a setter (rw) and those with a getter only (ro); the hidden rows have none.
inline constexpr std::size_t kWritableProperties = 564;
inline constexpr std::size_t kReadOnlyProperties = 191;

// The log names of the device commands (TAVRIX_COMMAND in
// src/foundations/messages_device.cpp).
inline constexpr std::size_t kCommandNames = 210;

}  // namespace tavrix::test::catalogue
