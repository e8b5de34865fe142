#pragma once
// Typed command execution: PrinterProtocol::executeCommand and the record of
// one execution, ExecutionContext, whose end writes the per-command log line
// and updates the statistics.

#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/base_command.h"
#include "commands/byte_stream.h"
#include "commands/exceptions.h"
#include "link/deadline.h"
#include "link/printer_protocol.h"

namespace tavrix {

// The record of one execution. Building it applies the command's timeout to
// the protocol; its end runs the end step (log line and statistics) on every
// way out, also when an exception leaves the execution.
class ExecutionContext {
public:
    ExecutionContext(const BaseCommand& command, PrinterProtocol& protocol, BaseResponse& answer,
                     ByteStream& stream);
    ExecutionContext(const ExecutionContext&) = delete;
    ExecutionContext& operator=(const ExecutionContext&) = delete;
    ~ExecutionContext();

    const BaseCommand& command;
    PrinterProtocol* protocol;
    BaseResponse* answer;
    Deadline deadline;
    ByteStream* stream;

private:
    void endStep() noexcept;
};

namespace execution_detail {

// A frame buffer of the protocol's size, taken from the protocol's pool for
// one execution and given back at its end.
class FrameBuffer {
public:
    explicit FrameBuffer(PrinterProtocol& protocol);
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;
    ~FrameBuffer();

    std::vector<std::uint8_t> bytes;

private:
    PrinterProtocol& protocol_;
};

}  // namespace execution_detail

template <class Command>
typename Command::Answer PrinterProtocol::executeCommand(const Command& command) {
    using Answer = typename Command::Answer;
    static_assert(std::is_base_of_v<BaseCommand, Command>, "commands derive from BaseCommand");
    static_assert(std::is_base_of_v<BaseResponse, Answer>, "answers derive from BaseResponse");

    std::lock_guard<std::recursive_mutex> guard(mutex);
    Answer answer;
    answer.code = command.code();
    execution_detail::FrameBuffer frame(*this);
    ByteStream stream(frame.bytes);
    ExecutionContext executionContext(command, *this, answer, stream);

    if (!connected)
        return answer;

    int result = kExchangeFailed;
    try {
        result = exchange(command, executionContext);
        answer.error = result;
    } catch (const BadCommandResultException& e) {
        // Raised while the request was written: nothing went out.
        answer.error = e.code();
        answer.refusedLocally = true;
        updateConnected();
        return answer;
    }
    if (result == kExchangeFailed) {
        updateConnected();
        return answer;
    }
    if (result != kExchangeOk) {
        answer.refusedLocally = true;  // refused by the command's check or too long to frame
        return answer;
    }

    answer = command.readAnswer(stream);
    return answer;
}

}  // namespace tavrix
