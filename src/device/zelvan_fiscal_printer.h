#pragma once
// The device object: one connected device with its native printer, its
// capability record, its settings-table cache, the device's error texts and
// the OFD sender. It reconnects on demand, recovers from the day-state
// errors, waits while the device prints and runs command batches.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/native_fiscal_printer.h"
#include "device/device_context.h"
#include "device/device_properties.h"
#include "device/document_archive.h"
#include "device/receipt_renderer.h"
#include "link/printer_protocol.h"

namespace tavrix {

class DeviceTables;
class FDOSenderService;

class ZelvanFiscalPrinter : public DeviceContext {
public:
    // OFD poll interval of a new device object, in seconds.
    static constexpr std::uint64_t kDefaultFdoInterval = 15;

    // A default native printer (the built-in serial link, not connected).
    ZelvanFiscalPrinter();
    // Takes over a non-null native printer; sends nothing to the device.
    explicit ZelvanFiscalPrinter(std::unique_ptr<NativeFiscalPrinter> native);
    // Stops the OFD sender first, then lets go of the caches and, last, of
    // its share of the native printer (which then no longer refers to it).
    ~ZelvanFiscalPrinter() override;

    // A device object for a connection URI; nothing is connected. Throws
    // Exception 51 "can't parse url" when the URI gives no transport.
    static std::unique_ptr<ZelvanFiscalPrinter> createFromUrl(const std::string& uri);

    // The native printer; connects a disconnected link first when reconnecting
    // is allowed (a failed connect shows in the next command).
    std::shared_ptr<NativeFiscalPrinter>& native();
    // Whether the link is up, without reconnecting.
    bool linkConnected() const noexcept { return native_->protocol().isConnected(); }
    // After a failed connect: the OFD worker stops and a socket that the host
    // handed in goes back to it unclosed.
    void releaseAdoptedLink() {
        stopFDOSender();
        native_->protocol().releaseAdoptedTransport();
    }
    DeviceTables& tables() noexcept { return *tables_; }
    FDOSenderService& fdoSender() noexcept { return *fdoSender_; }
    // Held across one whole OFD exchange (read the message, send it, write the
    // ticket back) by every sender of this device, so two exchanges never
    // interleave in the fiscal storage. Taken before the protocol lock.
    std::mutex& ofdExchangeMutex() noexcept { return ofdExchangeMutex_; }

    // Polls the short status every 100 ms while the device prints; the error
    // of the last status command.
    int waitWhilePrinting();
    bool isPrinterBusy();
    // Plain transfer of the first link protocol on or off.
    void switchPlainTransfer(bool on);
    // Renders the items into commands and sends them under one lock, with
    // recovery; a command that cannot be recovered throws its device error.
    void runCommandBatch(const std::vector<std::shared_ptr<receipt::item::Abstract>>& items,
                         receipt::InContextRenderer& renderer);
    // Loads a picture file into the graphics buffer from firstLine on (raised
    // to the device's first graphics line), three lines per command; the
    // number of the last line loaded. Alignment 0 left, 2 right, else centred.
    std::uint16_t loadImage(const std::string& path, std::uint8_t bufferType, std::uint16_t firstLine,
                            std::uint8_t alignment);

    // --- fiscal-document archive (document_archive.cpp) ----------------------------
    // Each reads one document's command sequence under the protocol lock, so
    // that the OFD sender cannot send between its commands.
    // The registration document (the last registration's TLV data) as the
    // archive's only document.
    DocumentArchive beginArchive();
    // Reads document N with its OFD ticket and appends it; the registration
    // document's own number is skipped with a warning.
    void addDocToArchive(std::uint32_t documentNumber, DocumentArchive& archive);
    // Document N's TLV bytes (and its ticket when asked for), not parsed. A
    // device error or a document that ends before its stated length throws.
    ArchiveDocument readArchiveDocument(std::uint32_t documentNumber, bool withTicket);
    // Document N as a structured value: its type as the tag, its requisites
    // as the children.
    std::unique_ptr<tlv::Stlv> readDocumentStlv(std::uint32_t documentNumber);
    // The archive file image.
    static tlv::Bytes createBinaryArchive(const ArchiveOptions& options, const DocumentArchive& archive);

    // --- device context -----------------------------------------------------------
    std::uint64_t readTable8Value() override;
    std::string operatorName() override;
    void setOperatorName(const std::string& name) override;
    std::string sysAdminName() override;
    void setSysAdminName(const std::string& name) override;
    bool recoverFromError(int error) override;
    std::string readTable5Text(std::uint8_t row) override;
    void writeTable5Text(std::uint8_t row, const std::string& text) override;
    std::string readTable6Text(std::uint8_t row) override;
    void writeTable6Text(std::uint8_t row, const std::string& text) override;
    std::uint64_t readTable6Value(std::uint8_t row) override;
    void writeTable6Value(std::uint8_t row, std::uint16_t value) override;
    DeviceProperties& deviceProperties() override;
    bool startFDOSender(std::uint64_t pollIntervalSeconds) override;
    void stopFDOSender() override;
    void setFDOSettings(const FDOSettings& settings) override;
    FDOSettings fdoSettings() override;
    std::string errorDescription(int code) override;
    void applyRolePassword() override;

private:
    std::shared_ptr<NativeFiscalPrinter> native_;
    DeviceProperties properties_;
    std::unique_ptr<DeviceTables> tables_;
    std::unordered_map<int, std::string> errorTexts_;
    std::unique_ptr<FDOSenderService> fdoSender_;
    std::mutex ofdExchangeMutex_;
};

}  // namespace tavrix
