#include "client/socket_connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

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

int connect_to(const std::string& host, int port) {
    // A bracketed IPv6 literal is written that way only for the URL.
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int status = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        std::string reason = status == EAI_SYSTEM ? system_message(errno) : gai_strerror(status);
        throw Failure("Cannot resolve host " + host + ": " + reason);
    }
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);

    int last_error = ECONNREFUSED;
    for (addrinfo* address = list.get(); address; address = address->ai_next) {
        OwnedFd fd(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC,
                            address->ai_protocol));
        if (fd.get() < 0) {
            last_error = errno;
            continue;
        }
        int result;
        do {
            result = ::connect(fd.get(), address->ai_addr, address->ai_addrlen);
        } while (result < 0 && errno == EINTR);
        if (result == 0) {
            return fd.release();
        }
        last_error = errno;
    }
    throw Failure("Cannot connect to " + host + ":" + service + ": " + system_message(last_error));
}

}  // namespace

SocketConnection::SocketConnection(const std::string& host, int port)
    : host_(host), port_(port), fd_(connect_to(host, port)) {}

SocketConnection::~SocketConnection() {
    ::close(fd_);
}

void SocketConnection::send_all(std::initializer_list<std::string_view> pieces) {
    std::vector<iovec> parts;
    for (std::string_view piece : pieces) {
        if (!piece.empty()) {
            parts.push_back({const_cast<char*>(piece.data()), piece.size()});
        }
    }
    std::size_t next = 0;
    while (next < parts.size()) {
        msghdr message{};
        message.msg_iov = parts.data() + next;
        message.msg_iovlen = parts.size() - next;
        ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_socket("send", errno);
        }
        std::size_t left = static_cast<std::size_t>(sent);
        while (next < parts.size() && left >= parts[next].iov_len) {
            left -= parts[next].iov_len;
            ++next;
        }
        if (left > 0) {
            parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + left;
            parts[next].iov_len -= left;
        }
    }
}

std::size_t SocketConnection::read_some(char* data, std::size_t size, Timeout timeout) {
    if (timeout) {
        pollfd watch{fd_, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&watch, 1,
                           static_cast<int>(std::clamp<long long>(timeout->count(), 0, INT32_MAX)));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            fail_socket("poll", errno);
        }
        if (ready == 0) {
            throw ReadTimeout();
        }
    }
    ssize_t got;
    do {
        got = ::recv(fd_, data, size, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        fail_socket("recv", errno);
    }
    return static_cast<std::size_t>(got);
}

bool SocketConnection::is_up() const {
    pollfd watch{fd_, POLLIN, 0};
    int ready = ::poll(&watch, 1, 0);
    if (ready < 0) {
        return false;
    }
    if (ready == 0) {
        return true;
    }
    if (watch.revents & (POLLERR | POLLNVAL)) {
        return false;
    }
    char byte;
    ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

}  // namespace gleaner
