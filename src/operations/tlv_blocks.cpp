// Whole TLV blocks between the host and the fiscal storage: TLVData written
// into the document (in one command, or through the device's data buffer) or
// into the current item, the step-by-step builder of a structured tag, the
// user requisite, and TLVData rendered as text or JSON.

#include <algorithm>
#include <vector>

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "device/tlv/parse.h"
#include "device/tlv/tag_info.h"
#include "foundations/result_codes.h"
#include "operations/tag_values.h"

namespace tavrix {

namespace {

constexpr std::size_t kUploadThreshold = 250;
constexpr std::size_t kUploadChunk = 64;
// The data buffer takes block numbers 0 to 127.
constexpr std::size_t kUploadBlocks = 128;
constexpr std::uint8_t kTlvBufferType = 1;
constexpr std::int32_t kTT_STLV = 8;
constexpr std::uint16_t kUserAttributeTag = 1084;
constexpr std::uint16_t kUserAttributeNameTag = 1085;
constexpr std::uint16_t kUserAttributeValueTag = 1086;
constexpr std::int32_t kJsonPresentation = 1;

[[noreturn]] void callBeginFirst() {
    throw BadCommandResultException(kResultUnknownError, "Call FNBeginSTLVTag first");
}

// The nodes from `from` down to `target`, both included; false when target
// is not in the tree.
bool pathTo(tlv::Stlv* from, const tlv::Stlv* target, std::vector<tlv::Stlv*>& path) {
    path.push_back(from);
    if (from == target)
        return true;
    for (const auto& child : from->children()) {
        if (auto* node = dynamic_cast<tlv::Stlv*>(child.get()); node != nullptr && pathTo(node, target, path))
            return true;
    }
    path.pop_back();
    return false;
}

// Adds a child to a node of the tree, refusing (-9 naming `property`) a child
// that would make the node or any node above it outgrow its 16-bit length.
void addToTree(tlv::Stlv& root, tlv::Stlv& node, tlv::TlvPtr child, std::string_view property) {
    std::vector<tlv::Stlv*> path;
    pathTo(&root, &node, path);
    const std::size_t added = 4 + static_cast<std::size_t>(child->length());
    for (const auto* above : path) {
        if (static_cast<std::size_t>(above->length()) + added > tlv::kMaxValueLength)
            throwInvalidProperty(property);
    }
    node.add(std::move(child));
}

}  // namespace

void classic_interface::Impl::FNSendTLV() {
    const std::vector<std::uint8_t> data = TLVData.effectiveValue();
    if (ProtocolType.effectiveValue() != 0 || data.size() < kUploadThreshold) {
        checkResponse(device->native()->fsDocTLVWrite(data));
        return;
    }
    // The buffer holds at most 128 blocks: a longer block is refused before
    // the first one goes out, so the device never keeps half of it.
    if (data.size() > kUploadBlocks * kUploadChunk)
        throwInvalidProperty(TLVData.name());
    std::uint8_t block = 0;
    for (std::size_t offset = 0; offset < data.size(); offset += kUploadChunk, ++block) {
        const std::size_t size = std::min(kUploadChunk, data.size() - offset);
        const std::vector<std::uint8_t> chunk(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                              data.begin() + static_cast<std::ptrdiff_t>(offset + size));
        checkOperatorResponse(device->native()->uploadData(kTlvBufferType, block, chunk));
    }
    checkResponse(device->native()->fsDocTLVWriteFromBuffer());
}

void classic_interface::Impl::FNSendTLVOperation() {
    const std::vector<std::uint8_t> data = TLVData.effectiveValue();
    if (ProtocolType.effectiveValue() == 0 && data.size() >= kUploadThreshold)
        throw BadCommandResultException(kResultTlvTooLong);
    checkResponse(device->native()->fsOperationTLVWrite(data));
    markedItemPending = isMarkedItemCode(data);
}

void classic_interface::Impl::FNBeginSTLVTag() {
    const auto tag = static_cast<std::uint16_t>(TagNumber.effectiveValue() & 0xFFFF);
    if (!stlvRoot) {
        stlvRoot = std::make_unique<tlv::Stlv>(tag);
        stlvNodes.push_back(stlvRoot.get());
    } else {
        const std::int32_t parent = TagID.effectiveValue();
        if (parent < 0 || static_cast<std::size_t>(parent) >= stlvNodes.size())
            throwInvalidProperty(TagID.name());
        auto node = std::make_unique<tlv::Stlv>(tag);
        tlv::Stlv* created = node.get();
        addToTree(*stlvRoot, *stlvNodes[static_cast<std::size_t>(parent)], std::move(node), TagID.name());
        stlvNodes.push_back(created);
    }
    TagID.set(static_cast<std::int32_t>(stlvNodes.size() - 1));
}

void classic_interface::Impl::FNAddTag() {
    if (!stlvRoot)
        callBeginFirst();
    const std::int32_t index = TagID.effectiveValue();
    if (index < 0 || static_cast<std::size_t>(index) >= stlvNodes.size())
        throwInvalidProperty(TagID.name());
    if (checkUpTo9(TagType.effectiveValue(), TagType.name()) == kTT_STLV)
        throw BadCommandResultException(kResultUnknownError, "Use FNBeginSTLVTag to add STLV");
    auto tag = makeTagTLV();
    // The tag's own value fits (makeTagTLV checked it); what may not fit is
    // the tree around it.
    addToTree(*stlvRoot, *stlvNodes[static_cast<std::size_t>(index)], std::move(tag), TagID.name());
}

void storeTLVData(classic_interface::Impl& ci, std::vector<std::uint8_t> bytes) {
    ci.TLVDataHex.set(hexText(bytes));
    ci.TLVData.set(std::move(bytes));
}

namespace {

// The whole tree as bytes; the builder is idle afterwards.
std::vector<std::uint8_t> takeTree(classic_interface::Impl& ci) {
    std::vector<std::uint8_t> bytes = tlv::encode(*ci.stlvRoot);
    ci.stlvNodes.clear();
    ci.stlvRoot.reset();
    return bytes;
}

}  // namespace

void classic_interface::Impl::FNSendSTLVTag() {
    if (!stlvRoot)
        callBeginFirst();
    storeTLVData(*this, takeTree(*this));
    FNSendTLV();
}

void classic_interface::Impl::FNSendSTLVTagOperation() {
    if (!stlvRoot)
        callBeginFirst();
    storeTLVData(*this, takeTree(*this));
    FNSendTLVOperation();
}

void classic_interface::Impl::GetTagAsTLV() {
    if (stlvRoot) {
        storeTLVData(*this, takeTree(*this));
        return;
    }
    const auto tag = makeTagTLV();
    storeTLVData(*this, tag ? tlv::encode(*tag) : std::vector<std::uint8_t>{});
}

void classic_interface::Impl::FNSendUserAttribute() {
    tlv::Stlv attribute(kUserAttributeTag);
    // Each text and the two together must fit a 16-bit length; a longer one
    // is refused, never sent cut.
    try {
        attribute.add(
            std::make_unique<tlv::StringTLV>(kUserAttributeNameTag, UserAttributeName.effectiveValue()));
    } catch (const OutOfRangeException&) {
        throwInvalidProperty(UserAttributeName.name());
    }
    try {
        attribute.add(
            std::make_unique<tlv::StringTLV>(kUserAttributeValueTag, UserAttributeValue.effectiveValue()));
    } catch (const OutOfRangeException&) {
        throwInvalidProperty(UserAttributeValue.name());
    }
    storeTLVData(*this, tlv::encode(attribute));
    FNSendTLV();
}

void classic_interface::Impl::DecodeTLVData() {
    // Nothing of a block that does not parse is ever shown.
    StringForPrinting.set(std::string());
    const auto& data = TLVData.effectiveValue();
    const tlv::TagLookup lookup = [](std::uint16_t tag) -> const tlv::TagInfo& { return tlv::tagInfo(tag); };
    const tlv::TlvList list = tlv::parse(data.data(), data.size(), 1, lookup);
    if (list.empty())
        throw BadCommandResultException(kResultUnknownError, "Unable to parse TLVData");
    StringForPrinting.set(dataPresentation == kJsonPresentation
                              ? tlv::toJsonText(list)
                              : tlv::toText(list, ShowTagNumber.effectiveValue()));
}

}  // namespace tavrix
