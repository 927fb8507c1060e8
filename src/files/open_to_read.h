#pragma once

#include <string>

namespace gleaner {

// Opens a file for reading, as open(2) with O_RDONLY | O_CLOEXEC | extra
// would, except that a named pipe with no writer does not keep the open
// waiting for one, and the program with it: such a pipe reads as empty.
// Reads from the descriptor wait as usual. -1 with errno on failure.
int open_to_read(const std::string& file_name, int extra_flags = 0);

}  // namespace gleaner
