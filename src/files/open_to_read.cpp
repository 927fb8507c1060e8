/*
 * Keeps an open from waiting on a pipe's other end by making it non-blocking; open_to_read then
 * clears the flag, so that only the reads wait.
 */
#include "files/open_to_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace gleaner {

int open_not_waiting_for_pipes(const std::string& file_name, int flags, mode_t mode) {
    const int fd = ::open(file_name.c_str(), flags | O_NONBLOCK, mode);
    if (fd < 0 && errno == EWOULDBLOCK) {
        return ::open(file_name.c_str(), flags, mode);
    }
    return fd;
}

bool let_reads_wait(int fd) {
    // F_SETFL sets the status flags together, so the others are read first and passed back.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int open_to_read(const std::string& file_name, int extra_flags) {
    const int fd = open_not_waiting_for_pipes(file_name, O_RDONLY | O_CLOEXEC | extra_flags);
    if (fd < 0) {
        return -1;
    }
    if (!let_reads_wait(fd)) {
        // close may change errno, and the caller needs the one from fcntl.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace gleaner
