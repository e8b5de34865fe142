/*
 * Holds the life of the driver object, its notifications, the failure side of the call frame and
 * helpers that pack and unpack flag bytes. A property reports a change or a touch to the
 * notificator, which runs the host's callback while callbackDepth is raised; methods and callback
 * replacement are refused during that time. When an exported method throws, the frame first runs
 * afterCall and then handleCurrentException, which turns the exception into a result code, stores
 * code and text in the result properties and refreshes Connected.
 */
#include "core/impl.h"

#include <mutex>

#include "foundations/log.h"

namespace tavrix {

namespace {

constexpr const char* kBannerVersion = "1.6.0.427";
constexpr const char* kBannerBuildDate = "2024-03-01T15:39:13";

// Runs once per process, however many objects are created and from whichever threads.
void writeStartBanner() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto banner = tvx_tools::getLogger("classic_tavrix");
        banner->set_level(spdlog::level::info);
        banner->info("classic_tavrix log start!");
        banner->info("classic_tavrix version: {}", kBannerVersion);
        banner->info("build date: {}", kBannerBuildDate);
    });
}

}  // namespace

// ---- Notifications -----------------------------------------------------------

void classic_interface::Impl::classic_notificator::propertyChanged(std::string_view name) {
    if (impl_->propertyChangedCallback) {
        // Raises callbackDepth for the length of the callback and lowers it again even if the
        // callback throws.
        const CallbackScope scope(*impl_);
        impl_->propertyChangedCallback(std::string(name));
    }
}

void classic_interface::Impl::classic_notificator::propertyTouched(std::string_view name) {
    if (impl_->propertyTouchedCallback) {
        const CallbackScope scope(*impl_);
        impl_->propertyTouchedCallback(std::string(name));
    }
    if (impl_->useDefaultPropertyIfNotSetByUser)
        touchedProperties.emplace(name);
}

// With the use-default mode off the stored value is always used. With it on, only a property
// touched since the last afterCall keeps its stored value.
bool classic_interface::Impl::classic_notificator::useStoredValue(std::string_view name) {
    if (!impl_->useDefaultPropertyIfNotSetByUser)
        return true;
    return touchedProperties.find(name) != touchedProperties.end();
}

// ---- Life ----------------------------------------------------------------------

using namespace property_defaults;

// Each catalogue entry expands to one initialiser that gives the property its name, the
// notificator's address and its default. The notificator only stores the pointer to this object
// here, which is not yet fully built.
classic_interface::Impl::Impl(const std::string& id, classic_interface* creator)
    : owner(creator),
      notificator(this),
      logger(tvx_tools::getLogger(fmt::format("ci_{}", id))),
      device(std::make_unique<ZelvanFiscalPrinter>()),
#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default) \
    Name{#Name, &notificator, TAVRIX_STORE_TYPE_##Kind(Default)},
#include "foundations/result_codes.h"
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY
      propertyChangedCallback(),
      propertyTouchedCallback() {
    writeStartBanner();
    // The call frame logs at trace level, so a higher level here would silence its entry and exit
    // lines.
    logger->set_level(spdlog::level::trace);
    logger->info("classic_interface()");
}

// The object's address serves as the id, which keeps the logger names of objects alive at the same
// time apart.
classic_interface::Impl::Impl(classic_interface* creator)
    : Impl(fmt::format("{}", static_cast<const void*>(this)), creator) {}

classic_interface::Impl::~Impl() {
    try {
        logger->info("~classic_interface()");
    } catch (...) {
    }
}

// A callback is not replaced while one of them runs: the running one would
// be destroyed under its own feet.
void classic_interface::Impl::setPropertyChangedCallback(PropertyCallback callback) {
    if (!refusedInCallback("setPropertyChangedCallback"))
        propertyChangedCallback = std::move(callback);
}

void classic_interface::Impl::setPropertyTouchedCallback(PropertyCallback callback) {
    if (!refusedInCallback("setPropertyTouchedCallback"))
        propertyTouchedCallback = std::move(callback);
}

bool classic_interface::Impl::refusedInCallback(const char* name) {
    if (callbackDepth == 0)
        return false;
    // A failure to log must not change the outcome: the call is refused either way.
    try {
        logger->error("{}() refused: called from a property callback of the same object", name);
    } catch (...) {
    }
    return true;
}

// ---- Call frame ------------------------------------------------------------------

void classic_interface::Impl::afterCall() noexcept {
    if (useDefaultPropertyIfNotSetByUser)
        notificator.touchedProperties.clear();
}

int classic_interface::Impl::setResultFromException(const BadCommandResultException& e, const char* name) {
    logger->debug("{}() fail", name);
    logger->error(std::string_view(e.what()));
    // ErrorDescription may still hold the text of an earlier call, so it is logged only if it was
    // read during this one.
    if (!ErrorDescription.effectiveValue().empty() && detailedErrorReadInCall)
        logger->error("{}", ErrorDescription.value());
    const int code = e.code();
    ResultCode.set(code);
    ResultCodeDescription.set(std::string(e.what()));
    refreshConnected();
    return code;
}

// The exception's own text goes only to the log; the host gets the general code and its standard
// text.
int classic_interface::Impl::setResultFromStdException(const std::exception& e, const char* name) {
    logger->debug("{}() fail", name);
    logger->error(std::string_view(e.what()));
    ResultCode.set(kResultUnknownError);
    ResultCodeDescription.set(core_texts::resultText(kResultUnknownError));
    refreshConnected();
    return kResultUnknownError;
}

int classic_interface::Impl::setResultFromUnknownException(const char* name) {
    logger->debug("{}() fail", name);
    ResultCode.set(kResultUnknownError);
    ResultCodeDescription.set(core_texts::resultText(kResultUnknownError));
    logger->error(std::string_view(ResultCodeDescription.effectiveValue()));
    refreshConnected();
    return kResultUnknownError;
}

// Must be called from inside a catch block: the bare throw rethrows the exception being handled
// and would terminate the program if there were none. BadCommandResultException has its own
// handler because it carries a code to keep.
int classic_interface::Impl::handleCurrentException(const char* name) noexcept {
    try {
        try {
            throw;
        } catch (const BadCommandResultException& e) {
            return setResultFromException(e, name);
        } catch (const std::exception& e) {
            return setResultFromStdException(e, name);
        } catch (...) {
            return setResultFromUnknownException(name);
        }
    } catch (...) {
        // A handler failed itself (a host callback, the reconnect attempt).
        return kResultUnknownError;
    }
}

void classic_interface::Impl::notSupported() {
    throwNotSupported();
}

// ---- Operation conventions -----------------------------------------------------------

std::uint8_t classic_interface::Impl::printFlags() const {
    std::uint8_t flags = 0;
    if (UseJournalRibbon.effectiveValue())
        flags |= 0x01;
    if (UseReceiptRibbon.effectiveValue())
        flags |= 0x02;
    if (UseSlipDocument.effectiveValue())
        flags |= 0x04;
    if (UseSlipCheck.effectiveValue())
        flags |= 0x08;
    if (CarryStrings.effectiveValue())
        flags |= 0x40;
    if (DelayedPrint.effectiveValue())
        flags |= 0x80;
    return flags;
}

// Spreads the 16 flag bits over the properties. The value 0x0802 has bits 1 and 11 set, so
// ReceiptRibbonIsPresent and IsDrawerOpen become true and the others false. Bits 12 and 13 each
// feed two properties, which therefore always change together here.
void classic_interface::Impl::storeECRFlags(std::uint16_t flags) {
    auto bit = [flags](int n) { return ((flags >> n) & 1U) != 0; };
    JournalRibbonIsPresent.set(bit(0));
    ReceiptRibbonIsPresent.set(bit(1));
    SlipDocumentIsMoving.set(bit(2));
    SlipDocumentIsPresent.set(bit(3));
    PointPosition.set(bit(4));
    EKLZIsPresent.set(bit(5));
    JournalRibbonOpticalSensor.set(bit(6));
    ReceiptRibbonOpticalSensor.set(bit(7));
    JournalRibbonLever.set(bit(8));
    ReceiptRibbonLever.set(bit(9));
    LidPositionSensor.set(bit(10));
    IsDrawerOpen.set(bit(11));
    IsPrinterRightSensorFailure.set(bit(12));
    PresenterIn.set(bit(12));
    IsPrinterLeftSensorFailure.set(bit(13));
    PresenterOut.set(bit(13));
    IsEKLZOverflow.set(bit(14));
    QuantityPointPosition.set(bit(15));
}

// The low four bits of mode are the mode number and the high four its status: 0x28 gives ECRMode 8
// and status 2. The description is looked up with the whole byte, so it can depend on the status
// too.
void classic_interface::Impl::storeDeviceMode(std::uint8_t mode, std::uint8_t submode) {
    ECRMode.set(mode & 0x0F);
    ECRModeDescription.set(core_texts::deviceMode(mode));
    ECRMode8Status.set(mode >> 4);
    ECRModeStatus.set(mode >> 4);
    ECRAdvancedMode.set(submode);
    ECRAdvancedModeDescription.set(core_texts::deviceSubmode(submode));
}

// Nothing to do here: when run through call(), the frame itself stores code 0 and the success text
// after the body.
void classic_interface::Impl::ClearResult() {}

}  // namespace tavrix
