// RenderDeclarativeDocument: a host's JSON document pumped through the
// declarative interface. The interface builds the raw commands and reads the
// answers; this body sends each command unchanged, feeds the answer back and
// stores the document's result.
//
// The operation is a host of the interface's public C functions (tavrix/dapi.h),
// so it depends on nothing of the interface's own layer.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "foundations/log.h"
#include "foundations/result_codes.h"
#include "tavrix/dapi.h"
#include "wire/exceptions.h"

namespace tavrix {

namespace {

constexpr std::size_t kReplyBuffer = 2048;
constexpr std::size_t kCommandBuffer = 65535;
// Far beyond any document's result; ends the growing of a buffer.
constexpr std::size_t kMaxBuffer = std::size_t{64} << 20;

const tvx_tools::Logger& declarativeLogger() {
    static const tvx_tools::Logger logger = tvx_tools::getLogger("declarative");
    return logger;
}

void declarativeLogCallback(dapi_api_context*, std::int32_t level, const char* text, std::uint64_t length) {
    const auto& logger = declarativeLogger();
    const auto spdLevel = static_cast<spdlog::level::level_enum>(level < 0 ? 0 : (level > 5 ? 5 : level));
    if (logger->should_log(spdLevel))
        logger->log(spdLevel, "{}", std::string_view(text, static_cast<std::size_t>(length)));
}

struct ContextDeleter {
    void operator()(dapi_api_context* context) const { dapi_fr_deinit(context); }
};
struct DocumentDeleter {
    void operator()(dapi_document_context* document) const { dapi_fr_doc_close(document); }
};

// Calls `call` with a buffer that grows while the output does not fit.
template <class Buffer, class Call>
std::int32_t callGrowing(Buffer& buffer, std::uint64_t& length, Call call) {
    for (;;) {
        const std::int32_t code = call(buffer.data(), static_cast<std::uint64_t>(buffer.size()), &length);
        if (code != DAPI_OUTPUT_BUFFER_TOO_SMALL || buffer.size() >= kMaxBuffer)
            return code;
        buffer.assign(buffer.size() * 2, 0);
    }
}

// The document result, or an empty text when it cannot be had.
std::string documentResult(dapi_document_context* document, std::vector<char>& reply) {
    std::uint64_t length = 0;
    const std::int32_t code =
        callGrowing(reply, length, [&](char* out, std::uint64_t capacity, std::uint64_t* n) {
            return dapi_fr_doc_result(document, out, capacity, n);
        });
    return code == DAPI_OK ? std::string(reply.data(), static_cast<std::size_t>(length)) : std::string();
}

// The error reply of a failed parse whose reply did not fit: the document
// keeps the same error in its result.
std::string errorReplyOf(const std::string& result) {
    boost::json::error_code error;
    const boost::json::value value = boost::json::parse(result, error);
    if (error || !value.is_object())
        return std::string();
    const boost::json::value* member = value.as_object().if_contains("error");
    return member != nullptr && member->is_object() ? boost::json::serialize(*member) : std::string();
}

}  // namespace

void classic_interface::Impl::RenderDeclarativeDocument() {
    DeclarativeOutput.set(std::string());

    // The host's administrator password goes into every command of the document.
    const std::string config = "{\"admin_password\":" +
                               std::to_string(static_cast<std::uint32_t>(SysAdminPassword.effectiveValue())) +
                               "}";
    const std::unique_ptr<dapi_api_context, ContextDeleter> context(
        dapi_fr_init(config.c_str(), declarativeLogCallback));
    if (!context)
        throw BadCommandResultException(kResultUnknownError);
    const std::string path = DeclarativeEndpointPath.effectiveValue();
    const std::string input = DeclarativeInput.effectiveValue();
    const std::unique_ptr<dapi_document_context, DocumentDeleter> document(
        dapi_fr_doc_open(context.get(), path.c_str(), input.c_str()));
    if (!document)
        throw BadCommandResultException(kResultUnknownError);

    std::vector<char> reply(kReplyBuffer, 0);
    std::uint64_t count = 0;
    std::uint64_t length = 0;
    const std::int32_t parsed =
        dapi_fr_doc_parse(document.get(), &count, reply.data(), reply.size(), &length);
    if (parsed != DAPI_OK) {
        std::string text = parsed == DAPI_OUTPUT_BUFFER_TOO_SMALL
                               ? errorReplyOf(documentResult(document.get(), reply))
                               : std::string(reply.data(), static_cast<std::size_t>(length));
        logger->error("{}: parse problem: {}", "RenderDeclarativeDocument", text);
        DeclarativeOutput.set(std::move(text));
        throw BadCommandResultException(kResultUnknownError);
    }

    std::vector<std::uint8_t> command(kCommandBuffer, 0);
    const std::int32_t pauseMs = WaitForPrintingDelay.effectiveValue();
    const std::int64_t busyLimitMs = WaitForPrintingTimeout.effectiveValue();
    for (std::uint64_t index = 0; index < count; ++index) {
        std::uint64_t size = 0;
        const std::int32_t fetched =
            callGrowing(command, size, [&](std::uint8_t* out, std::uint64_t capacity, std::uint64_t* n) {
                return dapi_fr_doc_command_output(document.get(), index, out, capacity, n);
            });
        if (fetched != DAPI_OK)
            throw BadCommandResultException(kResultUnknownError);

        // While the device is still printing, the command is repeated with a
        // pause, as WaitForPrinting paces its polls, up to its timeout; the last
        // answer (80) then fails the document.
        const auto start = std::chrono::steady_clock::now();
        ProtocolRiderCommandFields answer = device->native()->protocolRiderBuffer(command.data(), size);
        while (answer.error == kResultPrinting) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count();
            if (elapsed >= busyLimitMs)
                break;
            if (pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            answer = device->native()->protocolRiderBuffer(command.data(), size);
        }

        // The answer as the interface reads it: the echoed code (two bytes for
        // 0xFFxx), the low byte of the error, the answer's data. An answer that
        // never arrived echoed nothing: the command's own code stands in.
        std::uint16_t code = answer.code;
        if (code == 0xFFFF)
            code =
                command[0] == 0xFF && size > 1 ? static_cast<std::uint16_t>(0xFF00 | command[1]) : command[0];
        std::vector<std::uint8_t> rebuilt;
        rebuilt.reserve(answer.data.size() + 3);
        if (code > 0xFF)
            rebuilt.push_back(static_cast<std::uint8_t>(code >> 8));
        rebuilt.push_back(static_cast<std::uint8_t>(code));
        rebuilt.push_back(static_cast<std::uint8_t>(answer.error));
        rebuilt.insert(rebuilt.end(), answer.data.begin(), answer.data.end());

        const std::int32_t fed =
            callGrowing(reply, length, [&](char* out, std::uint64_t capacity, std::uint64_t* n) {
                return dapi_fr_doc_command_input(document.get(), index, rebuilt.data(), rebuilt.size(), out,
                                                 capacity, n);
            });
        if (fed != DAPI_OK) {
            // A device error, or an answer the interface could not read: the
            // document has failed and no further command is sent.
            DeclarativeOutput.set(documentResult(document.get(), reply));
            throw BadCommandResultException(kResultUnknownError);
        }
    }
    DeclarativeOutput.set(documentResult(document.get(), reply));
}

}  // namespace tavrix
