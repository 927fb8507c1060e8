/*
 * Runs a scripted TCP server on the loopback interface in a thread of its own, for tests of an
 * HTTP client. PeerScript only queues steps; run accepts one connection at a time, and serve
 * carries out that connection's steps while the incoming bytes are recorded. received_ and
 * stopped_ are shared with the test's thread under mutex_. Waits for input poll a wake pipe next
 * to the socket, so stop can interrupt them, and the deadline bounds them as well. After stop has
 * joined the thread, received holds the final record.
 */
#include "support/loopback_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace gleaner::testing {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("loopback peer: ") + what + ": " + std::strerror(errno));
}

// The lower bound matters because poll takes a negative timeout as no limit. The cap of a minute
// is harmless, since callers poll in a loop and work out the remaining time again.
int milliseconds_until(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The Content-Length a request's header block names; 0 when none.
std::size_t content_length_of(std::string_view block) {
    constexpr std::string_view kName = "content-length:";
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find('\n', start);
        // On a last line without a newline end is npos, and substr cuts the oversized count down
        // to the rest of the block.
        std::string_view line = block.substr(start, end - start);
        if (line.size() >= kName.size() &&
            std::equal(kName.begin(), kName.end(), line.begin(),
                       [](char a, char b) { return a == lower(b); })) {
            std::size_t value = 0;
            // Characters other than digits are skipped, which takes care of the space after the
            // colon and the carriage return at the end: " 12\r" gives 12.
            for (char c : line.substr(kName.size())) {
                if (c >= '0' && c <= '9') {
                    value = value * 10 + static_cast<std::size_t>(c - '0');
                }
            }
            return value;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return 0;
}

// The end of the first complete request in bytes from consumed on, or npos.
std::size_t request_end(const std::string& bytes, std::size_t consumed) {
    // Starting at consumed lets several requests on one connection be matched in turn, even if
    // they arrived together.
    std::size_t blank = bytes.find("\r\n\r\n", consumed);
    if (blank == std::string::npos) {
        return std::string::npos;
    }
    std::size_t head_end = blank + 4;
    std::size_t body =
        content_length_of(std::string_view(bytes).substr(consumed, blank - consumed));
    // The head is in, but the body may still be on its way. With head_end at 100 and a length of
    // 20, 110 bytes give npos and 120 bytes give 120, which becomes the next consumed.
    if (bytes.size() - head_end < body) {
        return std::string::npos;
    }
    return head_end + body;
}

}  // namespace

// Each builder method appends one step and returns the script itself, so calls can be chained in
// the order the peer will act.
PeerScript& PeerScript::reply(std::string bytes) {
    steps_.push_back({Step::Kind::reply, std::move(bytes)});
    return *this;
}

PeerScript& PeerScript::send(std::string bytes) {
    steps_.push_back({Step::Kind::send, std::move(bytes)});
    return *this;
}

PeerScript& PeerScript::await_request() {
    steps_.push_back({Step::Kind::await_request, {}});
    return *this;
}

PeerScript& PeerScript::stall(std::chrono::milliseconds duration) {
    steps_.push_back({Step::Kind::stall, {}, duration});
    return *this;
}

PeerScript& PeerScript::stall() {
    steps_.push_back({Step::Kind::stall_forever, {}});
    return *this;
}

PeerScript& PeerScript::close() {
    steps_.push_back({Step::Kind::close, {}});
    return *this;
}

PeerScript& PeerScript::close_now() {
    steps_.push_back({Step::Kind::close_now, {}});
    return *this;
}

PeerScript& PeerScript::reset() {
    steps_.push_back({Step::Kind::reset, {}});
    return *this;
}

LoopbackPeer::LoopbackPeer(std::vector<PeerScript> scripts, std::chrono::milliseconds lifetime)
    : scripts_(std::move(scripts)), deadline_(Clock::now() + lifetime) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    wake_read_ = wake[0];
    wake_write_ = wake[1];

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads the choice back for url
    // and port.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because run uses the descriptors set above. The socket is already listening,
    // so a client may connect as soon as the constructor returns.
    thread_ = std::thread([this] { run(); });
}

LoopbackPeer::~LoopbackPeer() {
    // The thread must have ended before its descriptors are closed.
    stop();
    ::close(listen_fd_);
    ::close(wake_read_);
    ::close(wake_write_);
}

std::string LoopbackPeer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackPeer::stop() {
    // After the join the thread is no longer joinable, which makes a second call, such as the
    // destructor's, do nothing.
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the wake byte is written, so the thread finds the flag when poll returns. The
        // byte is not read back, so the pipe stays readable and later polls return at once too.
        stopped_ = true;
    }
    char byte = 1;
    while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
}

std::vector<std::string> LoopbackPeer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// Takes mutex_, which is not recursive, so it must not be called with the lock held. Reaching the
// deadline counts as a stop even if nobody called stop.
bool LoopbackPeer::stopping() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_ || Clock::now() >= deadline_;
}

std::size_t LoopbackPeer::add_connection() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.emplace_back();
    // The index stays valid for the connection's whole life, because entries are only ever added.
    return received_.size() - 1;
}

void LoopbackPeer::record(std::size_t index, const char* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_[index].append(data, size);
}

std::string LoopbackPeer::bytes_of(std::size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_[index];
}

// True means the connection is still usable, even if nothing was there to read. False means the
// client has closed it or recv failed.
bool LoopbackPeer::read_available(int fd, std::size_t index) {
    char block[65536];
    ssize_t got;
    do {
        got = ::recv(fd, block, sizeof block, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        record(index, block, static_cast<std::size_t>(got));
        return true;
    }
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Records what the client sends until `until`. False when the client closed
// or the peer is stopping before then.
bool LoopbackPeer::pump(int fd, std::size_t index, Clock::time_point until) {
    until = std::min(until, deadline_);
    for (;;) {
        if (stopping()) {
            return false;
        }
        if (Clock::now() >= until) {
            return true;
        }
        // The pipe is watched only to end the wait early; its result is not looked at, because the
        // next round asks stopping.
        pollfd watch[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        int ready = ::poll(watch, 2, milliseconds_until(until));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        // Any event counts, not just POLLIN, so a hangup or socket error reaches recv and ends the
        // wait.
        if (ready > 0 && watch[0].revents != 0 && !read_available(fd, index)) {
            return false;
        }
    }
}

bool LoopbackPeer::wait_request(int fd, std::size_t index, std::size_t& consumed) {
    for (;;) {
        // The recorded bytes are checked before polling, as an earlier read or stall may already
        // have brought in the whole request. Without that, the peer would wait for input that is
        // not coming.
        std::size_t end = request_end(bytes_of(index), consumed);
        if (end != std::string::npos) {
            consumed = end;
            return true;
        }
        if (stopping()) {
            return false;
        }
        pollfd watch[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        int ready = ::poll(watch, 2, milliseconds_until(deadline_));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready > 0 && watch[0].revents != 0 && !read_available(fd, index)) {
            return false;
        }
    }
}

bool LoopbackPeer::write_pieces(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t size = std::min(kPieceSize, bytes.size() - at);
        // MSG_NOSIGNAL turns a write to a vanished client into an error return instead of a
        // SIGPIPE that would kill the test program. A short send just moves at forward: 50 bytes
        // normally go out as 20, 20 and 10.
        ssize_t sent = ::send(fd, bytes.data() + at, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        at += static_cast<std::size_t>(sent);
    }
    return true;
}

// fd is a reference because close_now and reset close the socket themselves and set it to -1,
// which tells run not to touch it again. A null script means a connection beyond the scripted
// ones: it gets FIN at once. A failed step ends the script early.
void LoopbackPeer::serve(int& fd, std::size_t index, const PeerScript* script) {
    using Kind = PeerScript::Step::Kind;
    std::size_t consumed = 0;
    if (script) {
        for (const PeerScript::Step& step : script->steps()) {
            switch (step.kind) {
                case Kind::reply:
                    if (!wait_request(fd, index, consumed) || !write_pieces(fd, step.bytes)) {
                        return;
                    }
                    break;
                case Kind::send:
                    if (!write_pieces(fd, step.bytes)) {
                        return;
                    }
                    break;
                case Kind::await_request:
                    if (!wait_request(fd, index, consumed)) {
                        return;
                    }
                    break;
                case Kind::stall:
                    if (!pump(fd, index, Clock::now() + step.duration)) {
                        return;
                    }
                    break;
                case Kind::stall_forever:
                case Kind::close:
                    if (step.kind == Kind::close) {
                        ::shutdown(fd, SHUT_WR);
                    }
                    // Both kinds end the script here, so steps queued after them are not carried
                    // out.
                    pump(fd, index, deadline_);
                    return;
                case Kind::close_now:
                    // FIN first, so the client stands in CLOSE_WAIT when the
                    // RST for its unread bytes comes a moment later.
                    ::shutdown(fd, SHUT_WR);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    ::close(fd);
                    fd = -1;
                    return;
                case Kind::reset: {
                    // Closed at once, unread bytes and all, so the client
                    // meets the RST wherever it stands.
                    linger abort{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                    ::close(fd);
                    fd = -1;
                    return;
                }
            }
        }
    } else {
        ::shutdown(fd, SHUT_WR);
    }
    pump(fd, index, deadline_);
}

// Takes in whatever the client has sent and not yet been read, without
// waiting.
void LoopbackPeer::drain(int fd, std::size_t index) {
    char block[65536];
    for (;;) {
        // Unlike read_available, this goes on until the socket is empty, closed or failing, so
        // more than one block is taken in.
        ssize_t got = ::recv(fd, block, sizeof block, MSG_DONTWAIT);
        if (got > 0) {
            record(index, block, static_cast<std::size_t>(got));
        } else if (!(got < 0 && errno == EINTR)) {
            return;
        }
    }
}

void LoopbackPeer::take_pending_connections() {
    // The listening socket blocks by default, and accept4 would hang on an empty queue. Made
    // non-blocking, it fails instead, and that ends the loop.
    int flags = ::fcntl(listen_fd_, F_GETFL);
    ::fcntl(listen_fd_, F_SETFL, flags | O_NONBLOCK);
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        // These clients get no script and no answer, but each still gets its own entry in
        // received_.
        drain(fd, add_connection());
        ::close(fd);
    }
}

void LoopbackPeer::run() {
    std::size_t next = 0;
    while (!stopping()) {
        pollfd watch[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        int ready = ::poll(watch, 2, milliseconds_until(deadline_));
        // A timeout, an interrupted poll or a wake-up alone goes back to the loop condition, which
        // decides whether to end.
        if (ready <= 0 || watch[0].revents == 0) {
            continue;
        }
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Without this, Nagle's algorithm could merge the small pieces from write_pieces, and the
        // client would see less split input.
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::size_t index = add_connection();
        // Blocks until this connection is done; later clients wait in the listen queue meanwhile.
        // With two scripts, connections 0 and 1 follow them and connection 2 gets null.
        serve(fd, index, next < scripts_.size() ? &scripts_[next] : nullptr);
        ++next;
        if (fd >= 0) {
            // What the client sent before the end still counts.
            drain(fd, index);
            ::close(fd);
        }
    }
    // Still on the peer's thread, so the queue has been taken in by the time the join in stop
    // returns.
    take_pending_connections();
}

}  // namespace gleaner::testing
