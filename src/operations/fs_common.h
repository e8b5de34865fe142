#pragma once
// What the fiscal-storage operations store alike from an answer: a fiscal
// sign (FiscalSign and its decimal text) and a fiscal-storage date-time (Time
// and Date).

#include <cstdint>

#include "tavrix/classic_interface.h"
#include "wire/byte_stream.h"

namespace tavrix::ops {

// FiscalSign := the sign bit for bit, then FiscalSignAsString := the
// effective FiscalSign as unsigned decimal.
void storeFiscalSign(classic_interface::Impl& ci, std::uint32_t sign);

// Time := the local time of a fiscal-storage date-time, then Date := Time.
void storeTimeAndDate(classic_interface::Impl& ci, const FsDateTime& when);

}  // namespace tavrix::ops
