#pragma once
// Fiscal-storage TLV values: the value objects of the documents kept in the
// fiscal storage and of the requisites sent to it, and their byte encoding.
//
// Wire form of one TLV (little-endian): tag (2 bytes), length (2 bytes), then
// `length` value bytes. A structured TLV (Stlv) holds the complete TLVs of its
// children as its value. Texts are CP866 bytes without a terminator.
//
// Every value refuses, when it is built, a length that its 16-bit length field
// cannot carry (OutOfRangeException, -9).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tavrix::tlv {

using Bytes = std::vector<std::uint8_t>;

// The greatest value length the 16-bit length field can carry.
inline constexpr std::size_t kMaxValueLength = 0xFFFF;

class AbstractTLV {
public:
    explicit AbstractTLV(std::uint16_t tag) : tag_(tag) {}
    AbstractTLV(const AbstractTLV&) = default;
    AbstractTLV(AbstractTLV&&) = default;
    AbstractTLV& operator=(const AbstractTLV&) = default;
    AbstractTLV& operator=(AbstractTLV&&) = default;

    // The value's length in bytes.
    virtual std::uint16_t length() const = 0;
    // The value bytes.
    virtual Bytes value() const = 0;
    // The text shown to people: the tag row's formatter when it has one, else
    // toString(). An unknown tag fails with LogicException, code 11.
    virtual std::string toDisplayString() const;
    virtual ~AbstractTLV();
    // The value as plain text (UTF-8).
    virtual std::string toString() const = 0;

    std::uint16_t tag() const noexcept { return tag_; }
    // Nesting depth given by the parser; 0 for every object built directly.
    std::int32_t level() const noexcept { return level_; }
    void setLevel(std::int32_t level) noexcept { level_ = level; }

private:
    std::uint16_t tag_;
    std::int32_t level_ = 0;
};

using TlvPtr = std::unique_ptr<AbstractTLV>;
using TlvList = std::vector<TlvPtr>;

// An unsigned integer of a fixed width (8, 16 or 32 bits), little-endian.
template <typename T, int Variant = 0>
class UintTLV : public AbstractTLV {
    static_assert(std::is_unsigned_v<T> && sizeof(T) <= 4);

public:
    using value_type = T;

    UintTLV(std::uint16_t tag, T integer) : AbstractTLV(tag), integer_(integer) {}

    std::uint16_t length() const override { return sizeof(T); }
    Bytes value() const override {
        Bytes out(sizeof(T));
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            out[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(integer_) >> (8 * i));
        }
        return out;
    }
    std::string toString() const override { return std::to_string(integer_); }

    T integer() const noexcept { return integer_; }

private:
    T integer_;
};

extern template class UintTLV<std::uint8_t>;
extern template class UintTLV<std::uint16_t>;
extern template class UintTLV<std::uint32_t>;

using Uint8TLV = UintTLV<std::uint8_t>;
using Uint16TLV = UintTLV<std::uint16_t>;
using Uint32TLV = UintTLV<std::uint32_t>;

// Seconds since 1970-01-01 00:00:00 UTC, shown as "dd.mm.yyyy hh:mm:ss" (UTC).
class UnixTimeTLV : public Uint32TLV {
public:
    UnixTimeTLV(std::uint16_t tag, std::uint32_t seconds) : Uint32TLV(tag, seconds) {}
    std::string toString() const override;
};

// A variable-length unsigned number: the fewest little-endian bytes (1 to 8)
// that hold it; 0 takes one byte.
class VlnTlv : public AbstractTLV {
public:
    VlnTlv(std::uint16_t tag, std::uint64_t number) : AbstractTLV(tag), number_(number) {}

    std::uint16_t length() const override;
    Bytes value() const override;
    std::string toString() const override;

    std::uint64_t number() const noexcept { return number_; }

protected:
    std::uint64_t number_;
};

// Number of bytes (1 to 8) a VLN of this value takes.
std::uint16_t vlnLength(std::uint64_t number) noexcept;

// A non-negative decimal fraction: a point byte (the count of decimal places)
// followed by the mantissa as a VLN. Mantissa and point are kept as integers,
// so a value renders and re-encodes exactly.
class FvlnTLV : public VlnTlv {
public:
    // From decimal text: digits with at most one point ("12.340", "5", ".5").
    // Trailing zeros of the fraction are dropped (12.340 -> mantissa 1234,
    // point 2). A sign, an exponent, any other character, no digit at all or a
    // mantissa beyond 64 bits fails with OutOfRangeException (-9).
    FvlnTLV(std::uint16_t tag, std::string_view text);
    // From a number shown with `precision` decimals, then as from text. A
    // negative or non-finite number fails with OutOfRangeException (-9).
    FvlnTLV(std::uint16_t tag, double number, unsigned precision);
    // From its parts, stored unchanged.
    FvlnTLV(std::uint16_t tag, std::uint64_t mantissa, std::uint8_t point);

    std::uint16_t length() const override;
    Bytes value() const override;
    // Fixed notation with exactly point() decimals ("3.00" for 300, point 2).
    std::string toString() const override;

    std::uint64_t mantissa() const noexcept { return number_; }
    std::int32_t point() const noexcept { return point_; }
    // The number the parts stand for (for callers that compute with it).
    double toDouble() const;

private:
    std::int32_t point_ = 0;
};

// Marks a StringTLV constructor argument as CP866 bytes already.
struct Cp866Tag {};
inline constexpr Cp866Tag cp866{};

// A CP866 text.
class StringTLV : public AbstractTLV {
public:
    // From UTF-8 text, converted to CP866.
    StringTLV(std::uint16_t tag, std::string_view utf8);
    // From CP866 bytes, stored unchanged.
    StringTLV(std::uint16_t tag, Cp866Tag, std::string bytes);
    // From a byte range, stored unchanged.
    StringTLV(std::uint16_t tag, const std::uint8_t* data, std::size_t size);

    std::uint16_t length() const override { return static_cast<std::uint16_t>(bytes_.size()); }
    Bytes value() const override { return Bytes(bytes_.begin(), bytes_.end()); }
    std::string toString() const override;

    const std::string& bytes() const noexcept { return bytes_; }

    // A text requisite of a tag: the text converted to CP866 and, when the
    // tag's row names a normaliser, normalised. An unknown tag is logged and
    // the text kept as it is.
    static StringTLV make_taginfo_tlv(std::uint16_t tag, std::string_view utf8);

private:
    std::string bytes_;
};

// Raw bytes, shown as upper-case hex with blanks ("01 AB FF").
class ByteArrayTLV : public AbstractTLV {
public:
    ByteArrayTLV(std::uint16_t tag, Bytes bytes);

    std::uint16_t length() const override { return static_cast<std::uint16_t>(bytes_.size()); }
    Bytes value() const override { return bytes_; }
    std::string toString() const override;

    const Bytes& bytes() const noexcept { return bytes_; }

private:
    Bytes bytes_;
};

namespace detail {
struct StlvAccess;
}

// A structured TLV: its value is the complete TLVs of its children, in order.
class Stlv : public AbstractTLV {
public:
    explicit Stlv(std::uint16_t tag) : AbstractTLV(tag) {}
    Stlv(Stlv&&) = default;
    Stlv& operator=(Stlv&&) = default;

    // Sum of the children's lengths plus 4 each. Fails with
    // OutOfRangeException (-9) when a child grew beyond the 16-bit field after
    // it was added.
    std::uint16_t length() const override;
    Bytes value() const override;
    // One line per child: a blank and its display text; no final newline.
    std::string toString() const override;

    // Takes the child and appends it. Fails with OutOfRangeException (-9),
    // leaving the list unchanged, when the value would outgrow 65535 bytes.
    void add(TlvPtr child);

    const TlvList& children() const noexcept { return children_; }

private:
    friend struct detail::StlvAccess;
    std::size_t byteLength() const;

    TlvList children_;
    std::size_t addedLength_ = 0;  // value length as the children were added
};

// The complete TLV of an object: tag, length, value.
Bytes encode(const AbstractTLV& object);

// Normalisers of fixed-width text requisites: each appends blanks to a CP866
// text up to its width; a longer text is kept and a warning logged.
void fillupINNto12(std::string& text);
void fillupINNto3(std::string& text);
void fillupSNto20(std::string& text);
void fillupCountryCodeto3(std::string& text);

}  // namespace tavrix::tlv

namespace tavrix {

// The item-code value (tag 1162): the kind, high byte first; when the number
// is not 0, its low 6 bytes most significant first; then the payload.
tlv::Bytes buildItemCode(std::uint16_t kind, std::uint64_t number, const std::uint8_t* payload,
                         std::size_t size);

}  // namespace tavrix
