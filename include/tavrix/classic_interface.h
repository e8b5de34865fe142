#pragma once
// The driver object of the library. A host creates one classic_interface per
// device, writes input properties through the Set_ members, calls a method
// (int Name(), the result code) and reads the outputs through the Get_
// members. No exception leaves any member.

#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "tavrix/export.h"

namespace tavrix {
class classic_interface;
}

#include "tavrix/classic_interface_tables.h"

namespace tavrix {

// One driver object. Its members may be called from several threads: each
// holds the object's own lock from its start until its callbacks have run.
class TAVRIX_API classic_interface {
public:
    class Impl;

    // ---- Interface enumerations -------------------------------------------
    enum class TBarcodeAlignment : int { baCenter = 0, baLeft = 1, baRight = 2 };
    enum class TBinaryConversion : int { BINARY_CONVERSION_NONE = 0, BINARY_CONVERSION_HEX = 1 };
    enum class TCodePage : int {
        CODE_PAGE_DEFAULT = 0,
        CODE_PAGE_RUSSIAN = 1,
        CODE_PAGE_ARMENIAN_UNICODE = 2,
        CODE_PAGE_ARMENIAN_ANSI = 3,
        CODE_PAGE_KAZAKH_UNICODE = 4,
        CODE_PAGE_TURKMEN_UNICODE = 5,
    };
    enum class TConnectionType : int {
        Local = 0,
        ServerTcp = 1,
        ServerDCOM = 2,
        ESCAPE = 3,
        NotUsed = 4,
        Emulator = 5,
        Tcp = 6,
    };
    enum class TFinishDocumentMode : int { fdmTrailerDisabled = 0, fdmTrailerEnabled = 1 };

    // ---- Named constant groups ----------------------------------------------
    // Position of the text of a printed barcode line (PrintBarcodeText).
    static constexpr int BCT_None = 0;
    static constexpr int BCT_Below = 1;
    static constexpr int BCT_Above = 2;
    static constexpr int BCT_Both = 3;
    // Driver function numbers (DeviceFunctionNumber).
    static constexpr int DFE_SkipAllPrinting = 0;
    static constexpr int DFE_AutoReadDetailedErrorDescription = 1;
    static constexpr int DFE_DataPresentation = 2;
    static constexpr int DFE_PlainTransfer = 3;
    static constexpr int DFE_BlockingMode = 4;
    static constexpr int DFE_SkipRequisitePrint = 5;
    static constexpr int DFE_UseDefaultPropertyIfNotSetByUser = 6;
    // Values of the data-presentation driver function.
    static constexpr int DPF_ClassicText = 0;
    static constexpr int DPF_ClassicJson = 1;
    // Model parameter numbers (ModelParamNumber): the first of each range.
    static constexpr int DPE_f00_journal_weight_sensor = 0;
    static constexpr int DPE_Font1Width = 64;
    // Units of measure of an item (MeasureUnit).
    static constexpr int MU_Item = 0;
    static constexpr int MU_Gram = 10;
    static constexpr int MU_Kilogram = 11;
    static constexpr int MU_Ton = 12;
    static constexpr int MU_Centimeter = 20;
    static constexpr int MU_Decimeter = 21;
    static constexpr int MU_Meter = 22;
    static constexpr int MU_SquareCentimeter = 30;
    static constexpr int MU_SquareDecimeter = 31;
    static constexpr int MU_SquareMeter = 32;
    static constexpr int MU_Milliliter = 40;
    static constexpr int MU_Liter = 41;
    static constexpr int MU_CubicMeter = 42;
    static constexpr int MU_KilowattHour = 50;
    static constexpr int MU_Gigacalorie = 51;
    static constexpr int MU_Day = 70;
    static constexpr int MU_Hour = 71;
    static constexpr int MU_Minute = 72;
    static constexpr int MU_Second = 73;
    static constexpr int MU_Kilobyte = 80;
    static constexpr int MU_Megabyte = 81;
    static constexpr int MU_Gigabyte = 82;
    static constexpr int MU_Terabyte = 83;
    static constexpr int MU_Other = 255;
    // The whole device mode byte (mode in the low four bits, its state above).
    static constexpr int PM_UnknownMode = 0;
    static constexpr int PM_DumpMode = 1;
    static constexpr int PM_SessionOpen = 2;
    static constexpr int PM_SessionOpenOver24h = 3;
    static constexpr int PM_SessionClosed = 4;
    static constexpr int PM_TaxmanPasswordError = 5;
    static constexpr int PM_DateConfirmWaiting = 6;
    static constexpr int PM_PointModificationAllowed = 7;
    static constexpr int PM_OpenedDocument = 8;
    static constexpr int PM_TechnologicalResetAllowed = 9;
    static constexpr int PM_TestRun = 10;
    static constexpr int PM_FullFiscalReportInProgress = 11;
    static constexpr int PM_CryptoJournalReportInProgress = 12;
    static constexpr int PM_FiscalSlipMode = 13;
    static constexpr int PM_SlipPrintingInProgress = 14;
    static constexpr int PM_FiscalSlipIsReady = 15;
    static constexpr int PM_OpenedDocumentBuy = 24;
    static constexpr int PM_OpenedSlipDocumentBuy = 29;
    static constexpr int PM_LoadingAndPositioningSlip = 30;
    static constexpr int PM_OpenedDocumentSaleReturn = 40;
    static constexpr int PM_OpenedSlipDocumentSaleReturn = 45;
    static constexpr int PM_PositioningSlip = 46;
    static constexpr int PM_OpenedDocumentBuyReturn = 56;
    static constexpr int PM_OpenedSlipDocumentBuyReturn = 61;
    static constexpr int PM_PrintingSlip = 62;
    static constexpr int PM_OpenedDocumentNonFiscal = 72;
    static constexpr int PM_SlipPrinted = 76;
    static constexpr int PM_DocumentPrinted = 78;
    static constexpr int PM_EjectingSlip = 94;
    static constexpr int PM_WaitingSlipRemoval = 110;
    // Paper submode (ECRAdvancedMode).
    static constexpr int PSM_PaperPresent = 0;
    static constexpr int PSM_PassivePaperAbsense = 1;
    static constexpr int PSM_ActivePaperAbsense = 2;
    static constexpr int PSM_AfterAvtivePaperAbsense = 3;
    static constexpr int PSM_ReportPrintingInProgress = 4;
    static constexpr int PSM_OperationPrintingInProgress = 5;
    // Byte order of graphics lines (SwapBytesMode).
    static constexpr int SBM_Swap = 0;
    static constexpr int SBM_NoSwap = 1;
    static constexpr int SBM_Prop = 2;
    static constexpr int SBM_Model = 3;
    // Value type of a fiscal-storage tag (TagType).
    static constexpr int TT_Byte = 0;
    static constexpr int TT_Uint16 = 1;
    static constexpr int TT_Uint32 = 2;
    static constexpr int TT_VLN = 3;
    static constexpr int TT_FVLN = 4;
    static constexpr int TT_BitMask = 5;
    static constexpr int TT_UnixTime = 6;
    static constexpr int TT_String = 7;
    static constexpr int TT_STLV = 8;
    static constexpr int TT_ByteArray = 9;

    // ---- Life ---------------------------------------------------------------
    // The instance id names the object's logger "ci_{id}"; without one the
    // implementation object's address is the id.
    explicit classic_interface(const std::string& id);
    classic_interface();
    ~classic_interface();
    classic_interface(const classic_interface&) = delete;
    classic_interface& operator=(const classic_interface&) = delete;

    // ---- Callbacks ----------------------------------------------------------
    using LogCallback = void (*)(const std::string& line);
    using LogCallbackV2 = void (*)(int level, const char* loggerName, std::uint64_t loggerNameLength,
                                   const char* text, std::uint64_t textLength);
    using PropertyCallback = std::function<void(const std::string& name)>;

    // Process-wide; only the first call of each form takes effect, and only
    // before the first driver object of the process is created.
    static void setLogCallback(LogCallback callback);
    static void setLogCallback_v2(LogCallbackV2 callback);
    // Called synchronously with the property's name on every real change
    // (changed) or every assignment (touched); an empty function removes it.
    // Inside a callback the getters and setters of the same object may be
    // used; its methods (and Set_Connected, and replacing a callback) are
    // refused: a method returns -8 there and changes nothing.
    void setPropertyChangedCallback(PropertyCallback callback);
    void setPropertyTouchedCallback(PropertyCallback callback);

    // ---- Methods --------------------------------------------------------------
#define TAVRIX_METHOD(Name, Operation, State, CInterface) int Name();
#include "tavrix/classic_interface_methods.def"
#undef TAVRIX_METHOD

    // Members that never succeed: each answers -12 "Not supported" through
    // ResultCode (MethodSupported and PropertySupported return false).
    bool MethodSupported();
    bool PropertySupported();
    void SetFieldMaxValue(int value);
    void SetFieldMinValue(int value);

    // ---- Properties -----------------------------------------------------------
#define TAVRIX_PROPERTY(Name, Kind, Access, Setter, Secrecy, Default)       \
    TAVRIX_HAS_GETTER_##Access(TAVRIX_HOST_TYPE_##Kind Get_##Name() const;) \
        TAVRIX_HAS_SETTER_##Access(void Set_##Name(TAVRIX_ARG_TYPE_##Kind value);)
#include "tavrix/classic_interface_properties.def"
#undef TAVRIX_PROPERTY

    // Second name of AutoEoD.
    bool Get_AutoOFDExchange() const;
    void Set_AutoOFDExchange(bool value);
    // The library version as numbers: 1.6.0.427.
    unsigned int Get_DriverMajorVersion() const;
    unsigned int Get_DriverMinorVersion() const;
    unsigned int Get_DriverRelease() const;
    unsigned int Get_DriverBuild() const;

    // The implementation object, for the library's other interfaces.
    Impl* impl() const noexcept {
        return pImpl;
    }

private:
    Impl* pImpl;
};

// Text forms of the enumerations: the enumerator's name; a value that is no
// enumerator writes nothing.
TAVRIX_API std::ostream& operator<<(std::ostream& os, classic_interface::TBarcodeAlignment value);
TAVRIX_API std::ostream& operator<<(std::ostream& os, classic_interface::TBinaryConversion value);
TAVRIX_API std::ostream& operator<<(std::ostream& os, classic_interface::TCodePage value);
TAVRIX_API std::ostream& operator<<(std::ostream& os, classic_interface::TConnectionType value);
TAVRIX_API std::ostream& operator<<(std::ostream& os, classic_interface::TFinishDocumentMode value);
// A byte vector as upper-case hexadecimal pairs with one blank between bytes.
TAVRIX_API std::ostream& operator<<(std::ostream& os, const std::vector<std::uint8_t>& bytes);

}  // namespace tavrix
