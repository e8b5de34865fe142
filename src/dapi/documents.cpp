// Endpoint paths and the readers of the input documents.

#include "dapi/documents.h"

#include <array>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

namespace dapi {

namespace json = boost::json;

namespace {

// Maps endpoint paths to codes and reads the JSON input documents, throwing on a missing required
// key, a value of the wrong kind or an unknown type name. The day and check readers return records
// for the command builders; the registration and correction readers only check and return nothing.
// The readers are put together from small converters and from helpers for required, optional and
// nested keys. Known keys that no record keeps are still converted, so a wrong kind there also
// fails the document, while unknown keys are ignored. Reading stops at the first bad key, so the
// order of the calls decides which failure is reported.
constexpr std::size_t kPathPrefix = 10;

// Compared as prefixes, first match first. No name here begins with another, so the order does not
// matter now; a new entry that extends an existing one would have to stand before it.
constexpr std::array<std::pair<std::string_view, api_path>, 6> kPaths{{
    {"service/status", api_path::status},
    {"service/registration", api_path::registration},
    {"service/day/open", api_path::day_open},
    {"service/day/close", api_path::day_close},
    {"operation/check", api_path::check},
    {"operation/correction", api_path::correction},
}};

// ---- value kinds ----------------------------------------------------------------

std::string as_text(const json::value& value) {
    // Throws when the value is not a JSON string; numbers are not turned into text.
    const json::string& text = value.as_string();
    return std::string(text.data(), text.size());
}

std::int64_t as_integer(const json::value& value) {
    // Accepts a number of any JSON kind as long as it is exact: 4.0 reads as 4, while 4.5 or an
    // out-of-range value throws.
    return value.to_number<std::int64_t>();
}

double as_number(const json::value& value) {
    // Integers are accepted as well, so a price may be written as 10 or 10.0. A number inside a
    // string throws.
    return value.to_number<double>();
}

std::vector<std::string> as_text_list(const json::value& value) {
    std::vector<std::string> out;
    // One element that is not a string fails the whole list. An empty array gives an empty list.
    for (const json::value& element : value.as_array())
        out.push_back(as_text(element));
    return out;
}

// A required key: a missing one fails with the object's out-of-range failure.
const json::value& required(const json::object& object, std::string_view key) {
    return object.at(key);
}

// An optional key: absent gives nothing; present is always converted.
template <class Read>
auto optional(const json::object& object, std::string_view key, Read read)
    -> std::optional<decltype(read(std::declval<const json::value&>()))> {
    // Only a missing key counts as absent. A key that is present with a JSON null is passed to the
    // converter, which throws.
    if (const json::value* value = object.if_contains(key))
        return read(*value);
    return std::nullopt;
}

// Keys that are read only for their failures.
void check_texts(const json::object& object, std::initializer_list<std::string_view> keys) {
    // Calling the converter is the whole point, since it throws on a wrong kind; the converted
    // text is dropped.
    for (std::string_view key : keys)
        (void)optional(object, key, as_text);
}
void check_flags(const json::object& object, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        (void)optional(object, key, [](const json::value& v) { return v.as_bool(); });
}
void check_numbers(const json::object& object, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        (void)optional(object, key, as_number);
}
void check_text_lists(const json::object& object, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        (void)optional(object, key, as_text_list);
}

// ---- shared sub-objects ---------------------------------------------------------

void read_meta(const json::value& value) {
    // The flag's value is not kept. Only its kind matters, along with "__meta__" being an object.
    check_flags(value.as_object(), {"save_tlv"});
}

void read_customer(const json::value& value) {
    check_texts(value.as_object(),
                {"name", "inn", "birthdate", "citizenship", "doc_type", "doc_data", "address"});
}

// Unlike the other property readers, both keys are required once the object is present.
void read_user_property(const json::value& value) {
    const json::object& object = value.as_object();
    (void)as_text(required(object, "name"));
    (void)as_text(required(object, "value"));
}

void read_industry_property(const json::value& value) {
    check_texts(value.as_object(), {"id", "based_doc_date", "based_doc_number", "value"});
}

void read_operation_property(const json::value& value) {
    const json::object& object = value.as_object();
    // Split into three calls because "id" is an integer between two texts; this keeps the keys
    // checked in one fixed order.
    check_texts(object, {"datetime"});
    (void)optional(object, "id", as_integer);
    check_texts(object, {"value"});
}

void read_agent_info(const json::value& value) {
    const json::object& object = value.as_object();
    // Lists and single texts alternate, so each run of the same kind has its own call.
    check_text_lists(object, {"payment_transfer_operator_phones"});
    check_texts(object, {"payment_agent_operation"});
    check_text_lists(object, {"payment_agent_phones", "payment_receiving_operator_phones"});
    check_texts(object, {"payment_operator_name", "payment_operator_address", "payment_operator_inn"});
}

void read_supplier_info(const json::value& value) {
    const json::object& object = value.as_object();
    check_text_lists(object, {"phones"});
    check_texts(object, {"name"});
}

template <class Read>
void check_object(const json::object& object, std::string_view key, Read read) {
    // The counterpart of optional() for readers that return nothing or store through a capture, as
    // there is no std::optional of void. The reader itself checks that the value is an object.
    if (const json::value* value = object.if_contains(key))
        read(*value);
}

check_document_operation_type operation_type_from_string(const std::string& text) {
    static constexpr std::array<std::pair<std::string_view, check_document_operation_type>, 4> kNames{{
        {"in", check_document_operation_type::in},
        {"in_return", check_document_operation_type::in_return},
        {"out", check_document_operation_type::out},
        {"out_return", check_document_operation_type::out_return},
    }};
    // Exact and case-sensitive comparison, so "In" is not accepted.
    for (const auto& [name, type] : kNames)
        if (name == text)
            return type;
    throw invalid_enum_value("unable to convert " + text + " to check_document_operation_type");
}

// Returns normally for a known name and throws otherwise. The type itself is not handed back,
// since the registration reader keeps nothing.
void registration_type_from_string(const std::string& text) {
    for (std::string_view name : {"reg_report", "reg_report_new_fs", "reg_report_new_parameters"})
        if (name == text)
            return;
    throw invalid_enum_value("unable to convert " + text + " to registration_document_type");
}

}  // namespace

api_path path_from_string(std::string_view path) noexcept {
    // A path of exactly ten characters passes this test, but leaves an empty rest that matches no
    // name.
    if (path.size() < kPathPrefix)
        return api_path::unknown;
    // The first ten characters are cut off without being compared, so only their number matters
    // here.
    const std::string_view rest = path.substr(kPathPrefix);
    for (const auto& [name, code] : kPaths)
        if (rest.substr(0, name.size()) == name)
            return code;
    return api_path::unknown;
}

bool path_needs_document(api_path path) noexcept {
    const auto code = static_cast<std::int32_t>(path);
    // Tests the enumerators' numbers, so renumbering or adding an api_path changes which paths
    // need a document.
    return code >= 1 && code <= 5;
}

day_document read_day_document(const json::value& value) {
    const json::object& object = value.as_object();
    day_document out;
    // When absent, build_day leaves out the table write and sends only the session command.
    out.cashier = optional(object, "cashier", as_text);
    check_object(object, "__meta__", read_meta);
    return out;
}

// Reads one item for both the check and the correction document. Fields that the check builder
// uses go into the record; the others are only converted for their failures.
check_item read_check_item(const json::value& value) {
    const json::object& object = value.as_object();
    check_item out;
    // The defaults, 4 here and 1 below, go to the device as they are. Given values are not limited
    // here, and the builder narrows them to one byte.
    out.payment_method_type = optional(object, "payment_method_type", as_integer).value_or(4);
    out.payment_attribute_type = optional(object, "payment_attribute_type", as_integer).value_or(1);
    (void)optional(object, "agent_attribute_types", as_integer);
    check_object(object, "agent_info", read_agent_info);
    check_object(object, "supplier_info", read_supplier_info);
    check_texts(object, {"supplier_inn"});
    out.name = as_text(required(object, "name"));
    (void)optional(object, "measurement", as_integer);
    check_object(object, "item_code", [&](const json::value& code) {
        // Stays empty when "item_code" has no "codes". An empty array gives an empty list, from
        // which build_check makes no marking commands.
        out.codes = optional(code.as_object(), "codes", as_text_list);
    });
    check_texts(object, {"manufacturer_country_code", "customs_declaration_number"});
    check_numbers(object, {"vat_total_per_unit"});
    out.price = as_number(required(object, "price"));
    // Required even when a fraction is given, although the builder then sends one unit instead.
    out.quantity = as_number(required(object, "quantity"));
    check_object(object, "fraction", [&](const json::value& fraction) {
        const json::object& parts = fraction.as_object();
        (void)as_integer(required(parts, "numerator"));
        (void)as_integer(required(parts, "denominator"));
        // Set only after both parts have been read as integers. The parts are not stored; the flag
        // alone makes build_check send 1000000 as the count.
        out.fraction = true;
    });
    check_numbers(object, {"excise"});
    // The default 1 maps to tax byte 1. A value such as 7 is accepted here and is refused later by
    // tax_byte.
    out.vat_type = optional(object, "vat_type", as_integer).value_or(1);
    // This and the total below stay optional, without a default of 0, so that the builder can send
    // the unset marker for a missing amount.
    out.vat_total = optional(object, "vat_total", as_number);
    out.total = optional(object, "total", as_number);
    check_object(object, "industry_property", read_industry_property);
    check_texts(object, {"additional_attribute"});
    return out;
}

namespace {

std::vector<check_item> read_items(const json::value& value) {
    std::vector<check_item> items;
    // Keeps the document's order, which becomes the order of the item commands. An empty array
    // gives no items; one bad item fails the whole list.
    for (const json::value& element : value.as_array())
        items.push_back(read_check_item(element));
    return items;
}

}  // namespace

check_document read_check_document(const json::value& value) {
    const json::object& object = value.as_object();
    check_document out;
    // Converted first, so an unknown operation name is reported before any later fault.
    out.operation_type = operation_type_from_string(as_text(required(object, "operation_type")));
    out.tax_system_type = as_integer(required(object, "tax_system_type"));
    check_object(object, "customer", read_customer);
    out.cashier = optional(object, "cashier", as_text);
    out.cashier_inn = optional(object, "cashier_inn", as_text);
    out.calculation_address = optional(object, "calculation_address", as_text);
    out.calculation_place = optional(object, "calculation_place", as_text);
    out.contact = optional(object, "contact", as_text);
    out.items = read_items(required(object, "items"));
    // Checked to be a number only; it is neither stored nor compared with the payment totals
    // below.
    check_numbers(object, {"total"});
    // A missing payment total becomes 0 and is sent as such, unlike a missing item total, which
    // has its own marker.
    out.total_cash = optional(object, "total_cash", as_number).value_or(0);
    out.total_cashless = optional(object, "total_cashless", as_number).value_or(0);
    out.total_prepay = optional(object, "total_prepay", as_number).value_or(0);
    out.total_postpay = optional(object, "total_postpay", as_number).value_or(0);
    out.total_counter_grant = optional(object, "total_counter_grant", as_number).value_or(0);
    static constexpr std::array<std::string_view, 6> kVatKeys{"vat1_sum", "vat2_sum", "vat3_sum",
                                                              "vat4_sum", "vat5_sum", "vat6_sum"};
    // Index i holds "vat" plus i + 1: vat_sum[0] comes from "vat1_sum" and vat_sum[5] from
    // "vat6_sum". build_check depends on the same positions.
    for (std::size_t i = 0; i < kVatKeys.size(); ++i)
        out.vat_sum[i] = optional(object, kVatKeys[i], as_number).value_or(0);
    check_texts(object, {"sender_email"});
    (void)optional(object, "agent_type", as_integer);
    check_text_lists(object, {"payment_transfer_operator_phones"});
    check_texts(object, {"payment_agent_operation"});
    check_text_lists(object, {"payment_agent_phones", "payment_receiving_operator_phones"});
    check_texts(object, {"payment_operator_name", "payment_operator_address", "payment_operator_inn"});
    check_text_lists(object, {"supplier_phones"});
    check_object(object, "operation_property", read_operation_property);
    check_texts(object, {"additional_property"});
    check_object(object, "additional_user_property", read_user_property);
    check_object(object, "industry_property", read_industry_property);
    check_texts(object, {"automate_number"});
    check_object(object, "__meta__", read_meta);
    return out;
}

// Success means returning without an exception. All values are dropped, so a key added here
// changes only what is refused.
void read_registration_document(const json::value& value) {
    const json::object& object = value.as_object();
    registration_type_from_string(as_text(required(object, "type")));
    (void)optional(object, "ffd_version", as_integer);
    (void)as_text(required(object, "user_name"));
    (void)as_text(required(object, "user_inn"));
    (void)as_integer(required(object, "tax_systems"));
    (void)as_text(required(object, "rnm"));
    // Each flag may be left out, but when present it must be a JSON true or false; 0 and 1 throw.
    check_flags(object, {"encryption_flag", "autonomous_flag", "automate_flag", "service_flag", "bso_flag",
                         "internet_flag", "excise_tax_flag", "gambling_flag", "lottery_flag", "marking_flag",
                         "pawnshop_flag", "insurance_flag"});
    check_texts(object, {"automate_number"});
    (void)as_text(required(object, "cashier"));
    check_texts(object,
                {"cashier_inn", "calculation_address", "calculation_place", "fts_site", "sender_email"});
    (void)as_text(required(object, "ofd_inn"));
    check_texts(object, {"ofd_name"});
    (void)optional(object, "reason_codes", as_integer);
    check_texts(object, {"additional_key", "additional_value"});
    check_object(object, "__meta__", read_meta);
}

// Checks only, like the registration reader. Here "operation_type" is an integer, while the check
// document gives it as a name such as "in_return".
void read_correction_document(const json::value& value) {
    const json::object& object = value.as_object();
    check_object(object, "customer", read_customer);
    check_texts(object, {"cashier", "cashier_inn"});
    (void)as_integer(required(object, "correction_type"));
    (void)as_integer(required(object, "operation_type"));
    {
        // The reason must be present and be an object with a "date"; its number may be left out.
        // The date is checked only as text, not for its format.
        const json::object& reason = required(object, "correction_reason_document").as_object();
        (void)as_text(required(reason, "date"));
        check_texts(reason, {"reason_document_number"});
    }
    check_texts(object, {"automate_number", "calculation_address", "calculation_place", "contact"});
    (void)read_items(required(object, "items"));
    // "vat5Sum" and "vat6Sum" are spelled so in this document.
    check_numbers(object,
                  {"total_cash", "total_cashless", "total_prepay", "total_postpay", "total_counter_grant",
                   "vat1_sum", "vat2_sum", "vat3_sum", "vat4_sum", "vat5Sum", "vat6Sum"});
    check_texts(object, {"sender_email", "fts_site"});
    check_object(object, "operation_property", read_operation_property);
    check_texts(object, {"additional_property"});
    check_object(object, "additional_user_property", read_user_property);
    check_object(object, "industry_property", read_industry_property);
    (void)as_integer(required(object, "tax_system_type"));
    check_object(object, "__meta__", read_meta);
}

}  // namespace dapi
