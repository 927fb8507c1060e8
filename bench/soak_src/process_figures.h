#pragma once

// What the kernel says about this process: the figures the soak watches.
namespace gleaner::soak {

// Open file descriptors, counted in /proc/self/fd (the count's own
// descriptor left out).
int open_descriptors();

// Resident memory, VmRSS of /proc/self/status, in KiB; -1 when unreadable.
long resident_kib();

}  // namespace gleaner::soak
