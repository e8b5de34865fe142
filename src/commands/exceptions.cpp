/*
 * Turns numeric result codes into exceptions that carry the code and own their message text. An
 * exception built from a code alone takes its text from describeResultCode, which comes from the
 * message catalogue when that header is found at build time and from the short English table below
 * otherwise. One built with a message keeps it unchanged.
 */
#include "commands/exceptions.h"

#include <utility>

#if __has_include("foundations/messages.h")
#include "foundations/messages.h"
#else
// Until the message catalogue is part of the build: English texts of the
// codes this layer throws itself.
namespace tavrix {
namespace {
int getMessageLanguage() {
    return 0;
}
const char* describeResultCode(std::int32_t code, int) {
    switch (code) {
        case 0:
            return "No errors";
        case -9:
            return "Value out of range";
        case -11:
            return "Protocol error";
        case -12:
            return "Not supported";
        default:
            return "Unknown error";
    }
}
}  // namespace
}  // namespace tavrix
#endif

namespace tavrix {

Exception::Exception(std::int32_t code, std::string message) : code_(code), message_(std::move(message)) {}

Exception::~Exception() = default;

const char* Exception::what() const noexcept {
    // The pointer refers to message_, so it is valid only while the exception object lives.
    return message_.c_str();
}

BadCommandResultException::BadCommandResultException(std::int32_t code)
    : Exception(code, describeResultCode(code, getMessageLanguage())) {}

BadCommandResultException::BadCommandResultException(std::int32_t code, std::string message)
    : Exception(code, std::move(message)) {}

OutOfRangeException::OutOfRangeException(std::string message)
    : BadCommandResultException(kCode, std::move(message)) {}

LogicException::LogicException(std::int32_t code, std::string message)
    : Exception(code, std::move(message)) {}

void throwIfError(std::int32_t error) {
    // Positive and negative codes both throw; -11, for example, leaves as a
    // BadCommandResultException with code -11.
    if (error != 0) {
        throw BadCommandResultException(error);
    }
}

void throwNotSupported() {
    throw BadCommandResultException(-12);
}

}  // namespace tavrix
