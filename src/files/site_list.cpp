#include "files/site_list.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "files/open_to_read.h"
#include "files/system_error.h"
#include "text/failure.h"
#include "text/text_ops.h"

namespace gleaner {
namespace {

// Calls take(start, length) for each line of the text, in order.
template <typename Take>
void for_each_line(std::string_view text, Take take) {
    LineEnds ends(text);
    std::size_t at = 0;
    while (at < text.size() && text[at] != '\0') {
        const LineAt line = line_at(text, ends, at);
        take(at, line.end - at);
        at = line.next;
    }
}

std::size_t count_lines(std::string_view text) {
    std::size_t count = 0;
    for_each_line(text, [&count](std::size_t, std::size_t) { ++count; });
    return count;
}

[[noreturn]] void fail_to_open(const std::string& file_name, int error_number) {
    throw Failure(format_message("Cannot open file \"%s\". %s",
                                 {file_name_text(file_name), system_error_text(error_number)}));
}

// The file closes whatever way the reading ends.
class OpenFile {
  public:
    explicit OpenFile(const std::string& file_name) : fd_(open_to_read(file_name)) {
        if (fd_ < 0) {
            fail_to_open(file_name, errno);
        }
    }
    ~OpenFile() { close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// A file's bytes, in a buffer that starts on a page and that nothing fills
// before the read does: filling it first would touch all of it once more.
struct FileBytes {
    PageBuffer data;
    std::size_t size = 0;

    std::string_view text() const { return {data.get(), size}; }
};

// Asks for the pages of [data, data + size) in one call. Left to come one
// fault at a time while read() fills them, the pages of a large list cost as
// much again as the read itself on systems where a fault is dear (under some
// hypervisors, several microseconds each). Only a hint: where the system
// cannot, the faults come as before.
void populate(char* data, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
    (void)madvise(data, size, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

// Site lists are kept with 32-bit line starts.
constexpr std::size_t kMaxListSize = std::numeric_limits<std::uint32_t>::max();

// The size of one read: small enough that the piece read is still in the
// processor's cache when its lines are looked for.
constexpr std::size_t kReadPiece = 256 * 1024;

// Lists are read in parts of at least this size, at most so many side by
// side: below it a thread costs more than it saves.
constexpr std::size_t kPartBytes = 1024 * 1024;
constexpr std::size_t kMaxParts = 4;
constexpr std::size_t kPageBytes = 4096;

// How many parts a list of size bytes is read in.
std::size_t parts_for(std::size_t size) {
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(size / kPartBytes, 1, std::min(kMaxParts, processors));
}

// One part of a file read side by side with the others, with the line
// starts among its own bytes.
struct FilePart {
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t got = 0;  // read up to here
    int error = 0;        // errno of a failed read
    LineStartCount lines;
    std::vector<LineMark> marks;  // numbered from the part's first line
    std::exception_ptr failure;
};

// Reads a part into its place in the buffer and counts the lines that start
// in it after its first byte: whether that one starts a line depends on the
// last byte of the part before, which another thread reads.
void read_part(int fd, char* buffer, FilePart& part) noexcept {
    try {
        populate(buffer + part.from, part.to - part.from);
        part.got = part.from;
        while (part.got < part.to) {
            const ssize_t got =
                pread(fd, buffer + part.got, part.to - part.got, static_cast<off_t>(part.got));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                part.error = errno;
                return;
            }
            if (got == 0) {
                break;
            }
            part.got += static_cast<std::size_t>(got);
        }
        const std::size_t first = part.from == 0 ? 0 : part.from + 1;
        if (first < part.got) {
            part.lines = count_line_starts({buffer, part.got}, first, part.got, 0, part.marks);
        }
    } catch (...) {
        part.failure = std::current_exception();
    }
}

// Joins the parts' lines into the index, in order, and returns how far the
// file was read whole from its start: a part that came short was cut
// meanwhile, and what any part after it read does not count.
std::size_t join_parts(const char* buffer, const std::vector<FilePart>& parts,
                       SiteLines::LineIndex& index) {
    std::size_t whole = 0;
    for (const FilePart& part : parts) {
        if (part.got == part.from) {
            break;
        }
        if (part.from > 0 && !index.ended) {
            const std::string_view text(buffer, part.got);
            if (text[part.from] == '\0') {
                index.ended = true;
            } else if (starts_line(text, part.from)) {
                index.marks.push_back({static_cast<std::uint32_t>(index.count),
                                       static_cast<std::uint32_t>(part.from)});
                ++index.count;
            }
        }
        if (!index.ended) {
            for (const LineMark mark : part.marks) {
                index.marks.push_back(
                    {static_cast<std::uint32_t>(mark.line + index.count), mark.at});
            }
            index.count += part.lines.lines;
            index.ended = part.lines.ended;
        }
        whole = part.got;
        if (part.got < part.to) {
            break;
        }
    }
    index.scanned = whole;
    return whole;
}

// Reads the first size bytes of a regular file into buffer in that many
// parts side by side, and counts their lines into index. Returns how far the
// file was read whole, as join_parts tells it.
std::size_t read_in_parts(const std::string& file_name, int fd, char* buffer, std::size_t size,
                          std::size_t parts, SiteLines::LineIndex& index) {
    const std::size_t part_size =
        ((size + parts - 1) / parts + kPageBytes - 1) / kPageBytes * kPageBytes;
    std::vector<FilePart> split;
    for (std::size_t from = 0; from < size; from += part_size) {
        FilePart part;
        part.from = from;
        part.to = std::min(size, from + part_size);
        split.push_back(std::move(part));
    }
    {
        std::vector<std::jthread> readers;
        readers.reserve(split.size());
        std::size_t started = 1;
        try {
            for (; started < split.size(); ++started) {
                readers.emplace_back(read_part, fd, buffer, std::ref(split[started]));
            }
        } catch (const std::system_error&) {
            // No thread to be had: the parts not started are read here.
        }
        for (std::size_t k = started; k < split.size(); ++k) {
            read_part(fd, buffer, split[k]);
        }
        read_part(fd, buffer, split[0]);
    }
    for (const FilePart& part : split) {
        if (part.failure) {
            std::rethrow_exception(part.failure);
        }
        if (part.error != 0) {
            fail_to_open(file_name, part.error);
        }
    }
    return join_parts(buffer, split, index);
}

// read_whole_file's parts: as many as the file's size calls for.
constexpr std::size_t kPartsBySize = 0;

// The whole file, into a buffer of the size the file has now; a file that
// grows meanwhile, or one whose size the system does not tell, is read on
// until its end. A regular file is read in that many parts, and then its
// lines are counted into index as it comes. Lists of kMaxListSize bytes or
// more fail when limited.
FileBytes read_whole_file(const std::string& file_name, bool limited, std::size_t parts,
                          SiteLines::LineIndex* index) {
    const OpenFile file(file_name);
    struct stat info {};
    std::size_t known_size = 0;
    bool regular = false;
    if (fstat(file.fd(), &info) == 0 && info.st_size > 0) {
        known_size = static_cast<std::size_t>(info.st_size);
        regular = S_ISREG(info.st_mode);
    }
    if (limited && known_size >= kMaxListSize) {
        fail_to_open(file_name, EFBIG);
    }
    if (parts == kPartsBySize) {
        parts = parts_for(known_size);
    }
    // One byte over the size, so that the read which finds the end needs no
    // more room.
    std::size_t capacity = std::max<std::size_t>(known_size + 1, kPageBytes);
    FileBytes bytes{make_page_buffer(capacity), 0};
    if (index != nullptr && regular && parts > 1) {
        bytes.size =
            read_in_parts(file_name, file.fd(), bytes.data.get(), known_size, parts, *index);
        if (lseek(file.fd(), static_cast<off_t>(bytes.size), SEEK_SET) < 0) {
            fail_to_open(file_name, errno);
        }
    } else {
        populate(bytes.data.get(), capacity);
    }
    for (;;) {
        if (bytes.size == capacity) {
            capacity *= 2;
            // Only what the read fills is touched: the larger buffer may be
            // mostly room.
            PageBuffer larger = make_page_buffer(capacity);
            std::memcpy(larger.get(), bytes.data.get(), bytes.size);
            bytes.data = std::move(larger);
        }
        const ssize_t got = read(file.fd(), bytes.data.get() + bytes.size,
                                 std::min(capacity - bytes.size, kReadPiece));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // A folder opens on this system but cannot be read; to the user
            // it is a file that cannot be opened.
            fail_to_open(file_name, errno);
        }
        if (got == 0) {
            break;
        }
        bytes.size += static_cast<std::size_t>(got);
        if (limited && bytes.size >= kMaxListSize) {
            fail_to_open(file_name, EFBIG);
        }
        if (index != nullptr) {
            index->scan(bytes.text());
        }
    }
    return bytes;
}

// Cuts the text before the first ";" off text and returns it; without a ";"
// the text stays whole and the result is empty.
std::string take_field(std::string& text) {
    const int p = text_pos(";", text);
    std::string field = text_copy(text, 1, p - 1);
    text.erase(0, static_cast<std::size_t>(p));
    return field;
}

PageBuffer copy_of(std::string_view text) {
    PageBuffer copy = make_page_buffer(text.size());
    std::memcpy(copy.get(), text.data(), text.size());
    return copy;
}

}  // namespace

std::vector<std::string> split_site_lines(std::string_view text) {
    // Counted first, so that the lines are made in place once.
    std::vector<std::string> lines;
    lines.reserve(count_lines(text));
    for_each_line(text, [&](std::size_t start, std::size_t length) {
        lines.emplace_back(text.substr(start, length));
    });
    return lines;
}

std::vector<std::string> read_site_list(const std::string& file_name) {
    const FileBytes bytes = read_whole_file(file_name, false, 1, nullptr);
    return split_site_lines(bytes.text());
}

void SiteLines::LineIndex::scan(std::string_view text) {
    if (ended || scanned >= text.size()) {
        return;
    }
    const LineStartCount found = count_line_starts(text, scanned, text.size(), count, marks);
    count += found.lines;
    ended = found.ended;
    scanned = text.size();
}

SiteLines::SiteLines(std::string_view text) : SiteLines(copy_of(text), text.size()) {}

SiteLines::SiteLines(PageBuffer text, std::size_t text_size)
    : text_(std::move(text)), text_size_(text_size) {
    if (text_size_ >= kMaxListSize) {
        throw std::length_error("site list of " + std::to_string(text_size_) + " bytes");
    }
    index_.scan({text_.get(), text_size_});
}

SiteLines::SiteLines(PageBuffer text, std::size_t text_size, LineIndex index)
    : text_(std::move(text)), text_size_(text_size), index_(std::move(index)) {}

std::string_view SiteLines::line(std::size_t index) const {
    const std::string_view all(text_.get(), text_size_);
    // The last mark at or before the line, no more than kLineMarkEvery
    // lines before it.
    const auto after = std::upper_bound(
        index_.marks.begin(), index_.marks.end(), index,
        [](std::size_t wanted, const LineMark& mark) { return wanted < mark.line; });
    const LineMark& mark = *(after - 1);
    LineEnds ends(all);
    std::size_t start = mark.at;
    for (std::size_t skip = index - mark.line; skip > 0; --skip) {
        start = line_at(all, ends, start).next;
    }
    return all.substr(start, ends.next(start) - start);
}

SiteLines read_site_lines(const std::string& file_name) {
    return read_site_lines_in_parts(file_name, kPartsBySize);
}

SiteLines read_site_lines_in_parts(const std::string& file_name, std::size_t parts) {
    // The lines are counted as the file is read, while each piece is still
    // in the cache of the processor that read it.
    SiteLines::LineIndex index;
    FileBytes bytes = read_whole_file(file_name, true, parts, &index);
    return SiteLines(std::move(bytes.data), bytes.size, std::move(index));
}

void site_pr(std::string& page_text, std::string& site_url, std::string& site_id) {
    site_url = take_field(page_text);
    site_id = take_field(page_text);
}

std::string list_index_error(int index) {
    return format_message("List index out of bounds (%d)", {std::to_string(index)});
}

}  // namespace gleaner
