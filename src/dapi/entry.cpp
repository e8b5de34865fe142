// The eight dapi_fr_ functions and the bodies of the document's calls. No
// exception leaves a function: failures become result codes (and, where the
// call writes one, an error reply).

#include <chrono>
#include <exception>

#include <fmt/format.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/system/system_error.hpp>

#include "dapi/context.h"
#include "foundations/messages.h"

namespace dapi {

namespace json = boost::json;

namespace {

// Takes a host's document from JSON input through device commands to a JSON reply, one C call per
// step. A document starts opened; parse() turns its input into an ordered list of commands and
// makes it parsed. The host then fetches a command's bytes by index, sends them itself and hands
// the answer back under the same index, and result() completes the document once every command is
// answered. A failed parse or answer moves the document to failed, where result() still delivers
// the stored error. The C functions forward to these methods, mostly through document_call, which
// also logs the returned code.
constexpr std::int32_t kLevelDebug = 1;
constexpr std::int32_t kLevelError = 4;

// result_code is converted by an explicit cast because the C interface returns plain 32-bit
// integers.
constexpr std::int32_t code_of(result_code code) {
    return static_cast<std::int32_t>(code);
}

// The text a host reads. A Boost system error tells only its code's message:
// its what() adds the source location and function signature of the throw.
std::string exception_text(std::exception_ptr error) {
    // Rethrowing is how the stored exception's type is recovered. The Boost handler must stay
    // first: system_error derives from std::runtime_error, so the std::exception handler would
    // otherwise take it and return the long what() text.
    try {
        std::rethrow_exception(std::move(error));
    } catch (const boost::system::system_error& e) {
        return e.code().message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown";
    }
}

std::string now_utc() {
    const auto now = std::chrono::system_clock::now();
    // The cast drops the fraction, so the text has whole seconds.
    return iso_utc(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

}  // namespace

// The text goes out as pointer and length, so a callback must not rely on a terminating zero. As
// the method is noexcept, an exception thrown by the callback would end the process.
void api_context::log(dapi_api_context* context, std::int32_t level, std::string_view text) const noexcept {
    if (log_ != nullptr)
        log_(context, level, text.data(), text.size());
}

// ---- the document ---------------------------------------------------------------------

document_context::document_context(api_context& api, std::string_view path, const char* input)
    : api_(api), path_(path_from_string(path)) {
    // Both dates come from one clock reading, so a new document cannot show them a second apart.
    result_.created = now_utc();
    result_.modified = result_.created;
    if (path_needs_document(path_)) {
        json::parse_options options;
        options.max_depth = kMaxJsonDepth;
        json::error_code error;
        // The error_code overload reports bad JSON without throwing. Opening therefore succeeds,
        // and parse() later delivers the kept message in an error reply. A null input is replaced
        // first because a string view cannot be built from a null pointer.
        input_ = json::parse(input != nullptr ? input : "", error, {}, options);
        if (error) {
            parse_failed_ = true;
            parse_error_ = error.message();
            input_ = nullptr;
        }
    }
}

document_context::~document_context() = default;

// Records the failure before trying to deliver it, so the document is failed even when the reply
// does not fit. In that case the buffer error is returned in place of the given code, and the host
// can still read the stored error through result() with a larger buffer.
std::int32_t document_context::fail(std::int32_t code, std::string description, char* out,
                                    std::uint64_t capacity, std::uint64_t* length) {
    state_ = document_state::failed;
    result_.status = document_status::error;
    result_.error = document_error{code, std::move(description)};
    const std::string reply = json::serialize(document_error_to_json(*result_.error));
    const std::int32_t copied = copy_out(reply, out, capacity, length);
    return copied != 0 ? copied : code;
}

// Returns 0 when commands were built and a result code otherwise; a document that cannot be read
// leaves by exception, which parse() catches.
std::int32_t document_context::build_commands() {
    switch (path_) {
        case api_path::status:
            build_status();
            return 0;
        case api_path::day_open:
            build_day_open();
            return 0;
        case api_path::day_close:
            build_day_close();
            return 0;
        case api_path::check:
            build_check();
            return 0;
        case api_path::registration:
            // The reader runs before the refusal, so a malformed document reports its own fault
            // and a well-formed one gets not_implemented.
            read_registration_document(input_);
            return code_of(result_code::not_implemented);
        case api_path::correction:
            read_correction_document(input_);
            return code_of(result_code::not_implemented);
        case api_path::unknown:
            break;
    }
    // Reached for an unknown path. parse() turns that path away earlier, so this return keeps the
    // function complete for other callers.
    return code_of(result_code::no_such_path);
}

// Works once per document, since success and failure both leave the opened state. On success it
// writes the command count and leaves out and length untouched; on failure it writes the error
// reply and leaves count untouched.
std::int32_t document_context::parse(std::uint64_t* count, char* out, std::uint64_t capacity,
                                     std::uint64_t* length) {
    if (state_ != document_state::opened)
        return code_of(result_code::bad_state);
    if (path_ == api_path::unknown)
        return fail(code_of(result_code::no_such_path), error_text(1), out, capacity, length);
    if (parse_failed_)
        return fail(code_of(result_code::bad_input), parse_error_, out, capacity, length);
    std::int32_t code = 0;
    try {
        code = build_commands();
    } catch (...) {
        // A builder may throw after adding some commands; clearing them keeps a partial list from
        // staying with the failed document.
        commands_.clear();
        const std::string text = exception_text(std::current_exception());
        api_.log(&api_, kLevelError,
                 fmt::format("{}: unable to create document context: {}", "operator ()", text));
        return fail(code_of(result_code::unknown_error), text, out, capacity, length);
    }
    // Refusals by code have no exception text, so their reply has an empty description.
    if (code != 0)
        return fail(code, std::string(), out, capacity, length);
    if (count != nullptr)
        *count = commands_.size();
    state_ = document_state::parsed;
    return 0;
}

// Changes no state, so the bytes of a command can be fetched again and in any order. Indexes start
// at 0: with three commands, 2 is the last one accepted and 3 gives bad_command_index.
std::int32_t document_context::command_output(std::uint64_t index, std::uint8_t* out, std::uint64_t capacity,
                                              std::uint64_t* length) {
    if (state_ != document_state::parsed)
        return code_of(result_code::bad_state);
    if (index >= commands_.size())
        return code_of(result_code::bad_command_index);
    // The local keeps the bytes alive while the view passed to copy_out points at them.
    const Bytes bytes = commands_[index]->command_bytes();
    return copy_out(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                    reinterpret_cast<char*>(out), capacity, length);
}

// Success leaves the document parsed, ready for the other answers. A throwing reader or an error
// reported by the device fails the whole document, after which the remaining commands are refused
// with bad_state.
std::int32_t document_context::command_input(std::uint64_t index, const std::uint8_t* answer,
                                             std::uint64_t answer_length, char* out, std::uint64_t capacity,
                                             std::uint64_t* length) {
    if (state_ != document_state::parsed)
        return code_of(result_code::bad_state);
    if (index >= commands_.size())
        return code_of(result_code::bad_command_index);
    basic_doc_command& command = *commands_[index];
    // A pointer, because a reference could not be declared here and bound inside the try block.
    const json::value* kept = nullptr;
    try {
        // A null answer counts as empty whatever its length says, which avoids pointer arithmetic
        // on null.
        const Bytes bytes = answer != nullptr ? Bytes(answer, answer + answer_length) : Bytes();
        kept = &command.take_answer(bytes);
    } catch (...) {
        // An answer too short for its command's fields fails the document.
        const std::string text = exception_text(std::current_exception());
        api_.log(&api_, kLevelError,
                 fmt::format("{}: unable to read the answer: {}", "dapi_fr_doc_command_input", text));
        return fail(code_of(result_code::unknown_error), text, out, capacity, length);
    }
    if (command.error() != 0) {
        const auto error = static_cast<std::int32_t>(command.error());
        const char* message = tavrix::describeResultCode(error, tavrix::getMessageLanguage());
        // The width of 4 includes the 0x prefix, so code 1 failing with error 3 reads "Command
        // 0x01 execution failed with error 3:" followed directly by the message.
        return fail(code_of(result_code::command_failed),
                    fmt::format("Command {:#04x} execution failed with error {}:{}", command.code(), error,
                                message != nullptr ? message : ""),
                    out, capacity, length);
    }
    return copy_out(json::serialize(*kept), out, capacity, length);
}

void document_context::collect_check_result() {
    // One record passes through the commands in list order, so several commands can contribute to
    // the same result.
    check_result record;
    for (const auto& command : commands_)
        command->fill_check_result(record);
    result_.result = check_result_to_json(record);
}

void document_context::collect_day_result() {
    for (const auto& command : commands_)
        command->fill_day_result();
    // The JSON takes no record, so the commands' answers do not alter it.
    result_.result = day_result_to_json();
}

void document_context::collect_status_result() {
    status_result record;
    for (const auto& command : commands_)
        command->fill_status_result(record);
    result_.result = status_result_to_json(record);
}

// A failed document skips the checks and is serialized with its stored error. Otherwise a single
// unanswered command gives bad_state and leaves the state as it was, so the host can supply the
// answer and call again.
std::int32_t document_context::result(char* out, std::uint64_t capacity, std::uint64_t* length) {
    if (state_ != document_state::failed) {
        bool all = true;
        for (const auto& command : commands_)
            all = all && command->answered();
        if (all) {
            state_ = document_state::completed;
            result_.status = document_status::done;
        }
        if (state_ != document_state::completed)
            return code_of(result_code::bad_state);
        // The result is collected once and kept, so a call refused for a small buffer can be
        // repeated with a larger one without visiting the commands again.
        if (!result_built_) {
            switch (path_) {
                case api_path::status:
                    collect_status_result();
                    break;
                case api_path::day_open:
                case api_path::day_close:
                    collect_day_result();
                    break;
                case api_path::check:
                    collect_check_result();
                    break;
                case api_path::registration:
                case api_path::correction:
                    break;
                case api_path::unknown:
                    return code_of(result_code::bad_input);
            }
            result_built_ = true;
        }
    }
    return copy_out(json::serialize(document_result_to_json(result_)), out, capacity, length);
}

}  // namespace dapi

// ---- the C functions --------------------------------------------------------------------

using dapi::api_context;
using dapi::document_context;

namespace {

constexpr std::int32_t kUnknownError = DAPI_UNKNOWN_ERROR;

// fmt prints addresses for void pointers and rejects other object pointers at compile time, so
// handles are converted here first.
const void* pointer(const void* p) {
    return p;
}

// Runs a document call, logs it and turns any exception into 4096.
template <class Body>
std::int32_t document_call(document_context* document, const char* name, Body body) noexcept {
    if (document == nullptr)
        return DAPI_BAD_STATE;
    std::int32_t code = kUnknownError;
    try {
        code = body(*document);
    } catch (...) {
        code = kUnknownError;
    }
    // The document is used again after the body has run, so a body must not delete it. This is why
    // dapi_fr_doc_close does not go through this helper.
    const api_context& api = document->api();
    if (api.logging()) {
        // Formatting may throw, for instance when memory runs out; swallowing that keeps a logging
        // problem from replacing the call's own code.
        try {
            api.log(document->api_handle(), 1,
                    fmt::format("{}(document: {}) -> {}", name, pointer(document), code));
        } catch (...) {
        }
    }
    return code;
}

}  // namespace

extern "C" {

// The host owns the returned context and releases it with dapi_fr_deinit. Unreadable configuration
// text is no failure, because read_config falls back to defaults; null is returned when an
// exception such as a failed allocation occurs.
dapi_api_context* dapi_fr_init(const char* config, dapi_log_callback log) {
    try {
        auto* context = new api_context(dapi::read_config(config), log);
        if (log != nullptr) {
            const std::string text =
                fmt::format("{}(config: {})", "dapi_fr_init", dapi::config_log_text(config));
            log(nullptr, 1, text.data(), text.size());
        }
        return context;
    } catch (...) {
        // No context can be handed over here, so the callback is called directly with a null one.
        if (log != nullptr) {
            try {
                const std::string text = fmt::format("{}: unable to create api context: {}", "operator ()",
                                                     dapi::exception_text(std::current_exception()));
                log(nullptr, 4, text.data(), text.size());
            } catch (...) {
            }
        }
        return nullptr;
    }
}

// Accepts null as a no-op. The log call comes before the delete because it uses both the callback
// stored in the context and the handle.
void dapi_fr_deinit(dapi_api_context* context) {
    if (context == nullptr)
        return;
    if (context->logging()) {
        try {
            context->log(context, 1, fmt::format("{}(context: {})", "dapi_fr_deinit", pointer(context)));
        } catch (...) {
        }
    }
    delete context;
}

dapi_document_context* dapi_fr_doc_open(dapi_api_context* context, const char* path, const char* input) {
    if (context == nullptr)
        return nullptr;
    const char* path_text = path != nullptr ? path : "";
    // Stays null when construction throws. The call is logged in either case, after the error line
    // if there was one. Malformed JSON still yields a document, which then fails in parse.
    document_context* document = nullptr;
    try {
        document = new document_context(*context, path_text, input);
    } catch (...) {
        if (context->logging()) {
            try {
                context->log(context, 4,
                             fmt::format("{}: unable to create document context: {}", "operator ()",
                                         dapi::exception_text(std::current_exception())));
            } catch (...) {
            }
        }
    }
    if (context->logging()) {
        try {
            context->log(
                context, 1,
                fmt::format("{}(context: {},path: {})", "dapi_fr_doc_open", pointer(context), path_text));
        } catch (...) {
        }
    }
    return document;
}

int32_t dapi_fr_doc_parse(dapi_document_context* document, uint64_t* count, char* out, uint64_t out_capacity,
                          uint64_t* out_length) {
    // The lambda may capture by reference because document_call runs it before returning.
    return document_call(document, "dapi_fr_doc_parse",
                         [&](document_context& d) { return d.parse(count, out, out_capacity, out_length); });
}

int32_t dapi_fr_doc_command_output(dapi_document_context* document, uint64_t index, uint8_t* out,
                                   uint64_t out_capacity, uint64_t* out_length) {
    return document_call(document, "dapi_fr_doc_command_output", [&](document_context& d) {
        return d.command_output(index, out, out_capacity, out_length);
    });
}

int32_t dapi_fr_doc_command_input(dapi_document_context* document, uint64_t index, const uint8_t* answer,
                                  uint64_t answer_length, char* out, uint64_t out_capacity,
                                  uint64_t* out_length) {
    return document_call(document, "dapi_fr_doc_command_input", [&](document_context& d) {
        return d.command_input(index, answer, answer_length, out, out_capacity, out_length);
    });
}

int32_t dapi_fr_doc_result(dapi_document_context* document, char* out, uint64_t out_capacity,
                           uint64_t* out_length) {
    return document_call(document, "dapi_fr_doc_result",
                         [&](document_context& d) { return d.result(out, out_capacity, out_length); });
}

// Null returns 0 here, while the other document calls answer it with DAPI_BAD_STATE. Logging must
// precede the delete, since the context and handle are reached through the document.
int32_t dapi_fr_doc_close(dapi_document_context* document) {
    if (document == nullptr)
        return 0;
    const api_context& api = document->api();
    if (api.logging()) {
        try {
            api.log(document->api_handle(), 1,
                    fmt::format("{}(document: {})", "dapi_fr_doc_close", pointer(document)));
        } catch (...) {
        }
    }
    delete document;
    return 0;
}

}  // extern "C"
