#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

// Finding the lines of a site list's text, 64 bytes at a time: a list of
// 100,000 sites is read at start-up. The lines are those split_site_lines
// makes: CR, LF and CR LF each end a line, the first NUL ends the list, and
// a line end at the very end starts no line.
namespace gleaner {

// Where the lines start, told from a byte and the one before it: a line
// starts at the first byte, after an LF, and after a CR that no LF follows.
// Told so, any stretch of a text can be counted apart from the others.

// A line's number in the list and where it starts.
struct LineMark {
    std::uint32_t line;
    std::uint32_t at;
};

// A line is found from the mark of the line every so many before it.
inline constexpr std::size_t kLineMarkEvery = 64;

struct LineStartCount {
    std::size_t lines = 0;  // line starts found
    bool ended = false;     // a NUL was met; nothing after it counts
};

// Whether position at (0 < at < text.size()) of text starts a line by its
// own byte and the byte before; a NUL there is not looked at.
bool starts_line(std::string_view text, std::size_t at);

// Counts the line starts among positions [from, to) of text (to at most its
// size) that come before the first NUL among them. The byte before from is
// read, and nothing at or past to. first_line is the number of the line that
// starts first here: each line whose number is a multiple of kLineMarkEvery
// is appended to marks.
LineStartCount count_line_starts(std::string_view text, std::size_t from, std::size_t to,
                                 std::size_t first_line, std::vector<LineMark>& marks);

// Finds the line ends (CR, LF and NUL) of a text in order.
class LineEnds {
  public:
    explicit LineEnds(std::string_view text) : text_(text) {}

    // The first line end at or after from, or the text's size.
    std::size_t next(std::size_t from);

  private:
    void load(std::size_t from);

    std::string_view text_;
    std::size_t block_ = std::numeric_limits<std::size_t>::max() - 64;  // nothing loaded
    std::uint64_t mask_ = 0;
};

// The line that starts at `at`: where it ends, and where the next one starts.
struct LineAt {
    std::size_t end;
    std::size_t next;
};

LineAt line_at(std::string_view text, LineEnds& ends, std::size_t at);

}  // namespace gleaner
