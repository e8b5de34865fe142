#include "wire/execution_context.h"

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
}

ExecutionContext::~ExecutionContext() {
    host->endExecution(*this);
}

}  // namespace tavrix
