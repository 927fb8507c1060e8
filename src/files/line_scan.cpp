/*
 * Turns 64 bytes of text at a time into bit masks of the CR, LF and NUL bytes and does the line
 * work on those masks. Counting shifts them up one place to get line starts and carries the top
 * bit into the next block. Searching keeps the last mask between calls, so a LineEnds asked for
 * rising positions loads a block only when it leaves the one before.
 */
#include "files/line_scan.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gleaner {
namespace {

constexpr std::size_t kBlock = 64;

// The CR, LF and NUL bytes among the 64 at data, one bit each, the first
// byte's lowest.
struct EndBytes {
    std::uint64_t cr = 0;
    std::uint64_t lf = 0;
    std::uint64_t nul = 0;
};

#if defined(__SSE2__)
// The 16 bits are widened before the shift, as part 3 moves them up by 48, more than an int can
// hold.
std::uint64_t bits_of(__m128i bytes, __m128i value, int part) {
    const auto bits = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, value)));
    return std::uint64_t{bits} << (16 * part);
}

EndBytes end_bytes(const char* data) {
    __m128i bytes[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
    }
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    EndBytes ends;
    for (int i = 0; i < 4; ++i) {
        ends.cr |= bits_of(bytes[i], cr, i);
        ends.lf |= bits_of(bytes[i], lf, i);
    }
    // A NUL is rare: the block's least byte tells whether there is one.
    const __m128i least =
        _mm_min_epu8(_mm_min_epu8(bytes[0], bytes[1]), _mm_min_epu8(bytes[2], bytes[3]));
    // The minimum is an unsigned one: in a signed one a byte from 0x80 up would be less than zero
    // and hide a NUL.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, nul)) != 0) {
        for (int i = 0; i < 4; ++i) {
            ends.nul |= bits_of(bytes[i], nul, i);
        }
    }
    return ends;
}
#else
EndBytes end_bytes(const char* data) {
    EndBytes ends;
    for (std::size_t i = 0; i < kBlock; ++i) {
        ends.cr |= std::uint64_t{data[i] == '\r'} << i;
        ends.lf |= std::uint64_t{data[i] == '\n'} << i;
        ends.nul |= std::uint64_t{data[i] == '\0'} << i;
    }
    return ends;
}
#endif

// The block of the text at from, up to to; bytes past to are no line ends.
EndBytes end_bytes_at(std::string_view text, std::size_t from, std::size_t to) {
    if (to - from >= kBlock) {
        return end_bytes(text.data() + from);
    }
    // A full load here would read past to, so what is left is copied out and padded with spaces,
    // which set no bit.
    char tail[kBlock];
    std::memset(tail, ' ', sizeof tail);
    std::memcpy(tail, text.data() + from, to - from);
    return end_bytes(tail);
}

}  // namespace

bool starts_line(std::string_view text, std::size_t at) {
    const char before = text[at - 1];
    return before == '\n' || (before == '\r' && text[at] != '\n');
}

LineStartCount count_line_starts(std::string_view text, std::size_t from, std::size_t to,
                                 std::size_t first_line, std::vector<LineMark>& marks) {
    LineStartCount count;
    // What the byte before each block's first was: carried from block to
    // block, as the bits that shift out of one start the next.
    std::uint64_t after_lf = from == 0 || text[from - 1] == '\n' ? 1 : 0;
    std::uint64_t after_cr = from > 0 && text[from - 1] == '\r' ? 1 : 0;
    std::size_t line = first_line;
    for (std::size_t block = from; block < to; block += kBlock) {
        const EndBytes ends = end_bytes_at(text, block, to);
        // Bit i stands for a line starting at byte i. For "a\r\nb" at the start of a text, cr is
        // bit 1 and lf bit 2: lf shifted gives bit 3, cr shifted gives bit 2, which ~ends.lf
        // clears, and the carry gives bit 0. Two lines start, at 0 and 3.
        std::uint64_t starts =
            ((ends.lf << 1) | after_lf) | (((ends.cr << 1) | after_cr) & ~ends.lf);
        after_lf = ends.lf >> 63;
        after_cr = ends.cr >> 63;
        // A line end just before to has shifted its bit onto to itself, which lies outside the
        // range.
        if (to - block < kBlock) {
            starts &= (std::uint64_t{1} << (to - block)) - 1;
        }
        if (ends.nul != 0) {
            // Only the starts before the first NUL.
            starts &= (ends.nul & (~ends.nul + 1)) - 1;
            count.ended = true;
        }
        const auto found = static_cast<std::size_t>(std::popcount(starts));
        // The first multiple of kLineMarkEvery from line up: 64 stays 64, 65 gives 128. Only a
        // block whose starts reach it is walked start by start; otherwise the count is enough.
        const std::size_t next_mark = (line + kLineMarkEvery - 1) / kLineMarkEvery * kLineMarkEvery;
        if (next_mark < line + found) {
            for (; starts != 0; starts &= starts - 1, ++line) {
                if (line % kLineMarkEvery == 0) {
                    marks.push_back(
                        {static_cast<std::uint32_t>(line),
                         static_cast<std::uint32_t>(
                             block + static_cast<std::size_t>(std::countr_zero(starts)))});
                }
            }
        } else {
            line += found;
        }
        if (count.ended) {
            break;
        }
    }
    count.lines = line - first_line;
    return count;
}

std::size_t LineEnds::next(std::size_t from) {
    for (;;) {
        if (from < block_ || from >= block_ + kBlock) {
            load(from);
        }
        const std::uint64_t ends = mask_ & (~std::uint64_t{0} << (from - block_));
        if (ends != 0) {
            return block_ + static_cast<std::size_t>(std::countr_zero(ends));
        }
        if (block_ + kBlock >= text_.size()) {
            return text_.size();
        }
        from = block_ + kBlock;
    }
}

// The mask of the 64 bytes at from.
void LineEnds::load(std::size_t from) {
    // Blocks begin wherever the search stood, not at multiples of 64.
    block_ = from;
    const EndBytes ends = end_bytes_at(text_, from, text_.size());
    mask_ = ends.cr | ends.lf | ends.nul;
}

LineAt line_at(std::string_view text, LineEnds& ends, std::size_t at) {
    const std::size_t end = ends.next(at);
    std::size_t next = end;
    if (next < text.size() && text[next] == '\r') {
        ++next;
    }
    if (next < text.size() && text[next] == '\n') {
        ++next;
    }
    // A NUL is not stepped over, so next equals end there, as it does at the text's end.
    return {end, next};
}

}  // namespace gleaner
