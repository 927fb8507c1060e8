/*
 * Reads two figures about the calling process from /proc: the number of descriptors it holds open
 * and its resident memory. Both functions return -1 when their /proc entry cannot be opened.
 */
#include "process_figures.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gleaner::soak {

int open_descriptors() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return -1;
    const int own = ::dirfd(folder);
    int count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        if (std::atoi(entry->d_name) == own)
            continue;
        ++count;
    }
    ::closedir(folder);
    return count;
}

long resident_kib() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr)
        return -1;
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // strtol skips the blanks after the colon and stops at the unit, so "VmRSS:    5120 kB"
        // gives 5120.
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

}  // namespace gleaner::soak
