// The transport that never connects: stands in for every connection URI
// that cannot be used, so a protocol over it fails in an orderly way.
#pragma once

#include "link/io_layer.h"

namespace tvx_tools {

class StubIoLayer : public IoLayer {
public:
    StubIoLayer();
    ~StubIoLayer() override;

    int64_t writeSome(const void* data, std::size_t n) override;
    int64_t readSome(void* data, std::size_t n) override;
    using IoLayer::readSome;
    using IoLayer::writeSome;

protected:
    bool openImpl() override;
    void closeImpl() override;
};

}  // namespace tvx_tools
