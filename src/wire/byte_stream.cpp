/*
 * Encodes and decodes the fields of device commands in a byte vector, and converts device dates,
 * times and exchange timeouts. Writes append at the logical end and leave the read position alone,
 * while reads advance the position towards that end. The position never passes the end, and the
 * range checks rely on this. String limits stay in force until they are set again, reset or moved
 * away, so they must be set before a text or vector field is handled. The vector may be the
 * stream's own or the caller's, and may be longer than the logical data.
 */
#include "wire/byte_stream.h"
#include "foundations/result_codes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "wire/exceptions.h"

namespace tavrix {
namespace {

constexpr const char* kShortReadText = "ByteStream logical data size < buffer for output";
constexpr const char* kPositionText = "ByteStream data position > command end position";
constexpr const char* kLimitsText = "min string size must be less then max string size";

[[noreturn]] void throwPositionError() {
    throw Exception(kResultProtocolError, kPositionText);
}

std::tm localTime(std::time_t t) {
    // localtime_r fills this local struct, so callers on several threads do not share the C
    // library's static result.
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// Local calendar fields to time_t; the C library decides daylight saving.
std::int64_t makeLocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    // mktime normalises fields out of range: day 0 of month 1 becomes 31 December of the year
    // before. It returns -1 when the time cannot be represented.
    return static_cast<std::int64_t>(std::mktime(&tm));
}

std::tm localTimeOf(std::chrono::system_clock::time_point t) {
    // floor rounds towards the past, so half a second before the epoch becomes -1 and not 0.
    return localTime(std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t)));
}

constexpr std::array<std::uint8_t, 256> makeReverseTable() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        // Bit k moves to bit 7 - k: 0x06 has bits 1 and 2 set, which become 0x40 and 0x20, giving
        // 0x60.
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (i & (1u << bit)) {
                r |= 0x80u >> bit;
            }
        }
        table[i] = static_cast<std::uint8_t>(r);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kReverseTable = makeReverseTable();

}  // namespace

// ---------------------------------------------------------------------------
StringLimits::StringLimits(std::uint64_t minSize, std::uint64_t maxSize) : min(minSize), max(maxSize) {
    if (min > max) {
        throw OutOfRangeException(kLimitsText);
    }
}

DeviceTime DeviceTime::fromTime(std::chrono::system_clock::time_point t) {
    const std::tm tm = localTimeOf(t);
    return DeviceTime{static_cast<std::uint8_t>(tm.tm_hour), static_cast<std::uint8_t>(tm.tm_min),
                      static_cast<std::uint8_t>(tm.tm_sec)};
}

DeviceDate DeviceDate::fromTime(std::chrono::system_clock::time_point t) {
    // tm_mon counts from 0 and tm_year from 1900, so December 2024 (11, 124) becomes 12 and 24.
    // The one-byte year can hold 2000 to 2255.
    const std::tm tm = localTimeOf(t);
    return DeviceDate{static_cast<std::uint8_t>(tm.tm_mday), static_cast<std::uint8_t>(tm.tm_mon + 1),
                      static_cast<std::uint8_t>(tm.tm_year + 1900 - 2000)};
}

// The result depends on the moment of the call, so the same date converted twice may differ;
// toTimeAt gives a repeatable value.
std::int64_t DeviceDate::toTime() const {
    const std::tm now = localTime(std::time(nullptr));
    return makeLocalTime(2000 + year, month, day, now.tm_hour, now.tm_min, now.tm_sec);
}

std::int64_t DeviceDate::toTimeAt(const DeviceTime& time) const {
    return makeLocalTime(2000 + year, month, day, time.hour, time.minute, time.second);
}

std::int64_t FsDate::toTime() const {
    return makeLocalTime(2000 + year, month, day, 0, 0, 0);
}

std::int64_t FsDateTime::toTime() const {
    return makeLocalTime(2000 + year, month, day, hour, minute, 0);
}

// ---------------------------------------------------------------------------
ByteStream::ByteStream(std::size_t size) : buffer_(size, 0), data_(&buffer_), position_(size), end_(size) {}

ByteStream::ByteStream(Bytes& external)
    : data_(&external), position_(external.size()), end_(external.size()) {}

// A stream on its own buffer must point to the new object's buffer after the move, as the old
// address belongs to the source. A pointer to a caller's vector is carried over unchanged.
ByteStream::ByteStream(ByteStream&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      data_(other.data_ == &other.buffer_ ? &buffer_ : other.data_),
      position_(other.position_),
      stringMin_(other.stringMin_),
      stringMax_(other.stringMax_),
      end_(other.end_) {
    // The source falls back to its own empty buffer, so it stays usable and no longer touches a
    // caller's vector.
    other.data_ = &other.buffer_;
    other.buffer_.clear();
    other.position_ = other.end_ = other.stringMin_ = other.stringMax_ = 0;
}

ByteStream& ByteStream::operator=(ByteStream&& other) noexcept {
    // Without this test a self-move would clear the stream's own data.
    if (this != &other) {
        buffer_ = std::move(other.buffer_);
        data_ = other.data_ == &other.buffer_ ? &buffer_ : other.data_;
        position_ = other.position_;
        stringMin_ = other.stringMin_;
        stringMax_ = other.stringMax_;
        end_ = other.end_;
        other.data_ = &other.buffer_;
        other.buffer_.clear();
        other.position_ = other.end_ = other.stringMin_ = other.stringMax_ = 0;
    }
    return *this;
}

// The vector keeps its size and, without zeroFill, its old bytes; later writes overwrite them from
// index 0.
void ByteStream::reset(bool zeroFill) {
    position_ = 0;
    stringMin_ = stringMax_ = 0;
    if (zeroFill) {
        std::fill(data_->begin(), data_->end(), std::uint8_t{0});
    }
    end_ = 0;
}

void ByteStream::setPosition(Position p) {
    // A position equal to the end is allowed and leaves nothing to read.
    if (p > end_) {
        throwPositionError();
    }
    position_ = p;
}

void ByteStream::setEnd(Position p) {
    if (p < position_) {
        throwPositionError();
    }
    end_ = p;
}

void ByteStream::setStringLimits(StringLimits limits) {
    stringMin_ = limits.min;
    stringMax_ = limits.max;
}

ByteStream& ByteStream::write(const void* bytes, std::size_t n) {
    const std::uint64_t newEnd = end_ + n;
    // An end smaller than before means the 64-bit sum wrapped around.
    if (newEnd < position_ || newEnd < end_) {
        throwPositionError();
    }
    // The vector only grows: with end 3 and 4 new bytes, a size of 5 becomes 7, while a size of 20
    // stays.
    if (data_->size() < newEnd) {
        data_->resize(newEnd, 0);
    }
    // An empty source may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0) {
        std::memcpy(data_->data() + end_, bytes, n);
    }
    end_ = newEnd;
    return *this;
}

ByteStream& ByteStream::writeBytes(const Bytes& bytes) {
    return write(bytes.data(), bytes.size());
}

// With limits {4, 4}, "AB" is written as A, B, 0, 0 and "ABCDE" as ABCD. Lengths count bytes, not
// characters, and a maximum of 0 writes no text.
ByteStream& ByteStream::writeString(const std::string& text) {
    const std::uint64_t length = text.size();
    const std::uint64_t count = std::min(length, stringMax_);
    write(text.data(), count);
    if (length < stringMin_) {
        const std::uint64_t pad = stringMin_ - length;
        if (data_->size() < end_ + pad) {
            data_->resize(end_ + pad, 0);
        }
        // The zeros are written explicitly because the vector may still hold old bytes beyond the
        // end after a reset.
        std::fill_n(data_->begin() + static_cast<std::ptrdiff_t>(end_), pad, std::uint8_t{0});
        end_ += pad;
    }
    return *this;
}

ByteStream& ByteStream::writeUint(std::uint64_t value, std::size_t width) {
    std::array<std::uint8_t, 8> bytes{};
    const std::size_t n = std::min<std::size_t>(width, bytes.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Shifting makes the result independent of the host's byte order: 300 in 5 bytes gives 2C
        // 01 00 00 00.
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return write(bytes.data(), n);
}

// The date and time records are their wire bytes in member order.
static_assert(sizeof(DeviceDate) == 3 && sizeof(DeviceTime) == 3 && sizeof(FsDate) == 3 &&
              sizeof(FsDateTime) == 5);

// Member order is wire order, and it differs between the date types: 25 December 2024 is 25, 12,
// 24 here but 24, 12, 25 as an FsDate.
ByteStream& ByteStream::write(const DeviceDate& d) {
    return write(&d, sizeof d);
}

ByteStream& ByteStream::write(const DeviceTime& t) {
    return write(&t, sizeof t);
}

ByteStream& ByteStream::write(const FsDate& d) {
    return write(&d, sizeof d);
}

ByteStream& ByteStream::write(const FsDateTime& dt) {
    return write(&dt, sizeof dt);
}

// ---------------------------------------------------------------------------
ByteStream& ByteStream::read(void* out, std::size_t n) {
    // Comparing with the remaining bytes avoids the overflow that adding n to the position could
    // cause.
    if (end_ - position_ < n) {
        throw OutOfRangeException(kShortReadText);
    }
    if (n > 0) {
        std::memcpy(out, data_->data() + position_, n);
    }
    position_ += n;
    return *this;
}

ByteStream& ByteStream::readByte(int& out) {
    std::uint8_t b = 0;
    read(&b, 1);
    out = b;
    return *this;
}

ByteStream& ByteStream::readToVector(Bytes& out) {
    // Checked before the resize, so a short stream leaves the caller's vector as it was.
    if (end_ - position_ < stringMin_) {
        throw OutOfRangeException(kShortReadText);
    }
    if (out.size() < stringMin_) {
        out.resize(stringMin_);
    }
    return read(out.data(), stringMin_);
}

ByteStream& ByteStream::readString(std::string& out) {
    if (end_ - position_ < stringMin_) {
        // This is a plain Exception, so a handler for OutOfRangeException, which the other reads
        // throw, does not catch it.
        throwPositionError();
    }
    const auto* field = reinterpret_cast<const char*>(data_->data() + position_);
    const auto* zero = static_cast<const char*>(std::memchr(field, 0, stringMin_));
    out.assign(field, zero != nullptr ? static_cast<std::size_t>(zero - field) : stringMin_);
    // The whole field is consumed even if the text ends early: A, B, 0, X with a minimum of 4
    // yields "AB" and advances by 4.
    position_ += stringMin_;
    return *this;
}

std::uint64_t ByteStream::readUint(std::size_t width) {
    std::array<std::uint8_t, 8> bytes{};
    if (width > bytes.size()) {
        // Wider fields keep their low eight bytes; the rest is consumed.
        if (end_ - position_ < width) {
            throw OutOfRangeException(kShortReadText);
        }
        read(bytes.data(), bytes.size());
        position_ += width - bytes.size();
        width = bytes.size();
    } else {
        read(bytes.data(), width);
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // The cast comes before the shift because a promoted int is too narrow for shifts up to
        // 56.
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
}

// The bytes are copied as they come, with no check that they form a real date.
ByteStream& ByteStream::read(DeviceDate& d) {
    return read(&d, sizeof d);
}

ByteStream& ByteStream::read(DeviceTime& t) {
    return read(&t, sizeof t);
}

ByteStream& ByteStream::read(FsDate& d) {
    return read(&d, sizeof d);
}

ByteStream& ByteStream::read(FsDateTime& dt) {
    return read(&dt, sizeof dt);
}

// ---------------------------------------------------------------------------
std::uint8_t encodeExchangeTimeout(std::uint64_t ms) {
    if (ms <= 150) {
        return static_cast<std::uint8_t>(ms);
    }
    if (ms < 300) {
        return 150;
    }
    // Steps of 150 ms, rounded down: 300 gives 151, and 1000 gives 155, which decodes to 900.
    if (ms < 15000) {
        return static_cast<std::uint8_t>(149 + ms / 150);
    }
    // Steps of 15 seconds: 15000 gives 250 and 104999 gives 255, the last code that fits a byte.
    if (ms < 105000) {
        return static_cast<std::uint8_t>(249 + ms / 15000);
    }
    return 0;
}

std::uint64_t decodeExchangeTimeout(std::int32_t code) {
    if (code <= 0)
        return 0;
    if (code <= 150)
        return static_cast<std::uint64_t>(code);
    // Code 200 stands for 51 steps of 150 ms, which is 7650 ms.
    if (code <= 249)
        return static_cast<std::uint64_t>(code - 149) * 150;
    return static_cast<std::uint64_t>(code - 249) * 15000;
}

void setBitMsbFirst(std::uint8_t* bytes, std::size_t n) {
    // Bit 10 lies in byte 1 under mask 0x20. The OR keeps bits already set, and the caller must
    // provide at least n / 8 + 1 bytes.
    bytes[n / 8] |= static_cast<std::uint8_t>(0x80u >> (n % 8));
}

std::uint8_t reverseBits(std::uint8_t b) {
    return kReverseTable[b];
}

}  // namespace tavrix
