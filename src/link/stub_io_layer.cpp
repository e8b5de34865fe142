/*
 * Refuses to open and fails each transfer: opening logs a warning and returns false, while reads
 * and writes return -1 at once and leave the caller's buffer untouched.
 */
#include "link/stub_io_layer.h"

#include <spdlog/spdlog.h>

#include "foundations/log.h"

namespace tvx_tools {

StubIoLayer::StubIoLayer()
    : IoLayer(getLogger(fmt::format("StubIoLayer_{}", static_cast<const void*>(this))),
              mergePartialFromFlags(), dumpTrafficFromFlags()) {}

StubIoLayer::~StubIoLayer() {
    close();
}

bool StubIoLayer::openImpl() {
    logger->warn("Connection not established");
    return false;
}

void StubIoLayer::closeImpl() {}

int64_t StubIoLayer::writeSome(const void*, std::size_t) {
    return -1;
}

int64_t StubIoLayer::readSome(void*, std::size_t) {
    return -1;
}

}  // namespace tvx_tools
