#pragma once
// Code pages and hex helpers.
//
// Texts inside the library are UTF-8; the device prints and stores Windows-1251
// and the fiscal-storage documents hold CP866. The conversions here never throw
// for any input and never drop the rest of a text because of one character: a
// character the target code page lacks, a character beyond the Basic
// Multilingual Plane or a malformed byte sequence becomes one replacement
// character and the conversion goes on.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// Options of the byte-to-hex conversions.
struct HexFormat {
    std::int32_t lowercase = 0;  // non-zero: digits "0123456789abcdef"
    bool spaced = false;         // one blank between bytes
};

// The replacement byte of utf8ToCp1251 when no fill byte is given.
inline constexpr char kCp1251Replacement = '?';

// Windows-1251 bytes to UTF-8. The byte 0x98, which the code page leaves
// undefined, becomes U+FFFD. `done` (optional) is set when every byte had a
// character, cleared when a U+FFFD was put in.
std::string cp1251ToUtf8(std::string_view text, bool* done = nullptr);

// UTF-8 to Windows-1251 bytes. Every character that Windows-1251 lacks, every
// four-byte character and every malformed sequence (its maximal invalid part)
// becomes one `fill` byte, or "?" when `fill` is 0. `ok` (optional) is set when
// no replacement was needed, cleared otherwise.
std::string utf8ToCp1251(std::string_view text, bool* ok = nullptr, char fill = 0);

// CP866 <-> Windows-1251, byte by byte, keeping the length. Bytes below 0x80
// pass unchanged; the Cyrillic letters and a few signs map to each other, every
// other high byte becomes a blank.
std::string cp866ToCp1251(std::string_view text);
std::string cp1251ToCp866(std::string_view text);

// CP866 bytes to UTF-8 (through Windows-1251).
std::string cp866ToUtf8(std::string_view text);

// UTF-8 to CP866 bytes (through Windows-1251); every character without a CP866
// counterpart, four-byte characters and malformed sequences included, becomes
// one blank.
std::string utf8ToCp866(std::string_view text);

// Hex text to bytes, high nibble first. Characters that are not hex digits are
// skipped; a trailing unpaired digit is dropped.
std::vector<std::uint8_t> hexToBytes(std::string_view text);
// The hex digit of the low four bits of `value`.
inline constexpr char hexDigit(unsigned value, bool lowercase = false) noexcept {
    return (lowercase ? "0123456789abcdef" : "0123456789ABCDEF")[value & 0x0F];
}

// Bytes to hex text: two digits per byte (upper case unless `lowercase`), with
// single blanks between the bytes when `spaced`.
std::string bytesToHex(const std::vector<std::uint8_t>& bytes, HexFormat format = {});
std::string bytesToHex(const std::uint8_t* data, std::size_t size, HexFormat format = {});
std::string stringToHex(std::string_view bytes, HexFormat format = {});

// C-locale white space (blank, \t, \n, \v, \f, \r); bytes from 0x80 up are
// never white space, whatever locale the host has set.
inline constexpr std::string_view kCSpaces = " \t\n\v\f\r";

// `text` without the characters of `blanks` at its end, or at both ends.
std::string_view trimmedRight(std::string_view text, std::string_view blanks = kCSpaces);
std::string_view trimmed(std::string_view text, std::string_view blanks = kCSpaces);

// Removes C-locale white space from both ends, or from the end, in place.
std::string& trim(std::string& text);
std::string& trimRight(std::string& text);

// "hh:mm:ss", each field at least two digits.
std::string formatTime(std::uint8_t hour, std::uint8_t minute, std::uint8_t second);

}  // namespace tavrix
