/*
 * Reads a thread's processor time from the kernel's schedstat text under /proc. The two overloads
 * differ only in the path they pass on, and a file that cannot be opened or parsed counts as 0
 * seconds.
 */
#include "thread_time.h"

#include <cstdio>
#include <string>

namespace gleaner::bench {
namespace {

// The first field of schedstat: nanoseconds on the processor.
double seconds_in(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        return 0;
    }
    unsigned long long nanoseconds = 0;
    if (std::fscanf(file, "%llu", &nanoseconds) != 1) {
        nanoseconds = 0;
    }
    std::fclose(file);
    return static_cast<double>(nanoseconds) * 1e-9;
}

}  // namespace

double thread_cpu_seconds() {
    return seconds_in("/proc/thread-self/schedstat");
}

double thread_cpu_seconds(int tid) {
    return seconds_in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
}

}  // namespace gleaner::bench
