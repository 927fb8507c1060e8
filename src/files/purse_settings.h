#pragma once

#include <string>

namespace gleaner {

// The folder of the running program's own file, with its trailing separator,
// as the system names it through exe_link. Fails when the system cannot
// name it (no /proc, or a path too long for it): a bare "WM.ini" would be
// looked for in the current folder, and another program's file there read
// and overwritten.
std::string program_dir(const std::string& exe_link = "/proc/self/exe");

// The settings file beside the program: program_dir + "WM.ini".
std::string settings_file(const std::string& program_dir);

struct Purses {
    std::string wmr;
    std::string wmb;
    std::string wmy;
};

// Section "Options", keys "WMR", "WMB", "WMY"; missing ones read as empty.
Purses read_purses(const std::string& settings_file);

// Writes "WMR", "WMB", "WMY" in this order. Fails with "Unable to write to %s"
// at the first key that cannot be stored; the later keys are not written.
void write_purses(const std::string& settings_file, const Purses& purses);

// The captcha picture service's base address, section "Options", key
// "CaptchaBase"; read only, never written.
std::string read_captcha_base(const std::string& settings_file);
inline constexpr const char* kDefaultCaptchaBase = "http://capt.test";

}  // namespace gleaner
