/*
 * Builds the exceptions that carry a result code with its text, and turns non-zero error codes
 * into them.
 */
#include "wire/exceptions.h"
#include "foundations/result_codes.h"

#include <utility>

#include "foundations/messages.h"

namespace tavrix {

Exception::Exception(std::int32_t code, std::string message) : code_(code), message_(std::move(message)) {}

Exception::~Exception() = default;

const char* Exception::what() const noexcept {
    // The pointer stays valid only while this exception object lives and is not assigned to.
    return message_.c_str();
}

// The text is looked up during construction, so a later change of the message language does not
// alter it.
BadCommandResultException::BadCommandResultException(std::int32_t code)
    : Exception(code, describeResultCode(code, getMessageLanguage())) {}

BadCommandResultException::BadCommandResultException(std::int32_t code, std::string message)
    : Exception(code, std::move(message)) {}

OutOfRangeException::OutOfRangeException(std::string message)
    : BadCommandResultException(kCode, std::move(message)) {}

LogicException::LogicException(std::int32_t code, std::string message)
    : Exception(code, std::move(message)) {}

void throwIfError(std::int32_t error) {
    // Positive and negative codes both throw.
    if (error != 0) {
        throw BadCommandResultException(error);
    }
}

void throwNotSupported() {
    throw BadCommandResultException(kResultNotSupported);
}

}  // namespace tavrix
