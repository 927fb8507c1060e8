/*
 * Feeds hand-written bytes to the reader, the decoders and the serializer and compares the results
 * with literal text, with no connection involved. The reader cases pass data through feed() and
 * take requests off with next() until it reports need_more or bad. Table-driven cases loop over
 * rows and put the row into SCOPED_TRACE, so a failure names its input. Several literals repeat
 * the numeric limits of the header, so changing a limit there means changing the expected text
 * here too.
 */
#include "http_message.h"

#include <gtest/gtest.h>

namespace gleaner::demo {
namespace {

// The first body is 31 bytes and has no line end after it, so only Content-Length tells where
// "GET" begins. A reader that took one byte more or less would spoil the second request.
const std::string kTwoRequests =
    "POST /site1/bonus.php HTTP/1.0\r\n"
    "Connection: keep-alive\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n"
    "Content-Length: 31\r\n"
    "Host: 127.0.0.1:8080\r\n"
    "\r\n"
    "page_7=2&purse_7=R123456789012&"
    "GET /get.php?id=img&sid=abc HTTP/1.1\r\n"
    "Host: 127.0.0.1:8080\r\n"
    "\r\n";

// Expects the reader to hold exactly the bytes of kTwoRequests, fed in whatever pieces. It returns
// void because the ASSERT macros need that; a failed one leaves this helper only, and the caller's
// loop goes on to the next cut.
void expect_two_requests(RequestReader& reader) {
    Request first;
    Request second;
    RequestError error;
    ASSERT_EQ(reader.next(first, error), RequestReader::Status::complete);
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, "/site1/bonus.php");
    EXPECT_EQ(first.version, "HTTP/1.0");
    ASSERT_EQ(first.headers.size(), 4u);
    EXPECT_EQ(first.headers[0].name, "Connection");
    EXPECT_EQ(first.headers[0].value, "keep-alive");
    EXPECT_EQ(first.body, "page_7=2&purse_7=R123456789012&");
    ASSERT_EQ(reader.next(second, error), RequestReader::Status::complete);
    EXPECT_EQ(second.method, "GET");
    EXPECT_EQ(second.path(), "/get.php");
    EXPECT_EQ(second.query(), "id=img&sid=abc");
    EXPECT_TRUE(second.body.empty());
    // Both requests must have been consumed to the last byte, so the reader asks for more and its
    // buffer is empty.
    EXPECT_EQ(reader.next(second, error), RequestReader::Status::need_more);
    EXPECT_FALSE(reader.has_pending_bytes());
}

// A reader that copes with every split of the bytes has no split-read bugs.
TEST(RequestReader, EverySplitOfTwoRequestsGivesBoth) {
    // Both ends count: cut 0 makes the first feed empty, and cut equal to the size makes the
    // second one empty.
    for (std::size_t cut = 0; cut <= kTwoRequests.size(); ++cut) {
        SCOPED_TRACE(cut);
        RequestReader reader;
        Request request;
        RequestError error;
        reader.feed(std::string_view(kTwoRequests).substr(0, cut));
        // Nothing complete can come out before the first body's last byte.
        if (cut < kTwoRequests.find("GET")) {
            // This early call must leave the partial bytes in the buffer, since the same reader
            // has to deliver both requests after the second feed. The search for "GET" is
            // case-sensitive, so it finds the second request's start; from that cut on the first
            // request is already whole.
            ASSERT_EQ(reader.next(request, error), RequestReader::Status::need_more);
        }
        reader.feed(std::string_view(kTwoRequests).substr(cut));
        expect_two_requests(reader);
    }
}

// Covers lenient input: an empty line before the request line, line ends of "\n" alone, and a
// continuation line, which is joined to the value before it with one space.
TEST(RequestReader, BareLineFeedsAndFoldedHeadersAreRead) {
    RequestReader reader;
    reader.feed("\r\nGET / HTTP/1.1\nX-Long: one\n two\nHost: h\n\n");
    Request request;
    RequestError error;
    ASSERT_EQ(reader.next(request, error), RequestReader::Status::complete);
    EXPECT_EQ(request.header("x-long"), "one two");
    EXPECT_EQ(request.header("HOST"), "h");
    // header() gives an empty string for a missing header, so has_header() is what tells missing
    // from empty.
    EXPECT_EQ(request.header("Cookie"), "");
    EXPECT_FALSE(request.has_header("Cookie"));
}

// The 20-digit length exceeds what 64 bits hold and must still count as too large (413), neither
// wrapping to a small number nor being taken for bad syntax. The 65537 row is one byte over the
// limit and is refused from the head, with no body sent. The last row never ends its head: the
// reader must give up once the limit is passed instead of asking for more forever.
TEST(RequestReader, MalformedOrOversizedRequestsAreRefused) {
    const struct {
        std::string bytes;
        int status;
    } cases[] = {
        {"hello\r\n\r\n", 400},
        {"GET /\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\n\r\n", 400},
        {"GET / HTTP/1.1 extra\r\n\r\n", 400},
        {"G(T / HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n folded first\r\n\r\n", 400},
        {"POST / HTTP/1.0\r\nContent-Length: 12x\r\n\r\n", 400},
        {"POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", 400},
        {"POST / HTTP/1.0\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
        {"POST / HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n", 413},
        {"POST / HTTP/1.0\r\nContent-Length: 65537\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes, 'a') + "\r\n\r\n", 431},
        {"GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes + 10, 'a'), 431},
    };
    for (const auto& row : cases) {
        // Cut to 80 characters because the last two rows are over 16 KB.
        SCOPED_TRACE(row.bytes.substr(0, 80));
        RequestReader reader;
        reader.feed(row.bytes);
        Request request;
        RequestError error;
        ASSERT_EQ(reader.next(request, error), RequestReader::Status::bad);
        EXPECT_EQ(error.status, row.status);
    }
}

// The counterpart of the 65537 row above: exactly 65536 bytes still pass.
TEST(RequestReader, BodyAtTheLimitIsAccepted) {
    RequestReader reader;
    reader.feed("POST / HTTP/1.0\r\nContent-Length: 65536\r\n\r\n" +
                std::string(kMaxBodyBytes, 'x'));
    Request request;
    RequestError error;
    ASSERT_EQ(reader.next(request, error), RequestReader::Status::complete);
    EXPECT_EQ(request.body.size(), kMaxBodyBytes);
}

// The requests are built by hand, without the reader, so " Close " shows that wants_keep_alive()
// itself ignores case and surrounding spaces.
TEST(Request, KeepAliveFollowsTheVersionAndTheConnectionHeader) {
    const struct {
        const char* version;
        const char* connection;  // nullptr: no header
        bool keep;
    } cases[] = {
        {"HTTP/1.1", nullptr, true},      {"HTTP/1.1", "close", false},
        {"HTTP/1.1", " Close ", false},   {"HTTP/1.1", "keep-alive", true},
        {"HTTP/1.0", nullptr, false},     {"HTTP/1.0", "keep-alive", true},
        {"HTTP/1.0", "Keep-Alive", true}, {"HTTP/1.0", "close", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.version) + " " + (row.connection ? row.connection : "-"));
        Request request;
        request.version = row.version;
        // A null pointer must not reach std::string, so such a row leaves the header out.
        if (row.connection)
            request.headers.push_back({"Connection", row.connection});
        EXPECT_EQ(request.wants_keep_alive(), row.keep);
    }
}

// A "%" that starts no valid escape is kept and decoding goes on right after it, so "%zz%41" gives
// "%zzA". "%C6" becomes the single byte C6, with no character set conversion.
TEST(FormDecoding, PlusAndPercentEscapesAreDecoded) {
    const struct {
        const char* encoded;
        // A std::string, since the "%00x" row expects a zero byte that would end a C string.
        std::string decoded;
    } cases[] = {
        {"abc123", "abc123"},
        {"a+b%2Dc%2Ed%5F%C6", "a b-c.d_\xC6"},
        {"%41%6a", "Aj"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%41", "%zzA"},
        {"%00x", std::string("\0x", 2)},
        {"", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.encoded);
        EXPECT_EQ(url_decode(row.encoded), row.decoded);
    }
}

// Pieces are split at "&" and "=" before decoding. In "x%3Dy=1%262" the escaped signs therefore
// stay inside the name "x=y" and the value "1&2".
TEST(FormDecoding, FieldsKeepTheirOrderAndTheTrailingAmpersandIsSkipped) {
    const Form form = parse_form("page_7=3&sid_7=Ab9&code_7=&flag&x%3Dy=1%262&");
    const Form expected = {
        {"page_7", "3"}, {"sid_7", "Ab9"}, {"code_7", ""}, {"flag", ""}, {"x=y", "1&2"}};
    EXPECT_EQ(form, expected);
    // Present but empty: a missing field would be nullopt, which does not equal "".
    EXPECT_EQ(form_value(form, "code_7"), "");
    EXPECT_EQ(form_value(form, "sid_7"), "Ab9");
    EXPECT_EQ(form_value(form, "SID_7"), std::nullopt);
    EXPECT_TRUE(parse_form("").empty());
    EXPECT_TRUE(parse_form("&&").empty());
}

// The sess_site10 row guards against matching by prefix. A name without "=" is no cookie, while
// "sess_site1=" is one with an empty value.
TEST(CookieLine, FindsOneCookieByExactName) {
    const struct {
        const char* line;
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"sess_site1=abc", "sess_site1", "abc"},
        {"a=1; sess_site1=abc; b=2", "sess_site1", "abc"},
        {"sess_site10=x; sess_site1=y", "sess_site1", "y"},
        {"sess_site1=", "sess_site1", ""},
        {"Sess_site1=abc", "sess_site1", std::nullopt},
        {"sess_site1", "sess_site1", std::nullopt},
        {"", "sess_site1", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(cookie_value(row.line, row.name), row.value);
    }
}

TEST(Serialize, ContentLengthFraming) {
    Response response;
    response.headers.push_back({"Content-Type", "text/plain"});
    response.body = "hello";
    EXPECT_EQ(serialize(response),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
              "Connection: close\r\n\r\nhello");
    // The empty body still gets "Content-Length: 0", without which a client on a kept connection
    // could not tell where the reply ends.
    response.keep_alive = true;
    response.body.clear();
    EXPECT_EQ(serialize(response),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
              "Connection: keep-alive\r\n\r\n");
}

// The body is 130 bytes: 128 go out as a chunk headed "80", which is 128 in hex, then 2 as a chunk
// headed "2", then the closing zero chunk.
TEST(Serialize, ChunkedBodiesAreCutIntoHexSizedChunks) {
    Response response;
    response.chunked = true;
    response.body = std::string(kChunkBytes, 'a') + "bc";
    EXPECT_EQ(serialize(response),
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
              "Connection: close\r\n\r\n"
              "80\r\n" +
                  std::string(kChunkBytes, 'a') +
                  "\r\n"
                  "2\r\nbc\r\n0\r\n\r\n");
    // With no data only the closing chunk may appear.
    response.body.clear();
    EXPECT_EQ(
        serialize(response),
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n0\r\n\r\n");
}

}  // namespace
}  // namespace gleaner::demo
