// The exported class: every member forwards to its driver object inside the
// member's frame, so that no exception leaves the library. Each frame holds
// the object's lock, so one object may be used from several threads.

#include "tavrix/classic_interface.h"

#include <mutex>

#include "core/impl.h"
#include "foundations/log.h"

namespace tavrix {

classic_interface::classic_interface(const std::string& id) : pImpl(new Impl(id, this)) {}

classic_interface::classic_interface() : pImpl(new Impl(this)) {}

classic_interface::~classic_interface() {
    delete pImpl;
}

void classic_interface::setLogCallback(LogCallback callback) {
    tvx_tools::registerLogCallback(callback);
}

void classic_interface::setLogCallback_v2(LogCallbackV2 callback) {
    tvx_tools::registerLogCallbackV2(callback);
}

void classic_interface::setPropertyChangedCallback(PropertyCallback callback) {
    const std::lock_guard<ObjectMutex> lock(pImpl->callMutex);
    pImpl->setPropertyChangedCallback(std::move(callback));
}

void classic_interface::setPropertyTouchedCallback(PropertyCallback callback) {
    const std::lock_guard<ObjectMutex> lock(pImpl->callMutex);
    pImpl->setPropertyTouchedCallback(std::move(callback));
}

// ---- Methods -----------------------------------------------------------------------

#define TAVRIX_METHOD(Name, Operation, State, CInterface)                                              \
    int classic_interface::Name() {                                                                    \
        TAVRIX_IF_READY_##State(return pImpl->call(#Name, [this] { pImpl->Operation(); });)            \
            TAVRIX_IF_NOT_READY_##State(return pImpl->call(#Name, [this] { pImpl->notSupported(); });) \
    }
#include "tavrix/classic_interface_methods.def"
#undef TAVRIX_METHOD

// The members of their own shape never succeed; they answer -12 through the
// frame instead of letting the exception out.
bool classic_interface::MethodSupported() {
    pImpl->call("MethodSupported", [this] { pImpl->notSupported(); });
    return false;
}

bool classic_interface::PropertySupported() {
    pImpl->call("PropertySupported", [this] { pImpl->notSupported(); });
    return false;
}

void classic_interface::SetFieldMaxValue(int value) {
    pImpl->call(
        "SetFieldMaxValue", [this] { pImpl->notSupported(); }, value);
}

void classic_interface::SetFieldMinValue(int value) {
    pImpl->call(
        "SetFieldMinValue", [this] { pImpl->notSupported(); }, value);
}

}  // namespace tavrix
