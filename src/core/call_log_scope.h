#pragma once
// The trace of every exported member: one line when the member is entered,
// with its argument, and one when it is left ("{}() ok", "{}() -> {}" or, when
// an exception leaves a scope that is not quiet, "{}() fail"). The values of
// the secret-bearing properties are written as "***".

#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <spdlog/logger.h>

#include "tavrix/classic_interface.h"

namespace tavrix {

// True for the names of the properties whose values never reach a log line.
bool isSecretProperty(std::string_view name);
// True when a member name is Get_ or Set_ followed by a secret property.
bool isSecretAccessor(std::string_view memberName);

template <class T>
concept CallLogArgument = std::is_same_v<T, int> || std::is_same_v<T, unsigned int> ||
    std::is_same_v<T, double> || std::is_same_v<T, classic_interface::TBarcodeAlignment> ||
    std::is_same_v<T, classic_interface::TBinaryConversion> ||
    std::is_same_v<T, classic_interface::TCodePage> ||
    std::is_same_v<T, classic_interface::TConnectionType> ||
    std::is_same_v<T, classic_interface::TFinishDocumentMode> || std::is_same_v<T, std::int64_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, bool> || std::is_same_v<T, std::string> ||
    std::is_same_v<T, std::vector<std::uint8_t>>;

class CallLogScope {
public:
    CallLogScope(const std::shared_ptr<spdlog::logger>& logger, const char* name, bool quiet,
                 spdlog::level::level_enum level)
        : logger_(logger),
          name_(name),
          quiet_(quiet),
          level_(level),
          exceptions_(enabled() ? std::uncaught_exceptions() : kSilent) {
        if (exceptions_ != kSilent)
            logEntry(std::string(name_) + "()");
    }

    template <CallLogArgument T>
    CallLogScope(const std::shared_ptr<spdlog::logger>& logger, const char* name, bool quiet,
                 spdlog::level::level_enum level, const T& argument)
        : logger_(logger),
          name_(name),
          quiet_(quiet),
          level_(level),
          exceptions_(enabled() ? std::uncaught_exceptions() : kSilent) {
        if (exceptions_ == kSilent)
            return;
        std::ostringstream os;
        os.setf(std::ios_base::boolalpha);
        os << name_ << "(`";
        if (isSecretAccessor(name_))
            os << "***";
        else
            writeArgument(os, argument);
        os << "`)";
        logEntry(os.str());
    }

    CallLogScope(const CallLogScope&) = delete;
    CallLogScope& operator=(const CallLogScope&) = delete;

    void setResult(std::string text) {
        result_ = std::move(text);
        hasResult_ = true;
    }

    ~CallLogScope();

private:
    bool enabled() const noexcept { return logger_ && logger_->should_log(level_); }
    void logEntry(const std::string& text);

    template <class T>
    static void writeArgument(std::ostream& os, const T& argument) {
        if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>)
            writeBytes(os, argument);
        else
            os << argument;
    }
    static void writeBytes(std::ostream& os, const std::vector<std::uint8_t>& bytes);

    const std::shared_ptr<spdlog::logger>& logger_;
    const char* name_;
    bool quiet_;
    spdlog::level::level_enum level_;
    std::string result_;
    bool hasResult_ = false;
    // The exceptions in flight at the entry; kSilent when the entry was not
    // logged (then neither is the exit, and nothing is counted: off is cheap).
    int exceptions_;
    static constexpr int kSilent = -1;
};

}  // namespace tavrix
