#pragma once
// The field codec of the device command set: a byte buffer with a read
// position, a logical end and the limits of the next string field. Every
// request is appended to a stream and every answer is read from one.
//
// Integers are unsigned little-endian with fixed widths of 1 to 8 bytes (money
// and quantities 5 bytes, passwords 4); texts are cut at a maximum and padded
// with zero bytes up to a minimum.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace tavrix {

using Bytes = std::vector<std::uint8_t>;

// The {min, max} lengths of the next string field: written texts are cut at
// max and NUL-padded up to min; a read field is min bytes long.
struct StringLimits {
    std::uint64_t min = 0;
    std::uint64_t max = 0;

    constexpr StringLimits() = default;
    // Throws OutOfRangeException (-9) when min > max.
    StringLimits(std::uint64_t min, std::uint64_t max);
    static StringLimits exact(std::uint64_t n) { return StringLimits(n, n); }
};

// Device time: hour, minute, second.
struct DeviceTime {
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;

    static DeviceTime fromTime(std::chrono::system_clock::time_point t);
    friend bool operator==(const DeviceTime&, const DeviceTime&) = default;
};

// Device date: day (1-31), month (1-12), year minus 2000.
struct DeviceDate {
    std::uint8_t day = 0;
    std::uint8_t month = 0;
    std::uint8_t year = 0;

    static DeviceDate fromTime(std::chrono::system_clock::time_point t);
    // Local calendar time with the current local time of day; normalised like mktime.
    std::int64_t toTime() const;
    std::int64_t toTimeAt(const DeviceTime& time) const;
    friend bool operator==(const DeviceDate&, const DeviceDate&) = default;
};

// Fiscal-storage date: year minus 2000, month, day.
struct FsDate {
    std::uint8_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;

    // Local midnight of that day.
    std::int64_t toTime() const;
    friend bool operator==(const FsDate&, const FsDate&) = default;
};

// Fiscal-storage date-time: year minus 2000, month, day, hour, minute.
struct FsDateTime {
    std::uint8_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;

    // Local time, seconds 0.
    std::int64_t toTime() const;
    friend bool operator==(const FsDateTime&, const FsDateTime&) = default;
};

class ByteStream {
public:
    using Position = std::uint64_t;

    static constexpr std::size_t kMoneyWidth = 5;
    static constexpr std::size_t kPasswordWidth = 4;

    // `size` zero bytes of its own, position = end = size, limits 0.
    explicit ByteStream(std::size_t size = 0);
    // Works on the caller's vector (kept alive by the caller); position = end =
    // its current size, so writes append after its content.
    explicit ByteStream(Bytes& external);

    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;
    ByteStream(ByteStream&& other) noexcept;
    ByteStream& operator=(ByteStream&& other) noexcept;
    ~ByteStream() = default;

    // Position 0, end 0, limits 0; with zeroFill every byte of the vector in
    // use is set to 0 (its size is kept).
    void reset(bool zeroFill = false);
    // Throws Exception (-11) when beyond the end; the stream is then unchanged.
    void setPosition(Position p);
    // Throws Exception (-11) when below the position; the stream is then unchanged.
    void setEnd(Position p);
    void setStringLimits(StringLimits limits);

    Bytes& buffer() { return *data_; }
    const Bytes& buffer() const { return *data_; }
    std::uint64_t position() const { return position_; }
    std::uint64_t dataSize() const { return end_; }
    std::uint64_t remaining() const { return end_ - position_; }
    std::uint64_t minStringSize() const { return stringMin_; }
    std::uint64_t maxStringSize() const { return stringMax_; }

    // --- writing: each appends at the end and returns the stream --------------
    ByteStream& write(const void* bytes, std::size_t n);
    ByteStream& writeBytes(const Bytes& bytes);
    // Under the current string limits.
    ByteStream& writeString(const std::string& text);

    // The low `width` (1..8) bytes of a value, little-endian.
    ByteStream& writeUint(std::uint64_t value, std::size_t width);
    ByteStream& writeU8(std::uint8_t v) { return writeUint(v, 1); }
    ByteStream& writeU16(std::uint16_t v) { return writeUint(v, 2); }
    ByteStream& writeU24(std::uint32_t v) { return writeUint(v, 3); }
    ByteStream& writeU32(std::uint32_t v) { return writeUint(v, 4); }
    ByteStream& writeU40(std::uint64_t v) { return writeUint(v, 5); }
    ByteStream& writeU48(std::uint64_t v) { return writeUint(v, 6); }
    ByteStream& writeU64(std::uint64_t v) { return writeUint(v, 8); }
    ByteStream& writeMoney(std::uint64_t v) { return writeUint(v, kMoneyWidth); }
    ByteStream& writePassword(std::uint32_t v) { return writeUint(v, kPasswordWidth); }

    ByteStream& write(const DeviceDate& d);
    ByteStream& write(const DeviceTime& t);
    ByteStream& write(const FsDate& d);
    ByteStream& write(const FsDateTime& dt);

    // --- reading: each takes from the position and advances -----------------
    // Throws OutOfRangeException (-9) when fewer than n bytes remain; nothing
    // is copied and the position is kept.
    ByteStream& read(void* out, std::size_t n);
    // One byte, zero-extended.
    ByteStream& readByte(int& out);
    // Exactly minStringSize() bytes into the vector's first bytes (the vector
    // grows to that size when shorter).
    ByteStream& readToVector(Bytes& out);
    // A text field of minStringSize() bytes, up to its first zero byte.
    // Throws Exception (-11) when the field runs past the end.
    ByteStream& readString(std::string& out);

    // `width` (1..8) bytes, little-endian.
    std::uint64_t readUint(std::size_t width);
    std::uint8_t readU8() { return static_cast<std::uint8_t>(readUint(1)); }
    std::uint16_t readU16() { return static_cast<std::uint16_t>(readUint(2)); }
    std::uint32_t readU32() { return static_cast<std::uint32_t>(readUint(4)); }
    std::uint64_t readU64() { return readUint(8); }
    std::uint64_t readMoney() { return readUint(kMoneyWidth); }

    // Reads a field of `width` bytes (its wire width, always written out by
    // the reader) into an integer.
    template <class T>
    ByteStream& readInt(T& out, std::size_t width) {
        out = static_cast<T>(readUint(width));
        return *this;
    }

    ByteStream& read(DeviceDate& d);
    ByteStream& read(DeviceTime& t);
    ByteStream& read(FsDate& d);
    ByteStream& read(FsDateTime& dt);

private:
    Bytes buffer_;
    Bytes* data_;
    std::uint64_t position_ = 0;
    std::uint64_t stringMin_ = 0;
    std::uint64_t stringMax_ = 0;
    std::uint64_t end_ = 0;
};

// Milliseconds to the device's one-byte exchange timeout.
std::uint8_t encodeExchangeTimeout(std::uint64_t milliseconds);
// The milliseconds of a one-byte exchange-timeout code. Codes 250 and above
// count whole 15-second steps from 249, the same steps in which
// encodeExchangeTimeout encodes milliseconds, so a timeout read from the
// device and written back keeps its code.
std::uint64_t decodeExchangeTimeout(std::int32_t code);

// Sets bit n of a raster line counted from the most significant bit of byte 0.
void setBitMsbFirst(std::uint8_t* bytes, std::size_t n);
inline void setBitMsbFirst(Bytes& bytes, std::size_t n) {
    setBitMsbFirst(bytes.data(), n);
}
// The byte with its bit order mirrored.
std::uint8_t reverseBits(std::uint8_t b);

}  // namespace tavrix
