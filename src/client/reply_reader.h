#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/byte_source.h"
#include "text/page_buffer.h"

namespace gleaner {

// The session's maximum line length: a status, header or chunk-size line may
// carry at most this many bytes before its LF (CR included).
inline constexpr std::size_t kMaxLineLength = 16384;

struct HeaderField {
    std::string name;   // as received, before the first ":"
    std::string value;  // trimmed; continuation lines joined with one space
};

// The status line and header block of one reply.
struct ReplyHead {
    std::string status_line;  // without its line end
    int status = -1;          // -1 when the code is not a number
    std::vector<HeaderField> fields;
    bool complete = true;  // false when the peer closed inside the header block

    // The value of the first field of that name (any case); nullptr when absent.
    const std::string* find(std::string_view name) const;
    // The fields as "Name: value" lines, the form the cookie store takes.
    std::vector<std::string> lines() const;
};

// How a reply's body is delimited.
struct BodyFraming {
    enum class Kind { none, length, chunked, until_close };
    Kind kind = Kind::none;
    std::uint64_t length = 0;  // for Kind::length
};

BodyFraming body_framing(const ReplyHead& head);

// The code after the first space of a status line, up to the next space; -1
// when that is not a number.
int parse_status_code(std::string_view status_line);

// Reads replies from a byte source handed to each call, keeping the bytes
// that arrived beyond what was asked for until the next call. One reader
// belongs to one connection.
class ReplyReader {
  public:
    using BlockHook = std::function<void(const ReplyHead&)>;

    ReplyReader();

    // Reads a status line and its header block, skipping 100 replies with
    // their blocks. Every block goes to on_block before its status counts.
    // Reads wait without a time limit. Fails when the peer closes before a
    // complete status line, and on a line over kMaxLineLength.
    ReplyHead read_head(ByteSource& source, const BlockHook& on_block);
    // The same, into head, whose strings and field list keep their room
    // from reply to reply when one head serves a whole session.
    void read_head(ByteSource& source, const BlockHook& on_block, ReplyHead& head);

    // Reads the body by its framing, each read waiting at most timeout, and
    // appends it to *body (nullptr drops it). Fails when the peer closes
    // inside a chunked body. Returns whether the next byte starts a new
    // message: not so after a chunked body with trailer fields.
    bool read_body(ByteSource& source, const ReplyHead& head, std::string* body,
                   ByteSource::Timeout timeout);

    // Whether the source has said that the peer closed.
    bool peer_closed() const { return closed_; }
    // Whether bytes that came after the last reply wait in the buffer.
    bool has_unread() const { return begin_ != end_; }

    // Forgets what an earlier connection left, bytes and end alike, so that
    // the reader (and its buffer) serves a new connection.
    void reset();

  private:
    void read_block(ByteSource& source, ReplyHead& head);
    bool read_line(ByteSource& source, std::string& line, ByteSource::Timeout timeout);
    bool read_line_view(ByteSource& source, std::string_view& line, ByteSource::Timeout timeout);
    bool fill(ByteSource& source, ByteSource::Timeout timeout);
    std::uint64_t read_exact(ByteSource& source, std::uint64_t count, std::string* body,
                             ByteSource::Timeout timeout);
    void read_until_close(ByteSource& source, std::string* body, ByteSource::Timeout timeout);
    bool read_chunked(ByteSource& source, std::string* body, ByteSource::Timeout timeout);
    void take(std::size_t count, std::string* body);

    PageBuffer buffer_;
    std::size_t begin_ = 0;  // first unread byte
    std::size_t end_ = 0;    // one past the last byte that arrived
    bool closed_ = false;
};

}  // namespace gleaner
