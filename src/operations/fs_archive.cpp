// The fiscal-document archive: start it with the registration document, add
// documents by number, save it into the host's file.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/impl.h"
#include "device/document_archive.h"
#include "foundations/result_codes.h"

namespace tavrix {

namespace {

// Result code of a file that cannot be opened, written or closed: the
// input-output error, with a text that names the file.
constexpr std::int32_t kFileError = kResultIoError;

[[noreturn]] void throwFileError(const std::string& path, const char* step, int error) {
    throw BadCommandResultException(
        kFileError, fmt::format("cannot {} archive file \"{}\": {}", step, path, std::strerror(error)));
}

// Writes the whole image; any failure of opening, writing or closing throws
// with the file's name.
void writeFile(const std::string& path, const tlv::Bytes& image) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throwFileError(path, "open", errno);
    const std::size_t written = std::fwrite(image.data(), 1, image.size(), file);
    const int writeError = errno;
    const bool flushed = std::fflush(file) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(file) == 0;
    if (written != image.size())
        throwFileError(path, "write", writeError);
    if (!flushed)
        throwFileError(path, "write", flushError);
    if (!closed)
        throwFileError(path, "close", errno);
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
