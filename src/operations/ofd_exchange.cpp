// The fiscal storage and the OFD on demand: one exchange of pending
// documents, the storage's authorization, its random sequence and the token
// of the token service.

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "commands/native_fiscal_printer.h"
#include "core/impl.h"
#include "device/fdo_sender_service.h"
#include "foundations/codepage.h"
#include "foundations/result_codes.h"
#include "wire/exceptions.h"

namespace tavrix {

namespace {

constexpr std::uint64_t kOnDemandPollSeconds = 15;
constexpr std::size_t kAuthDataSize = 16;

}  // namespace

void classic_interface::Impl::OFDExchange() {
    // A sender of its own whose worker never starts; the exchange still takes
    // the device's exchange lock, so it never interleaves with the background
    // sender's.
    FDOSenderService sender(*device, FDOSettings{}, kOnDemandPollSeconds);
    const std::int32_t port = OFDPort.effectiveValue();
    // A port outside 0..65535 is not cut to another one: like port 0 it is
    // never dialled. The storage is still asked first, so only an exchange
    // with a message to send fails on it, and the message stays pending.
    const bool portUsable = port >= 0 && port <= 0xFFFF;
    FDOSettings settings;
    settings.host = OFDServer.effectiveValue();
    settings.port = portUsable ? static_cast<std::uint16_t>(port) : 0;
    settings.timeout = Timeout.effectiveValue();
    settings.valid = true;
    settings.password = static_cast<std::int32_t>(SysAdminPassword.effectiveValue());
    sender.setSettings(settings);
    checkResponse(sender.exchange([port, portUsable] {
        if (!portUsable) {
            throw BadCommandResultException(
                kResultIoError,
                fmt::format("OFDPort {} is not a port (0..65535), nothing sent to the OFD", port));
        }
    }));
}

void classic_interface::Impl::Authorization() {
    const auto& data = AuthData.effectiveValue();
    // The command carries exactly 16 bytes: another length is refused, never
    // padded or cut.
    if (data.size() != kAuthDataSize)
        throwInvalidProperty(AuthData.name());
    std::array<std::uint8_t, kAuthDataSize> bytes{};
    std::copy(data.begin(), data.end(), bytes.begin());
    checkResponse(device->native()->authorizeToFn(bytes));
}

void classic_interface::Impl::ReadRandomSequence() {
    const auto answer = device->native()->getFNRandomSequence();
    checkResponse(answer);
    Set_RandomSequence(answer.data);
}

void classic_interface::Impl::GenerateOrvoToken() {
    const auto answer = device->native()->orvoGenerateToken();
    checkResponse(answer);
    Token.set(cp1251ToUtf8(answer.token));
}

}  // namespace tavrix
