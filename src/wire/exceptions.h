#pragma once
// The driver's exception types: every failure that must reach the host as a
// result code travels as one of these, carrying the code and its text.

#include <cstdint>
#include <exception>
#include <string>

#include "foundations/result_codes.h"

namespace tavrix {

// A result code and its UTF-8 text.
class Exception : public std::exception {
public:
    Exception(std::int32_t code, std::string message);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override;

    const char* what() const noexcept override;
    std::int32_t code() const noexcept { return code_; }

private:
    std::int32_t code_;
    std::string message_;
};

// A failed command or a refused value; reported to the host by its own code.
class BadCommandResultException : public Exception {
public:
    // The text is that of the result code in the process language.
    explicit BadCommandResultException(std::int32_t code);
    BadCommandResultException(std::int32_t code, std::string message);
};

// A value out of range: always code -9.
class OutOfRangeException : public BadCommandResultException {
public:
    static constexpr std::int32_t kCode = kResultOutOfRange;
    explicit OutOfRangeException(std::string message);
};

// An internal inconsistency (unknown tag and the like).
class LogicException : public Exception {
public:
    LogicException(std::int32_t code, std::string message);
};

// Throws BadCommandResultException with the given error unless it is 0.
void throwIfError(std::int32_t error);

// Throws BadCommandResultException(answer.error) when an answer's error is not 0.
template <class Answer>
requires requires(const Answer& a) {
    a.error;
}
void throwIfError(const Answer& answer) {
    throwIfError(static_cast<std::int32_t>(answer.error));
}

// Throws BadCommandResultException(-12), "Not supported".
[[noreturn]] void throwNotSupported();

}  // namespace tavrix
