// Reading fiscal documents out of the fiscal storage for the archive and for
// showing one document, and the archive file image.

#include "device/document_archive.h"

#include <fmt/format.h>
#include <boost/crc.hpp>

#include "device/tlv/parse.h"
#include "device/tlv/tag_info.h"
#include "device/zelvan_fiscal_printer.h"
#include "wire/exceptions.h"

namespace tavrix {

namespace {

// Builds an archive in memory and turns it into a file image. beginArchive fetches the
// registration document and makes it the first entry; addDocToArchive then reads one further
// document per call, parses it, extends it with its ticket and appends it; archiveFileImage
// serialises the result without talking to the device. That order is needed, because
// addDocToArchive refuses an empty archive and compares the requested number with the first entry.
// readArchiveDocument does the chunked reading for both addDocToArchive and readDocumentStlv,
// holding the protocol lock throughout.
constexpr std::uint16_t kTagTicketTime = 1012;
constexpr std::uint16_t kTagFnsUrl = 1017;
constexpr std::uint16_t kTagOfdFiscalSign = 1078;
constexpr std::uint16_t kAllRegistrationTags = 0xFFFF;
// The low four bits of the long-status mode while the device gives out data.
constexpr std::uint8_t kDataOutputMode = 1;

// The record length field is 16 bits wide: a longer record is refused.
std::uint16_t recordLength(std::size_t size, std::uint32_t documentNumber) {
    // Checked before the cast below, which would otherwise wrap silently. The document number
    // serves only the error text; callers without one at hand pass 0.
    if (size > tlv::kMaxValueLength) {
        throw OutOfRangeException(
            fmt::format("fiscal document {} of {} bytes does not fit a record of at most {}", documentNumber,
                        size, tlv::kMaxValueLength));
    }
    return static_cast<std::uint16_t>(size);
}

// An answer read while a document is given out. Only the device's own error
// byte may end a document; a negative code (no answer in time, a broken link)
// fails the reading with that code, so a device that falls silent never
// leaves a document cut short.
template <class Answer>
const Answer& failOnLinkError(const Answer& answer) {
    // Zero and positive codes pass through, so each caller must still look at the error itself.
    if (answer.error < 0)
        throw BadCommandResultException(static_cast<std::int32_t>(answer.error));
    // This is the argument itself, not a copy. When a temporary was passed in, use the result
    // within the same expression or copy it, as the callers do with a plain auto.
    return answer;
}

tlv::TlvList parseDocument(const tlv::Bytes& bytes) {
    return tlv::parse(bytes.data(), bytes.size(), 1, &tlv::tagInfo);
}

// Writes the low byte first: 0x1234 with width 2 gives 34 12. Width must not exceed 4, since
// shifting a 32-bit value further is undefined.
void appendLe(tlv::Bytes& out, std::uint32_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

// The logger is created on the first call and kept for the life of the process, so the returned
// reference stays valid.
const tvx_tools::Logger& addDocToArchiveLogger() {
    static const tvx_tools::Logger logger = tvx_tools::getLogger("addDocToArchive");
    return logger;
}

const tvx_tools::Logger& createBinaryArchiveLogger() {
    static const tvx_tools::Logger logger = tvx_tools::getLogger("createBinaryArchive");
    return logger;
}

// Searches depth first and stops at the first match; a container's own tag is compared before its
// children are.
bool findTag(const tlv::TlvList& list, std::uint16_t tag) {
    for (const auto& object : list) {
        if (object->tag() == tag)
            return true;
        if (const auto* stlv = dynamic_cast<const tlv::Stlv*>(object.get()); stlv != nullptr) {
            if (findTag(stlv->children(), tag))
                return true;
        }
    }
    return false;
}

void addFDOTicketToDoc(const tvx_tools::Logger& logger, ArchiveDocument& document) {
    logger->trace("addFDOTicketToDoc");
    // Returns without an error, so a document that has no usable ticket simply stays in the
    // archive unextended.
    if (!document.hasTicket || document.ticket.error != 0 || !document.parsed)
        return;
    logger->debug("adding operator approve stlv tag 107");
    tlv::Stlv confirmation(kTagOperatorConfirmation);
    confirmation.add(std::make_unique<tlv::UnixTimeTLV>(
        kTagTicketTime, static_cast<std::uint32_t>(document.ticket.dateTime.toTime())));
    confirmation.add(std::make_unique<tlv::ByteArrayTLV>(
        kTagOfdFiscalSign,
        tlv::Bytes(document.ticket.ofdFiscalSign.begin(), document.ticket.ofdFiscalSign.end())));
    // Only top-level objects are looked at, and the first match is enough. Without one the
    // confirmation is still added, just without this field.
    for (const auto& object : *document.parsed) {
        if (object->tag() == kTagFnsUrl) {
            const tlv::Bytes value = object->value();
            confirmation.add(std::make_unique<tlv::StringTLV>(kTagFnsUrl, value.data(), value.size()));
            break;
        }
    }
    const tlv::Bytes encoded = tlv::encode(confirmation);
    // The combined size is checked before the bytes are touched; once the insert below had run, a
    // refusal would leave the document half changed.
    const std::uint16_t length =
        recordLength(document.tlv.size() + encoded.size(), document.ticket.documentNumber);
    // Only the raw bytes and the length grow. The parsed list still describes the document without
    // its confirmation, and that list is what the archive filter searches.
    document.tlv.insert(document.tlv.end(), encoded.begin(), encoded.end());
    document.length = length;
}

tlv::Bytes archiveFileImage(const ArchiveOptions& options, const DocumentArchive& archive) {
    const auto& log = createBinaryArchiveLogger();
    if (archive.empty()) {
        log->error("empty docs archive nothing to save");
        throw BadCommandResultException(OutOfRangeException::kCode);
    }
    // Pointers suffice because the documents cannot be copied; they stay valid as the archive is
    // const and outlives this call.
    std::vector<const ArchiveDocument*> selected;
    for (std::size_t i = 0; i < archive.size(); ++i) {
        const ArchiveDocument& document = archive[i];
        // With a filter set, a later document that has no parsed list is left out, as there is
        // nothing to search.
        if (i == 0 || options.filterTag == 0 ||
            (document.parsed && findTag(*document.parsed, options.filterTag)))
            selected.push_back(&document);
    }
    // Every record is checked before anything is written.
    for (const ArchiveDocument* document : selected)
        recordLength(document->tlv.size(), 0);

    tlv::Bytes out{'C', 'R', 'P', 'T'};
    log->debug("writing header");
    log->debug("writing document number: {}", archive.size());
    // The count covers the selected documents, not the whole archive, and must match the number of
    // offsets that follow.
    appendLe(out, static_cast<std::uint32_t>(selected.size()), 4);
    // Offsets count from the end of the offset table, not from the start of the image. Two
    // documents of 10 and 20 bytes get offsets 0 and 14, because each record carries 4 bytes of
    // type and length before its data. The image is then 16 bytes of header and table, records of
    // 14 and 24 bytes, and 4 bytes of checksum: 58 in all.
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        log->debug("writing doc {} index: {}", i, offset);
        appendLe(out, offset, 4);
        offset += static_cast<std::uint32_t>(selected[i]->tlv.size()) + 4;
    }
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const ArchiveDocument& document = *selected[i];
        log->debug("writing doc {} data", i);
        log->debug("writing doc {} type", i);
        appendLe(out, document.type, 2);
        log->debug("writing doc {} len", i);
        appendLe(out, static_cast<std::uint32_t>(document.tlv.size()), 2);
        log->debug("writing doc {} TLV of size {}", i, document.tlv.size());
        out.insert(out.end(), document.tlv.begin(), document.tlv.end());
    }
    // The checksum covers everything written so far, including the signature and offset table, so
    // it has to come last.
    if (options.appendCrc) {
        boost::crc_32_type crc;
        crc.process_bytes(out.data(), out.size());
        appendLe(out, crc.checksum(), 4);
    }
    return out;
}

// ---- Device object members ----------------------------------------------------------

DocumentArchive ZelvanFiscalPrinter::beginArchive() {
    // Held for the whole sequence, so that no other user of this lock can slip a command in
    // between the chunks.
    auto lock = native_->protocol().lock();
    const auto duration = native_->getFsDuration();
    throwIfError(duration);
    // The count of registrations made serves as the registration number, which selects the latest
    // one; hence the error check on the duration answer first.
    const auto registration = native_->fsGetRegTag(duration.registrationsMade, kAllRegistrationTags);
    throwIfError(registration);
    tlv::Bytes bytes = registration.tlv;
    // Only the low four bits matter: a mode of 0x21 counts as data output too.
    if ((failOnLinkError(native_->readLongStatus()).mode & 0x0F) == kDataOutputMode) {
        // The rest of the registration document follows in chunks; the first
        // answer with an error ends it. An empty chunk ends it too, so a device
        // that never says so cannot hold the call.
        for (;;) {
            const auto chunk = failOnLinkError(native()->fsDocTLVRead());
            if (chunk.error != 0 || chunk.tlv.empty())
                break;
            bytes.insert(bytes.end(), chunk.tlv.begin(), chunk.tlv.end());
            // Called for its exception alone: checking after each chunk stops an endless stream as
            // soon as it outgrows a record.
            recordLength(bytes.size(), 0);
        }
    }
    ArchiveDocument document;
    document.type = FDT_Registration;
    document.length = recordLength(bytes.size(), 0);
    // Parsing must precede the move below, which empties the byte buffer.
    document.parsed = std::make_shared<tlv::TlvList>(parseDocument(bytes));
    document.tlv = std::move(bytes);
    DocumentArchive archive;
    archive.push_back(std::move(document));
    return archive;
}

ArchiveDocument ZelvanFiscalPrinter::readArchiveDocument(std::uint32_t documentNumber, bool withTicket) {
    auto lock = native_->protocol().lock();
    if ((failOnLinkError(native()->readLongStatus()).mode & 0x0F) == kDataOutputMode) {
        // Leave the data output of an earlier reading: drop its chunks.
        std::size_t dropped = 0;
        for (;;) {
            const auto chunk = failOnLinkError(native()->fsDocTLVRead());
            // The size is added only for a chunk with data, and the limit keeps a device that goes
            // on sending from holding the call forever.
            if (chunk.error != 0 || chunk.tlv.empty() || (dropped += chunk.tlv.size()) > tlv::kMaxValueLength)
                break;
        }
    }
    const auto request = native()->fsDocTLVRequest(documentNumber);
    throwIfError(request);
    ArchiveDocument document;
    document.type = static_cast<std::uint8_t>(request.documentType);
    const std::size_t stated = request.dataLength;
    // The loop runs once more when the size equals the stated length, to collect the answer that
    // closes the output. With 300 bytes stated and chunks of 200 and 100, the third read brings
    // the error or empty chunk that ends it.
    while (document.tlv.size() <= stated) {
        const auto chunk = failOnLinkError(native()->fsDocTLVRead());
        if (chunk.error != 0) {
            // A device error is the normal end only when all stated bytes have arrived; earlier it
            // means the reading failed, and its code is passed on.
            if (document.tlv.size() == stated)
                break;
            throw BadCommandResultException(static_cast<std::int32_t>(chunk.error));
        }
        if (chunk.tlv.empty()) {
            // A document that ends before its stated length is never archived short.
            if (document.tlv.size() != stated) {
                throw OutOfRangeException(fmt::format("fiscal document {} ended after {} of its {} bytes",
                                                      documentNumber, document.tlv.size(), stated));
            }
            break;
        }
        document.tlv.insert(document.tlv.end(), chunk.tlv.begin(), chunk.tlv.end());
    }
    document.length = recordLength(document.tlv.size(), documentNumber);
    if (withTicket) {
        // A device error here only means the document is returned with hasTicket false, while a
        // link error fails the whole reading.
        const auto ticket = failOnLinkError(native()->fsTicketRequest(documentNumber));
        if (ticket.error == 0) {
            document.ticket = ticket;
            document.hasTicket = true;
        }
    }
    return document;
}

std::unique_ptr<tlv::Stlv> ZelvanFiscalPrinter::readDocumentStlv(std::uint32_t documentNumber) {
    const ArchiveDocument document = readArchiveDocument(documentNumber, false);
    // The document type becomes the tag of the enclosing object, and the parsed objects become its
    // children.
    auto stlv = std::make_unique<tlv::Stlv>(document.type);
    for (auto& child : parseDocument(document.tlv))
        stlv->add(std::move(child));
    return stlv;
}

void ZelvanFiscalPrinter::addDocToArchive(std::uint32_t documentNumber, DocumentArchive& archive) {
    const auto& log = addDocToArchiveLogger();
    if (archive.empty())
        throw OutOfRangeException("the archive holds no registration document");
    // Stays 0 when the first entry has no parsed list or no number of the expected type.
    std::uint32_t registrationNumber = 0;
    if (archive.front().parsed) {
        for (const auto& object : *archive.front().parsed) {
            if (object->tag() == kTagDocumentNumber) {
                if (const auto* number = dynamic_cast<const tlv::Uint32TLV*>(object.get()))
                    registrationNumber = number->integer();
                break;
            }
        }
    }
    if (documentNumber == registrationNumber) {
        log->warn(
            "requested document {}, skip this doc because registration document is always the first one in "
            "format",
            documentNumber);
        return;
    }
    ArchiveDocument document = readArchiveDocument(documentNumber, true);
    // Must come before the ticket step, which does nothing without a parsed list. The work is done
    // on a local document, so a failure in reading, parsing or extending leaves the archive
    // unchanged.
    document.parsed = std::make_shared<tlv::TlvList>(parseDocument(document.tlv));
    addFDOTicketToDoc(log, document);
    archive.push_back(std::move(document));
}

tlv::Bytes ZelvanFiscalPrinter::createBinaryArchive(const ArchiveOptions& options,
                                                    const DocumentArchive& archive) {
    return archiveFileImage(options, archive);
}

}  // namespace tavrix
