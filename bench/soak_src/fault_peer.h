#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

// A small HTTP peer on 127.0.0.1 that misbehaves in the ways the demo bonus
// site never does. Each fault lives under its own folder; every form POST
// there is answered as that fault says, and the pictures it hands out come
// from it as well. It serves one connection at a time (the program never
// opens two), bounds every wait, and stops with its owner.
namespace gleaner::soak {

// The folders of the faults, each with a bonus.php that the site line names.
inline constexpr std::string_view kResetFolder = "reset";    // reply cut by a reset
inline constexpr std::string_view kSilentFolder = "silent";  // a redirect, then silence
inline constexpr std::string_view kLongFolder = "long";      // a header line over the limit
inline constexpr std::string_view kPngFolder = "png";        // the captcha is a PNG
inline constexpr std::string_view kEmptyFolder = "empty";    // the captcha is empty

// The session ids written into the picture addresses of the PNG and the
// empty captcha, where the captcha step cuts them.
inline constexpr std::string_view kPngSid =
    "PNGSID00000000000000000000000000000000000000000000000000000000";
inline constexpr std::string_view kEmptySid =
    "EMPTYSID000000000000000000000000000000000000000000000000000000";

class FaultPeer {
  public:
    // marker: the captcha marker of the run, so that a session id in one of
    // this peer's picture addresses stands where the captcha step cuts it.
    explicit FaultPeer(std::string marker);
    ~FaultPeer();  // stops
    FaultPeer(const FaultPeer&) = delete;
    FaultPeer& operator=(const FaultPeer&) = delete;

    // Listens on 127.0.0.1 (a free port) and serves on a thread of its own.
    void start();
    void stop();
    std::uint16_t port() const { return port_; }

    // "http://127.0.0.1:<port>/<folder>/bonus.php"
    std::string site_url(std::string_view folder) const;
    // An address of this peer whose session id stands where the captcha
    // step cuts it: from the sixth character after the marker's length on.
    std::string picture_url(std::string_view folder, std::string_view file,
                            std::string_view sid) const;

  private:
    void run();
    void serve(int fd);
    bool wait_readable(int fd, int timeout_ms) const;  // false on timeout or stop

    const std::string marker_;
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace gleaner::soak
