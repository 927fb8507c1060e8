#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "client/byte_source.h"

namespace gleaner {

// One TCP connection over POSIX sockets, closed when the object goes.
class SocketConnection : public ByteSource {
  public:
    // Resolves host and connects to the first address that answers, with no
    // time limit but the system's own. Throws Failure.
    SocketConnection(const std::string& host, int port);
    ~SocketConnection() override;
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    const std::string& host() const { return host_; }
    int port() const { return port_; }

    // Sends all the bytes. A peer that has gone raises Failure, never SIGPIPE.
    void send_all(std::string_view bytes);

    std::size_t read_some(char* data, std::size_t size, Timeout timeout) override;

    // Whether the connection can carry a new request, as far as can be told
    // without waiting: the peer has neither closed nor reset it, and nothing
    // has arrived that no request asked for. Bytes waiting are left in place.
    bool is_idle() const;

  private:
    std::string host_;
    int port_;
    int fd_ = -1;
};

}  // namespace gleaner
