#pragma once

#include <cstddef>
#include <string>

// A settings file read and written the way the Windows private-profile
// functions do: [section] headers and key=value lines, names compared
// without regard to case, every other line left as it is.
namespace gleaner::profile {

// The value of key in section, or fallback when the file, section or key is
// missing; at most buffer_size - 1 characters.
std::string get_string(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& fallback, std::size_t buffer_size = 2048);

// Stores key=value in section, creating the file and the section when they
// are missing. The file is replaced as a whole (a temporary file in the same
// folder, flushed, renamed over it), so a failed write leaves it as it was.
// Where the file cannot be replaced so (its folder takes no new file, the
// disk has no room for one, or the file cannot be renamed over, as one
// mounted in its place cannot), or where that would change the file itself
// (an owner or group the writer cannot give away, an access list or other
// extended attributes), the file is rewritten where it stands, and a write
// that fails part way puts its old text back. Returns false when the value
// cannot be stored.
bool write_string(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value);

}  // namespace gleaner::profile
