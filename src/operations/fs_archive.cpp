// The fiscal-document archive: start it with the registration document, add
// documents by number, save it into the host's file.

#include <string>

#include <fmt/format.h>

#include "core/impl.h"
#include "device/document_archive.h"
#include "foundations/host_file.h"
#include "foundations/result_codes.h"

namespace tavrix {

namespace {

// Saves the archive image into the host's file (see saveHostFile: replaced
// whole where that keeps the earlier file on a failure, else written in
// place). A failure is the input-output error, with a text that names the file.
void writeFile(const std::string& path, const tlv::Bytes& image) {
    const HostFileSave saved = saveHostFile(path, image.data(), image.size());
    if (!saved)
        throw BadCommandResultException(kResultIoError,
                                        fmt::format("cannot {} archive file \"{}\": {}", saved.step, path,
                                                    hostFileErrorText(saved.error)));
}

}  // namespace

void classic_interface::Impl::FNBeginReadArchive() {
    archiveDocuments.clear();
    archiveDocuments = device->beginArchive();
}

void classic_interface::Impl::FNReadArchiveItem() {
    if (archiveDocuments.empty())
        throw BadCommandResultException(kResultUnknownError, "Call FNBeginReadArchive first");
    device->addDocToArchive(static_cast<std::uint32_t>(DocumentNumber.effectiveValue()), archiveDocuments);
}

void classic_interface::Impl::FNSaveArchive() {
    ArchiveOptions options;
    options.filterTag = MarkingOnly.effectiveValue() ? kTagItemCode : 0;
    options.appendCrc = true;
    const tlv::Bytes image = ZelvanFiscalPrinter::createBinaryArchive(options, archiveDocuments);
    writeFile(FileName.effectiveValue(), image);
    // Only a saved archive is let go; after a failure the host can save again.
    archiveDocuments.clear();
}

}  // namespace tavrix
