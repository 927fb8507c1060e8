#include "files/file_size_signal.h"

#include <csignal>

namespace gleaner {

void take_file_size_limit_as_error() {
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace gleaner
