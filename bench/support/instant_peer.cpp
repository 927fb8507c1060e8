/*
 * Runs a small HTTP server on one background thread, and a plain socket client to measure other
 * clients against. The constructor opens the listening socket and a wake pipe, then starts the
 * thread; run accepts a connection, serve reads the request and sends a reply, and the next
 * connection waits its turn in the kernel's queue. The mutex guards the reply ring, the number its
 * count starts from and the recorded requests, while the answer count and thread id are atomics
 * read without it. The destructor stops the thread through the pipe.
 */
#include "instant_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace gleaner::bench {
namespace {

// Throws with the system's text for errno after the name of the step, as in "connect: Connection
// refused".
[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Folds ASCII letters only, so the process locale has no say in how header names match.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The Content-Length of a request head, 0 without one.
std::size_t content_length(std::string_view head) {
    // The leading line feed ties the match to the start of a header line, so the same words inside
    // a value or the request line do not count. The name is in lower case because only the head's
    // side is folded.
    static constexpr std::string_view name = "\ncontent-length:";
    for (std::size_t i = 0; i + name.size() <= head.size(); ++i) {
        std::size_t k = 0;
        while (k < name.size() && lower(head[i + k]) == name[k]) {
            ++k;
        }
        if (k == name.size()) {
            std::size_t at = i + k;
            while (at < head.size() && head[at] == ' ') {
                ++at;
            }
            // "Content-Length: 30" gives 0 * 10 + 3 = 3, then 3 * 10 + 0 = 30; the first character
            // that is not a digit ends the number.
            std::size_t value = 0;
            while (at < head.size() && head[at] >= '0' && head[at] <= '9') {
                value = value * 10 + static_cast<std::size_t>(head[at++] - '0');
            }
            return value;
        }
    }
    return 0;
}

// One send may take only part of the bytes, so it goes on from done until all are out.
// MSG_NOSIGNAL turns a client that has gone into an error return, where SIGPIPE would end the
// process.
bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

InstantPeer::InstantPeer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        fail("socket");
    }
    int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the kernel pick a free port, so several peers can run side by side; getsockname
    // then tells which one it was.
    sockaddr_in address = loopback(0);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(listen_fd_, 256) < 0) {
        fail("bind/listen");
    }
    socklen_t size = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) < 0) {
        fail("pipe");
    }
    wake_read_ = wake[0];
    wake_write_ = wake[1];
    // Started last, since run uses the descriptors set above. The socket already listens, so a
    // client may connect before the thread first runs and simply waits in the queue.
    thread_ = std::thread([this] { run(); });
}

InstantPeer::~InstantPeer() {
    // The byte's value does not matter: its arrival ends the poll in run. The join comes before
    // the closes, so the thread never works on a closed descriptor.
    char byte = 0;
    (void)!::write(wake_write_, &byte, 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_read_);
    ::close(wake_write_);
}

std::string InstantPeer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void InstantPeer::set_replies(std::vector<std::string> replies) {
    // The new ring is built before the lock is taken, and serve copies the pointer under the lock,
    // so a reply being sent keeps its old ring alive.
    auto ready = std::make_shared<const std::vector<std::string>>(std::move(replies));
    std::lock_guard<std::mutex> lock(mutex_);
    replies_ = std::move(ready);
    // Makes the next request number 0 of the new ring: after 5 answers this is 5, and the next
    // request gets 5 - 5 = 0.
    first_number_ = answered_.load();
}

void InstantPeer::record_next(std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Starts a fresh recording: requests kept earlier are dropped even if fewer came than were
    // asked for.
    to_record_ = count;
    recorded_.clear();
}

std::vector<std::string> InstantPeer::recorded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recorded_;
}

void InstantPeer::run() {
    pthread_setname_np(pthread_self(), "instant-peer");
    thread_id_.store(static_cast<int>(::gettid()));
    for (;;) {
        // No timeout is needed, as either a connection or the destructor's byte ends the wait.
        pollfd watch[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        if (::poll(watch, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the listening socket, so stopping wins over connections still in the
        // queue.
        if (watch[1].revents) {
            return;
        }
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        serve(fd);
        ::close(fd);
    }
}

// One request per connection: its head and body are read whole, the reply
// goes out in one write, and the connection is closed.
void InstantPeer::serve(int fd) {
    std::string request;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    std::size_t wanted = 0;
    for (;;) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A client that closes or fails before its request is whole gets no reply and is neither
        // counted nor recorded.
        if (got <= 0) {
            return;
        }
        request.append(buffer, static_cast<std::size_t>(got));
        if (head_end == std::string::npos) {
            // Searches all the bytes so far, because the blank line may be split between two
            // reads.
            head_end = request.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                head_end += 4;
                // For a head of 120 bytes with Content-Length 30, wanted is 150; without a body it
                // is just the head's 120.
                wanted = head_end + content_length(std::string_view(request).substr(0, head_end));
            }
        }
        if (head_end != std::string::npos && request.size() >= wanted) {
            break;
        }
    }
    std::shared_ptr<const std::vector<std::string>> replies;
    std::size_t number = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        replies = replies_;
        // Taken under the same lock as the ring, so the number and the ring belong together. The
        // count rises before the reply is sent.
        number = answered_.fetch_add(1) - first_number_;
        if (to_record_ > 0) {
            recorded_.push_back(request);
            --to_record_;
        }
    }
    // Before set_replies, or with an empty list, the connection closes without a reply; this also
    // keeps the modulo below from dividing by zero.
    if (!replies || replies->empty()) {
        return;
    }
    // With three replies, requests 0, 1, 2 take them in order and request 3 starts again at 3 % 3
    // = 0.
    write_all(fd, (*replies)[number % replies->size()]);
    ::shutdown(fd, SHUT_WR);
    // Whatever the client still sends is taken in, so that closing does
    // not reset the connection under the reply.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

std::string http_reply(const std::string& body, const std::vector<std::string>& headers) {
    std::string reply = "HTTP/1.0 200 OK\r\n";
    bool typed = false;
    for (const std::string& line : headers) {
        // The name must stand at the start of the line in exactly this spelling; once one line
        // matches, the default type is left out.
        typed = typed || line.rfind("Content-Type:", 0) == 0;
        reply += line + "\r\n";
    }
    if (!typed) {
        reply += "Content-Type: text/html\r\n";
    }
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return reply + body;
}

namespace {

// Connects, sends the request and reads the reply into buffer, size bytes
// at most, wrapping round when wrap is set.
std::size_t exchange_into(int port, const std::string& request, char* buffer, std::size_t size,
                          std::size_t reply_size, bool wrap) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail("socket");
    }
    sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        ::close(fd);
        fail("connect");
    }
    std::size_t total = 0;
    // The request counts as sent only if one call takes all of it; otherwise nothing is read and
    // the result is 0.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        for (;;) {
            // With wrap each read overwrites the last at the buffer's start, so a reply may be
            // longer than the buffer. Without it, reads follow one another: after 600 of 1000
            // bytes the next one starts at 600 and takes at most 400.
            const std::size_t at = wrap ? 0 : total;
            if (at >= size) {
                break;
            }
            ssize_t got = ::recv(fd, buffer + at, size - at, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            total += static_cast<std::size_t>(got);
            // A known size ends the exchange without waiting for the peer to close; 0 reads until
            // it does.
            if (reply_size != 0 && total >= reply_size) {
                break;
            }
        }
    }
    ::close(fd);
    return total;
}

}  // namespace

std::size_t bare_exchange(int port, const std::string& request, std::size_t reply_size) {
    // Kept for the thread's lifetime, so an exchange costs no allocation and no large stack frame.
    static thread_local char buffer[128 * 1024];
    return exchange_into(port, request, buffer, sizeof buffer, reply_size, true);
}

std::size_t bare_exchange_kept(int port, const std::string& request, std::size_t reply_size) {
    // new char[] leaves the bytes unset, where make_unique would spend time clearing them. A
    // reply_size of 0 here reads nothing and returns 0.
    const std::unique_ptr<char[]> buffer(new char[reply_size]);
    return exchange_into(port, request, buffer.get(), reply_size, reply_size, false);
}

}  // namespace gleaner::bench
