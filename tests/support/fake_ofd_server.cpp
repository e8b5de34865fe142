/*
 * Runs a loopback TCP server on one background thread that takes connections one after another:
 * each is read, recorded, answered and closed before the next is accepted. The constructor opens
 * the sockets and starts serve(), which passes each accepted connection to handle(). The mutex
 * guards the configured reply, the silence and the received messages, which the test's thread and
 * the server's thread share. A pipe carries the stop request, so that the destructor can wake the
 * thread out of its waits in poll.
 */
#include "support/fake_ofd_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tavrix::test {
namespace {

constexpr std::size_t kHeaderSize = 30;
constexpr std::size_t kLengthOffset = 24;

// Reads exactly n bytes within a few seconds; false on end, error or time-out.
bool readExactly(int fd, std::uint8_t* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        pollfd p{fd, POLLIN, 0};
        // The five seconds apply to each wait and begin again after every piece that arrives.
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        const auto got = ::recv(fd, data + done, n - done, 0);
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void writeAll(int fd, const std::uint8_t* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // MSG_NOSIGNAL turns a write to a client that has hung up into an error; otherwise SIGPIPE
        // could end the whole test program.
        const auto sent = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        done += static_cast<std::size_t>(sent);
    }
}

}  // namespace

FakeOfdServer::FakeOfdServer(std::uint16_t port) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The destructor does not run when a constructor throws, so the descriptors opened so far are
    // closed here. Those not opened are still -1, which closeDescriptors skips.
    if (listenFd_ < 0 || ::pipe(wakeFds_) != 0) {
        closeDescriptors();
        throw std::runtime_error("fake OFD server: no socket");
    }
    // A given port is taken over from the closed connections of an earlier
    // server there (TIME_WAIT), never from a listener.
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 8) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closeDescriptors();
        throw std::runtime_error("fake OFD server: no listener");
    }
    // getsockname has overwritten the address, so this is the port the system chose when 0 was
    // asked for.
    port_ = ntohs(address.sin_port);
    // Started last, when the listener and the pipe that serve() uses are ready and nothing after
    // it can throw.
    thread_ = std::thread([this] { serve(); });
}

FakeOfdServer::~FakeOfdServer() {
    // Nobody reads this byte, so the pipe stays readable and ends a silence in handle() as well as
    // the next poll in serve(). The join must come before the closing, as the thread still uses
    // the descriptors.
    const char stop = 1;
    (void)!::write(wakeFds_[1], &stop, 1);
    thread_.join();
    closeDescriptors();
}

void FakeOfdServer::closeDescriptors() {
    for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void FakeOfdServer::setAnswer(Bytes answer, std::vector<std::size_t> chunks, bool cut) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
    chunks_ = std::move(chunks);
    cut_ = cut;
}

void FakeOfdServer::setSilence(int ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    silenceMs_ = ms;
}

std::vector<FakeOfdServer::Bytes> FakeOfdServer::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

bool FakeOfdServer::waitForMessages(std::size_t count, int limitMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(limitMs),
                             [&] { return messages_.size() >= count; });
}

FakeOfdServer::Bytes FakeOfdServer::container(const Bytes& body) {
    Bytes out(kHeaderSize);
    for (std::size_t i = 0; i < kHeaderSize; ++i)
        out[i] = static_cast<std::uint8_t>(0xA0 + i);
    // Low byte first: a body of 300 bytes (0x012C) gives 0x2C at offset 24 and 0x01 at 25. Two
    // bytes hold lengths up to 65535.
    out[kLengthOffset] = static_cast<std::uint8_t>(body.size() & 0xFF);
    out[kLengthOffset + 1] = static_cast<std::uint8_t>(body.size() >> 8);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void FakeOfdServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Looked at before the listener, so a stop wins over connections still waiting.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Counted before anything is read, so a connection that breaks off early counts here but
        // adds no message.
        connections_.fetch_add(1);
        handle(fd);
        ::close(fd);
    }
}

void FakeOfdServer::handle(int fd) {
    Bytes message(kHeaderSize);
    if (!readExactly(fd, message.data(), kHeaderSize))
        return;
    const std::size_t body = message[kLengthOffset] | (std::size_t{message[kLengthOffset + 1]} << 8);
    message.resize(kHeaderSize + body);
    if (!readExactly(fd, message.data() + kHeaderSize, body))
        return;
    Bytes answer;
    std::vector<std::size_t> chunks;
    bool cut = false;
    int silenceMs = 0;
    {
        // The settings are copied together with the recording of the message, so a later setAnswer
        // affects later messages only. The lock is released before the silence and the sending,
        // which leaves the test free to call in meanwhile.
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(message);
        answer = answer_;
        chunks = chunks_;
        cut = cut_;
        silenceMs = silenceMs_;
    }
    arrived_.notify_all();
    if (silenceMs > 0) {
        // The silence ends early when the client hangs up or the server ends,
        // so a long silence never holds the server's destruction.
        pollfd ends[2] = {{fd, POLLRDHUP, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(ends, 2, silenceMs) != 0)
            return;
    }
    std::size_t offset = 0;
    for (std::size_t chunk : chunks) {
        // Limited to what is left: for an answer of 10 bytes, chunks of 4 and 20 send 4 and then
        // 6. With the single chunk 4, the other 6 follow below unless cut is set.
        chunk = std::min(chunk, answer.size() - offset);
        writeAll(fd, answer.data() + offset, chunk);
        offset += chunk;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!cut && offset < answer.size())
        writeAll(fd, answer.data() + offset, answer.size() - offset);
    // Let the client read everything before the connection ends.
    ::shutdown(fd, SHUT_WR);
    // Closing a socket with unread input can reset the connection and lose the answer on its way.
    // The loop ends when the client closes, or after two seconds without input.
    std::uint8_t drain[64];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 2000) > 0 && ::recv(fd, drain, sizeof drain, 0) > 0) {
    }
}

}  // namespace tavrix::test
