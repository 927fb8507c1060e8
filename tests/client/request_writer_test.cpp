/*
 * Pins down, byte for byte, the HTTP request text that the client sends. Values go through
 * request_headers, which turns them into an ordered list of name and value pairs. A RequestHead
 * carries that list to write_request, which adds the request line, folds long lines and appends
 * the body. write_request_head takes the plain values and writes the same head into a caller's
 * string, so it is checked against the longer path. fold_header_line is also tested alone, because
 * both writers must fold by one rule.
 */
#include "client/request_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/form_body.h"
#include "client/request_url.h"

namespace gleaner {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// No test passes an agent in, so this text must match the one request_headers supplies by itself.
// The tests of whole requests spell it out again, so a change of agent has to be made there too.
const char kAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; YB/3.5.1; ru) Opera 9.51";
const char kFormType[] = "application/x-www-form-urlencoded";

// Splits at CRLF and drops the line ends. Text that ends in CRLF gives an empty last element, and
// empty text gives one empty element, so the result has at least one entry. A folded header comes
// back as several entries, since its pieces are separated by CRLF as well.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", from);
        // When no CRLF is left, end is npos and the count is far larger than what remains; substr
        // then stops at the end of the text and returns the last line.
        lines.push_back(text.substr(from, end - from));
        if (end == std::string::npos) {
            return lines;
        }
        from = end + 2;
    }
}

// Replaces from left to right and steps over what it has just put in, so inserted text is not
// searched again. from must not be empty: find would match it at every step and the loop would not
// end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(RequestHeaders, FixedOrderWhenEverythingIsSet) {
    // Comparing whole vectors checks the order and the number of the headers as well as their
    // text. Accept and User-Agent have no argument in the call; request_headers adds them itself.
    const Headers expected = {
        {"Connection", "keep-alive"}, {"Content-Type", kFormType},
        {"Content-Length", "31"},     {"Host", "bonus.example:8080"},
        {"Accept", "text/html, */*"}, {"Referer", "http://bonus.example/"},
        {"User-Agent", kAgent},       {"Cookie", "a=1; b=2"},
    };
    EXPECT_EQ(request_headers("keep-alive", kFormType, "31", "bonus.example:8080",
                              "http://bonus.example/", "a=1; b=2"),
              expected);
}

TEST(RequestHeaders, EmptyValuesLeaveTheirLineOut) {
    // The empty string is what marks a value as absent. A content length of "0" is not empty, so
    // the third row still expects its Content-Length line.
    const struct {
        const char* connection;
        const char* content_type;
        const char* content_length;
        const char* referer;
        const char* cookie;
        std::vector<std::string> names;
    } cases[] = {
        {"", "", "", "", "", {"Host", "Accept", "User-Agent"}},
        {"keep-alive",
         kFormType,
         "",
         "r",
         "",
         {"Connection", "Content-Type", "Host", "Accept", "Referer", "User-Agent"}},
        {"", "", "0", "", "c=1", {"Content-Length", "Host", "Accept", "User-Agent", "Cookie"}},
        {"keep-alive", "", "", "", "c=1", {"Connection", "Host", "Accept", "User-Agent", "Cookie"}},
        {"", kFormType, "", "r", "", {"Content-Type", "Host", "Accept", "Referer", "User-Agent"}},
    };
    for (const auto& c : cases) {
        const Headers got = request_headers(c.connection, c.content_type, c.content_length,
                                            "bonus.example", c.referer, c.cookie);
        std::vector<std::string> names;
        for (const auto& [name, value] : got) {
            names.push_back(name);
            EXPECT_FALSE(value.empty()) << name;
        }
        // The names are compared in sequence, so a left out header must not change the order of
        // those that remain.
        EXPECT_EQ(names, c.names);
    }
}

TEST(WriteRequest, CaptchaPostBytesWhole) {
    // The encoded body ends each field with an ampersand, the last one too. That gives 8 + 1 + 21
    // + 1 = 31 bytes, the Content-Length expected below.
    std::vector<std::string> fields = {"page_7=2", "purse_7=R123456789012"};
    const std::string body = build_form_body(fields);
    // The address names no port, so the expected Host line is the bare host name.
    const RequestUrl url = resolve_url("http://bonus.example/bonus/index.php", nullptr);
    const RequestHead head{
        "POST", url.target, "1.0",
        request_headers("keep-alive", kFormType, std::to_string(body.size()), url.host_header(),
                        "http://bonus.example/bonus/index.php", "")};
    EXPECT_EQ(write_request(head, body),
              "POST /bonus/index.php HTTP/1.0\r\n"
              "Connection: keep-alive\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 31\r\n"
              "Host: bonus.example\r\n"
              "Accept: text/html, */*\r\n"
              "Referer: http://bonus.example/bonus/index.php\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; YB/3.5.1; ru) "
              "Opera 9.51\r\n"
              "\r\n"
              "page_7=2&purse_7=R123456789012&");
}

TEST(WriteRequest, PictureGetBytesWhole) {
    // The fragment "#x" must not reach the request line, while the query keeps its %2F undecoded.
    // Port 8080 has to show up in the Host line.
    const RequestUrl url =
        resolve_url("http://pics.example:8080/captcha/pic.php?sid=AbC%2F9#x", nullptr);
    const RequestHead head{
        "GET", url.target, "1.1",
        request_headers("keep-alive", kFormType, "", url.host_header(),
                        "http://bonus.example/bonus/index.php", "PHPSESSID=abc123; lang=ru")};
    // Content-Type is sent even though this GET has no body, because its value was given;
    // Content-Length is missing because its value was empty. With an empty body the request ends
    // at the blank line.
    EXPECT_EQ(write_request(head, ""),
              "GET /captcha/pic.php?sid=AbC%2F9 HTTP/1.1\r\n"
              "Connection: keep-alive\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Host: pics.example:8080\r\n"
              "Accept: text/html, */*\r\n"
              "Referer: http://bonus.example/bonus/index.php\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; YB/3.5.1; ru) "
              "Opera 9.51\r\n"
              "Cookie: PHPSESSID=abc123; lang=ru\r\n"
              "\r\n");
}

// A long Cookie line goes out folded: no piece over 1024 characters, each
// continuation begins with exactly one space, no piece ends in a blank, and
// unfolding gives back the line as it was.
TEST(WriteRequest, LongCookieLineIsFolded) {
    std::string cookie;
    for (int i = 0; i < 300; ++i) {
        cookie += (i ? "; " : "") + std::string("name") + std::to_string(i) + "=value" +
                  std::to_string(i * 7919);
    }
    // Three pieces of 1024 characters could not hold a cookie of this size, which is why at least
    // three continuations can be demanded below.
    ASSERT_GT(cookie.size(), 3 * 1024u);
    const RequestHead head{"GET", "/", "1.1",
                           request_headers("", "", "", "bonus.example", "", cookie)};
    const std::string request = write_request(head, "");

    const std::vector<std::string> lines = split_lines(request);
    std::size_t cookie_line = 0;
    // Searching backwards from position 0 can only match at the start of the line, so this is a
    // test for a prefix.
    while (cookie_line < lines.size() && lines[cookie_line].rfind("Cookie: ", 0) != 0) {
        ++cookie_line;
    }
    ASSERT_LT(cookie_line, lines.size());
    std::size_t continuations = 0;
    // Cookie is the last header, so the lines from here to the empty one that closes the head must
    // be its continuations.
    for (std::size_t i = cookie_line; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty()) {
            break;
        }
        SCOPED_TRACE(line.substr(0, 40));
        EXPECT_LE(line.size(), 1024u);
        EXPECT_NE(line.back(), ' ');
        EXPECT_NE(line.back(), '\t');
        if (i > cookie_line) {
            ++continuations;
            // This stops the test before line[1] is read from a piece that is too short.
            ASSERT_GE(line.size(), 2u);
            EXPECT_EQ(line[0], ' ');
            EXPECT_NE(line[1], ' ');
        }
    }
    EXPECT_GE(continuations, 3u);
    // Only a fold puts a space right after CRLF, so this replacement leaves the ordinary line ends
    // alone. The blank lost at each cut comes back as the single space of the continuation.
    EXPECT_EQ(replace_all(request, "\r\n ", " "),
              "GET / HTTP/1.1\r\nHost: bonus.example\r\nAccept: text/html, */*\r\n"
              "User-Agent: " +
                  std::string(kAgent) + "\r\nCookie: " + cookie + "\r\n\r\n");
}

// A count of zero or less gives an empty string.
std::string repeat(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// Writing the head straight from the values gives the bytes of
// write_request over request_headers of the same values, folding included,
// and a reused out keeps nothing of the request before. A port given with
// the host goes into the Host line as RequestUrl::host_header() writes it.
TEST(WriteRequestHead, SameBytesAsTheHeaderList) {
    std::string long_cookie;
    for (int i = 0; i < 200; ++i) {
        long_cookie += (i ? "; " : "") + std::string("c") + std::to_string(i) + "=v";
    }
    // The loop yields 1488 characters. Were the cookie shortened to fit one line, the rows meant
    // to fold it would pass without testing a fold.
    ASSERT_GT(long_cookie.size(), 1024u);
    const struct {
        const char* name;
        const char* method;
        std::string target;
        const char* version;
        std::string connection, content_type, content_length, host, referer, cookie;
        // Rows that leave out their last value get port 80, which adds nothing to the Host line.
        int port = 80;
    } cases[] = {
        {"a form POST with every line", "POST", "/bonus/index.php", "1.0", "keep-alive", kFormType,
         "31", "bonus.example", "http://bonus.example/", "PHPSESSID=abc"},
        {"a GET before any POST: the lines that are due only", "GET", "/a?b=1", "1.1", "",
         "text/html", "", "pics.example:8080", "", ""},
        {"a Cookie line long enough to fold", "GET", "/", "1.1", "keep-alive", kFormType, "",
         "bonus.example", "", long_cookie},
        {"a Referer line long enough to fold", "POST", "/f", "1.0", "keep-alive", kFormType, "0",
         "h", "http://h/?" + repeat("x=1,", 300), ""},
        // "Cookie: " and the value: 1024 characters go out whole, 1025 fold
        // at the blank.
        {"a Cookie line of 1024 characters", "GET", "/", "1.1", "", "", "", "h", "",
         std::string(1000, 'c') + " " + std::string(15, 'd')},
        {"a Cookie line of 1025 characters", "GET", "/", "1.1", "", "", "", "h", "",
         std::string(1000, 'c') + " " + std::string(16, 'd')},
        // Longer than one line may be, yet no line is: nothing folds.
        {"a head over 1024 characters with no long line", "POST", "/" + std::string(1500, 't'),
         "1.0", "keep-alive", kFormType, "12", "h", "http://h/" + repeat("r ", 500),
         std::string(1000, 'c') + " " + std::string(15, 'd')},
        {"a port with the host", "POST", "/bonus.php", "1.0", "keep-alive", kFormType, "31",
         "127.0.0.1", "http://127.0.0.1:8080/bonus.php", "PHPSESSID=4f1c2e", 8080},
        {"port 80 adds nothing", "GET", "/", "1.1", "", "", "", "bonus.example", "", "", 80},
        {"the largest port, a long host and a long cookie", "GET", "/p?q", "1.1", "keep-alive",
         kFormType, "", "a-host-name-longer-than-sixteen.example", "", long_cookie, 65535},
        // "Host: " and 1015 characters fit on one line; the port makes it fold.
        {"a Host line that folds only with its port", "GET", "/", "1.1", "", "", "",
         std::string(500, 'h') + "," + std::string(514, 'h'), "", "", 8080},
    };
    // One string serves all the rows and starts with another request in it, so text that is
    // appended rather than replaced shows up from the first row on.
    std::string out = "GET /left/over HTTP/1.1\r\n\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The header list needs host and port already joined, while write_request_head gets them
        // apart. In the last row "Host: " and the host make 1021 characters, and ":8080" brings
        // them to 1026, so the port must be counted before the line is folded.
        const std::string host_header = RequestUrl{"http", c.host, c.port, "/"}.host_header();
        const RequestHead head{c.method, c.target, c.version,
                               request_headers(c.connection, c.content_type, c.content_length,
                                               host_header, c.referer, c.cookie)};
        // The braces name no fields, so each value is matched by its position alone; the port
        // comes last.
        write_request_head(
            out, c.method, c.target, c.version,
            {c.connection, c.content_type, c.content_length, c.host, c.referer, c.cookie, c.port});
        // With an empty body write_request returns just the head, which makes the two results
        // comparable.
        EXPECT_EQ(out, write_request(head, ""));
    }
}

// The cut falls at the last blank or comma outside quotes within reach, or failing that at the
// first one beyond. For "X: ", 1020 letters and " b", 1025 characters in all, the blank at index
// 1023 is the cut. One letter more moves it to index 1024, out of reach, and the cut falls back to
// the blank at index 2.
TEST(FoldHeaderLine, CutsWhereTheRuleSays) {
    const std::string a1000(1000, 'a');
    // Two cut points in reach tell the last from the first: a fold that took the first would break
    // right after "X:".
    const std::string head = "X: " + a1000;  // its space is at index 2, the next at 1003
    // After "X: ", 900 letters and a blank, this text covers indexes 904 to 1205, across the
    // limit. A fold that ignored quotes would cut inside it; the right cut is the blank at index
    // 903.
    const std::string quoted = "\"" + repeat("q, q ", 60) + "\"";  // 302 characters
    // clang-format off
    const struct {
        const char* trace;
        std::string line;
        // The limit gives way where there is nowhere to cut: 3000 letters, or a quoted text of
        // 2002 characters, are expected back unchanged.
        std::string folded;
    } cases[] = {
        {"1024 characters stay one line",
         "X: " + std::string(1019, 'a') + " b", "X: " + std::string(1019, 'a') + " b"},
        {"1025 characters fold; the 1024th may be the cut",
         "X: " + std::string(1020, 'a') + " b", "X: " + std::string(1020, 'a') + "\r\n b"},
        {"1024 characters keep even trailing blanks",
         "X: " + std::string(1019, 'a') + "  ", "X: " + std::string(1019, 'a') + "  "},
        {"a break just past the first 1024 characters is out of reach",
         "X: " + std::string(1021, 'a') + " b", "X:\r\n " + std::string(1021, 'a') + " b"},
        {"the last break in reach is taken",
         head + " " + std::string(30, 'b') + " " + std::string(100, 'c'),
         head + "\r\n " + std::string(30, 'b') + " " + std::string(100, 'c')},
        {"a comma is a cut point and stays on its piece",
         head + "," + std::string(100, 'b'), head + ",\r\n " + std::string(100, 'b')},
        {"a tab is a cut point",
         head + "\t" + std::string(100, 'b'), head + "\r\n " + std::string(100, 'b')},
        // The added space counts: a continuation of 1 + 1023 characters fits...
        {"continuation of exactly 1024 stays whole",
         head + " " + std::string(500, 'b') + " " + std::string(522, 'c'),
         head + "\r\n " + std::string(500, 'b') + " " + std::string(522, 'c')},
        // ...one of 1 + 1024 folds again, and its cut must leave the piece at
        // 1024 or less: the space at index 1023 of the rest is out of reach.
        {"continuation of 1025 folds again",
         head + " " + std::string(500, 'b') + " " + std::string(523, 'c'),
         head + "\r\n " + std::string(500, 'b') + "\r\n " + std::string(523, 'c')},
        {"break at index 1022 of the rest is in reach",
         head + " " + std::string(1022, 'b') + " " + std::string(10, 'c'),
         head + "\r\n " + std::string(1022, 'b') + "\r\n " + std::string(10, 'c')},
        {"with no break in reach, the first one after it",
         head + " " + std::string(2000, 'b') + " c",
         head + "\r\n " + std::string(2000, 'b') + "\r\n c"},
        {"blanks and commas inside quotes are no cut points",
         "X: " + std::string(900, 'a') + " " + quoted + " tail",
         "X: " + std::string(900, 'a') + "\r\n " + quoted + " tail"},
        {"the first break after a long quoted text",
         "\"" + repeat("a, ", 400) + "\"," + std::string(10, 'b'),
         "\"" + repeat("a, ", 400) + "\",\r\n " + std::string(10, 'b')},
        {"every piece loses its trailing blanks",
         head + " \t " + std::string(100, 'b') + "   ", head + "\r\n " + std::string(100, 'b')},
        {"a rest of blanks alone is dropped", head + std::string(100, ' '), head},
        {"the space after the name is a cut point too",
         "Cookie: " + std::string(2000, 'v'), "Cookie:\r\n " + std::string(2000, 'v')},
        {"no break character at all", std::string(3000, 'a'), std::string(3000, 'a')},
        {"breaks only inside quotes", "\"" + repeat("a b,", 500) + "\"",
         "\"" + repeat("a b,", 500) + "\""},
        {"short lines keep even their trailing blanks", "X: y  ", "X: y  "},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace);
        // A mismatch does not end the loop, so one run reports every row that fails, each under
        // its trace text.
        EXPECT_EQ(fold_header_line(c.line), c.folded);
    }
}

}  // namespace
}  // namespace gleaner
