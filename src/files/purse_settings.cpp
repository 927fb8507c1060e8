#include "files/purse_settings.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files/profile_file.h"
#include "files/system_error.h"
#include "text/failure.h"

namespace gleaner {
namespace {

constexpr const char* kSection = "Options";

}  // namespace

std::string program_dir(const std::string& exe_link) {
    char buffer[4096];
    const ssize_t length = readlink(exe_link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        const int error = length < 0 ? errno : ENAMETOOLONG;
        throw Failure("Cannot find the program's own file. " + system_error_text(error));
    }
    const std::string path(buffer, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

std::string settings_file(const std::string& program_dir) {
    return program_dir + "WM.ini";
}

Purses read_purses(const std::string& settings_file) {
    return {profile::get_string(settings_file, kSection, "WMR", ""),
            profile::get_string(settings_file, kSection, "WMB", ""),
            profile::get_string(settings_file, kSection, "WMY", "")};
}

void write_purses(const std::string& settings_file, const Purses& purses) {
    const std::pair<const char*, const std::string*> keys[] = {
        {"WMR", &purses.wmr}, {"WMB", &purses.wmb}, {"WMY", &purses.wmy}};
    for (const auto& [key, value] : keys) {
        if (!profile::write_string(settings_file, kSection, key, *value)) {
            throw Failure(format_message("Unable to write to %s", {file_name_text(settings_file)}));
        }
    }
}

std::string read_captcha_base(const std::string& settings_file) {
    const std::string base =
        profile::get_string(settings_file, kSection, "CaptchaBase", kDefaultCaptchaBase);
    // An empty address names no service at all.
    return base.empty() ? kDefaultCaptchaBase : base;
}

}  // namespace gleaner
