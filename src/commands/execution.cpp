/*
 * Brackets one command execution. Construction resets the stream, hands the command's timeout to
 * the protocol and opens a log batch; destruction logs the outcome, updates the protocol's
 * statistics and closes the batch. The record keeps pointers and a reference, so command,
 * protocol, answer and stream must outlive it. FrameBuffer borrows the frame bytes from the
 * protocol for the same span.
 */
#include "commands/execution.h"

#include <spdlog/logger.h>

#include "foundations/log.h"
#include "foundations/messages.h"

namespace tavrix {

ExecutionContext::ExecutionContext(const BaseCommand& cmd, PrinterProtocol& owner, BaseResponse& result,
                                   ByteStream& bytes)
    : command(cmd),
      protocol(&owner),
      answer(&result),
      deadline(owner.timeoutForCommand(cmd.code())),
      stream(&bytes) {
    stream->reset(false);
    owner.setTimeout(deadline.remaining());
    // The execution's log lines reach a file log together, at its end.
    tvx_tools::beginLogBatch();
}

ExecutionContext::~ExecutionContext() {
    // Must come before endLogBatch, so that the closing lines still belong to this execution's
    // batch.
    endStep();
    tvx_tools::endLogBatch();
}

void ExecutionContext::endStep() noexcept {
    const std::uint64_t flags = tvx_tools::loadTimeLogFlags;
    // This flag gates the statistics too: without it nothing is counted, even if
    // LF_CommandStatistics is set.
    if ((flags & tvx_tools::LF_CommandLog) == 0)
        return;
    try {
        const std::int64_t duration = deadline.elapsed();
        const auto& logger = protocol->logger;
        const MessageLanguage language = getMessageLanguage();
        const std::int32_t error = answer->error;
        logger->debug("command {:X} ({}) return code: {} execution took {}ms", command.code(),
                      nameCommand(command.code(), language), error, duration);
        if (error != 0)
            logger->error("{}", describeResultCode(error, language));
        if ((flags & tvx_tools::LF_CommandStatistics) == 0)
            return;
        CommandStatistics& statistics = protocol->statistics;
        statistics.lastExecTime = duration;
        statistics.totalCommands += 1;
        // Error 5 after 40 ms passes 40 to addExecTime and counts as failed; error -11 counts as
        // failed but leaves the execution times alone.
        if (error >= 0) {
            statistics.addExecTime(duration);
            if (error == 0)
                statistics.succeededCommands += 1;
            else
                statistics.failedCommands += 1;
        } else {
            statistics.failedCommands += 1;
        }
        logger->debug("commands total: {}, succeed: {}, failed: {}, avg. exec time: {}ms",
                      statistics.totalCommands, statistics.succeededCommands, statistics.failedCommands,
                      statistics.avgExecTime);
    } catch (...) {
        // The end step runs while an exception may be unwinding: it never throws.
    }
}

namespace execution_detail {

FrameBuffer::FrameBuffer(PrinterProtocol& protocol)
    : bytes(protocol.takeFrameBuffer(protocol.frameSize())), protocol_(protocol) {}

FrameBuffer::~FrameBuffer() {
    // The bytes move back to the protocol here, so a ByteStream over them must no longer be used.
    protocol_.giveBackFrameBuffer(std::move(bytes));
}

}  // namespace execution_detail
}  // namespace tavrix
