#include "files/site_list.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "files/open_to_read.h"
#include "files/system_error.h"
#include "text/failure.h"
#include "text/text_ops.h"

namespace gleaner {
namespace {

// The line ends (CR, LF and NUL) among the 64 bytes at data, one bit each,
// the first byte's lowest.
std::uint64_t line_end_mask(const char* data) {
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
        const __m128i ends =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)),
                         _mm_cmpeq_epi8(bytes, nul));
        mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(ends))} << (16 * i);
    }
#else
    for (int i = 0; i < 64; ++i) {
        const char ch = data[i];
        mask |= std::uint64_t{ch == '\r' || ch == '\n' || ch == '\0'} << i;
    }
#endif
    return mask;
}

// Finds the line ends of a text in order, 64 bytes at a time: a list of
// 100,000 sites is read at start-up.
class LineEnds {
  public:
    explicit LineEnds(std::string_view text) : text_(text) {}

    // The first line end at or after from, or the text's size.
    std::size_t next(std::size_t from) {
        for (;;) {
            if (from < block_ || from >= block_ + 64) {
                load(from);
            }
            const std::uint64_t ends = mask_ & (~std::uint64_t{0} << (from - block_));
            if (ends != 0) {
                return block_ + static_cast<std::size_t>(std::countr_zero(ends));
            }
            if (block_ + 64 >= text_.size()) {
                return text_.size();
            }
            from = block_ + 64;
        }
    }

  private:
    // The mask of the 64 bytes at from; bytes past the end of the text are
    // no line ends.
    void load(std::size_t from) {
        block_ = from;
        const std::size_t left = text_.size() - from;
        if (left >= 64) {
            mask_ = line_end_mask(text_.data() + from);
            return;
        }
        char tail[64];
        std::memset(tail, ' ', sizeof tail);
        std::memcpy(tail, text_.data() + from, left);
        mask_ = line_end_mask(tail);
    }

    std::string_view text_;
    std::size_t block_ = std::numeric_limits<std::size_t>::max() - 64;  // nothing loaded
    std::uint64_t mask_ = 0;
};

// The line that starts at `at`: where it ends, and where the next one starts.
struct LineAt {
    std::size_t end;
    std::size_t next;
};

LineAt line_at(std::string_view text, LineEnds& ends, std::size_t at) {
    const std::size_t end = ends.next(at);
    std::size_t next = end;
    if (next < text.size() && text[next] == '\r') {
        ++next;
    }
    if (next < text.size() && text[next] == '\n') {
        ++next;
    }
    return {end, next};
}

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

// A fresh buffer of size bytes for a file's bytes, its pages asked for in
// one call. Left to come one fault at a time while read() fills it, the
// pages of a large list cost as much again as the read itself on systems
// where a fault is dear (under some hypervisors, several microseconds
// each). Only a hint: where the system cannot, the faults come as before.
PageBuffer make_file_buffer(std::size_t size) {
    PageBuffer buffer = make_page_buffer(size);
#if defined(MADV_POPULATE_WRITE)
    (void)madvise(buffer.get(), size, MADV_POPULATE_WRITE);
#endif
    return buffer;
}

// Site lists are kept with 32-bit line starts.
constexpr std::size_t kMaxListSize = std::numeric_limits<std::uint32_t>::max();

// The size of one read: small enough that the piece read is still in the
// processor's cache when its lines are looked for.
constexpr std::size_t kReadPiece = 256 * 1024;

// The whole file, into a buffer of the size the file has now; a file that
// grows meanwhile, or one whose size the system does not tell, is read on
// until its end. After each read, take_piece(text so far). Lists of
// kMaxListSize bytes or more fail when limited.
template <typename TakePiece>
FileBytes read_whole_file(const std::string& file_name, bool limited, TakePiece take_piece) {
    const OpenFile file(file_name);
    struct stat info {};
    std::size_t known_size = 0;
    if (fstat(file.fd(), &info) == 0 && info.st_size > 0) {
        known_size = static_cast<std::size_t>(info.st_size);
    }
    if (limited && known_size >= kMaxListSize) {
        fail_to_open(file_name, EFBIG);
    }
    // One byte over the size, so that the read which finds the end needs no
    // more room.
    std::size_t capacity = std::max<std::size_t>(known_size + 1, 4096);
    FileBytes bytes{make_file_buffer(capacity), 0};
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
        take_piece(bytes.text());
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
    const FileBytes bytes = read_whole_file(file_name, false, [](std::string_view) {});
    return split_site_lines(bytes.text());
}

void SiteLines::LineIndex::scan(std::string_view text, bool complete) {
    LineEnds ends(text);
    while (at < text.size() && text[at] != '\0') {
        const LineAt line = line_at(text, ends, at);
        // Until the text is complete, a line whose end is the last byte so
        // far waits: a CR there may yet be followed by its LF.
        if (!complete && line.end + 1 >= text.size()) {
            return;
        }
        if (count % kMarkEvery == 0) {
            marks.push_back(static_cast<std::uint32_t>(at));
        }
        ++count;
        at = line.next;
    }
}

SiteLines::SiteLines(std::string_view text) : SiteLines(copy_of(text), text.size()) {}

SiteLines::SiteLines(PageBuffer text, std::size_t text_size)
    : text_(std::move(text)), text_size_(text_size) {
    if (text_size_ >= kMaxListSize) {
        throw std::length_error("site list of " + std::to_string(text_size_) + " bytes");
    }
    index_.scan({text_.get(), text_size_}, true);
}

SiteLines::SiteLines(PageBuffer text, std::size_t text_size, LineIndex index)
    : text_(std::move(text)), text_size_(text_size), index_(std::move(index)) {}

std::string_view SiteLines::line(std::size_t index) const {
    const std::string_view all(text_.get(), text_size_);
    LineEnds ends(all);
    std::size_t start = index_.marks[index / kMarkEvery];
    for (std::size_t skip = index % kMarkEvery; skip > 0; --skip) {
        start = line_at(all, ends, start).next;
    }
    return all.substr(start, ends.next(start) - start);
}

SiteLines read_site_lines(const std::string& file_name) {
    // The lines are counted piece by piece as the file is read, while each
    // piece is still in the cache.
    SiteLines::LineIndex index;
    FileBytes bytes = read_whole_file(file_name, true,
                                      [&index](std::string_view text) { index.scan(text, false); });
    index.scan(bytes.text(), true);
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
