#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// The demo bonus site and the fault peer, run in a child process so that
// their threads, descriptors and remembered history are not counted as the
// program's. The child answers questions over a socket pair and ends when
// the parent closes it or dies.
namespace gleaner::soak {

struct FaultSite {
    std::string folder;  // one of the fault peer's folders
    std::string url;
};

struct HostedSites {
    std::string marker;                   // the captcha marker of the run
    std::vector<std::string> demo_lines;  // one per demo site, in default_sites() order
    std::string dead_line;                // a site line whose address refuses connections
    std::vector<FaultSite> faults;
};

class SiteHost {
  public:
    // Forks. Call it before this process starts any thread.
    SiteHost();
    ~SiteHost();  // closes the channel and waits for the child
    SiteHost(const SiteHost&) = delete;
    SiteHost& operator=(const SiteHost&) = delete;

    const HostedSites& sites() const { return sites_; }

    // The code that the picture of sid shows; empty for a sid the demo
    // site never issued (or no longer remembers).
    std::string code_for_sid(std::string_view sid);
    // The child's resident memory in KiB.
    long resident_kib();

  private:
    std::string ask(const std::string& question);
    std::string read_line(int timeout_ms);

    int fd_ = -1;
    pid_t pid_ = -1;
    std::string pending_;  // bytes read beyond the last line
    HostedSites sites_;
};

}  // namespace gleaner::soak
