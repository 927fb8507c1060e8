#include "client/request_url.h"

#include <gtest/gtest.h>

#include "text/failure.h"

namespace gleaner {
namespace {

// Every string longer than any result below, so a result written over it
// shows whether old text was left behind.
const RequestUrl kLongRequest{"gopher-scheme-name-longer-than-any",
                              "old.host.name.longer.than.any.example", 4321,
                              "/old/target/path/longer/than/any/result/page.php?q=1&r=2"};

TEST(ResolveUrl, AbsoluteUrlStandsAlone) {
    // clang-format off
    const struct {
        const char* url;
        const char* scheme;
        const char* host;
        int port;
        const char* target;
        const char* host_header;
    } cases[] = {
        {"http://bonus.example/bonus.php", "http", "bonus.example", 80, "/bonus.php", "bonus.example"},
        {"http://bonus.example", "http", "bonus.example", 80, "/", "bonus.example"},
        {"http://bonus.example/", "http", "bonus.example", 80, "/", "bonus.example"},
        {"HTTP://Bonus.EXAMPLE/X.php", "HTTP", "Bonus.EXAMPLE", 80, "/X.php", "Bonus.EXAMPLE"},
        {"http://bonus.example:8080/a/b.php?x=1&y=2", "http", "bonus.example", 8080,
         "/a/b.php?x=1&y=2", "bonus.example:8080"},
        {"http://bonus.example:80/p", "http", "bonus.example", 80, "/p", "bonus.example"},
        {"http://bonus.example:080/p", "http", "bonus.example", 80, "/p", "bonus.example"},
        {"http://bonus.example:/p", "http", "bonus.example", 80, "/p", "bonus.example"},
        {"http://10.0.0.1:65535/", "http", "10.0.0.1", 65535, "/", "10.0.0.1:65535"},
        {"http://127.0.0.1:8080/get.php?id=img&sid=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd",
         "http", "127.0.0.1", 8080,
         "/get.php?id=img&sid=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd",
         "127.0.0.1:8080"},
        {"http://bonus.example:8080", "http", "bonus.example", 8080, "/", "bonus.example:8080"},
        {"http://bonus.example:8080?x=1", "http", "bonus.example", 8080, "/?x=1",
         "bonus.example:8080"},
        {"http://bonus.example/?x=/y", "http", "bonus.example", 80, "/?x=/y", "bonus.example"},
        {"http://a-host-name-longer-than-sixteen.example:81/p", "http",
         "a-host-name-longer-than-sixteen.example", 81, "/p",
         "a-host-name-longer-than-sixteen.example:81"},
        {"Http://bonus.example/p", "Http", "bonus.example", 80, "/p", "bonus.example"},
        {"http://[::1]:8080/p", "http", "[::1]", 8080, "/p", "[::1]:8080"},
        // Backslashes are slashes everywhere, the scheme mark included.
        {"http:\\\\bonus.example\\dir\\p.php?a=\\b", "http", "bonus.example", 80,
         "/dir/p.php?a=/b", "bonus.example"},
        // User information is never sent; it ends at the last "@".
        {"http://user:secret@bonus.example/p", "http", "bonus.example", 80, "/p", "bonus.example"},
        {"http://user:p@ss@bonus.example:81/p", "http", "bonus.example", 81, "/p",
         "bonus.example:81"},
        {"http://user@bonus.example", "http", "bonus.example", 80, "/", "bonus.example"},
        // The fragment is dropped, the query is kept.
        {"http://bonus.example/p.php?a=1#top", "http", "bonus.example", 80, "/p.php?a=1",
         "bonus.example"},
        {"http://bonus.example#top", "http", "bonus.example", 80, "/", "bonus.example"},
        // The target goes out exactly as written: no percent-encoding added,
        // none undone, dot segments left alone.
        {"http://bonus.example/a b/%41\xC6?q=%zz x&r=\"", "http", "bonus.example", 80,
         "/a b/%41\xC6?q=%zz x&r=\"", "bonus.example"},
        {"http://bonus.example/a/../b/./c", "http", "bonus.example", 80, "/a/../b/./c",
         "bonus.example"},
        {"http://bonus.example//double//p", "http", "bonus.example", 80, "//double//p",
         "bonus.example"},
        // A query straight after the host still belongs to the target.
        {"http://bonus.example?x=1", "http", "bonus.example", 80, "/?x=1", "bonus.example"},
        // Another scheme is accepted when it names its port.
        {"ftp://files.example:2121/f", "ftp", "files.example", 2121, "/f", "files.example:2121"},
    };
    // clang-format on
    const RequestUrl previous = resolve_url("http://other.example:9000/old/page.php", nullptr);
    const auto check = [](const RequestUrl& got, const auto& c) {
        EXPECT_EQ(got.scheme, c.scheme);
        EXPECT_EQ(got.host, c.host);
        EXPECT_EQ(got.port, c.port);
        EXPECT_EQ(got.target, c.target);
        EXPECT_EQ(got.host_header(), c.host_header);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        for (const RequestUrl* base : {static_cast<const RequestUrl*>(nullptr), &previous}) {
            check(resolve_url(c.url, base), c);
        }
        // Written over a request whose strings are all longer, and over the
        // previous request itself.
        RequestUrl out = kLongRequest;
        resolve_url(c.url, &previous, out);
        check(out, c);
        RequestUrl same = previous;
        resolve_url(c.url, &same, same);
        check(same, c);
    }
}

TEST(ResolveUrl, FailsForSchemesAndPortsItCannotServe) {
    const char* const cases[] = {
        // No TLS layer: "https" fails in any case and with any port.
        "https://bonus.example/",
        "HTTPS://bonus.example/p",
        "HtTpS://bonus.example:80/p",
        // Another scheme without a port.
        "ftp://files.example/f",
        "gopher://bonus.example",
        "://bonus.example/",
        // Ports that are not a number from 1 to 65535.
        "http://bonus.example:abc/",
        "http://bonus.example:-1/",
        "http://bonus.example:+81/",
        "http://bonus.example: 81/",
        "http://bonus.example:81 /",
        "http://bonus.example:0/",
        "http://bonus.example:65536/",
        "http://bonus.example:99999999999999999999/",
        "http://bonus.example:8o/",
        // No host at all.
        "http:///p.php",
        "http://user@/p",
        "http://:8080/p",
        "http://",
        "http://?x=1",
        "http://@",
    };
    const RequestUrl previous = resolve_url("http://bonus.example/bonus/x.php", nullptr);
    for (const char* url : cases) {
        SCOPED_TRACE(url);
        for (const RequestUrl* base : {static_cast<const RequestUrl*>(nullptr), &previous}) {
            try {
                resolve_url(url, base);
                ADD_FAILURE() << "no failure";
            } catch (const Failure& failure) {
                // The message names the URL so the user can tell which one.
                EXPECT_NE(std::string(failure.what()).find(url), std::string::npos)
                    << failure.what();
            }
        }
        // A failed URL leaves the request it was to be written into alone.
        RequestUrl out = previous;
        EXPECT_THROW(resolve_url(url, &out, out), Failure);
        EXPECT_EQ(out.scheme, previous.scheme);
        EXPECT_EQ(out.host, previous.host);
        EXPECT_EQ(out.port, previous.port);
        EXPECT_EQ(out.target, previous.target);
    }
}

// A line break would end the request line or a header early and let the
// rest go out as lines of its own, whether the URL is absolute or relative;
// a NUL has no place in a request either. One in the fragment, which is
// never sent, does no harm.
TEST(ResolveUrl, FailsForLineBreaksAndNul) {
    const std::string cases[] = {
        "http://pics.example/get.php?id=img\r\nX-Injected: 1",
        "http://pics.example\r\n/p",
        "pic.php?sid=1\nHost: other.example",
        "/p.php\r",
        "\r\n",
        std::string("pic.php?sid=1\0x", 15),
    };
    const RequestUrl previous = resolve_url("http://bonus.example/bonus/x.php", nullptr);
    for (const std::string& url : cases) {
        SCOPED_TRACE(url);
        RequestUrl out = previous;
        EXPECT_THROW(resolve_url(url, &out, out), Failure);
        EXPECT_EQ(out.host, previous.host);
        EXPECT_EQ(out.target, previous.target);
    }
    EXPECT_EQ(resolve_url("http://pics.example/p.php#top\r\nX: 1", nullptr).target, "/p.php");
}

TEST(ResolveUrl, RelativeUrlWithoutPreviousRequestFails) {
    for (const char* url : {"", "/bonus/x.php", "x.php", "?a=1", "bonus.example/x.php"}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(resolve_url(url, nullptr), Failure);
        RequestUrl out = kLongRequest;
        EXPECT_THROW(resolve_url(url, nullptr, out), Failure);
        EXPECT_EQ(out.target, kLongRequest.target);
        EXPECT_EQ(out.host, kLongRequest.host);
    }
}

class RelativeUrl : public ::testing::Test {
  protected:
    const RequestUrl previous_ =
        resolve_url("http://user@bonus.example:8080/bonus/x.php?s=1#f", nullptr);
};

TEST_F(RelativeUrl, ResolvesAgainstPreviousDirectory) {
    // clang-format off
    const struct {
        const char* url;
        const char* target;
    } cases[] = {
        // The empty URL asks for the previous directory path.
        {"", "/bonus/"},
        {"#frag", "/bonus/"},
        {"pic.php?sid=1", "/bonus/pic.php?sid=1"},
        {"sub/", "/bonus/sub/"},
        {"./pic.php", "/bonus/pic.php"},
        {".", "/bonus/"},
        {"./", "/bonus/"},
        {"..", "/"},
        {"../top.php", "/top.php"},
        {"../../../top.php", "/top.php"},
        {"sub/../other/./p.php", "/bonus/other/p.php"},
        {"sub/./..", "/bonus/"},
        {"sub\\p.php", "/bonus/sub/p.php"},
        {"p.php#frag", "/bonus/p.php"},
        // Document and query are the URL's own, so a bare query follows the
        // directory, not the previous document.
        {"?x=1", "/bonus/?x=1"},
        // The query is kept exactly, dots and "://" in it included.
        {"p.php?back=../x&u=http://other.example/", "/bonus/p.php?back=../x&u=http://other.example/"},
        {"a%20b c\xC6.php", "/bonus/a%20b c\xC6.php"},
        // A path that begins with "/" replaces the previous one.
        {"/img/pic.php?sid=abc", "/img/pic.php?sid=abc"},
        {"\\root.php", "/root.php"},
        {"/", "/"},
        {"/a/./b/../c", "/a/c"},
        {"/../x", "/x"},
        // Without "://" a host name is just a path.
        {"other.example/p", "/bonus/other.example/p"},
        // ":/" is no scheme mark, and a "://" after the first "/" is none either.
        {"x:/y://z", "/bonus/x:/y://z"},
        // Nor is ":?/", whose "?" starts a query.
        {"x:?/y", "/bonus/x:?/y"},
        // Only a lower-case "http://" at the very start is taken as a whole.
        {"http:/x", "/bonus/http:/x"},
        {"http:x//y", "/bonus/http:x//y"},
        {"xhttp:/x", "/bonus/xhttp:/x"},
        {"p.php?u=http://other.example/", "/bonus/p.php?u=http://other.example/"},
    };
    // clang-format on
    const auto check = [](const RequestUrl& got, const char* target) {
        EXPECT_EQ(got.scheme, "http");
        EXPECT_EQ(got.host, "bonus.example");
        EXPECT_EQ(got.port, 8080);
        EXPECT_EQ(got.host_header(), "bonus.example:8080");
        EXPECT_EQ(got.target, target);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        check(resolve_url(c.url, &previous_), c.target);
        // Written over a request with longer strings, and over the previous
        // request itself, whose directory the URL is read against.
        RequestUrl out = kLongRequest;
        resolve_url(c.url, &previous_, out);
        check(out, c.target);
        RequestUrl same = previous_;
        resolve_url(c.url, &same, same);
        check(same, c.target);
    }
}

TEST_F(RelativeUrl, EmptyUrlAfterPostGoesToSameHostAndDirectory) {
    const RequestUrl post = resolve_url("http://bonus.example/bonus/x.php", nullptr);
    const RequestUrl get = resolve_url("", &post);
    EXPECT_EQ(get.host_header(), "bonus.example");
    EXPECT_EQ(get.port, 80);
    EXPECT_EQ(get.target, "/bonus/");
}

TEST_F(RelativeUrl, SchemeBecomesHttpWhateverThePreviousOne) {
    const RequestUrl upper = resolve_url("HTTP://bonus.example/a/", nullptr);
    EXPECT_EQ(resolve_url("b.php", &upper).scheme, "http");
    const RequestUrl other = resolve_url("ftp://files.example:2121/d/f", nullptr);
    const RequestUrl got = resolve_url("g", &other);
    EXPECT_EQ(got.scheme, "http");
    EXPECT_EQ(got.host_header(), "files.example:2121");
    EXPECT_EQ(got.target, "/d/g");
}

TEST_F(RelativeUrl, ChainsFromOneRequestToTheNext) {
    const RequestUrl first = resolve_url("a/b/c.php", &previous_);
    ASSERT_EQ(first.target, "/bonus/a/b/c.php");
    const RequestUrl second = resolve_url("../d.php?q", &first);
    EXPECT_EQ(second.target, "/bonus/a/d.php?q");
    EXPECT_EQ(resolve_url("", &second).target, "/bonus/a/");
}

TEST_F(RelativeUrl, ChainsInOneRequestWrittenOverItself) {
    // As a session does it: every URL is read against the request before
    // it and written into the same object.
    const struct {
        const char* url;
        const char* host_header;
        const char* target;
    } steps[] = {
        {"a/b/c.php", "bonus.example:8080", "/bonus/a/b/c.php"},
        {"../d.php?q", "bonus.example:8080", "/bonus/a/d.php?q"},
        {"", "bonus.example:8080", "/bonus/a/"},
        {"http://127.0.0.1:81/bonus.php", "127.0.0.1:81", "/bonus.php"},
        {"get.php?id=img&sid=0123456789abcdef0123456789abcdef", "127.0.0.1:81",
         "/get.php?id=img&sid=0123456789abcdef0123456789abcdef"},
        {"http://127.0.0.1:81/bonus.php", "127.0.0.1:81", "/bonus.php"},
        {"x/", "127.0.0.1:81", "/x/"},
    };
    RequestUrl current = previous_;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.url);
        resolve_url(step.url, &current, current);
        EXPECT_EQ(current.host_header(), step.host_header);
        EXPECT_EQ(current.target, step.target);
    }
}

TEST(RequestUrl, DirectoryPathEndsAtLastSlashBeforeQuery) {
    const struct {
        const char* target;
        const char* directory;
    } cases[] = {
        {"/", "/"},
        {"/bonus.php?x=1", "/"},
        {"/a/b.php", "/a/"},
        {"/a/b/", "/a/b/"},
        {"/a/b.php?next=/c/d/", "/a/"},
        {"/?x=/y/", "/"},
        {"//double//p", "//double//"},
        {"", "/"},
        {"?x=/y/", "/"},
        {"p.php", "/"},
        {"a/b", "a/"},
        {"/a/b/c/d/e/f/g/h/i/j/k.php", "/a/b/c/d/e/f/g/h/i/j/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        RequestUrl url;
        url.host = "bonus.example";
        url.target = c.target;
        EXPECT_EQ(url.directory_path(), c.directory);
    }
}

TEST(RequestUrl, HostHeaderAddsPortUnlessItIs80) {
    const struct {
        const char* host;
        int port;
        const char* header;
    } cases[] = {
        {"bonus.example", 80, "bonus.example"},
        {"bonus.example", 1, "bonus.example:1"},
        {"bonus.example", 8080, "bonus.example:8080"},
        {"127.0.0.1", 65535, "127.0.0.1:65535"},
        {"[::1]", 81, "[::1]:81"},
        {"a-host-name-longer-than-sixteen.example", 8080,
         "a-host-name-longer-than-sixteen.example:8080"},
        {"a-host-name-longer-than-sixteen.example", 80, "a-host-name-longer-than-sixteen.example"},
        {"h", 2147483647, "h:2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        RequestUrl url;
        url.host = c.host;
        url.port = c.port;
        EXPECT_EQ(url.host_header(), c.header);
    }
}

}  // namespace
}  // namespace gleaner
