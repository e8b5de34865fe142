#pragma once
// Endpoint paths and the input documents of the declarative interface: how a
// path is recognised and how each document's JSON is read into its record.
//
// Readers check every key they know, in a fixed order, and stop at the first
// failure with an exception: Boost.JSON's own failures for a missing key or a
// value of the wrong kind, invalid_enum_value for an unknown enumeration name.
// Keys the commands never use are still converted, so a malformed document is
// reported, but their values are not kept.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace dapi {

enum class api_path : std::int32_t {
    status = 0,
    registration = 1,
    day_open = 2,
    day_close = 3,
    check = 4,
    correction = 5,
    unknown = 6,
};

// The ten bytes before the name are not examined; text after it is ignored.
api_path path_from_string(std::string_view path) noexcept;
// Whether the path reads an input document (codes 1 to 5).
bool path_needs_document(api_path path) noexcept;

// The nesting limit of every JSON text the interface parses.
inline constexpr std::size_t kMaxJsonDepth = 32;

class invalid_enum_value : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class check_document_operation_type : std::int32_t { in = 0, in_return = 1, out = 2, out_return = 3 };

struct day_document {
    std::optional<std::string> cashier;
};

struct check_item {
    std::int64_t payment_method_type = 4;
    std::int64_t payment_attribute_type = 1;
    std::string name;
    std::optional<std::vector<std::string>> codes;  // "item_code"."codes"
    double price = 0;
    double quantity = 0;
    bool fraction = false;
    std::int64_t vat_type = 1;
    std::optional<double> vat_total;
    std::optional<double> total;
};

struct check_document {
    check_document_operation_type operation_type = check_document_operation_type::in;
    std::int64_t tax_system_type = 0;
    std::optional<std::string> cashier;
    std::optional<std::string> cashier_inn;
    std::optional<std::string> calculation_address;
    std::optional<std::string> calculation_place;
    std::optional<std::string> contact;
    std::vector<check_item> items;
    double total_cash = 0;
    double total_cashless = 0;
    double total_prepay = 0;
    double total_postpay = 0;
    double total_counter_grant = 0;
    double vat_sum[6] = {0, 0, 0, 0, 0, 0};  // "vat1_sum" to "vat6_sum"
};

day_document read_day_document(const boost::json::value& value);
check_document read_check_document(const boost::json::value& value);
check_item read_check_item(const boost::json::value& value);
// Read completely for their failures; nothing of them reaches a command.
void read_registration_document(const boost::json::value& value);
void read_correction_document(const boost::json::value& value);

}  // namespace dapi
