#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An HTTP peer on 127.0.0.1 that answers every request at once, from a ring
// of ready-made replies: request n gets replies[n % size], n counted from
// the last set_replies. After each reply
// it closes the connection, so every exchange costs the same on both sides
// of a figure and only the client differs.
namespace gleaner::bench {

class InstantPeer {
  public:
    InstantPeer();
    ~InstantPeer();
    InstantPeer(const InstantPeer&) = delete;
    InstantPeer& operator=(const InstantPeer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    // The replies depend on the port (a page names the picture's address),
    // so they are set once the peer listens, before the first request.
    void set_replies(std::vector<std::string> replies);

    // Keeps the bytes of the next count requests, for a client that sends
    // the same bytes later on its own.
    void record_next(std::size_t count);
    std::vector<std::string> recorded() const;

    // Requests answered so far.
    std::size_t answered() const { return answered_.load(); }

    // The kernel's id of the thread that answers, for its processor time;
    // known once the peer has answered a request (0 before its thread runs).
    int thread_id() const { return thread_id_.load(); }

  private:
    void run();
    void serve(int fd);

    std::shared_ptr<const std::vector<std::string>> replies_;
    std::size_t first_number_ = 0;
    int listen_fd_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    int port_ = 0;
    std::atomic<std::size_t> answered_{0};
    std::atomic<int> thread_id_{0};
    mutable std::mutex mutex_;
    std::size_t to_record_ = 0;
    std::vector<std::string> recorded_;
    std::thread thread_;
};

// "HTTP/1.0 200 OK" with the extra header lines (each without its line
// end), Content-Type text/html unless they name one, Content-Length and
// Connection: close, then the body.
std::string http_reply(const std::string& body, const std::vector<std::string>& headers = {});

// A bare client: one connection to 127.0.0.1:port, the request bytes sent in
// one write, the reply read into a fixed buffer until reply_size bytes have
// come (0: until the peer closes). Returns the number of reply bytes.
std::size_t bare_exchange(int port, const std::string& request, std::size_t reply_size = 0);

// The same, but the reply is read into one buffer of reply_size bytes, made
// for it and freed after, as a client that keeps the whole reply must.
std::size_t bare_exchange_kept(int port, const std::string& request, std::size_t reply_size);

}  // namespace gleaner::bench
