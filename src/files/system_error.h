#pragma once

#include <string>

namespace gleaner {

// The system's text for an error number, with blanks, control characters
// and full stops at its end removed.
std::string system_error_text(int error_number);

// A relative file name expanded against the current directory.
std::string full_file_name(const std::string& name);

}  // namespace gleaner
