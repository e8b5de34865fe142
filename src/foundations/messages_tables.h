#pragma once
// The text tables of the message catalogue (internal to the library).

#include <cstdint>
#include <span>

namespace tavrix::catalogue {

// One key with its English and Russian texts; a null text means the key has no
// text in that language.
struct TextRow {
    std::int64_t key;
    const char* en;
    const char* ru;
};

using Rows = std::span<const TextRow>;

Rows resultCodeRows();
Rows deviceModeRows();
Rows deviceSubmodeRows();
Rows deviceCodeRows();
Rows cashRegisterRows();
Rows cashRegisterExRows();
Rows operationRegisterRows();
Rows commandNameRows();
Rows modelParamRows();
Rows formatTextRows();

}  // namespace tavrix::catalogue
