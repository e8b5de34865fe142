#include "commands/command_secrets.h"

#include <algorithm>
#include <iterator>

#include "commands/base_command.h"

namespace tavrix {
namespace {

// Which value a code's cell secret is: the one a cell write sends, or the one
// the answer of a cell read holds.
enum class CellSecret : std::uint8_t { None, Written, Read };

struct CommandSecrets {
    std::uint16_t code;
    bool operatorPassword;  // the operator password after the code
    SecretRange request;    // counted from the code's first byte; length 0: none
    SecretRange answer;     // counted from the echoed code; length 0: none
    CellSecret cell;
};

// A code without a row carries the operator password and nothing else secret.
constexpr CommandSecrets kCommandSecrets[] = {
    {0x16, false, {}, {}, CellSecret::None},         // reset settings: no password
    {0x1E, true, {}, {}, CellSecret::Written},       // a user's password written into its cell
    {0x1F, true, {}, {}, CellSecret::Read},          // a user's password read from its cell
    {0x61, false, {}, {}, CellSecret::None},         // fiscal memory initialisation: no password
    {0x65, true, {5, 4}, {}, CellSecret::None},      // the new tax-inspector password
    {0x69, true, {}, {2, 4}, CellSecret::None},      // the tax-inspector password after code and error
    {0x6B, false, {}, {}, CellSecret::None},         // error description: no password
    {0xF3, true, {5, 4}, {}, CellSecret::None},      // the new service-centre password
    {0xF7, false, {}, {17, 8}, CellSecret::None},    // the default passwords after flags (8) and seven bytes
    {0xFC, false, {}, {}, CellSecret::None},         // device model: no password
    {0xFE, false, {}, {}, CellSecret::None},         // service commands: no password
    {0xFF53, false, {}, {3, 10}, CellSecret::None},  // the token after the two code bytes and the error
    {0xFF66, true, {6, 16}, {}, CellSecret::None},   // the authorisation data
};

constexpr CommandSecrets kPlainCommand{0, true, {}, {}, CellSecret::None};

const CommandSecrets& secretsOf(std::uint16_t code) noexcept {
    const auto row = std::find_if(std::begin(kCommandSecrets), std::end(kCommandSecrets),
                                  [code](const CommandSecrets& r) { return r.code == code; });
    return row == std::end(kCommandSecrets) ? kPlainCommand : *row;
}

bool isUserPasswordCell(const TableCell& cell) noexcept {
    return cell.table == kUserTable && cell.field == kUserPasswordField;
}

}  // namespace

void addRequestSecrets(std::uint16_t code, SecretRanges& out) noexcept {
    const CommandSecrets& row = secretsOf(code);
    if (row.operatorPassword)
        out.add(commandCodeLength(code), 4);
    out.add(row.request.offset, row.request.length);
}

void addAnswerSecrets(std::uint16_t code, SecretRanges& out) noexcept {
    const SecretRange& answer = secretsOf(code).answer;
    out.add(answer.offset, answer.length);
}

std::optional<TableCell> requestedCell(std::span<const std::uint8_t> request) noexcept {
    constexpr std::size_t kTable = 5;
    constexpr std::size_t kField = 8;
    if (request.size() <= kField)
        return std::nullopt;
    return TableCell{request[kTable], request[kField]};
}

void addCellRequestSecrets(std::uint16_t code, const TableCell& cell, std::uint32_t length,
                           SecretRanges& out) noexcept {
    if (secretsOf(code).cell == CellSecret::Written && isUserPasswordCell(cell))
        out.add(kCellValueOffset, length);
}

void addCellAnswerSecrets(std::uint16_t code, const TableCell& cell, std::uint32_t length,
                          SecretRanges& out) noexcept {
    if (secretsOf(code).cell == CellSecret::Read && isUserPasswordCell(cell))
        out.add(2, length);  // after the code and the error byte
}

std::vector<std::uint16_t> codesWithSecrets() {
    std::vector<std::uint16_t> codes;
    for (const CommandSecrets& row : kCommandSecrets)
        if (row.request.length != 0 || row.answer.length != 0 || row.cell != CellSecret::None)
            codes.push_back(row.code);
    return codes;
}

}  // namespace tavrix
