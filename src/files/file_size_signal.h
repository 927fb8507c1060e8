#pragma once

namespace gleaner {

// A write past the process's file size limit (ulimit -f) would otherwise
// end the program with SIGXFSZ in the middle of a file: the purse settings
// half rewritten, and no word to the user. With the signal caught the write
// fails with EFBIG instead, which every writer reports and recovers from.
// Called once, first thing in main.
void take_file_size_limit_as_error();

}  // namespace gleaner
