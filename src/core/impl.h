#pragma once
// classic_interface::Impl: the driver object behind the exported class. It
// holds the instance logger, the device object, every property of the
// catalogue, the host callbacks and the per-instance switches, runs each
// exported call in its frame and holds the operation bodies.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "core/call_log_scope.h"
#include "core/formatters.h"
#include "core/object_mutex.h"
#include "core/property.h"
#include "core/property_defaults.h"
#include "core/property_kinds.h"
#include "core/texts.h"
#include "device/tlv/tlv.h"
#include "device/zelvan_fiscal_printer.h"
#include "foundations/result_codes.h"
#include "tavrix/classic_interface.h"
#include "wire/exceptions.h"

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
    // Serialises the exported members and accessors on this object: taken
    // before a member's frame and released after its host callbacks.
    // Recursive, since a host callback may use the getters and setters of the
    // object it comes from. Each object has its own.
    ObjectMutex callMutex;
    // Host property callbacks of this object running now (under callMutex).
    int callbackDepth = 0;
    // Whether the last exported setter failed: its frame caught the failure
    // and reported it in ResultCode and ResultCodeDescription. Written as the
    // frame ends, so a setter run from a callback inside it does not hide it.
    bool setterFailed = false;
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

    // True (after a log line) when a host callback of this object is running:
    // a method or a member that acts on the device is refused there, since it
    // would replace the state the interrupted member is working on.
    bool refusedInCallback(const char* name);

    // Runs one exported method under the object's lock: the body inside the
    // frame, back the result code that the frame stored. Inside a host
    // callback of the same object the method is refused with -8 and changes
    // nothing.
    template <class Body, class... Arg>
    int call(const char* name, Body&& body, const Arg&... argument) noexcept {
        const std::lock_guard<ObjectMutex> lock(callMutex);
        if (refusedInCallback(name))
            return kRefusedInCallback;
        beforeCall();
        try {
            {
                AfterCallGuard guard{*this};
                {
                    CallLogScope scope(logger, name, true, spdlog::level::trace, argument...);
                    body();
                    ResultCode.set(0);
                    ResultCodeDescription.set(successDescription());
                }
            }
            return 0;
        } catch (...) {
            return handleCurrentException(name);
        }
    }
    static constexpr int kRefusedInCallback = kResultUnknownError;

    // ---- Operations --------------------------------------------------------------
    void checkResponse(std::int32_t error);
    // A request the library refused never reached the device: its failure
    // asks the device nothing (no error text read) and leaves
    // ErrorDescription alone.
    [[noreturn]] void refusedLocally(std::int32_t error);
    template <class Answer>
    void checkResponse(const Answer& answer) {
        if (answer.refusedLocally && answer.error != 0)
            refusedLocally(static_cast<std::int32_t>(answer.error));
        checkResponse(static_cast<std::int32_t>(answer.error));
    }
    template <class Answer>
    void checkOperatorResponse(const Answer& answer) {
        checkResponse(answer);
        OperatorNumber.set(static_cast<std::int32_t>(answer.operatorNumber));
    }
    std::uint8_t printFlags() const;
    // Prints StringForPrinting in lines of the font's width, one 0x2F each.
    void doPrintStringWithWrap(std::uint8_t font);
    // Whether raw graphic bytes are bit-mirrored before they are sent.
    bool needSwapBytes();
    void storeECRFlags(std::uint16_t flags);
    void storeDeviceMode(std::uint8_t mode, std::uint8_t submode);
    void logDeviceModel();
    // One tag from the tag properties (TagNumber, TagType and the value
    // property the type selects); none for TT_STLV. Sends nothing.
    std::unique_ptr<tlv::AbstractTLV> makeTagTLV();
    // Writes one text requisite into the document and prints it as a receipt
    // line unless the device or the host says not to. `property` names the
    // text's property in a refusal.
    void sendDocumentTagAndPrint(std::uint16_t tag, const std::string& text, std::uint32_t mask,
                                 std::string_view property);

#define TAVRIX_METHOD(Name, Operation, State, CInterface) TAVRIX_IF_DECLARES_##State(void Operation();)
#include "tavrix/classic_interface_methods.def"
#undef TAVRIX_METHOD

private:
    // Counts a running host callback.
    struct CallbackScope {
        Impl& impl;
        explicit CallbackScope(Impl& owner) noexcept : impl(owner) { ++impl.callbackDepth; }
        ~CallbackScope() { --impl.callbackDepth; }
        CallbackScope(const CallbackScope&) = delete;
        CallbackScope& operator=(const CallbackScope&) = delete;
    };
    struct AfterCallGuard {
        Impl& impl;
        ~AfterCallGuard() { impl.afterCall(); }
    };
};

}  // namespace tavrix
