#include "client/reply_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/byte_source.h"
#include "support/byte_diff.h"

namespace gleaner {
namespace {

using namespace std::string_literals;
using testing::same_bytes;
using testing::visible_bytes;

// Every block the reader hands on, then the body, as one text: what a test
// row expects.
std::string describe(const ReplyHead& block) {
    std::string out = std::to_string(block.status) + " [" + block.status_line + "]\n";
    for (const std::string& line : block.lines()) {
        out += line + "\n";
    }
    if (!block.complete) {
        out += "(cut short)\n";
    }
    return out;
}

// Reads one reply into a fresh head, or into *used when it is given.
std::string read_reply(std::vector<std::string> pieces, ReplyHead* used = nullptr) {
    PieceSource source(std::move(pieces));
    ReplyReader reader;
    std::string out;
    try {
        ReplyHead fresh;
        ReplyHead& head = used ? *used : fresh;
        reader.read_head(
            source, [&out](const ReplyHead& block) { out += describe(block); }, head);
        std::string body;
        reader.read_body(source, head, &body, std::nullopt);
        out += "body [" + body + "]";
    } catch (const Failure&) {
        out += "fails";
    }
    return out;
}

std::string padded_line(std::string start, std::size_t bytes_before_lf) {
    start.resize(bytes_before_lf - 1, 'x');
    return start + "\r\n";
}

struct ReplyCase {
    const char* name;
    std::string reply;
    std::string expected;
};

// clang-format off
const std::vector<ReplyCase>& reply_cases() {
    static const std::vector<ReplyCase> cases = {
        {"Content-Length gives the exact count",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nHelloMORE",
         "200 [HTTP/1.1 200 OK]\nContent-Length: 5\nbody [Hello]"},
        {"lines may end with a bare LF",
         "HTTP/1.0 200 OK\nContent-Length: 2\n\nhi",
         "200 [HTTP/1.0 200 OK]\nContent-Length: 2\nbody [hi]"},
        {"only a CR just before the LF is dropped",
         "HTTP/1.1 200 OK\r\r\nX-A: a\rb\r\nContent-Length: 1\r\n\r\n!",
         "200 [HTTP/1.1 200 OK\r]\nX-A: a\rb\nContent-Length: 1\nbody [!]"},
        {"continuation lines join the value before with one space",
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=1;\r\n   path=/ \r\n\tsecure\r\nContent-Length: 1\r\n\r\n!",
         "200 [HTTP/1.1 200 OK]\nSet-Cookie: a=1; path=/ secure\nContent-Length: 1\nbody [!]"},
        {"a blank-led line right after the status line continues no field",
         "HTTP/1.1 200 OK\r\n Set-Cookie: x=1\r\n\tContent-Length: 9\r\nContent-Length: 1\r\n\r\n!!",
         "200 [HTTP/1.1 200 OK]\nContent-Length: 1\nbody [!]"},
        {"names count in any case and values are trimmed",
         "HTTP/1.1 200 OK\r\ncontent-LENGTH: \t 3  \r\n\r\nabcdef",
         "200 [HTTP/1.1 200 OK]\ncontent-LENGTH: 3\nbody [abc]"},
        {"the name ends at the first colon",
         "HTTP/1.1 200 OK\r\nX-Url: http://a:8/\r\nContent-Length: 1\r\n\r\n!",
         "200 [HTTP/1.1 200 OK]\nX-Url: http://a:8/\nContent-Length: 1\nbody [!]"},
        {"the first Content-Length counts",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 4\r\n\r\nabcd",
         "200 [HTTP/1.1 200 OK]\nContent-Length: 2\nContent-Length: 4\nbody [ab]"},
        {"a status code without a reason phrase",
         "HTTP/1.1 404\r\nContent-Length: 1\r\n\r\n!",
         "404 [HTTP/1.1 404]\nContent-Length: 1\nbody [!]"},
        {"a status code that is not a number counts as -1",
         "HTTP/1.1 2OO OK\r\nContent-Length: 1\r\n\r\n!",
         "-1 [HTTP/1.1 2OO OK]\nContent-Length: 1\nbody [!]"},
        {"a status line without a space has no code",
         "garbage\r\nContent-Length: 1\r\n\r\n!",
         "-1 [garbage]\nContent-Length: 1\nbody [!]"},
        {"two spaces leave the code empty",
         "HTTP/1.1  200 OK\r\nContent-Length: 1\r\n\r\n!",
         "-1 [HTTP/1.1  200 OK]\nContent-Length: 1\nbody [!]"},
        {"100 replies are skipped with their blocks, each handed on",
         "HTTP/1.1 100 Continue\r\nSet-Cookie: early=1\r\n\r\n"
         "HTTP/1.1 100 Continue\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         "100 [HTTP/1.1 100 Continue]\nSet-Cookie: early=1\n"
         "100 [HTTP/1.1 100 Continue]\n"
         "200 [HTTP/1.1 200 OK]\nContent-Length: 2\nbody [ok]"},
        {"other 1xx replies are final",
         "HTTP/1.1 102 Processing\r\n\r\nrest",
         "102 [HTTP/1.1 102 Processing]\nbody [rest]"},
        {"chunks are joined; sizes are hexadecimal up to the first space",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nHello\r\n7 ignored words\r\n, world\r\nA\r\n0123456789\r\n0\r\n\r\nNEXT",
         "200 [HTTP/1.1 200 OK]\nTransfer-Encoding: chunked\nbody [Hello, world0123456789]"},
        {"the rest of a chunk's line is dropped",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcJUNK\r\n0\r\n\r\n",
         "200 [HTTP/1.1 200 OK]\nTransfer-Encoding: chunked\nbody [abc]"},
        {"a chunk extension after the size is ignored, with or without blanks",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;name=\"v\"\r\nHello\r\n2\t;x\r\n, \r\n5 ; y=1\r\nworld\r\n0;last\r\n\r\n",
         "200 [HTTP/1.1 200 OK]\nTransfer-Encoding: chunked\nbody [Hello, world]"},
        {"a size line that is no number counts as 0 and ends the body",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n5x\r\n\r\nwxyz\r\n",
         "200 [HTTP/1.1 200 OK]\nTransfer-Encoding: chunked\nbody [abc]"},
        {"only one line after the last chunk is dropped",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nTrailer: x\r\n",
         "200 [HTTP/1.1 200 OK]\nTransfer-Encoding: chunked\nbody []"},
        {"chunked anywhere in the value counts",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         "200 [HTTP/1.1 200 OK]\nTransfer-Encoding: gzip, chunked\nbody [ok]"},
        {"Chunked in another case is no chunking: read until close",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         "200 [HTTP/1.1 200 OK]\nTransfer-Encoding: Chunked\nbody [2\r\nok\r\n0\r\n\r\n]"},
        {"a Content-Length above 0 wins over chunking",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHello",
         "200 [HTTP/1.1 200 OK]\nContent-Length: 3\nTransfer-Encoding: chunked\nbody [5\r\n]"},
        {"a Content-Length of 0 leaves chunking in force",
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         "200 [HTTP/1.1 200 OK]\nContent-Length: 0\nTransfer-Encoding: chunked\nbody [ok]"},
        {"a Content-Length of 0 means no body",
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nnot mine",
         "200 [HTTP/1.1 200 OK]\nContent-Length: 0\nbody []"},
        {"no Content-Length and no chunking: read until close",
         "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nall\r\nof it",
         "200 [HTTP/1.0 200 OK]\nServer: x\nbody [all\r\nof it]"},
        {"a Content-Length that is no whole number: read until close",
         "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nall",
         "200 [HTTP/1.1 200 OK]\nContent-Length: -1\nbody [all]"},
        {"a Content-Length too large for 64 bits: read until close",
         "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\nall",
         "200 [HTTP/1.1 200 OK]\nContent-Length: 18446744073709551616\nbody [all]"},
        {"a Content-Length too large for 64 bits is no length at all, so chunking counts",
         "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2\r\nok\r\n0\r\n\r\n",
         "200 [HTTP/1.1 200 OK]\nContent-Length: 99999999999999999999\nTransfer-Encoding: chunked\n"
         "body [ok]"},
        {"the largest 64-bit Content-Length is a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2\r\nok\r\n0\r\n\r\n",
         "200 [HTTP/1.1 200 OK]\nContent-Length: 18446744073709551615\nTransfer-Encoding: chunked\n"
         "body [2\r\nok\r\n0\r\n\r\n]"},
        {"a body shorter than its Content-Length ends at the close",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort",
         "200 [HTTP/1.1 200 OK]\nContent-Length: 100\nbody [short]"},
        {"the peer closing inside the header block ends the block before the cut line",
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-Cut: hal",
         "200 [HTTP/1.1 200 OK]\nSet-Cookie: a=1\n(cut short)\nbody []"},
        {"a continuation cut off by the close is not joined",
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\n path=/x",
         "200 [HTTP/1.1 200 OK]\nSet-Cookie: a=1\n(cut short)\nbody []"},
        {"a header block without its final empty line is cut short",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n",
         "404 [HTTP/1.1 404 Not Found]\nContent-Length: 2\n(cut short)\nbody []"},
        {"a close right after the status line leaves an empty, cut short block",
         "HTTP/1.1 200 OK\r\n",
         "200 [HTTP/1.1 200 OK]\n(cut short)\nbody []"},
        {"nothing at all fails",
         "",
         "fails"},
        {"a close before the status line's LF fails",
         "HTTP/1.1 200 OK",
         "fails"},
        {"a close after a 100 reply fails at the next status line",
         "HTTP/1.1 100 Continue\r\n\r\n",
         "100 [HTTP/1.1 100 Continue]\nfails"},
        {"a close inside a chunk fails",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nonly",
         "200 [HTTP/1.1 200 OK]\nTransfer-Encoding: chunked\nfails"},
        {"a close inside a chunk-size line fails",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHello\r\n1",
         "200 [HTTP/1.1 200 OK]\nTransfer-Encoding: chunked\nfails"},
        {"a close on the line after a chunk's bytes fails",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHello",
         "200 [HTTP/1.1 200 OK]\nTransfer-Encoding: chunked\nfails"},
        {"a close before the line after the last chunk fails",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n",
         "200 [HTTP/1.1 200 OK]\nTransfer-Encoding: chunked\nfails"},
        {"a status line of 16384 bytes before its LF, CR included, is read",
         padded_line("HTTP/1.1 200 OK", kMaxLineLength) + "Content-Length: 1\r\n\r\n!",
         "200 [" + padded_line("HTTP/1.1 200 OK", kMaxLineLength).substr(0, kMaxLineLength - 1) +
         "]\nContent-Length: 1\nbody [!]"},
        {"a status line of 16385 bytes before its LF fails",
         padded_line("HTTP/1.1 200 OK", kMaxLineLength + 1) + "Content-Length: 1\r\n\r\n!",
         "fails"},
        {"a header line over the limit fails even when the peer closes inside it",
         "HTTP/1.1 404 Not Found\r\n" + std::string(kMaxLineLength + 1, 'x'),
         "fails"},
        {"a header line of 16385 bytes before its LF fails",
         "HTTP/1.1 200 OK\r\n" + padded_line("X-Long: ", kMaxLineLength + 1) + "\r\n",
         "fails"},
        {"a continuation line over the limit fails",
         "HTTP/1.1 200 OK\r\nX-A: a\r\n" + padded_line(" ", kMaxLineLength + 1) + "\r\n",
         "fails"},
        {"a chunk-size line of 16385 bytes before its LF fails",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
         padded_line("1 ", kMaxLineLength + 1) + "x\r\n0\r\n\r\n",
         "200 [HTTP/1.1 200 OK]\nTransfer-Encoding: chunked\nfails"},
        {"a body is taken byte for byte",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n\x1f\x8b\0\xff"s,
         "200 [HTTP/1.1 200 OK]\nContent-Encoding: gzip\nContent-Length: 4\nbody [\x1f\x8b\0\xff]"s},
    };
    return cases;
}
// clang-format on

// The reader meets a split between any two bytes of a reply.
TEST(ReplyReader, ReadsEveryReplySplitAtEveryOffset) {
    for (const ReplyCase& row : reply_cases()) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(same_bytes(row.expected, read_reply({row.reply})));
        for (std::size_t at = 0; at <= row.reply.size(); ++at) {
            std::string got = read_reply({row.reply.substr(0, at), row.reply.substr(at)});
            if (got != row.expected) {
                ADD_FAILURE() << "split at " << at << "\n"
                              << same_bytes(row.expected, got).message();
                break;
            }
        }
    }
}

// A head that held a longer block before, as the session's one head does,
// reads every reply as a fresh one would: nothing of the old block stays.
TEST(ReplyReader, ReadsEveryReplyIntoAHeadThatHeldAnotherBlock) {
    for (const ReplyCase& row : reply_cases()) {
        SCOPED_TRACE(row.name);
        ReplyHead used;
        used.status_line = "HTTP/1.1 999 Old block with a long status line";
        used.status = 999;
        used.complete = false;
        for (int i = 0; i < 12; ++i) {
            used.fields.push_back(
                {"Old-" + std::to_string(i),
                 "a value far past the room of a short string " + std::to_string(i)});
        }
        EXPECT_TRUE(same_bytes(row.expected, read_reply({row.reply}, &used)));
    }
}

// And one byte at a time, which splits every line and every body.
TEST(ReplyReader, ReadsEveryReplyOneByteAtATime) {
    for (const ReplyCase& row : reply_cases()) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> bytes;
        for (char c : row.reply) {
            bytes.emplace_back(1, c);
        }
        EXPECT_TRUE(same_bytes(row.expected, read_reply(std::move(bytes))));
    }
}

// Bytes beyond one reply stay for the next one on the same connection, and a
// dropped body is still consumed.
TEST(ReplyReader, KeepsTheBytesOfTheNextReply) {
    const std::string stream =
        "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 4\r\n\r\ngone"
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\none\r\n0\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo";
    for (std::size_t at = 0; at <= stream.size(); ++at) {
        SCOPED_TRACE("split at " + std::to_string(at));
        PieceSource source({stream.substr(0, at), stream.substr(at)});
        ReplyReader reader;
        ReplyHead first = reader.read_head(source, nullptr);
        EXPECT_EQ(first.status, 302);
        reader.read_body(source, first, nullptr, std::nullopt);
        std::string bodies = "old:";
        for (int i = 0; i < 2; ++i) {
            ReplyHead head = reader.read_head(source, nullptr);
            EXPECT_EQ(head.status, 200);
            reader.read_body(source, head, &bodies, std::nullopt);
        }
        EXPECT_EQ(bodies, "old:onetwo");
        EXPECT_FALSE(reader.peer_closed());
    }
}

// A reader moved on to a new connection forgets what the last one left: the
// bytes after its reply, and the peer's close.
TEST(ReplyReader, ResetStartsAfreshOnANewSource) {
    const struct {
        const char* name;
        std::string first;
        bool first_closed;
    } cases[] = {
        {"bytes of a stale reply left behind",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 404 Stale\r\n\r\n", false},
        {"the peer closed after a body without length", "HTTP/1.1 200 OK\r\n\r\nok", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PieceSource first({c.first});
        ReplyReader reader;
        ReplyHead head = reader.read_head(first, nullptr);
        std::string body;
        reader.read_body(first, head, &body, std::nullopt);
        ASSERT_EQ(body, "ok");
        ASSERT_EQ(reader.peer_closed(), c.first_closed);

        PieceSource second({"HTTP/1.1 201 Fresh\r\nContent-Length: 5\r\n\r\nfresh"});
        reader.reset();
        EXPECT_FALSE(reader.peer_closed());
        head = reader.read_head(second, nullptr);
        EXPECT_EQ(head.status_line, "HTTP/1.1 201 Fresh");
        body.clear();
        reader.read_body(second, head, &body, std::nullopt);
        EXPECT_EQ(body, "fresh");
        EXPECT_FALSE(reader.peer_closed());
    }
}

// Each connection's reply is read into the start of a page: where received
// bytes land within a page decides how fast the kernel can copy them.
TEST(ReplyReader, ReadsEachConnectionIntoTheStartOfAPage) {
    struct RecordingSource : PieceSource {
        using PieceSource::PieceSource;
        std::size_t read_some(char* data, std::size_t size, Timeout timeout) override {
            destinations.push_back(data);
            return PieceSource::read_some(data, size, timeout);
        }
        std::vector<const char*> destinations;
    };
    ReplyReader reader;
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        RecordingSource source({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
        reader.reset();
        const ReplyHead head = reader.read_head(source, nullptr);
        std::string body;
        reader.read_body(source, head, &body, std::nullopt);
        ASSERT_EQ(body, "ok");
        ASSERT_FALSE(source.destinations.empty());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(source.destinations.front()) % 4096, 0u);
    }
}

// A body read with a time limit gives up when the source stays silent; the
// bytes that came before are kept.
TEST(ReplyReader, BodyReadTimesOutOnASilentSource) {
    const struct {
        const char* name;
        std::string reply;
        std::string before_timeout;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\npart", "part"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\npart", "part"},
        {"until close", "HTTP/1.1 200 OK\r\n\r\npart", "part"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        PieceSource source({row.reply}, PieceSource::End::silence);
        ReplyReader reader;
        ReplyHead head = reader.read_head(source, nullptr);
        std::string body;
        EXPECT_THROW(reader.read_body(source, head, &body, std::chrono::milliseconds(5)),
                     ReadTimeout);
        EXPECT_EQ(body, row.before_timeout);
    }
}

TEST(ReplyReader, TellsWhenThePeerHasClosed) {
    const struct {
        const char* name;
        std::string reply;
        bool closed;
    } cases[] = {
        {"exact length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
        {"until close", "HTTP/1.1 200 OK\r\n\r\nok", true},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        PieceSource source({row.reply});
        ReplyReader reader;
        ReplyHead head = reader.read_head(source, nullptr);
        std::string body;
        reader.read_body(source, head, &body, std::nullopt);
        EXPECT_EQ(reader.peer_closed(), row.closed);
    }
}

// A large body arrives whole through many reads.
TEST(ReplyReader, ReadsALargeBodyWhole) {
    std::string payload(5 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 131 % 251);
    }
    std::vector<std::string> pieces = {
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n\r\n"};
    for (std::size_t at = 0; at < payload.size(); at += 300'000) {
        pieces.push_back(payload.substr(at, 300'000));
    }
    PieceSource source(std::move(pieces));
    ReplyReader reader;
    ReplyHead head = reader.read_head(source, nullptr);
    std::string body;
    reader.read_body(source, head, &body, std::nullopt);
    EXPECT_EQ(body.size(), payload.size());
    EXPECT_TRUE(body == payload) << "first bytes: " << visible_bytes(body.substr(0, 40));
}

}  // namespace
}  // namespace gleaner
