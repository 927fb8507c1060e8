#include "client/reply_reader.h"
#include "text/text_ops.h"

#include <algorithm>
#include <cstring>

namespace gleaner {

namespace {

// Room for the longest line with its LF and a good read behind it; bodies
// pass through in blocks of this size.
constexpr std::size_t kBufferSize = 128 * 1024;
// A Content-Length is a promise, not a fact: reserve at most this much
// before the bytes have arrived.
constexpr std::uint64_t kMaxBodyReserve = 128ull * 1024 * 1024;

bool is_blank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view trimmed_view(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && is_blank(text[first])) {
        ++first;
    }
    while (last > first && is_blank(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

// A whole decimal number of 0 or more that fits 64 bits.
bool parse_decimal(std::string_view text, std::uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The hexadecimal number before the first space, or before the ";" of a
// chunk extension, which is ignored; a line that is no such number gives 0,
// which ends the body.
std::uint64_t parse_chunk_size(std::string_view line) {
    std::string_view digits = line.substr(0, line.find_first_of(" \t;"));
    if (digits.empty()) {
        return 0;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit = hex_digit(c);
        if (digit < 0 || value > (UINT64_MAX >> 4)) {
            return 0;
        }
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

[[noreturn]] void fail_line_too_long() {
    throw Failure("Reply line longer than " + std::to_string(kMaxLineLength) + " bytes.");
}

}  // namespace

const std::string* ReplyHead::find(std::string_view name) const {
    for (const HeaderField& field : fields) {
        if (same_ignoring_case(field.name, name)) {
            return &field.value;
        }
    }
    return nullptr;
}

std::vector<std::string> ReplyHead::lines() const {
    std::vector<std::string> out;
    out.reserve(fields.size());
    for (const HeaderField& field : fields) {
        out.push_back(field.name + ": " + field.value);
    }
    return out;
}

int parse_status_code(std::string_view status_line) {
    std::size_t space = status_line.find(' ');
    if (space == std::string_view::npos) {
        return -1;
    }
    std::string_view code = status_line.substr(space + 1);
    code = code.substr(0, code.find(' '));
    std::uint64_t value = 0;
    if (!parse_decimal(code, value) || value > 999999999) {
        return -1;
    }
    return static_cast<int>(value);
}

BodyFraming body_framing(const ReplyHead& head) {
    std::uint64_t length = 0;
    const std::string* length_field = head.find("Content-Length");
    bool usable_length = length_field && parse_decimal(*length_field, length);
    if (usable_length && length > 0) {
        return {BodyFraming::Kind::length, length};
    }
    const std::string* encoding = head.find("Transfer-Encoding");
    if (encoding && encoding->find("chunked") != std::string::npos) {
        return {BodyFraming::Kind::chunked, 0};
    }
    if (!usable_length) {
        return {BodyFraming::Kind::until_close, 0};
    }
    return {BodyFraming::Kind::none, 0};
}

ReplyReader::ReplyReader() : buffer_(make_page_buffer(kBufferSize)) {}

bool ReplyReader::fill(ByteSource& source, ByteSource::Timeout timeout) {
    if (closed_) {
        return false;
    }
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (kBufferSize - end_ < kMaxLineLength) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    std::size_t got = source.read_some(buffer_.get() + end_, kBufferSize - end_, timeout);
    if (got == 0) {
        closed_ = true;
        return false;
    }
    end_ += got;
    return true;
}

void ReplyReader::reset() {
    begin_ = end_ = 0;
    closed_ = false;
}

// One line without its LF and without a CR just before it, left in the
// buffer: the view holds until the next read. Returns false when the peer
// closed before the LF; line then holds what arrived.
bool ReplyReader::read_line_view(ByteSource& source, std::string_view& line,
                                 ByteSource::Timeout timeout) {
    std::size_t scanned = 0;
    for (;;) {
        const char* start = buffer_.get() + begin_;
        std::size_t available = end_ - begin_;
        const void* lf = std::memchr(start + scanned, '\n', available - scanned);
        if (lf) {
            std::size_t length = static_cast<const char*>(lf) - start;
            if (length > kMaxLineLength) {
                fail_line_too_long();
            }
            begin_ += length + 1;
            if (length > 0 && start[length - 1] == '\r') {
                --length;
            }
            line = std::string_view(start, length);
            return true;
        }
        if (available > kMaxLineLength) {
            fail_line_too_long();
        }
        scanned = available;
        if (!fill(source, timeout)) {
            line = std::string_view(buffer_.get() + begin_, end_ - begin_);
            begin_ = end_;
            return false;
        }
    }
}

bool ReplyReader::read_line(ByteSource& source, std::string& line, ByteSource::Timeout timeout) {
    std::string_view view;
    bool whole = read_line_view(source, view, timeout);
    line.assign(view);
    return whole;
}

void ReplyReader::read_block(ByteSource& source, ReplyHead& head) {
    head.status = -1;
    head.complete = true;
    if (!read_line(source, head.status_line, std::nullopt)) {
        head.fields.clear();
        throw Failure("Connection closed before the status line.");
    }
    head.status = parse_status_code(head.status_line);
    if (head.fields.capacity() == 0) {
        head.fields.reserve(8);
    }
    // Fields already in the list are filled again in place, so that their
    // strings keep their room; those left over are dropped at the end.
    std::size_t used = 0;
    std::string_view line;
    for (;;) {
        // A piece that the peer's close cut off before its line end is no
        // header line: a cut Set-Cookie would store a cut value, and a cut
        // continuation would lengthen the value before it.
        if (!read_line_view(source, line, std::nullopt)) {
            head.complete = false;
            break;
        }
        if (line.empty()) {
            break;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            // Right after the status line there is no field to continue:
            // such a line is dropped, or " Set-Cookie: x=1" there would be
            // taken for a header of its own.
            if (used == 0) {
                continue;
            }
            // Joined in place: the value has no blanks at its ends already,
            // and a copy of it for each line would make a long run of
            // continuation lines cost the square of its length.
            std::string& value = head.fields[used - 1].value;
            const std::string_view more = trimmed_view(line);
            if (!more.empty()) {
                if (!value.empty()) {
                    value += ' ';
                }
                value.append(more);
            }
        } else {
            if (used == head.fields.size()) {
                head.fields.emplace_back();
            }
            HeaderField& field = head.fields[used++];
            const std::size_t colon = line.find(':');
            field.name.assign(line.substr(0, colon));
            if (colon != std::string_view::npos) {
                field.value.assign(trimmed_view(line.substr(colon + 1)));
            } else {
                field.value.clear();
            }
        }
    }
    head.fields.resize(used);
}

ReplyHead ReplyReader::read_head(ByteSource& source, const BlockHook& on_block) {
    ReplyHead head;
    read_head(source, on_block, head);
    return head;
}

void ReplyReader::read_head(ByteSource& source, const BlockHook& on_block, ReplyHead& head) {
    for (;;) {
        read_block(source, head);
        if (on_block) {
            on_block(head);
        }
        if (head.status != 100) {
            return;
        }
    }
}

void ReplyReader::take(std::size_t count, std::string* body) {
    if (body) {
        body->append(buffer_.get() + begin_, count);
    }
    begin_ += count;
}

// Up to count bytes; fewer when the peer closes first. Returns how many.
std::uint64_t ReplyReader::read_exact(ByteSource& source, std::uint64_t count, std::string* body,
                                      ByteSource::Timeout timeout) {
    std::uint64_t done = 0;
    for (;;) {
        std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - done, end_ - begin_));
        take(step, body);
        done += step;
        if (done == count || !fill(source, timeout)) {
            return done;
        }
    }
}

void ReplyReader::read_until_close(ByteSource& source, std::string* body,
                                   ByteSource::Timeout timeout) {
    do {
        take(end_ - begin_, body);
    } while (fill(source, timeout));
}

bool ReplyReader::read_chunked(ByteSource& source, std::string* body, ByteSource::Timeout timeout) {
    std::string_view line;
    for (;;) {
        if (!read_line_view(source, line, timeout)) {
            break;
        }
        std::uint64_t size = parse_chunk_size(line);
        if (size == 0) {
            // The line after the last chunk is read and dropped. When it is
            // not the empty line that ends the message, trailer fields
            // follow, and what comes next is no reply's start.
            if (read_line_view(source, line, timeout)) {
                return line.empty();
            }
            break;
        }
        if (read_exact(source, size, body, timeout) < size) {
            break;
        }
        // Whatever follows a chunk's bytes on their line is dropped.
        if (!read_line_view(source, line, timeout)) {
            break;
        }
    }
    throw Failure("Connection closed inside a chunked body.");
}

bool ReplyReader::read_body(ByteSource& source, const ReplyHead& head, std::string* body,
                            ByteSource::Timeout timeout) {
    BodyFraming framing = body_framing(head);
    switch (framing.kind) {
        case BodyFraming::Kind::none:
            return true;
        case BodyFraming::Kind::length:
            if (body) {
                body->reserve(body->size() + std::min(framing.length, kMaxBodyReserve));
            }
            read_exact(source, framing.length, body, timeout);
            return true;
        case BodyFraming::Kind::chunked:
            return read_chunked(source, body, timeout);
        case BodyFraming::Kind::until_close:
            read_until_close(source, body, timeout);
            return true;
    }
    return true;
}

}  // namespace gleaner
