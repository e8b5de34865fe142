#pragma once
// Shared by the tag and TLV operations: TLVData written by the driver, and
// the test that tells an item-code TLV of marked goods.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavrix/classic_interface.h"

namespace tavrix {

// TLVData and its hexadecimal twin, written by the driver. Every assignment
// of TLVData by an operation goes through here, so the twin always spells it.
void storeTLVData(classic_interface::Impl& ci, std::vector<std::uint8_t> bytes);

// True when the block begins with a TLV of tag 1162 whose first two value
// bytes (the item-code kind, high byte first) are a kind of marked goods:
// 0x444D, 0x5246, 0xC514 or 0xC51E. Only the first TLV is looked at; its
// length field is not consulted.
bool isMarkedItemCode(const std::uint8_t* data, std::size_t size) noexcept;
inline bool isMarkedItemCode(const std::vector<std::uint8_t>& block) noexcept {
    return isMarkedItemCode(block.data(), block.size());
}

}  // namespace tavrix
