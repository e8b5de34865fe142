#pragma once
// Steps that several operation bodies share: opening a closed day before the
// first receipt operation, and waiting until the device has finished printing.

#include <cstdint>

#include "tavrix/classic_interface.h"

namespace tavrix::ops {

// With AutoOpenSession set and the day closed: opens the session and waits
// for its printing to end. Throws on failure.
void autoOpenSession(classic_interface::Impl& ci);

// Polls the short status until printing has ended; returns the mode byte of
// the last status read. Throws on failure (-34 no paper, -50 timeout, the
// device's or the link's code).
std::uint8_t waitForPrinting(classic_interface::Impl& ci);

}  // namespace tavrix::ops
