#pragma once
// The fiscal-document archive: documents read out of the fiscal storage with
// their TLV bytes and OFD tickets, and the archive file image ("CRPT", the
// record offsets, the records and a CRC-32).

#include <cstdint>
#include <memory>
#include <vector>

#include "commands/fs/fs_document_commands.h"
#include "device/tlv/tlv.h"
#include "foundations/log.h"

namespace tavrix {

// One fiscal document as read from the fiscal storage. Moved, never copied.
struct ArchiveDocument {
    std::uint8_t type = 0;
    // TLV bytes of the record; grows when the ticket is appended.
    std::uint16_t length = 0;
    tlv::Bytes tlv;
    bool hasTicket = false;
    FsTicketRequestCommandFields ticket{};
    // The TLV bytes parsed at level 1, made when the document joins the archive.
    std::shared_ptr<tlv::TlvList> parsed;

    ArchiveDocument() = default;
    ArchiveDocument(ArchiveDocument&&) = default;
    ArchiveDocument& operator=(ArchiveDocument&&) = default;
    ArchiveDocument(const ArchiveDocument&) = delete;
    ArchiveDocument& operator=(const ArchiveDocument&) = delete;
};

// Document 0 is always the registration document.
using DocumentArchive = std::vector<ArchiveDocument>;

struct ArchiveOptions {
    std::uint16_t filterTag = 0;  // 0 keeps every document
    bool appendCrc = true;
};

// Tags of the archive records.
inline constexpr std::uint16_t kTagDocumentNumber = 1040;
inline constexpr std::uint16_t kTagItemCode = 1162;
inline constexpr std::uint16_t kTagOperatorConfirmation = 107;

// Appends the document's OFD ticket as STLV 107 (ticket time 1012, OFD fiscal
// sign 1078 and, when the document holds one, a copy of 1017) to its TLV bytes
// and its length. Only for a document with an error-free ticket and a parsed
// list. A record that would outgrow its 16-bit length field is refused with
// OutOfRangeException (-9) and the document is left as it was.
void addFDOTicketToDoc(const tvx_tools::Logger& logger, ArchiveDocument& document);

// Whether the list holds an object of the tag, at any depth.
bool findTag(const tlv::TlvList& list, std::uint16_t tag);

// The file image of the archive: the first document always, the others when
// the filter tag is 0 or found in them, then the CRC-32 when asked for. An
// empty archive is refused with -9.
tlv::Bytes archiveFileImage(const ArchiveOptions& options, const DocumentArchive& archive);

// The loggers of the archive stages.
const tvx_tools::Logger& addDocToArchiveLogger();
const tvx_tools::Logger& createBinaryArchiveLogger();

}  // namespace tavrix
