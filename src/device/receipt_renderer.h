#pragma once
// Receipt items and the renderers that turn them into device commands. An
// item hands itself to a renderer; the renderer collects the prepared
// commands, which the device object then sends in one batch.

#include <memory>
#include <utility>
#include <vector>

#include "commands/base_command.h"

namespace tavrix {

class DeviceContext;

namespace barcodes {
class BasicBarcode;
}

namespace receipt {

class IRenderer;

namespace item {

// One receipt item.
class Abstract {
public:
    virtual void accept(IRenderer& renderer) = 0;
    virtual ~Abstract() = default;
};

}  // namespace item

// Turns items into device commands, one render operation per item kind.
class IRenderer {
public:
    virtual void render(barcodes::BasicBarcode& barcode) = 0;
    virtual ~IRenderer() = default;
};

// A renderer that works for one device and keeps the commands it produced,
// in production order.
class InContextRenderer : public IRenderer {
public:
    explicit InContextRenderer(DeviceContext* context) noexcept : context_(context) {}

    std::vector<std::unique_ptr<BaseCommand>>& commands() noexcept { return commands_; }
    const std::vector<std::unique_ptr<BaseCommand>>& commands() const noexcept { return commands_; }
    DeviceContext* context() const noexcept { return context_; }

protected:
    void addCommand(std::unique_ptr<BaseCommand> command) { commands_.push_back(std::move(command)); }

private:
    std::vector<std::unique_ptr<BaseCommand>> commands_;
    DeviceContext* context_;
};

}  // namespace receipt
}  // namespace tavrix
