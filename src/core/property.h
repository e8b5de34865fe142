#pragma once
// The property cell of the driver object: a named value with its default, the
// notifications fired by the two kinds of assignment, the effective value of
// the use-default mode, the validating readers and a scope guard that gives a
// borrowed property its value back.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tavrix {

// Receives the notifications of the properties of one driver object.
class PropertyNotificator {
public:
    virtual void propertyChanged(std::string_view name) = 0;
    virtual void propertyTouched(std::string_view name) = 0;
    virtual bool useStoredValue(std::string_view name) = 0;

protected:
    PropertyNotificator() = default;
    PropertyNotificator(const PropertyNotificator&) = default;
    PropertyNotificator& operator=(const PropertyNotificator&) = default;
    ~PropertyNotificator() = default;
};

[[noreturn]] void throwInvalidProperty(std::string_view name);

namespace property_detail {

// "Different" as the assignments see it: IEEE comparison for doubles (a NaN
// always differs, 0.0 equals -0.0), value comparison otherwise.
template <class T>
inline bool differs(const T& a, const T& b) {
    return !(a == b);
}

}  // namespace property_detail

template <class T>
class Property {
public:
    using value_type = T;

    Property(std::string_view name, PropertyNotificator* notificator, T initial)
        : name_(name), notificator_(notificator), value_(initial), default_(std::move(initial)) {}
    Property(const Property&) = default;

    // Assignment from another property: the library's own assignment of the
    // source's stored value; the target keeps its name, notificator and default.
    Property& operator=(const Property& other) {
        if (&other != this)
            set(other.value_);
        return *this;
    }

    std::string_view name() const noexcept { return name_; }
    PropertyNotificator* notificator() const noexcept { return notificator_; }
    const T& value() const noexcept { return value_; }
    const T& defaultValue() const noexcept { return default_; }

    // The stored value, or the default while the use-default mode hides a
    // value that was not assigned since the last method call ended.
    const T& effectiveValue() const {
        if (notificator_ == nullptr || notificator_->useStoredValue(name_))
            return value_;
        return default_;
    }

    // Validating readers of an int32 property: the effective value when it
    // fits the field, else -9 "Invalid property {}" with the property's name.
    std::uint8_t asUint8() const requires std::is_same_v<T, std::int32_t> {
        const std::int32_t v = effectiveValue();
        if (v < 0 || v > 255)
            throwInvalidProperty(name_);
        return static_cast<std::uint8_t>(v);
    }
    std::uint16_t asUint16() const requires std::is_same_v<T, std::int32_t> {
        const std::int32_t v = effectiveValue();
        if (v < 0 || v > 65535)
            throwInvalidProperty(name_);
        return static_cast<std::uint16_t>(v);
    }

    // The library's own assignment: store and fire changed on a real change,
    // fire touched always.
    void set(const T& v) {
        if (property_detail::differs(v, value_)) {
            value_ = v;
            changed();
        }
        touched();
    }
    template <class U = T>
    requires(!std::is_scalar_v<U>) void set(T&& v) {
        if (property_detail::differs(v, value_)) {
            value_ = std::move(v);
            changed();
        }
        touched();
    }
    // A byte vector from a range of bytes.
    template <class It, class U = T>
    requires std::is_same_v<U, std::vector<std::uint8_t>>
    void set(It first, It last) {
        if (!std::equal(value_.begin(), value_.end(), first, last)) {
            value_.assign(first, last);
            changed();
        }
        touched();
    }

    // The host's assignment: store, fire touched only.
    void setByUser(const T& v) {
        if (&v != &value_ && property_detail::differs(v, value_))
            value_ = v;
        touched();
    }

private:
    void changed() {
        if (notificator_ != nullptr)
            notificator_->propertyChanged(name_);
    }
    void touched() {
        if (notificator_ != nullptr)
            notificator_->propertyTouched(name_);
    }

    std::string_view name_;
    PropertyNotificator* notificator_;
    T value_;
    T default_;
};

// Upper-case hexadecimal pairs, one blank between bytes.
std::string hexText(const std::uint8_t* data, std::size_t size);
inline std::string hexText(const std::vector<std::uint8_t>& bytes) {
    return hexText(bytes.data(), bytes.size());
}
inline std::string hexText(const std::string& text) {
    return hexText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Writing a property writes its stored value.
template <class T>
std::ostream& operator<<(std::ostream& os, const Property<T>& p) {
    if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>)
        return os << hexText(p.value());
    else
        return os << p.value();
}

// ---- Validating readers (failure: -9, "Invalid property {}" with the name) --

std::int32_t checkUpTo9(std::int32_t value, std::string_view name);
std::uint64_t checkTenDigits(std::uint64_t value, std::string_view name);
std::uint64_t checkMoneyRange(std::uint64_t value, std::string_view name);
double checkRange(double value, double minimum, double maximum, std::string_view name);

// Keeps a copy of a property and assigns it back (the library's own
// assignment) when the scope ends, normally or by an exception.
template <class T>
class PropertyRestorer {
public:
    explicit PropertyRestorer(Property<T>& property)
        : property_(property), saved_(property), exceptions_(std::uncaught_exceptions()) {}
    PropertyRestorer(const PropertyRestorer&) = delete;
    PropertyRestorer& operator=(const PropertyRestorer&) = delete;
    // A host callback that throws during the restore reaches the caller,
    // unless the scope is already being left by an exception.
    ~PropertyRestorer() noexcept(false) {
        if (std::uncaught_exceptions() > exceptions_) {
            try {
                property_ = saved_;
            } catch (...) {
            }
        } else {
            property_ = saved_;
        }
    }

private:
    Property<T>& property_;
    Property<T> saved_;
    int exceptions_;
};

}  // namespace tavrix

// A property formats as its stored value.
template <class T>
struct fmt::formatter<tavrix::Property<T>> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const tavrix::Property<T>& p, FormatContext& ctx) const -> decltype(ctx.out()) {
        if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
            const std::string text = tavrix::hexText(p.value());
            return fmt::formatter<std::string_view>::format(text, ctx);
        } else if constexpr (std::is_same_v<T, std::string>) {
            return fmt::formatter<std::string_view>::format(p.value(), ctx);
        } else {
            const std::string text = fmt::to_string(p.value());
            return fmt::formatter<std::string_view>::format(text, ctx);
        }
    }
};
