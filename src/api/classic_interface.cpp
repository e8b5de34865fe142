// The exported class: every member forwards to its driver object inside the
// member's frame, so that no exception leaves the library.

#include "tavrix/classic_interface.h"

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
    pImpl->setPropertyChangedCallback(std::move(callback));
}

void classic_interface::setPropertyTouchedCallback(PropertyCallback callback) {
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

// ---- Properties ------------------------------------------------------------------------

#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default)                                        \
    TAVRIX_HAS_GETTER_##Access(TAVRIX_HOST_TYPE_##Kind classic_interface::Get_##Name() const {               \
        return pImpl->getter<TAVRIX_HOST_TYPE_##Kind>("Get_" #Name, [this] { return pImpl->Get_##Name(); }); \
    }) TAVRIX_HAS_SETTER_##Access(void classic_interface::Set_##Name(TAVRIX_ARG_TYPE_##Kind value) {         \
        pImpl->setter("Set_" #Name, value, [this, &value] { pImpl->Set_##Name(value); });                    \
    })
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY

bool classic_interface::Get_AutoOFDExchange() const {
    return pImpl->getter<bool>("Get_AutoOFDExchange", [this] { return pImpl->Get_AutoEoD(); });
}

void classic_interface::Set_AutoOFDExchange(bool value) {
    pImpl->setter("Set_AutoOFDExchange", value, [this, value] { pImpl->Set_AutoEoD(value); });
}

unsigned int classic_interface::Get_DriverMajorVersion() const {
    return pImpl->getter<unsigned int>("Get_DriverMajorVersion",
                                       [this] { return pImpl->Get_DriverMajorVersion(); });
}

unsigned int classic_interface::Get_DriverMinorVersion() const {
    return pImpl->getter<unsigned int>("Get_DriverMinorVersion",
                                       [this] { return pImpl->Get_DriverMinorVersion(); });
}

unsigned int classic_interface::Get_DriverRelease() const {
    return pImpl->getter<unsigned int>("Get_DriverRelease", [this] { return pImpl->Get_DriverRelease(); });
}

unsigned int classic_interface::Get_DriverBuild() const {
    return pImpl->getter<unsigned int>("Get_DriverBuild", [this] { return pImpl->Get_DriverBuild(); });
}

}  // namespace tavrix
