#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Resident memory of this process as the kernel counts it, in bytes.
namespace gleaner::bench {

std::size_t resident_bytes();       // VmRSS
std::size_t peak_resident_bytes();  // VmHWM

// Sets the peak back to the current resident size (Linux 4.0 and later).
// Returns false where the kernel does not allow it.
bool reset_peak_resident();

// Runs work in a forked child and returns the doubles it wrote into its
// result vector; the child never returns into the caller's code. Throws
// when the child fails.
std::vector<double> in_child(const std::function<std::vector<double>()>& work);

// Fresh folder under /tmp made current for as long as it lives, then
// removed with what the figure left in it.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string previous_;
};

// A small baseline JPEG (width by height, a few colours), as a captcha
// service would send it.
std::string small_jpeg(int width, int height);

}  // namespace gleaner::bench
