// The flat C functions over classic_interface: handle life, one forwarding
// function per member (generated from the catalogue tables), the buffer
// conventions for texts and byte arrays, and the C forms of the callbacks.

#include "tavrix/c_interface.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "core/impl.h"
#include "tavrix/classic_interface.h"

using tavrix::classic_interface;

// The memory behind a handle: one pointer, written once by c_classic_init.
struct c_classic_slot {
    classic_interface* object;
};

namespace tavrix::capi {
namespace {

inline classic_interface* object(c_classic_handle handle) noexcept {
    return handle != nullptr ? handle->object : nullptr;
}

// A member that ended by throwing reports its failure through ResultCode and
// ResultCodeDescription like a method does, so that its reason is not lost.
void recordFailure(classic_interface* ci, const char* name) noexcept {
    try {
        const std::lock_guard<ObjectMutex> lock(ci->impl()->callMutex);
        ci->impl()->handleCurrentException(name);
    } catch (...) {
    }
}

// A method on a null handle fails with "Unknown error": a host whose
// c_classic_init failed never reads that an operation succeeded.
template <class Member>
int callMethod(c_classic_handle handle, Member member) noexcept {
    classic_interface* ci = object(handle);
    if (ci == nullptr)
        return kResultUnknownError;
    try {
        return (ci->*member)();
    } catch (...) {
        return kResultUnknownError;  // the member's frame lets nothing out; only a C caller is kept safe
    }
}

// Getters and methods report through their own frames and never throw; the
// catch only keeps a C caller safe.
template <class Result, class Member>
Result getScalar(c_classic_handle handle, Member member) noexcept {
    classic_interface* ci = object(handle);
    if (ci == nullptr)
        return Result{};
    try {
        return static_cast<Result>((ci->*member)());
    } catch (...) {
        return Result{};
    }
}

template <class Arg, class Value>
void setScalar(c_classic_handle handle, void (classic_interface::*member)(Arg), Value value,
               const char* name) noexcept {
    classic_interface* ci = object(handle);
    if (ci == nullptr)
        return;
    try {
        (ci->*member)(static_cast<std::remove_cvref_t<Arg>>(value));
    } catch (...) {
        recordFailure(ci, name);
    }
}

// Copies at most capacity - 1 bytes and a NUL; returns the full length. A
// null buffer takes nothing, whatever its capacity says.
template <class Member>
std::size_t getText(c_classic_handle handle, Member member, char* buffer, std::size_t capacity) noexcept {
    classic_interface* ci = object(handle);
    if (ci == nullptr)
        return 0;
    if (buffer == nullptr)
        capacity = 0;
    try {
        const std::string value = (ci->*member)();
        if (capacity != 0) {
            const std::size_t n = std::min(value.size(), capacity - 1);
            std::memcpy(buffer, value.data(), n);
            buffer[n] = '\0';
        }
        return value.size();
    } catch (...) {
        if (capacity != 0)
            buffer[0] = '\0';
        return 0;
    }
}

// Copies at most capacity bytes, no terminator; returns the full size. A
// null buffer takes nothing.
template <class Member>
std::size_t getBytes(c_classic_handle handle, Member member, std::uint8_t* buffer,
                     std::size_t capacity) noexcept {
    classic_interface* ci = object(handle);
    if (ci == nullptr)
        return 0;
    if (buffer == nullptr)
        capacity = 0;
    try {
        const std::vector<std::uint8_t> value = (ci->*member)();
        const std::size_t n = std::min(value.size(), capacity);
        if (n != 0)
            std::memcpy(buffer, value.data(), n);
        return value.size();
    } catch (...) {
        return 0;
    }
}

// SIZE_MAX: the text ends at its first NUL. A null pointer gives the empty text.
void setText(c_classic_handle handle, void (classic_interface::*member)(const std::string&), const char* text,
             std::size_t length, const char* name) noexcept {
    classic_interface* ci = object(handle);
    if (ci == nullptr)
        return;
    try {
        std::string value;
        if (text != nullptr && length != 0)
            value.assign(text, length == SIZE_MAX ? std::strlen(text) : length);
        (ci->*member)(value);
    } catch (...) {
        recordFailure(ci, name);
    }
}

// Every length is exact, SIZE_MAX included. A null pointer gives the empty array.
void setBytes(c_classic_handle handle, void (classic_interface::*member)(const std::vector<std::uint8_t>&),
              const std::uint8_t* data, std::size_t length, const char* name) noexcept {
    classic_interface* ci = object(handle);
    if (ci == nullptr)
        return;
    try {
        std::vector<std::uint8_t> value;
        if (data != nullptr && length != 0)
            value.assign(data, data + length);
        (ci->*member)(value);
    } catch (...) {
        recordFailure(ci, name);
    }
}

// The process-wide C log callback, read for every line.
std::atomic<c_classic_log_callback> logCallback{nullptr};
static_assert(std::atomic<c_classic_log_callback>::is_always_lock_free);

void logCallbackThunk(const std::string& line) {
    if (const c_classic_log_callback callback = logCallback.load(std::memory_order_acquire))
        callback(line.data(), line.size());
}

// Carries the handle as registered and the host's function into the driver
// object's property-changed callback.
struct PropertyChangedAdapter {
    c_classic_handle handle;
    c_classic_property_changed_callback callback;

    void operator()(const std::string& name) const { callback(handle, name.c_str(), name.size()); }
};

}  // namespace
}  // namespace tavrix::capi

using namespace tavrix::capi;

// ---- Life ---------------------------------------------------------------------------

c_classic_handle c_classic_init(const char* name) {
    auto* slot = static_cast<c_classic_slot*>(std::malloc(sizeof(c_classic_slot)));
    if (slot == nullptr)
        return nullptr;
    try {
        slot->object = name != nullptr ? new classic_interface(std::string(name)) : new classic_interface();
    } catch (...) {
        std::free(slot);
        return nullptr;
    }
    return slot;
}

void c_classic_deinit(c_classic_handle handle) {
    if (handle == nullptr)
        return;
    delete handle->object;
    std::free(handle);
}

// ---- Callbacks ----------------------------------------------------------------------

void setLogCallback(c_classic_log_callback callback) {
    logCallback.store(callback, std::memory_order_release);
    try {
        classic_interface::setLogCallback(&logCallbackThunk);
    } catch (...) {
    }
}

void setPropertyChangedCallback(c_classic_handle handle, c_classic_property_changed_callback callback) {
    classic_interface* ci = object(handle);
    if (ci == nullptr)
        return;
    try {
        if (callback == nullptr)
            ci->setPropertyChangedCallback(classic_interface::PropertyCallback());
        else
            ci->setPropertyChangedCallback(PropertyChangedAdapter{handle, callback});
    } catch (...) {
    }
}

// ---- Members of their own shape -------------------------------------------------------
// They end by failing with -12 "Not supported"; the C caller gets false.

bool MethodSupported(c_classic_handle handle) {
    return getScalar<bool>(handle, &classic_interface::MethodSupported);
}

bool PropertySupported(c_classic_handle handle) {
    return getScalar<bool>(handle, &classic_interface::PropertySupported);
}

void SetFieldMaxValue(c_classic_handle handle, int value) {
    if (classic_interface* ci = object(handle)) {
        try {
            ci->SetFieldMaxValue(value);
        } catch (...) {
        }
    }
}

void SetFieldMinValue(c_classic_handle handle, int value) {
    if (classic_interface* ci = object(handle)) {
        try {
            ci->SetFieldMinValue(value);
        } catch (...) {
        }
    }
}

// ---- Methods ---------------------------------------------------------------------------

#define TAVRIX_METHOD(Name, Operation, State, CInterface) \
    TAVRIX_C_IF_METHOD_##CInterface(                      \
        int Name(c_classic_handle handle) { return callMethod(handle, &classic_interface::Name); })
#include "tavrix/classic_interface_methods.def"
#undef TAVRIX_METHOD

// ---- Properties --------------------------------------------------------------------------

// The body of each accessor by kind: scalars pass unchanged, texts and byte
// arrays go through the buffer conventions.
#define TAVRIX_C_GET_BODY_SCALAR(Function, Result) \
    return getScalar<Result>(handle, &classic_interface::Function);
#define TAVRIX_C_GET_BODY_Int(Function, Result) TAVRIX_C_GET_BODY_SCALAR(Function, Result)
#define TAVRIX_C_GET_BODY_IntFlag(Function, Result) TAVRIX_C_GET_BODY_SCALAR(Function, Result)
#define TAVRIX_C_GET_BODY_UInt(Function, Result) TAVRIX_C_GET_BODY_SCALAR(Function, Result)
#define TAVRIX_C_GET_BODY_Bool(Function, Result) TAVRIX_C_GET_BODY_SCALAR(Function, Result)
#define TAVRIX_C_GET_BODY_Int64(Function, Result) TAVRIX_C_GET_BODY_SCALAR(Function, Result)
#define TAVRIX_C_GET_BODY_Time(Function, Result) TAVRIX_C_GET_BODY_SCALAR(Function, Result)
#define TAVRIX_C_GET_BODY_UInt64(Function, Result) TAVRIX_C_GET_BODY_SCALAR(Function, Result)
#define TAVRIX_C_GET_BODY_Double(Function, Result) TAVRIX_C_GET_BODY_SCALAR(Function, Result)
#define TAVRIX_C_GET_BODY_TBarcodeAlignment(Function, Result) TAVRIX_C_GET_BODY_SCALAR(Function, Result)
#define TAVRIX_C_GET_BODY_TBinaryConversion(Function, Result) TAVRIX_C_GET_BODY_SCALAR(Function, Result)
#define TAVRIX_C_GET_BODY_TCodePage(Function, Result) TAVRIX_C_GET_BODY_SCALAR(Function, Result)
#define TAVRIX_C_GET_BODY_TConnectionType(Function, Result) TAVRIX_C_GET_BODY_SCALAR(Function, Result)
#define TAVRIX_C_GET_BODY_TFinishDocumentMode(Function, Result) TAVRIX_C_GET_BODY_SCALAR(Function, Result)
#define TAVRIX_C_GET_BODY_String(Function, Result) \
    return getText(handle, &classic_interface::Function, buffer, capacity);
#define TAVRIX_C_GET_BODY_Bytes(Function, Result) \
    return getBytes(handle, &classic_interface::Function, buffer, capacity);

#define TAVRIX_C_SET_BODY_SCALAR(Function) setScalar(handle, &classic_interface::Function, value, #Function);
#define TAVRIX_C_SET_BODY_Int(Function) TAVRIX_C_SET_BODY_SCALAR(Function)
#define TAVRIX_C_SET_BODY_IntFlag(Function) TAVRIX_C_SET_BODY_SCALAR(Function)
#define TAVRIX_C_SET_BODY_UInt(Function) TAVRIX_C_SET_BODY_SCALAR(Function)
#define TAVRIX_C_SET_BODY_Bool(Function) TAVRIX_C_SET_BODY_SCALAR(Function)
#define TAVRIX_C_SET_BODY_Int64(Function) TAVRIX_C_SET_BODY_SCALAR(Function)
#define TAVRIX_C_SET_BODY_Time(Function) TAVRIX_C_SET_BODY_SCALAR(Function)
#define TAVRIX_C_SET_BODY_UInt64(Function) TAVRIX_C_SET_BODY_SCALAR(Function)
#define TAVRIX_C_SET_BODY_Double(Function) TAVRIX_C_SET_BODY_SCALAR(Function)
#define TAVRIX_C_SET_BODY_TBarcodeAlignment(Function) TAVRIX_C_SET_BODY_SCALAR(Function)
#define TAVRIX_C_SET_BODY_TBinaryConversion(Function) TAVRIX_C_SET_BODY_SCALAR(Function)
#define TAVRIX_C_SET_BODY_TCodePage(Function) TAVRIX_C_SET_BODY_SCALAR(Function)
#define TAVRIX_C_SET_BODY_TConnectionType(Function) TAVRIX_C_SET_BODY_SCALAR(Function)
#define TAVRIX_C_SET_BODY_TFinishDocumentMode(Function) TAVRIX_C_SET_BODY_SCALAR(Function)
#define TAVRIX_C_SET_BODY_String(Function) \
    setText(handle, &classic_interface::Function, text, length, #Function);
#define TAVRIX_C_SET_BODY_Bytes(Function) \
    setBytes(handle, &classic_interface::Function, data, length, #Function);

#define TAVRIX_C_DEFINE_GETTER(Kind, Function, Result, Parameters) \
    Result Function(c_classic_handle handle Parameters) {          \
        TAVRIX_C_GET_BODY_##Kind(Function, Result)                 \
    }
#define TAVRIX_C_DEFINE_SETTER(Kind, Function, Result, Parameters) \
    Result Function(c_classic_handle handle Parameters) {          \
        TAVRIX_C_SET_BODY_##Kind(Function)                         \
    }

TAVRIX_C_EXTRA_ACCESSORS(TAVRIX_C_DEFINE_GETTER, TAVRIX_C_DEFINE_SETTER)

#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default) \
    TAVRIX_C_ROW(TAVRIX_C_DEFINE_GETTER, TAVRIX_C_DEFINE_SETTER, Name, Kind, Access)
#include "foundations/result_codes.h"
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY
