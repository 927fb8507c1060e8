#pragma once

#include <sys/types.h>

#include <string>

namespace gleaner {

// open(2) with O_NONBLOCK added to flags, so that a named pipe with nobody
// at its other end does not keep the open waiting, and the program with it.
// A file opens as it would without the flag. Only another program's lease
// on the file (a file server's) refuses such an open; it is then made again
// without the flag and waits for the lease, as any open does. The
// descriptor keeps O_NONBLOCK, which changes nothing for a file. -1 with
// errno on failure.
int open_not_waiting_for_pipes(const std::string& file_name, int flags, mode_t mode = 0);

// Takes O_NONBLOCK off a descriptor, so that reads from a pipe wait for its
// writer; false (errno set) when that cannot be done.
bool let_reads_wait(int fd);

// Opens a file for reading, as open(2) with O_RDONLY | O_CLOEXEC | extra
// would, except that a named pipe with no writer does not keep the open
// waiting for one: such a pipe reads as empty. Reads from the descriptor
// wait as usual. -1 with errno on failure.
int open_to_read(const std::string& file_name, int extra_flags = 0);

}  // namespace gleaner
