#include "files/file_size_signal.h"

#include <signal.h>

namespace gleaner {
namespace {

void on_file_size_limit(int) {}

}  // namespace

// Caught rather than ignored: a program started from here (the browser
// that the link opens) gets the system's default back, as it would not
// get back a signal that is ignored.
void take_file_size_limit_as_error() {
    struct sigaction action {};
    action.sa_handler = on_file_size_limit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace gleaner
