#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace gleaner::testing {

// What the peer does on one connection, step by step. After the last step
// the connection stays open, and what the client sends is still recorded,
// until the client closes it or the peer stops.
class PeerScript {
  public:
    // Waits for the next request (a header block and, when it names a
    // Content-Length, that many body bytes), then writes bytes.
    PeerScript& reply(std::string bytes);
    // Writes bytes at once, without waiting for a request.
    PeerScript& send(std::string bytes);
    // Waits for the next request and writes nothing.
    PeerScript& await_request();
    // Stays silent for that long.
    PeerScript& stall(std::chrono::milliseconds duration);
    // Stays silent until the client closes or the peer stops.
    PeerScript& stall();
    // Sends FIN and records what still comes until the client closes.
    PeerScript& close();
    // Sends FIN, reads nothing more and closes the socket 50 ms later: bytes
    // the client is still writing meet a peer that has gone (EPIPE).
    PeerScript& close_now();
    // Aborts the connection with RST (SO_LINGER 0).
    PeerScript& reset();

    struct Step {
        enum class Kind {
            reply,
            send,
            await_request,
            stall,
            stall_forever,
            close,
            close_now,
            reset
        };
        Kind kind;
        std::string bytes;
        std::chrono::milliseconds duration{0};
    };
    const std::vector<Step>& steps() const { return steps_; }

  private:
    std::vector<Step> steps_;
};

// A scripted HTTP server on 127.0.0.1 with an ephemeral port, on a thread of
// its own. Connection number i follows scripts[i]; any further connection is
// recorded and closed. Replies go out in pieces of at most kPieceSize bytes,
// so the client meets split input everywhere. The peer stops when it is
// destroyed, or by itself once lifetime has passed, so a hung client ends up
// reading a closed connection instead of waiting for ever.
class LoopbackPeer {
  public:
    static constexpr std::size_t kPieceSize = 20;

    explicit LoopbackPeer(std::vector<PeerScript> scripts,
                          std::chrono::milliseconds lifetime = std::chrono::seconds(15));
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path.
    std::string url(std::string_view path = "") const;

    // Ends every connection, takes in what the client has sent so far and
    // what waits in the listen queue, and joins the thread. Idempotent.
    void stop();

    // The exact bytes each accepted connection brought, in accepting order.
    std::vector<std::string> received() const;

  private:
    void run();
    void serve(int& fd, std::size_t index, const PeerScript* script);
    bool wait_request(int fd, std::size_t index, std::size_t& consumed);
    bool pump(int fd, std::size_t index, std::chrono::steady_clock::time_point until);
    bool read_available(int fd, std::size_t index);
    void drain(int fd, std::size_t index);
    bool write_pieces(int fd, const std::string& bytes);
    bool stopping() const;
    std::size_t add_connection();
    void record(std::size_t index, const char* data, std::size_t size);
    std::string bytes_of(std::size_t index) const;
    void take_pending_connections();

    std::vector<PeerScript> scripts_;
    std::chrono::steady_clock::time_point deadline_;
    int listen_fd_ = -1;
    int wake_read_ = -1;  // readable once stop() is called
    int wake_write_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
    bool stopped_ = false;
};

}  // namespace gleaner::testing
