#include "wire/execution_context.h"

#include "foundations/log.h"

namespace tavrix {

WireRequest::~WireRequest() = default;

ExecutionContext::ExecutionContext(const WireRequest& cmd, ExecutionHost& owner, std::int32_t& result,
                                   ByteStream& bytes)
    : command(cmd),
      host(&owner),
      error(&result),
      deadline(owner.timeoutForCommand(cmd.code())),
      stream(&bytes) {
    stream->reset(false);
    owner.setTimeout(deadline.remaining());
    // The execution's log lines reach a file log together, at its end.
    tvx_tools::beginLogBatch();
}

ExecutionContext::~ExecutionContext() {
    host->endExecution(*this);
    tvx_tools::endLogBatch();
}

}  // namespace tavrix
