/*
 * Lets fmt and the loggers print the interface enumerations and byte vectors as text. Both kinds
 * first build a string and then hand it to fmt's string formatter, which applies the width,
 * alignment and precision it parsed.
 */
#pragma once
// fmt formatters of the interface enumerations (the enumerator's name through
// the stream printer, under format options parsed as for a string)
// and of byte vectors (upper-case hexadecimal pairs, one blank between bytes).

#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tavrix/classic_interface.h"

namespace tavrix::format_detail {

// Shared base of the enumeration formatters below; it needs only a stream operator for E. The
// inherited parse reads the options.
template <class E>
struct enum_formatter : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(E value, FormatContext& ctx) const -> decltype(ctx.out()) {
        std::ostringstream os;
        // Keeps the program's global locale from changing the text, for example by grouping
        // digits.
        os.imbue(std::locale::classic());
        os << value;
        const std::string text = os.str();
        return fmt::formatter<std::string_view>::format(text, ctx);
    }
};

std::string hexBytes(const std::vector<std::uint8_t>& bytes);

}  // namespace tavrix::format_detail

// fmt looks a formatter up by exact type, so an enumeration reaches enum_formatter only through a
// specialisation such as this one.
template <>
struct fmt::formatter<tavrix::classic_interface::TBarcodeAlignment>
    : tavrix::format_detail::enum_formatter<tavrix::classic_interface::TBarcodeAlignment> {};
template <>
struct fmt::formatter<tavrix::classic_interface::TBinaryConversion>
    : tavrix::format_detail::enum_formatter<tavrix::classic_interface::TBinaryConversion> {};
template <>
struct fmt::formatter<tavrix::classic_interface::TCodePage>
    : tavrix::format_detail::enum_formatter<tavrix::classic_interface::TCodePage> {};
template <>
struct fmt::formatter<tavrix::classic_interface::TConnectionType>
    : tavrix::format_detail::enum_formatter<tavrix::classic_interface::TConnectionType> {};
template <>
struct fmt::formatter<tavrix::classic_interface::TFinishDocumentMode>
    : tavrix::format_detail::enum_formatter<tavrix::classic_interface::TFinishDocumentMode> {};

// Must be visible before a byte vector is first formatted. The bytes 0A and FF print as "0A FF",
// and a width in the format applies to that whole text, not to each byte.
template <>
struct fmt::formatter<std::vector<std::uint8_t>> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const std::vector<std::uint8_t>& bytes, FormatContext& ctx) const -> decltype(ctx.out()) {
        const std::string text = tavrix::format_detail::hexBytes(bytes);
        return fmt::formatter<std::string_view>::format(text, ctx);
    }
};
