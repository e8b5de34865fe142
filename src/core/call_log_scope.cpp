/*
 * Writes the exit line of a traced call and decides which values are masked. The secret names are
 * collected from the property catalogue at compile time, so marking a property there is enough to
 * mask its accessors in both the entry and the exit line.
 */
#include "core/call_log_scope.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/property.h"

namespace tavrix {

namespace {

// The Secrecy column picks one of these two macros: a secret entry yields its name and a comma, an
// open one yields nothing.
#define TAVRIX_SECRET_NAME_secret(name) name,
#define TAVRIX_SECRET_NAME_open(name)
#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default) TAVRIX_SECRET_NAME_##Secrecy(#Name)
constexpr std::string_view kSecretNames[] = {
#include "tavrix/classic_interface_properties.def"
};
#undef TAVRIX_PROPERTY
#undef TAVRIX_SECRET_NAME_secret
#undef TAVRIX_SECRET_NAME_open

}  // namespace

bool isSecretProperty(std::string_view name) {
    return std::find(std::begin(kSecretNames), std::end(kSecretNames), name) != std::end(kSecretNames);
}

bool isSecretAccessor(std::string_view memberName) {
    if (memberName.size() <= 4)
        return false;
    const std::string_view prefix = memberName.substr(0, 4);
    if (prefix != "Get_" && prefix != "Set_")
        return false;
    return isSecretProperty(memberName.substr(4));
}

void CallLogScope::logEntry(const std::string& text) {
    logger_->log(level_, std::string_view(text));
}

void CallLogScope::writeBytes(std::ostream& os, const std::vector<std::uint8_t>& bytes) {
    os << hexText(bytes);
}

CallLogScope::~CallLogScope() {
    try {
        if (exceptions_ == kSilent || !enabled())
            return;
        // Comparing with the count at entry, not with zero, lets a call made during stack
        // unwinding still end as a success.
        if (std::uncaught_exceptions() > exceptions_) {
            if (!quiet_)
                logger_->log(level_, "{}() fail", name_);
        } else if (hasResult_) {
            if (isSecretAccessor(name_))
                logger_->log(level_, "{}() -> {}", name_, "`***`");
            else
                logger_->log(level_, "{}() -> {}", name_, result_);
        } else {
            logger_->log(level_, "{}() ok", name_);
        }
    } catch (...) {
    }
}

}  // namespace tavrix
