// The number of descriptors the process holds open, counted in
// /proc/self/fd (the directory's own descriptor while it is read included,
// the same at every count).
#pragma once

#include <cstddef>
#include <filesystem>

namespace tavrix::test {

inline std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

}  // namespace tavrix::test
