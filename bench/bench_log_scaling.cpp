// Scaling of short-status exchanges (0x10, link protocol V1) with the number
// of driver objects: N protocol objects on N threads (1, 8, 32, 64), each on
// its own loopback connection to a minimal in-process V1 responder, exchanging
// for a fixed time. Three runs, each in its own process because the log
// switches are read once per process:
//   - TAVRIX_LOG_FLAGS absent (everything logged) with a file log,
//   - TAVRIX_LOG_FLAGS=0,
//   - raw sockets sending the same bytes.
// The aggregate rates and the ratios are printed at the end:
//   64 objects / 1 object with the default flags     (target >= 16)
//   library with flags 0 / raw sockets, per N        (target >= 0.9)
//
//   ./bench_log_scaling                     (all three runs)
//   TAVRIX_BENCH_SECONDS=3 ./bench_log_scaling

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/classic/status_commands.h"
#include "link/printer_protocol.h"
#include "link/protocol_factory.h"
#include "link/protocol_v1.h"
#include "loopback.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The second byte is the error code that libraryClient checks; zero lets the exchange count as
// successful. These 16 bytes make a 19-byte frame.
const Bytes kStatusAnswer = {0x10, 0x00, 0x1E, 0x0A, 0x00, 0x04, 0x00, 0x00,
                             0xF0, 0xC8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// 0x1E is 30, the number libraryClient gives to ReadShortStatusCommand, so both kinds of client
// ask the same thing.
const Bytes kStatusRequest = {0x10, 0x1E, 0x00, 0x00, 0x00};
// Parent and children share this list. The scaling figures at the end need both 1 and 64 in it.
const int kObjectCounts[] = {1, 8, 32, 64};

// The checksum covers the length byte and the data but not the leading 0x02. The length has one
// byte, so data may be at most 255 bytes long; the 5-byte request gives an 8-byte frame.
Bytes v1Frame(const Bytes& data) {
    Bytes frame{0x02, static_cast<std::uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(tavrix::lrc(frame.data() + 1, frame.size() - 1));
    return frame;
}

// send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false result instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t r = ::send(fd, data, size, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        data += r;
        size -= static_cast<std::size_t>(r);
    }
    return true;
}

// Blocks until n bytes have arrived. A peer that closes early makes recv return 0, which counts as
// failure like an error does.
bool readExact(int fd, std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, out, n, 0);
        if (r <= 0)
            return false;
        out += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Answers ENQ with NAK, and a frame with ACK and the status answer frame,
// then takes the client's ACK; one thread per connection.
class Responder : public bench_loopback::Listener {
public:
    Responder() : Listener(serve) {}

private:
    static void serve(int fd) {
        // ACK and answer frame are joined once per connection and go out in a single send, 20
        // bytes in all.
        Bytes answer{0x06};
        const Bytes frame = v1Frame(kStatusAnswer);
        answer.insert(answer.end(), frame.begin(), frame.end());
        std::uint8_t buffer[512];
        std::size_t held = 0;
        for (;;) {
            // One recv may bring several messages or part of one. The space left cannot reach
            // zero: an unfinished frame is shorter than 3 + 255 = 258 bytes, well under the 512 of
            // the buffer.
            const ssize_t r = ::recv(fd, buffer + held, sizeof buffer - held, 0);
            if (r <= 0)
                return;
            held += static_cast<std::size_t>(r);
            std::size_t used = 0;
            while (used < held) {
                const std::uint8_t b = buffer[used];
                if (b == 0x05) {
                    const std::uint8_t nak = 0x15;
                    if (!sendAll(fd, &nak, 1))
                        return;
                    ++used;
                } else if (b == 0x02) {
                    // The length byte must be present before it is read. The 3 stands for the
                    // marker, the length byte and the checksum: a request of 5 data bytes needs 8,
                    // so with 6 held the loop waits for more.
                    if (held - used < 2 || held - used < std::size_t{3} + buffer[used + 1])
                        break;  // the rest of the frame is still coming
                    used += 3 + buffer[used + 1];
                    if (!sendAll(fd, answer.data(), answer.size()))
                        return;
                } else {
                    ++used;  // the client's ACK
                }
            }
            // Moves the start of an unfinished frame to the front, where the next recv continues
            // it. When everything was used, held becomes 0.
            std::copy(buffer + used, buffer + held, buffer);
            held -= used;
        }
    }
};

// atof yields 0 for text that is not a number, so such text, zero and negative values all fall
// back to two seconds. The children inherit the variable from the parent's environment.
double benchSeconds() {
    const char* text = std::getenv("TAVRIX_BENCH_SECONDS");
    const double seconds = text ? std::atof(text) : 2.0;
    return seconds > 0 ? seconds : 2.0;
}

// One client: prepares its connection, then exchanges until `stop`.
using Client = std::function<bool(const std::atomic<bool>& stop, std::uint64_t& exchanges)>;
using ClientFactory = std::function<Client(std::uint16_t port)>;

// N clients on N threads, started together; returns the aggregate exchange
// rate per second, or a negative value when an exchange failed.
double runClients(int count, const ClientFactory& factory) {
    // Created on the first call and shared by all object counts of this process.
    static Responder responder;
    // The factories run one after another on this thread, so the time to connect stays outside the
    // measurement.
    std::vector<Client> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(factory(responder.port()));
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::atomic<bool> failed{false};
    // Each thread writes only its own element, and the sum is taken after the joins, so the
    // counters need no atomics.
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(count), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // The index is captured by value because the loop goes on changing it; the locals captured
        // by reference outlive the threads, which are joined below.
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            // Nobody starts before all threads exist, otherwise the first ones would run for a
            // while without competition.
            while (ready.load() < count)
                std::this_thread::yield();
            // A client that fails ends early, but the others go on for the full time and the whole
            // run is then reported as failed.
            if (!clients[static_cast<std::size_t>(i)](stop, counts[static_cast<std::size_t>(i)]))
                failed = true;
        });
    }
    while (ready.load() < count)
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(benchSeconds()));
    stop = true;
    for (auto& t : threads)
        t.join();
    // Taken after the joins, so exchanges still under way when stop was set are counted together
    // with the time they took. 400000 exchanges in 2.0 s give 200000 per second.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t total = 0;
    for (const auto c : counts)
        total += c;
    return failed ? -1.0 : static_cast<double>(total) / elapsed;
}

Client libraryClient(std::uint16_t port) {
    const std::string uri = "tcp://127.0.0.1:" + std::to_string(port) + "?protocol=v1&timeout=5000";
    std::shared_ptr<tavrix::PrinterProtocol> protocol =
        tavrix::getProtocolFromString(uri, tavrix::getIoLayerFromString(uri));
    // A failed connection is not reported here; the client returns false when it is run. The
    // closure shares ownership of the protocol object and so keeps the connection alive until
    // then.
    const bool connected = protocol->connect();
    return [protocol, connected](const std::atomic<bool>& stop, std::uint64_t& exchanges) {
        if (!connected)
            return false;
        const tavrix::ReadShortStatusCommand command(30);
        // Relaxed order is enough, as the flag announces no other data.
        while (!stop.load(std::memory_order_relaxed)) {
            const auto answer = protocol->executeCommand(command);
            if (answer.error != 0)
                return false;
            benchmark::DoNotOptimize(answer.operatorNumber);
            ++exchanges;
        }
        return true;
    };
}

// The client closes its descriptor at the end of its run, so it can be used once only; runClients
// makes new clients for each call.
Client rawClient(std::uint16_t port) {
    auto fd = std::make_shared<int>(bench_loopback::connect(port));
    return [fd](const std::atomic<bool>& stop, std::uint64_t& exchanges) {
        if (*fd < 0)
            return false;
        const std::uint8_t ack = 0x06;
        const Bytes request = v1Frame(kStatusRequest);
        // The extra byte is the ACK in front of the answer frame: 1 + 19 = 20.
        const std::size_t answerSize = 1 + v1Frame(kStatusAnswer).size();
        std::uint8_t answer[64];
        bool ok = true;
        // The library's V1 exchange once connected: frame / ACK and answer, ACK.
        while (ok && !stop.load(std::memory_order_relaxed)) {
            // A failed step skips the remaining ones, so the thread does not wait for an answer to
            // a request that was not sent.
            ok = sendAll(*fd, request.data(), request.size()) && readExact(*fd, answer, answerSize) &&
                 sendAll(*fd, &ack, 1);
            benchmark::DoNotOptimize(answer[5]);
            // Adds 1 for a complete exchange and 0 for a failed one.
            exchanges += ok;
        }
        ::close(*fd);
        return ok;
    };
}

void BM_Exchanges(benchmark::State& state, const ClientFactory& factory) {
    const int count = static_cast<int>(state.range(0));
    double rate = 0;
    for (auto _ : state) {
        rate = runClients(count, factory);
        if (rate < 0) {
            state.SkipWithError("exchange failed");
            return;
        }
    }
    state.counters["exchanges_per_s"] = rate;
    // The parent reads this line back in runChild, so the format must match the sscanf there. A
    // failed run returns before it and shows as 0 in the final table.
    std::printf("RATE %d %.0f\n", count, rate);
    std::fflush(stdout);
}

void BM_Library(benchmark::State& state) {
    BM_Exchanges(state, libraryClient);
}
void BM_Raw(benchmark::State& state) {
    BM_Exchanges(state, rawClient);
}

void registerRuns(bool raw) {
    auto* b = raw ? benchmark::RegisterBenchmark("BM_RawSockets", BM_Raw)
                  : benchmark::RegisterBenchmark("BM_DriverObjects", BM_Library);
    for (const int n : kObjectCounts)
        b->Arg(n);
    // One iteration is enough because runClients already lasts the chosen time; left to itself,
    // the benchmark library would pick the number of repeats.
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Runs this program again as one run's child and collects its "RATE n rate" lines.
std::map<int, double> runChild(const char* self, const char* mode,
                               const std::vector<std::pair<const char*, const char*>>& env) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    // Text still buffered in stdout is copied into the child but is dropped by the exec, so it is
    // not printed twice.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::unsetenv("TAVRIX_LOG_FLAGS");
        // Applied after TAVRIX_LOG_FLAGS is removed, so a value set by the user cannot reach the
        // run with default flags. The mode variable set next sends the child into the short branch
        // of main() instead of starting children of its own.
        for (const auto& [key, value] : env)
            ::setenv(key, value, 1);
        ::setenv("TAVRIX_BENCH_MODE", mode, 1);
        ::execl(self, self, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    // The pipe is drained before waitpid, since a child blocked on a full pipe would never exit.
    // The end of input arrives only because the parent has closed its own writing end.
    for (ssize_t r; (r = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(r));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child's output therefore appears in one piece once it has finished.
    std::fputs(output.c_str(), stdout);
    std::map<int, double> rates;
    for (std::size_t pos = output.find("RATE "); pos != std::string::npos;
         pos = output.find("RATE ", pos + 1)) {
        int n = 0;
        double rate = 0;
        // "RATE 64 512000" sets rates[64] to 512000; a match that does not parse is passed over.
        if (std::sscanf(output.c_str() + pos, "RATE %d %lf", &n, &rate) == 2)
            rates[n] = rate;
    }
    return rates;
}

}  // namespace

int main(int argc, char** argv) {
    // This is the child's path. It is started without arguments, so benchmark options given to the
    // parent do not reach it.
    if (const char* mode = std::getenv("TAVRIX_BENCH_MODE")) {
        registerRuns(std::string(mode) == "raw");
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    // mkdtemp replaces the X characters in place, so this must be a writable array; dir points
    // into it.
    char dirTemplate[] = "/tmp/tavrix_bench_log_XXXXXX";
    const char* dir = ::mkdtemp(dirTemplate);
    if (dir == nullptr)
        return 1;
    const std::string logPath = std::string(dir) + "/bench.log";
    const unsigned cpus = std::thread::hardware_concurrency();
    // Read before the children add their own load. It stays 0 when the file cannot be opened or
    // parsed.
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    std::printf("== default flags (TAVRIX_LOG_FLAGS absent), file log %s\n", logPath.c_str());
    // The link is resolved in the child, which is still this same program after the fork, so
    // neither the working directory nor argv[0] matters.
    const auto logged = runChild("/proc/self/exe", "library", {{"TAVRIX_LOG_PATH", logPath.c_str()}});
    std::printf("== TAVRIX_LOG_FLAGS=0\n");
    const auto quiet = runChild("/proc/self/exe", "library",
                                {{"TAVRIX_LOG_FLAGS", "0"}, {"TAVRIX_LOG_PATH", logPath.c_str()}});
    std::printf("== raw sockets\n");
    const auto raw = runChild("/proc/self/exe", "raw", {});
    // Only now, as each runChild has waited for its child and nothing writes to the log any more.
    std::filesystem::remove_all(dir);

    std::printf("\n%u CPUs, load average %.1f at the start\n", cpus, load);
    std::printf("%8s %16s %16s %16s %12s\n", "objects", "default flags/s", "flags 0/s", "raw/s",
                "flags 0/raw");
    for (const int n : kObjectCounts) {
        // A count without a result is shown as 0 rather than dropping the row.
        const auto get = [n](const std::map<int, double>& m) {
            const auto it = m.find(n);
            return it == m.end() ? 0.0 : it->second;
        };
        std::printf("%8d %16.0f %16.0f %16.0f %12.3f\n", n, get(logged), get(quiet), get(raw),
                    get(raw) > 0 ? get(quiet) / get(raw) : 0.0);
    }
    // With 10000 per second for one object and 200000 for 64 the result is 20.00; 0 means that one
    // of the two is missing.
    const auto scale = [](const std::map<int, double>& m) {
        const auto one = m.find(1);
        const auto many = m.find(64);
        return one != m.end() && many != m.end() && one->second > 0 ? many->second / one->second : 0.0;
    };
    std::printf("64 objects / 1 object, default flags: %.2f (target >= 16)\n", scale(logged));
    std::printf("64 objects / 1 object, flags 0:       %.2f\n", scale(quiet));
    std::printf("64 objects / 1 object, raw sockets:   %.2f\n", scale(raw));
    return 0;
}
