#pragma once
// The secrets of the device commands, keyed by command code: which bytes of a
// request and of its answer are never written to the log (the operator
// password, new passwords, authorisation data, the passwords and the token in
// answers, a user's password cell of the operator table). A command class and
// a raw frame of the same code take their ranges from this one table, so both
// mask the same bytes. A new command that carries a secret adds its row to
// the table in command_secrets.cpp.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wire/secret_ranges.h"

namespace tavrix {

/// Table 2 holds one row per user; its field 1 is the user's password.
inline constexpr std::uint8_t kUserTable = 2;
inline constexpr std::uint8_t kUserPasswordField = 1;

/// The secret bytes of a request of this code, counted from the code's first
/// byte: the operator password and the code's other fixed secrets.
void addRequestSecrets(std::uint16_t code, SecretRanges& out) noexcept;
/// The secret bytes of an answer to this code, counted from the echoed code.
void addAnswerSecrets(std::uint16_t code, SecretRanges& out) noexcept;

/// The cell of the settings tables a request addresses.
struct TableCell {
    std::uint8_t table = 0;
    std::uint8_t field = 0;
};

/// The cell a request of the cell commands addresses: code, password (4),
/// table (1), row (2), field (1); none when the request ends before the field.
std::optional<TableCell> requestedCell(std::span<const std::uint8_t> request) noexcept;

/// Where the value of a cell write starts: after code, password (4), table (1),
/// row (2) and field (1).
inline constexpr std::uint32_t kCellValueOffset = 1 + 4 + 1 + 2 + 1;

/// The value of a user's password cell that a request of this code writes:
/// the `length` value bytes after the cell's address. Nothing for another cell
/// or a code that writes no cell.
void addCellRequestSecrets(std::uint16_t code, const TableCell& cell, std::uint32_t length,
                           SecretRanges& out) noexcept;
/// The value of a user's password cell that the answer to this code reads:
/// the `length` bytes after the code and the error byte.
void addCellAnswerSecrets(std::uint16_t code, const TableCell& cell, std::uint32_t length,
                          SecretRanges& out) noexcept;

/// The codes whose request or answer carries a secret beyond the operator
/// password, in the table's order.
std::vector<std::uint16_t> codesWithSecrets();

}  // namespace tavrix
