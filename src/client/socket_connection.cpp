#include "client/socket_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

namespace gleaner {

namespace {

std::string system_message(int error) {
    return std::string(std::strerror(error)) + ".";
}

[[noreturn]] void fail_socket(const std::string& what, int error) {
    throw Failure("Socket error: " + what + ": " + system_message(error));
}

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// A socket that closes itself unless it is handed on.
class OwnedFd {
  public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// A socket connected to one address; -1 with the system's error in error
// when the socket cannot be made or the connection fails.
int connect_one(int family, int type, int protocol, const sockaddr* address, socklen_t size,
                int& error) {
    OwnedFd fd(::socket(family, type | SOCK_CLOEXEC, protocol));
    if (fd.get() < 0) {
        error = errno;
        return -1;
    }
    int result;
    do {
        result = ::connect(fd.get(), address, size);
    } while (result < 0 && errno == EINTR);
    if (result != 0) {
        error = errno;
        return -1;
    }
    return fd.release();
}

// An IPv4 or IPv6 address written in its plain numeric form needs no lookup:
// the resolver would give exactly this one address for it. Anything else,
// names and the rarer numeric spellings included, goes to getaddrinfo.
bool plain_numeric_address(const std::string& name, int port, sockaddr_storage& address,
                           socklen_t& size) {
    address = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    if (::inet_pton(AF_INET, name.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        size = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET6, name.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        size = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

int connect_to(const std::string& host, int port) {
    // A bracketed IPv6 literal is written that way only for the URL.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    const std::string unbracketed = bracketed ? host.substr(1, host.size() - 2) : std::string();
    const std::string& name = bracketed ? unbracketed : host;
    sockaddr_storage numeric;
    socklen_t numeric_size = 0;
    if (plain_numeric_address(name, port, numeric, numeric_size)) {
        int error = 0;
        int fd = connect_one(numeric.ss_family, SOCK_STREAM, IPPROTO_TCP,
                             reinterpret_cast<const sockaddr*>(&numeric), numeric_size, error);
        if (fd < 0) {
            throw Failure("Cannot connect to " + host + ":" + std::to_string(port) + ": " +
                          system_message(error));
        }
        return fd;
    }

    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    int status = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        std::string reason = status == EAI_SYSTEM ? system_message(errno) : gai_strerror(status);
        throw Failure("Cannot resolve host " + host + ": " + reason);
    }
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);

    int last_error = ECONNREFUSED;
    for (addrinfo* address = list.get(); address; address = address->ai_next) {
        int fd = connect_one(address->ai_family, address->ai_socktype, address->ai_protocol,
                             address->ai_addr, address->ai_addrlen, last_error);
        if (fd >= 0) {
            return fd;
        }
    }
    throw Failure("Cannot connect to " + host + ":" + service + ": " + system_message(last_error));
}

}  // namespace

SocketConnection::SocketConnection(const std::string& host, int port)
    : host_(host), port_(port), fd_(connect_to(host, port)) {}

SocketConnection::~SocketConnection() {
    ::close(fd_);
}

void SocketConnection::send_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_socket("send", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::size_t SocketConnection::read_some(char* data, std::size_t size, Timeout timeout) {
    ssize_t got;
    if (timeout) {
        // Bytes that are already here need no wait: the poll that starts
        // the time limit is made only when the socket has nothing yet.
        do {
            got = ::recv(fd_, data, size, MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail_socket("recv", errno);
        }
        // A signal that cuts the wait short leaves it only the time still
        // left: were the limit started afresh, signals that come more often
        // than it would keep the window waiting for as long as the peer.
        const auto deadline =
            std::chrono::steady_clock::now() + std::clamp(*timeout, std::chrono::milliseconds(0),
                                                          std::chrono::milliseconds(INT32_MAX));
        pollfd watch{fd_, POLLIN, 0};
        int ready;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            ready = ::poll(&watch, 1,
                           static_cast<int>(std::clamp<long long>(left.count(), 0, INT32_MAX)));
            if (ready >= 0 || errno != EINTR) {
                break;
            }
        }
        if (ready < 0) {
            fail_socket("poll", errno);
        }
        if (ready == 0) {
            throw ReadTimeout();
        }
    }
    do {
        got = ::recv(fd_, data, size, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        fail_socket("recv", errno);
    }
    return static_cast<std::size_t>(got);
}

bool SocketConnection::is_idle() const {
    // Readable means a close, a reset or bytes of no reply to come.
    pollfd watch{fd_, POLLIN, 0};
    return ::poll(&watch, 1, 0) == 0;
}

}  // namespace gleaner
