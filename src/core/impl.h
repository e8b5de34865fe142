#pragma once
// classic_interface::Impl: the driver object behind the exported class. It
// holds the instance logger, the device object, every property of the
// catalogue, the host callbacks and the per-instance switches, runs each
// exported call in its frame and holds the operation bodies.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "commands/exceptions.h"
#include "core/call_log_scope.h"
#include "core/formatters.h"
#include "core/property.h"
#include "core/property_defaults.h"
#include "core/property_kinds.h"
#include "core/texts.h"
#include "device/tlv/tlv.h"
#include "device/zelvan_fiscal_printer.h"
#include "tavrix/classic_interface.h"

namespace tavrix {

// Nested in the exported class, but internal to the library.
class __attribute__((visibility("hidden"))) classic_interface::Impl {
public:
    using PropertyCallback = classic_interface::PropertyCallback;

    // Forwards the notifications to the host's callbacks and keeps the names
    // touched during the current call while the use-default mode is on.
    class classic_notificator final : public PropertyNotificator {
    public:
        explicit classic_notificator(Impl* impl) : impl_(impl) {}
        void propertyChanged(std::string_view name) override;
        void propertyTouched(std::string_view name) override;
        bool useStoredValue(std::string_view name) override;

        // Looked up by the property's name view without building a string.
        struct NameHash {
            using is_transparent = void;
            std::size_t operator()(std::string_view name) const noexcept {
                return std::hash<std::string_view>{}(name);
            }
        };
        std::unordered_set<std::string, NameHash, std::equal_to<>> touchedProperties;

    private:
        Impl* impl_;
    };

    Impl(const std::string& id, classic_interface* owner);
    explicit Impl(classic_interface* owner);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void setPropertyChangedCallback(PropertyCallback callback);
    void setPropertyTouchedCallback(PropertyCallback callback);

    // ---- Members, in construction order --------------------------------------
    classic_interface* owner;
    classic_notificator notificator;
    std::shared_ptr<spdlog::logger> logger;
    // The device object; never null. Connect and Disconnect replace it.
    std::unique_ptr<ZelvanFiscalPrinter> device;

#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default) Property<TAVRIX_STORE_TYPE_##Kind> Name;
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY

    PropertyCallback propertyChangedCallback;
    PropertyCallback propertyTouchedCallback;
    std::int32_t barcodeFromText = 1;
    // The structured tag under construction and its nodes (index 0 the root,
    // indexed by TagID).
    std::unique_ptr<tlv::Stlv> stlvRoot;
    std::vector<tlv::Stlv*> stlvNodes;
    bool markedItemPending = false;
    // The fiscal-document archive being collected: the registration document
    // first, then the documents the host added.
    DocumentArchive archiveDocuments;
    bool autoReadDetailedErrorDescription = true;
    bool detailedErrorReadInCall = false;
    std::int32_t dataPresentation = 0;
    bool skipRequisitePrint = false;
    bool useDefaultPropertyIfNotSetByUser = false;

    // ---- Accessors -------------------------------------------------------------
#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default)       \
    TAVRIX_HAS_GETTER_##Access(TAVRIX_HOST_TYPE_##Kind Get_##Name() const;) \
        TAVRIX_HAS_SETTER_##Access(void Set_##Name(TAVRIX_ARG_TYPE_##Kind value);)
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY
    unsigned int Get_DriverMajorVersion() const {
        return property_defaults::kDriverMajorVersion;
    }
    unsigned int Get_DriverMinorVersion() const {
        return property_defaults::kDriverMinorVersion;
    }
    unsigned int Get_DriverRelease() const {
        return property_defaults::kDriverRelease;
    }
    unsigned int Get_DriverBuild() const {
        return property_defaults::kDriverBuild;
    }

    // DataBlock and its hexadecimal twin, written by operations.
    void setDataBlock(const std::string& text);
    // The connection URI from the connection properties, and back; the host
    // part of the URI the connection properties give.
    std::string connectionHost() const;
    void updateConnectionURI();
    void updateConnectionURIRelatedProperties();

    // ---- Call frame --------------------------------------------------------------
    void beforeCall() noexcept {
        detailedErrorReadInCall = false;
    }
    void afterCall() noexcept;
    int setResultFromException(const BadCommandResultException& e, const char* name);
    int setResultFromStdException(const std::exception& e, const char* name);
    int setResultFromUnknownException(const char* name);
    void refreshConnected();
    [[noreturn]] void notSupported();
    // Reports the exception being handled through the matching result handler;
    // never throws (a handler that fails itself gives -8).
    int handleCurrentException(const char* name) noexcept;

    // Runs one exported method: the body inside the frame, the result code back.
    template <class Body, class... Arg>
    int call(const char* name, Body&& body, const Arg&... argument) noexcept {
        beforeCall();
        try {
            int result;
            {
                AfterCallGuard guard{*this};
                {
                    CallLogScope scope(logger, name, true, spdlog::level::trace, argument...);
                    body();
                    ResultCode.set(0);
                    ResultCodeDescription.set(successDescription());
                    result = ResultCode.effectiveValue();
                }
            }
            return result;
        } catch (...) {
            return handleCurrentException(name);
        }
    }

    // ---- Operations --------------------------------------------------------------
    void checkResponse(std::int32_t error);
    template <class Answer>
    void checkResponse(const Answer& answer) {
        checkResponse(static_cast<std::int32_t>(answer.error));
    }
    template <class Answer>
    void checkOperatorResponse(const Answer& answer) {
        checkResponse(answer);
        OperatorNumber.set(static_cast<std::int32_t>(answer.operatorNumber));
    }
    std::uint8_t printFlags() const;
    void storeECRFlags(std::uint16_t flags);
    void storeDeviceMode(std::uint8_t mode, std::uint8_t submode);
    void logDeviceModel();

#define TAVRIX_METHOD(Name, Operation, State, CInterface) TAVRIX_IF_DECLARES_##State(void Operation();)
#include "tavrix/classic_interface_methods.def"
#undef TAVRIX_METHOD

private:
    struct AfterCallGuard {
        Impl& impl;
        ~AfterCallGuard() { impl.afterCall(); }
    };
};

}  // namespace tavrix
