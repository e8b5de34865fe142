#pragma once
// The stores of the status operations: the answer's fields into properties,
// in the order the host's notifications see them.

#include <cstdint>

#include "tavrix/classic_interface.h"

namespace tavrix {

struct ReadShortStatusCommandFields;
struct ReadLongStatusCommandFields;
struct GetDeviceModelCommandFields;

void storeShortStatus(classic_interface::Impl& ci, const ReadShortStatusCommandFields& answer);
void storeLongStatus(classic_interface::Impl& ci, const ReadLongStatusCommandFields& answer);
void storeDeviceMetrics(classic_interface::Impl& ci, const GetDeviceModelCommandFields& answer);
void storeLoaderVersion(classic_interface::Impl& ci, std::uint32_t version);

}  // namespace tavrix
