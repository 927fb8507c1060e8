// The settings-file reader and writer on arbitrary file contents: a value
// written is the value read back, and writing it again changes nothing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "files/profile_file.h"

namespace {

std::string scratch_file() {
    static const std::string name = [] {
        const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(shm) + "/gleaner-profile-fuzz-" + std::to_string(getpid()) + ".ini";
    }();
    return name;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = scratch_file();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // Whatever the file holds, reading never fails and respects the limit.
    const std::string before = gleaner::profile::get_string(file, "Options", "WMR", "");
    if (before.size() > 2047) {
        std::abort();
    }
    gleaner::profile::get_string(file, "Options", "CaptchaBase", "http://capt.test", 16);

    const std::string value = "R" + std::to_string(size) + "x" + std::to_string(before.size());
    if (!gleaner::profile::write_string(file, "Options", "WMR", value)) {
        std::abort();
    }
    if (gleaner::profile::get_string(file, "Options", "WMR", "") != value) {
        std::abort();
    }
    const std::string once = slurp(file);
    if (!gleaner::profile::write_string(file, "Options", "WMR", value) || slurp(file) != once) {
        std::abort();
    }
    unlink(file.c_str());
    return 0;
}
