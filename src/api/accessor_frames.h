#pragma once
// The frames of the exported property accessors: the object's lock, a
// trace-level call-log scope (entry line with the argument, exit line with
// the result) and, for a secret-bearing property, "***" in place of the value.
//
// A getter reads a stored value and cannot fail beyond memory exhaustion. A
// setter lets no exception out: a failure (a host callback that throws, the
// connect work of Set_Connected) ends up in ResultCode and
// ResultCodeDescription, after the scope has logged "{}() fail", and the
// frame records in the object whether the setter failed.

#include <mutex>
#include <string>

#include <fmt/format.h>

#include "core/impl.h"

namespace tavrix::api_frames {

// The object's lock for the whole frame, host callbacks included.
class ObjectLock {
public:
    explicit ObjectLock(classic_interface::Impl& impl) : guard_(impl.callMutex) {}

private:
    std::lock_guard<ObjectMutex> guard_;
};

// The same frame without the lock (for measuring what the lock costs).
struct NoLock {
    explicit NoLock(classic_interface::Impl&) noexcept {}
};

inline const std::string& maskedValue() {
    static const std::string masked = "***";
    return masked;
}

template <bool Secret, class T, class Lock = ObjectLock, class Read>
inline T getterFrame(classic_interface::Impl& impl, const char* name, Read&& read) {
    const Lock lock(impl);
    CallLogScope scope(impl.logger, name, false, spdlog::level::trace);
    T value = read();
    if (impl.logger->should_log(spdlog::level::trace)) {
        if constexpr (Secret)
            scope.setResult("`***`");
        else
            scope.setResult(fmt::format("`{}`", value));
    }
    return value;
}

template <bool Secret, class Lock = ObjectLock, class T, class Write>
inline void setterFrame(classic_interface::Impl& impl, const char* name, const T& value,
                        Write&& write) noexcept {
    try {
        const Lock lock(impl);
        bool failed = false;
        try {
            if constexpr (Secret) {
                CallLogScope scope(impl.logger, name, false, spdlog::level::trace, maskedValue());
                write();
            } else {
                CallLogScope scope(impl.logger, name, false, spdlog::level::trace, value);
                write();
            }
        } catch (...) {
            impl.handleCurrentException(name);
            failed = true;
        }
        impl.setterFailed = failed;
    } catch (...) {
        // The lock itself failed: nothing was done.
    }
}

}  // namespace tavrix::api_frames
