// One short-status exchange (0x10) through ProtocolV1 and ProtocolV2 over
// loopback TCP to a minimal responder thread, against a raw socket write and
// read of the same frame bytes to the same responder. The ratio library/raw
// is printed at the end of the run.
//
//   TAVRIX_LOG_FLAGS=0 ./bench_exchange      (target: ratio <= 1.25)
//   ./bench_exchange                         (default flags and file log: <= 2.0)
//
// The same V1 bytes through the TCP transport alone (TransportV1) show how
// much of the difference the transport's event loop takes by itself.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/classic/status_commands.h"
#include "link/printer_protocol.h"
#include "link/protocol_factory.h"
#include "link/protocol_v1.h"
#include "link/protocol_v2.h"
#include "link/tcp_socket_io.h"
#include "loopback.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The device's answer data to 0x10: code, error, operator and the status fields.
const Bytes kStatusAnswer = {0x10, 0x00, 0x1E, 0x0A, 0x00, 0x04, 0x00, 0x00,
                             0xF0, 0xC8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kStatusRequest = {0x10, 0x1E, 0x00, 0x00, 0x00};

Bytes v1Frame(const Bytes& data) {
    Bytes frame{0x02, static_cast<std::uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(tavrix::lrc(frame.data() + 1, frame.size() - 1));
    return frame;
}

Bytes v2Packet(std::uint16_t id, const Bytes& data) {
    Bytes body{static_cast<std::uint8_t>(data.size() + 2), static_cast<std::uint8_t>((data.size() + 2) >> 8),
               static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)};
    body.insert(body.end(), data.begin(), data.end());
    const std::uint16_t crc = tavrix::crc16(body.data(), body.size());
    body.push_back(static_cast<std::uint8_t>(crc));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    Bytes packet{0x8F};
    for (const std::uint8_t b : body) {
        if (b == 0x8F || b == 0x9F) {
            packet.push_back(0x9F);
            packet.push_back(b == 0x8F ? 0x81 : 0x83);
        } else {
            packet.push_back(b);
        }
    }
    return packet;
}

bool readExact(int fd, std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::recv(fd, out + done, n - done, 0);
        if (r <= 0)
            return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool sendAll(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t r = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// Serves each connection: ENQ gets NAK; a V1 frame gets ACK and the answer
// frame, then waits for the client's ACK; a V2 packet (sync or request) gets
// the answer packet with the same number.
class Responder : public bench_loopback::Listener {
public:
    Responder() : Listener(serve, 8) {}

private:
    // Buffered reads of one connection.
    struct Reader {
        int fd;
        std::uint8_t buffer[4096];
        std::size_t position = 0;
        std::size_t length = 0;
        bool get(std::uint8_t& out) {
            if (position == length) {
                const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
                if (r <= 0)
                    return false;
                position = 0;
                length = static_cast<std::size_t>(r);
            }
            out = buffer[position++];
            return true;
        }
        bool getUnstuffed(std::uint8_t& out) {
            if (!get(out))
                return false;
            if (out != 0x9F)
                return true;
            if (!get(out))
                return false;
            out = out == 0x81 ? 0x8F : 0x9F;
            return true;
        }
    };

    static void serve(int fd) {
        const Bytes v1Answer = [] {
            Bytes a{0x06};
            const Bytes f = v1Frame(kStatusAnswer);
            a.insert(a.end(), f.begin(), f.end());
            return a;
        }();
        Reader in{fd, {}, 0, 0};
        std::uint8_t b = 0;
        while (in.get(b)) {
            if (b == 0x05) {
                if (!sendAll(fd, {0x15}))
                    return;
            } else if (b == 0x02) {
                std::uint8_t len = 0;
                if (!in.get(len))
                    return;
                for (unsigned i = 0; i <= len; ++i)
                    if (!in.get(b))
                        return;
                if (!sendAll(fd, v1Answer))
                    return;
                if (!in.get(b))
                    return;  // the client's ACK
            } else if (b == 0x8F) {
                std::uint8_t body[512];
                if (!in.getUnstuffed(body[0]) || !in.getUnstuffed(body[1]))
                    return;
                const std::size_t len = body[0] | (body[1] << 8);
                if (len + 4 > sizeof body)
                    return;
                for (std::size_t i = 0; i < len + 2; ++i)
                    if (!in.getUnstuffed(body[2 + i]))
                        return;
                const std::uint16_t id = len == 0 ? 0 : static_cast<std::uint16_t>(body[2] | (body[3] << 8));
                if (!sendAll(fd, len == 0 ? v2Packet(id, {}) : v2Packet(id, kStatusAnswer)))
                    return;
            }
        }
    }
};

Responder& responder() {
    static Responder instance;
    return instance;
}

std::string uriOf(const char* protocol) {
    return "tcp://127.0.0.1:" + std::to_string(responder().port()) + "?protocol=" + protocol +
           "&timeout=5000";
}

void libraryExchange(benchmark::State& state, const char* protocolName) {
    const std::string uri = uriOf(protocolName);
    auto protocol = tavrix::getProtocolFromString(uri, tavrix::getIoLayerFromString(uri));
    if (!protocol->connect()) {
        state.SkipWithError("connect failed");
        return;
    }
    const tavrix::ReadShortStatusCommand command(30);
    for (auto _ : state) {
        const auto answer = protocol->executeCommand(command);
        if (answer.error != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(answer.operatorNumber);
    }
}

int rawConnect() {
    return bench_loopback::connect(responder().port());
}

void rawExchangeV1(benchmark::State& state) {
    const int fd = rawConnect();
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const Bytes request = v1Frame(kStatusRequest);
    const std::size_t answerSize = 1 + v1Frame(kStatusAnswer).size();
    std::uint8_t answer[64];
    for (auto _ : state) {
        if (!sendAll(fd, request) || !readExact(fd, answer, answerSize) || !sendAll(fd, {0x06})) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(answer[5]);
    }
    ::close(fd);
}

void rawExchangeV2(benchmark::State& state) {
    const int fd = rawConnect();
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const Bytes request = v2Packet(1, kStatusRequest);
    const std::size_t answerSize = v2Packet(1, kStatusAnswer).size();
    std::uint8_t answer[64];
    for (auto _ : state) {
        if (!sendAll(fd, request) || !readExact(fd, answer, answerSize)) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(answer[6]);
    }
    ::close(fd);
}

// The same bytes as the raw exchange through the library's TCP transport alone:
// separates the transport's share of the difference from the protocol's.
void transportExchangeV1(benchmark::State& state) {
    tvx_tools::TcpSocketIO io("127.0.0.1", responder().port());
    if (!io.open()) {
        state.SkipWithError("connect failed");
        return;
    }
    const Bytes request = v1Frame(kStatusRequest);
    const std::size_t answerSize = 1 + v1Frame(kStatusAnswer).size();
    const std::uint8_t ack = 0x06;
    std::uint8_t answer[64];
    for (auto _ : state) {
        if (io.write(request.data(), request.size()) != static_cast<std::int64_t>(request.size())) {
            state.SkipWithError("exchange failed");
            break;
        }
        std::size_t held = 0;
        while (held < answerSize) {
            const std::int64_t r = io.read(answer + held, sizeof answer - held);
            if (r <= 0)
                break;
            held += static_cast<std::size_t>(r);
        }
        if (held < answerSize || io.write(&ack, 1) != 1) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(answer[5]);
    }
}

void BM_ShortStatus_TransportV1(benchmark::State& state) {
    transportExchangeV1(state);
}
void BM_ShortStatus_ProtocolV1(benchmark::State& state) {
    libraryExchange(state, "v1");
}
void BM_ShortStatus_RawV1(benchmark::State& state) {
    rawExchangeV1(state);
}
void BM_ShortStatus_ProtocolV2(benchmark::State& state) {
    libraryExchange(state, "v2");
}
void BM_ShortStatus_RawV2(benchmark::State& state) {
    rawExchangeV2(state);
}

BENCHMARK(BM_ShortStatus_ProtocolV1)->UseRealTime();
BENCHMARK(BM_ShortStatus_RawV1)->UseRealTime();
BENCHMARK(BM_ShortStatus_TransportV1)->UseRealTime();
BENCHMARK(BM_ShortStatus_ProtocolV2)->UseRealTime();
BENCHMARK(BM_ShortStatus_RawV2)->UseRealTime();

// Collects the real time per iteration of each run besides the usual output.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    medians[name] = run.GetAdjustedRealTime();
                    cpuMedians[name] = run.GetAdjustedCPUTime();
                }
            } else {
                times[name] = run.GetAdjustedRealTime();
                cpuTimes[name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The median of the repetitions when there are any, else the single run.
    double timeOf(const std::string& name, bool cpu = false) const {
        const auto& medianTable = cpu ? cpuMedians : medians;
        const auto& singleTable = cpu ? cpuTimes : times;
        const auto median = medianTable.find(name);
        if (median != medianTable.end())
            return median->second;
        const auto single = singleTable.find(name);
        return single != singleTable.end() ? single->second : 0.0;
    }
    std::map<std::string, double> times;
    std::map<std::string, double> medians;
    std::map<std::string, double> cpuTimes;
    std::map<std::string, double> cpuMedians;
};

}  // namespace

int main(int argc, char** argv) {
    // Repetitions in random order by default: the ratio is taken from the
    // medians, so that load on the machine hits both sides alike.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=7";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!given) {
        args.push_back(repetitions.data());
        args.push_back(interleaving.data());
    }
    int count = static_cast<int>(args.size());
    argv = args.data();
    argc = count;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* flags = std::getenv("TAVRIX_LOG_FLAGS");
    std::printf("TAVRIX_LOG_FLAGS=%s\n", flags ? flags : "(absent: all bits)");
    for (const char* v : {"V1", "V2"}) {
        const double library = reporter.timeOf(std::string("BM_ShortStatus_Protocol") + v + "/real_time");
        const double raw = reporter.timeOf(std::string("BM_ShortStatus_Raw") + v + "/real_time");
        if (library > 0 && raw > 0)
            std::printf("ratio Protocol%s/raw: %.3f\n", v, library / raw);
    }
    // The same ratios of the calling thread's CPU time: steadier than the
    // wall time on a loaded machine, as the responder and the waits do not count.
    for (const char* v : {"V1", "V2"}) {
        const double library =
            reporter.timeOf(std::string("BM_ShortStatus_Protocol") + v + "/real_time", true);
        const double raw = reporter.timeOf(std::string("BM_ShortStatus_Raw") + v + "/real_time", true);
        if (library > 0 && raw > 0)
            std::printf("cpu ratio Protocol%s/raw: %.3f\n", v, library / raw);
    }
    // The transport alone against raw: the part of the ratio the link protocol does not add.
    const double transport = reporter.timeOf("BM_ShortStatus_TransportV1/real_time");
    const double rawV1 = reporter.timeOf("BM_ShortStatus_RawV1/real_time");
    if (transport > 0 && rawV1 > 0)
        std::printf("ratio TransportV1/raw (the same bytes through TcpSocketIO alone): %.3f\n",
                    transport / rawV1);
    benchmark::Shutdown();
    return 0;
}
