#pragma once
// The record of one command execution: the request, the result code, the
// deadline and the stream the frame is built and read in. Building it applies
// the command's timeout through its host (the link protocol); its end hands it
// back to the host on every way out, also when an exception leaves the
// execution, which writes the per-command log line and the statistics.

#include <cstdint>

#include "wire/byte_stream.h"
#include "wire/deadline.h"
#include "wire/wire_request.h"

namespace tavrix {

class ExecutionContext;

// What an execution needs of the protocol that runs it.
class ExecutionHost {
public:
    // The timeout of a command code and the protocol's current timeout.
    virtual std::int64_t timeoutForCommand(std::uint16_t code) const = 0;
    virtual void setTimeout(std::int64_t milliseconds) = 0;
    // The end step of an execution: must not throw.
    virtual void endExecution(const ExecutionContext& execution) noexcept = 0;

protected:
    ~ExecutionHost() = default;
};

class ExecutionContext {
public:
    // `error` is the answer's result code, read by the end step.
    ExecutionContext(const WireRequest& command, ExecutionHost& host, std::int32_t& error,
                     ByteStream& stream);
    ExecutionContext(const ExecutionContext&) = delete;
    ExecutionContext& operator=(const ExecutionContext&) = delete;
    ~ExecutionContext();

    const WireRequest& command;
    ExecutionHost* host;
    const std::int32_t* error;
    Deadline deadline;
    ByteStream* stream;
};

}  // namespace tavrix
