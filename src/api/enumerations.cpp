// Text forms of the interface enumerations and of byte vectors.

#include <ostream>

#include "core/formatters.h"
#include "core/property.h"
#include "tavrix/classic_interface.h"

namespace tavrix {

namespace {

// N is deduced from the caller's table, so the bound follows the table's length. The value itself
// is the index, which holds only while the enumerators run from 0 without gaps and the names stand
// in the same order.
template <class E, std::size_t N>
std::ostream& writeName(std::ostream& os, E value, const char* const (&names)[N]) {
    const int v = static_cast<int>(value);
    // An enum class can hold an int that names no enumerator, since hosts may cast one in. With
    // the seven connection types, 6 writes "Tcp" while 7 or -1 leaves the stream untouched.
    if (v >= 0 && static_cast<std::size_t>(v) < N)
        os << names[v];
    return os;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, classic_interface::TBarcodeAlignment value) {
    static const char* const names[] = {"baCenter", "baLeft", "baRight"};
    return writeName(os, value, names);
}

std::ostream& operator<<(std::ostream& os, classic_interface::TBinaryConversion value) {
    static const char* const names[] = {"BINARY_CONVERSION_NONE", "BINARY_CONVERSION_HEX"};
    return writeName(os, value, names);
}

std::ostream& operator<<(std::ostream& os, classic_interface::TCodePage value) {
    static const char* const names[] = {"CODE_PAGE_DEFAULT",          "CODE_PAGE_RUSSIAN",
                                        "CODE_PAGE_ARMENIAN_UNICODE", "CODE_PAGE_ARMENIAN_ANSI",
                                        "CODE_PAGE_KAZAKH_UNICODE",   "CODE_PAGE_TURKMEN_UNICODE"};
    return writeName(os, value, names);
}

std::ostream& operator<<(std::ostream& os, classic_interface::TConnectionType value) {
    // A new enumerator needs its name at the matching index, or its text stays empty.
    static const char* const names[] = {"Local",   "ServerTcp", "ServerDCOM", "ESCAPE",
                                        "NotUsed", "Emulator",  "Tcp"};
    return writeName(os, value, names);
}

std::ostream& operator<<(std::ostream& os, classic_interface::TFinishDocumentMode value) {
    static const char* const names[] = {"fdmTrailerDisabled", "fdmTrailerEnabled"};
    return writeName(os, value, names);
}

// Argument-dependent lookup searches only std for these types, so code outside namespace tavrix
// must name this operator or import it.
std::ostream& operator<<(std::ostream& os, const std::vector<std::uint8_t>& bytes) {
    return os << hexText(bytes);
}

// Shares hexText with the stream operator, so both give identical text.
std::string format_detail::hexBytes(const std::vector<std::uint8_t>& bytes) {
    return hexText(bytes);
}

}  // namespace tavrix
