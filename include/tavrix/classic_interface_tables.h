#pragma once
// Helpers for the consumers of the two catalogue tables
// (classic_interface_properties.def and classic_interface_methods.def): the
// host-side type of every property kind and selectors on the table columns.
// A consumer writes, for example,
//   #define TAVRIX_PROPERTY(N, K, A, S, Z, D) TAVRIX_HAS_GETTER_##A(TAVRIX_HOST_TYPE_##K Get_##N() const;)
// and includes the table.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Type through which the host reads and writes a property of each kind.
#define TAVRIX_HOST_TYPE_Int int
#define TAVRIX_HOST_TYPE_UInt unsigned int
#define TAVRIX_HOST_TYPE_IntFlag int
#define TAVRIX_HOST_TYPE_Bool bool
#define TAVRIX_HOST_TYPE_Int64 std::int64_t
#define TAVRIX_HOST_TYPE_UInt64 std::uint64_t
#define TAVRIX_HOST_TYPE_Time std::time_t
#define TAVRIX_HOST_TYPE_Double double
#define TAVRIX_HOST_TYPE_String std::string
#define TAVRIX_HOST_TYPE_Bytes std::vector<std::uint8_t>
#define TAVRIX_HOST_TYPE_TBarcodeAlignment ::tavrix::classic_interface::TBarcodeAlignment
#define TAVRIX_HOST_TYPE_TBinaryConversion ::tavrix::classic_interface::TBinaryConversion
#define TAVRIX_HOST_TYPE_TCodePage ::tavrix::classic_interface::TCodePage
#define TAVRIX_HOST_TYPE_TConnectionType ::tavrix::classic_interface::TConnectionType
#define TAVRIX_HOST_TYPE_TFinishDocumentMode ::tavrix::classic_interface::TFinishDocumentMode

// Type of a setter's argument: texts and byte vectors by constant reference.
#define TAVRIX_ARG_TYPE_Int int
#define TAVRIX_ARG_TYPE_UInt unsigned int
#define TAVRIX_ARG_TYPE_IntFlag int
#define TAVRIX_ARG_TYPE_Bool bool
#define TAVRIX_ARG_TYPE_Int64 std::int64_t
#define TAVRIX_ARG_TYPE_UInt64 std::uint64_t
#define TAVRIX_ARG_TYPE_Time std::time_t
#define TAVRIX_ARG_TYPE_Double double
#define TAVRIX_ARG_TYPE_String const std::string&
#define TAVRIX_ARG_TYPE_Bytes const std::vector<std::uint8_t>&
#define TAVRIX_ARG_TYPE_TBarcodeAlignment ::tavrix::classic_interface::TBarcodeAlignment
#define TAVRIX_ARG_TYPE_TBinaryConversion ::tavrix::classic_interface::TBinaryConversion
#define TAVRIX_ARG_TYPE_TCodePage ::tavrix::classic_interface::TCodePage
#define TAVRIX_ARG_TYPE_TConnectionType ::tavrix::classic_interface::TConnectionType
#define TAVRIX_ARG_TYPE_TFinishDocumentMode ::tavrix::classic_interface::TFinishDocumentMode

// Access column: which accessors a property has.
#define TAVRIX_HAS_GETTER_rw(...) __VA_ARGS__
#define TAVRIX_HAS_GETTER_ro(...) __VA_ARGS__
#define TAVRIX_HAS_GETTER_hidden(...)
#define TAVRIX_HAS_SETTER_rw(...) __VA_ARGS__
#define TAVRIX_HAS_SETTER_ro(...)
#define TAVRIX_HAS_SETTER_hidden(...)

// Setter column: plain setters are generated; the others are written by hand.
#define TAVRIX_IF_PLAIN_plain(...) __VA_ARGS__
#define TAVRIX_IF_PLAIN_uri(...)
#define TAVRIX_IF_PLAIN_twin(...)
#define TAVRIX_IF_PLAIN_device(...)
#define TAVRIX_IF_PLAIN_none(...)
#define TAVRIX_IF_CUSTOM_plain(...)
#define TAVRIX_IF_CUSTOM_uri(...) __VA_ARGS__
#define TAVRIX_IF_CUSTOM_twin(...) __VA_ARGS__
#define TAVRIX_IF_CUSTOM_device(...) __VA_ARGS__
#define TAVRIX_IF_CUSTOM_none(...)

// Secrecy column as a constant.
#define TAVRIX_IS_SECRET_secret true
#define TAVRIX_IS_SECRET_open false

// Method table, state column: whether the operation body runs.
#define TAVRIX_IF_READY_ready(...) __VA_ARGS__
#define TAVRIX_IF_READY_ready_alias(...) __VA_ARGS__
#define TAVRIX_IF_READY_pending(...)
#define TAVRIX_IF_READY_pending_alias(...)
#define TAVRIX_IF_READY_unsupported(...)
#define TAVRIX_IF_NOT_READY_ready(...)
#define TAVRIX_IF_NOT_READY_ready_alias(...)
#define TAVRIX_IF_NOT_READY_pending(...) __VA_ARGS__
#define TAVRIX_IF_NOT_READY_pending_alias(...) __VA_ARGS__
#define TAVRIX_IF_NOT_READY_unsupported(...) __VA_ARGS__
// Whether the row declares its operation (aliases run another row's).
#define TAVRIX_IF_DECLARES_ready(...) __VA_ARGS__
#define TAVRIX_IF_DECLARES_ready_alias(...)
#define TAVRIX_IF_DECLARES_pending(...)
#define TAVRIX_IF_DECLARES_pending_alias(...)
#define TAVRIX_IF_DECLARES_unsupported(...)

// Method table, C interface column.
#define TAVRIX_IF_C_c(...) __VA_ARGS__
#define TAVRIX_IF_C_noc(...)
