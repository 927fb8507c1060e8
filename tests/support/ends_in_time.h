#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace gleaner::testing {

// Runs check in a child process that an alarm ends after some seconds, so
// that a call which waits for ever fails the test instead of hanging it.
// True when the child ended in time and check gave true.
inline bool ends_in_time(const std::function<bool()>& check, unsigned seconds = 10) {
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        alarm(seconds);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace gleaner::testing
