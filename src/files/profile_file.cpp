#include "files/profile_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "files/open_to_read.h"
#include "text/text_ops.h"

namespace gleaner::profile {
namespace {

// Lines this layer adds end the way the Windows functions end them.
constexpr std::string_view kNewLine = "\r\n";

// One line of the file: its text runs from begin to end, its line end (if
// any) from end to next.
struct Line {
    std::size_t begin;
    std::size_t end;
    std::size_t next;
};

// Some editors start a file they save as UTF-8 with this mark. It belongs
// to no line: a first section's header behind it must still be found, or
// the purses would read empty and the next write add a second section.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

std::vector<Line> split_lines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t at = text.starts_with(kUtf8Mark) ? kUtf8Mark.size() : 0;
    while (at < text.size()) {
        const std::size_t begin = at;
        while (at < text.size() && text[at] != '\r' && text[at] != '\n') {
            ++at;
        }
        const std::size_t end = at;
        if (at < text.size() && text[at] == '\r') {
            ++at;
        }
        if (at < text.size() && text[at] == '\n') {
            ++at;
        }
        lines.push_back({begin, end, at});
    }
    return lines;
}

bool is_blank(char ch) {
    return ch == ' ' || ch == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The name of a "[name]" line, blanks around it dropped.
std::optional<std::string_view> section_name(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return trim(line.substr(1, close - 1));
}

struct Entry {
    std::string_view key;
    std::string_view value;
};

// A "key=value" line; lines starting with ";" are comments.
std::optional<Entry> entry_of(std::string_view line) {
    line = trim(line);
    const std::size_t equals = line.find('=');
    if (line.empty() || line.front() == ';' || equals == std::string_view::npos) {
        return std::nullopt;
    }
    return Entry{trim(line.substr(0, equals)), trim(line.substr(equals + 1))};
}

// Where a key stands in a file. Only the first section of the name counts.
struct Found {
    std::optional<std::size_t> section;  // the header line
    std::optional<std::size_t> key;      // the key's line
    std::size_t last_filled = 0;         // the section's last line that is not blank
};

Found find_key(std::string_view text, const std::vector<Line>& lines, std::string_view section,
               std::string_view key) {
    Found found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
        const std::optional<std::string_view> name = section_name(line);
        if (found.section) {
            if (name) {
                break;
            }
            if (!trim(line).empty()) {
                found.last_filled = i;
            }
            const std::optional<Entry> entry = entry_of(line);
            if (entry && same_ignoring_case(entry->key, key)) {
                found.key = i;
                break;
            }
        } else if (name && same_ignoring_case(*name, section)) {
            found.section = i;
            found.last_filled = i;
        }
    }
    return found;
}

bool read_file(const std::string& file, std::string& text) {
    const int fd = open_to_read(file);
    if (fd < 0) {
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            close(fd);
            return got == 0;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = write(fd, data.data(), data.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// The file's text with key=value stored in section.
std::string with_entry(const std::string& text, const std::string& section, const std::string& key,
                       const std::string& value) {
    const std::string entry = key + "=" + value;
    const std::vector<Line> lines = split_lines(text);
    const Found found = find_key(text, lines, section, key);
    std::string out = text;
    if (found.key) {
        const Line& line = lines[*found.key];
        out.replace(line.begin, line.end - line.begin, entry);
    } else if (found.section) {
        // After the section's last filled line, so blank lines that part it
        // from the next section stay where they are.
        const Line& line = lines[found.last_filled];
        std::string added = entry + std::string(kNewLine);
        if (line.next == line.end) {
            added.insert(0, kNewLine);
        }
        out.insert(line.next, added);
    } else {
        if (!out.empty() && out.back() != '\r' && out.back() != '\n') {
            out += kNewLine;
        }
        out += "[" + section + "]" + std::string(kNewLine) + entry + std::string(kNewLine);
    }
    return out;
}

mode_t new_file_mode() {
    // umask can only be read by setting it; put it straight back.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The folder part of a file's name, with its last "/"; empty for a bare name.
std::string folder_of(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? "" : file.substr(0, slash + 1);
}

// The folder itself, for reading, or -1; an empty name is the current folder.
int open_folder(const std::string& folder) {
    return open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void sync_folder(const std::string& folder) {
    const int fd = open_folder(folder);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

enum class Replaced { yes, no, only_in_place };

// Whether the file carries extended attributes that a new file would not get:
// an access list that lets another user in, or a user's own notes. The
// security labels, which a new file in the same folder is given anyway, do
// not count.
bool has_own_attributes(const std::string& file) {
    const ssize_t size = listxattr(file.c_str(), nullptr, 0);
    if (size <= 0) {
        return false;
    }
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t got = listxattr(file.c_str(), names.data(), names.size());
    if (got < 0) {
        // The list grew meanwhile: it holds something.
        return true;
    }
    names.resize(static_cast<std::size_t>(got));
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find('\0', at), names.size());
        if (std::string_view(names).substr(at, end - at).rfind("security.", 0) != 0) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

bool is_out_of_room(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// Writes text to a new file beside file and renames it over file, so that
// readers see either the old text or the new one, never a part of it. Where
// the file cannot be replaced, or not without a change of its own, says so:
// in a folder that takes no new file; on a full disk, where the file's own
// room may still take the text; where the file cannot be renamed over, as a
// file mounted in its place cannot; for a file whose owner or group the
// writer cannot give the new one (only a privileged writer can give away a
// file), which would otherwise become the writer's own and could lock its
// owner out; and for a file whose access list or other attributes the new
// one would lack.
Replaced replace_file(const std::string& file, std::string_view text, const struct stat* old) {
    if (old != nullptr && has_own_attributes(file)) {
        return Replaced::only_in_place;
    }
    const std::string folder = folder_of(file);
    const std::string base = file.substr(folder.size());
    std::string temp = folder + "." + base + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        return errno == EACCES || errno == EPERM || is_out_of_room(errno) ? Replaced::only_in_place
                                                                          : Replaced::no;
    }
    // The new file's owner and group are looked at, not assumed to be the
    // writer's: in a folder with the set-group-id bit it takes the folder's
    // group, which may let others read the purse numbers.
    struct stat made {};
    if (old != nullptr &&
        (fstat(fd, &made) != 0 || made.st_uid != old->st_uid || made.st_gid != old->st_gid) &&
        fchown(fd, old->st_uid, old->st_gid) != 0) {
        close(fd);
        unlink(temp.c_str());
        return Replaced::only_in_place;
    }
    int error = 0;
    errno = 0;
    if (fchmod(fd, old != nullptr ? old->st_mode & 07777 : new_file_mode()) != 0 ||
        !write_all(fd, text) || fsync(fd) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temp.c_str());
        return is_out_of_room(error) ? Replaced::only_in_place : Replaced::no;
    }
    if (rename(temp.c_str(), file.c_str()) != 0) {
        unlink(temp.c_str());
        return Replaced::only_in_place;
    }
    sync_folder(folder);
    return Replaced::yes;
}

// Writes text over the file itself, which holds old_text, for a file that
// cannot be replaced (see replace_file). A write that fails part way, as on
// a full disk, puts the old text back: it fits where it stood.
bool rewrite_in_place(const std::string& file, std::string_view text, std::string_view old_text) {
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const auto write_whole = [fd](std::string_view whole) {
        return lseek(fd, 0, SEEK_SET) == 0 && write_all(fd, whole) &&
               ftruncate(fd, static_cast<off_t>(whole.size())) == 0 && fsync(fd) == 0;
    };
    const bool ok = write_whole(text);
    if (!ok) {
        (void)write_whole(old_text);
    }
    return close(fd) == 0 && ok;
}

// The file that a write replaces: the target of a symbolic link, so that the
// link itself survives.
std::string write_target(const std::string& file) {
    struct stat st;
    if (lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(file.c_str(), resolved) != nullptr) {
            return resolved;
        }
    }
    return file;
}

// Held while a file of the folder is read, or read, changed and written
// back. Two copies of the program that close at once would otherwise each
// write the text they read over the other's, and a rewrite in place could
// cut the other's longer text short. The lock is on the folder: a rename
// over the file swaps the file, not the folder. It keeps out only those who
// ask for it; where the folder cannot be opened, nothing is locked.
class FolderLock {
  public:
    FolderLock(const std::string& file, int kind) : fd_(open_folder(folder_of(file))) {
        while (fd_ >= 0 && flock(fd_, kind) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_;
};

}  // namespace

std::string get_string(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& fallback, std::size_t buffer_size) {
    const std::size_t limit = buffer_size == 0 ? 0 : buffer_size - 1;
    std::string text;
    std::string_view value;
    const FolderLock lock(write_target(file), LOCK_SH);
    if (read_file(file, text)) {
        const std::vector<Line> lines = split_lines(text);
        const Found found = find_key(text, lines, section, key);
        if (found.key) {
            const Line& line = lines[*found.key];
            value =
                entry_of(std::string_view(text).substr(line.begin, line.end - line.begin))->value;
            // A value in matching quotes is read without them.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(value.substr(0, limit));
        }
    }
    value = fallback;
    while (!value.empty() && is_blank(value.back())) {
        value.remove_suffix(1);
    }
    return std::string(value.substr(0, limit));
}

bool write_string(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value) {
    const std::string target = write_target(file);
    const FolderLock lock(target, LOCK_EX);
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        return false;
    }
    std::string text;
    if (exists) {
        // A file without any write permission is read-only, also for a
        // writer whom the system would let through anyway.
        if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
            access(target.c_str(), W_OK) != 0 || !read_file(target, text)) {
            return false;
        }
    }
    const std::string new_text = with_entry(text, section, key, value);
    switch (replace_file(target, new_text, exists ? &st : nullptr)) {
        case Replaced::yes:
            return true;
        case Replaced::only_in_place:
            return exists && rewrite_in_place(target, new_text, text);
        case Replaced::no:
            break;
    }
    return false;
}

}  // namespace gleaner::profile
