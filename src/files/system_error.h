#pragma once

#include <string>

namespace gleaner {

// The system's text for an error number, with blanks, control characters
// and full stops at its end removed.
std::string system_error_text(int error_number);

// A system's error text as messages show it: without the blanks, control
// characters and full stops at its end, which some systems' texts carry.
std::string error_text_as_shown(std::string text);

// A relative file name expanded against the current directory.
std::string full_file_name(const std::string& name);

// A file name as messages show it: expanded as full_file_name does, and a
// text of the program's. Under a UTF-8 locale the system's names are UTF-8
// and are converted, as the system's error texts are; elsewhere the bytes
// stand as they are. The name itself, for opening the file, stays in the
// system's bytes.
std::string file_name_text(const std::string& name);

}  // namespace gleaner
