#pragma once

// Processor time that one thread of this process has run, in seconds, as the
// scheduler counts it (to the nanosecond, whatever else the processor did).
namespace gleaner::bench {

double thread_cpu_seconds();         // the calling thread
double thread_cpu_seconds(int tid);  // another thread of this process; 0 when it is gone

}  // namespace gleaner::bench
