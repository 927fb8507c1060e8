/*
 * Pins down how a cookie store reads reply header lines, which cookies it keeps, and what text it
 * gives back for a request, together with the date reader read_cookie_date. Most tests feed lines
 * and a host name through take_cookies and then look at the result from one of two sides:
 * cookies() lists the stored records, cookie_list builds the text to send. The two can differ,
 * because a cookie may be stored and still be held back. The order of calls matters as well, since
 * cookie_list also removes expired cookies while cookies() leaves them in place. Stores that test
 * expiry get a clock function over a plain variable, so a test moves time by adding to it. Fixture
 * tests run with the accept_with_root_path hook; other tests build a bare store and add a hook
 * where they need one.
 */
#include "client/cookie_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/cookie_date.h"
#include "client/reply_reader.h"

namespace gleaner {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// Turns a calendar date and a time of day, both in UTC, into a clock reading. Nothing checks the
// ranges: a day past the end of its month runs on into the next, so utc(2020, 2, 30) is 1 March
// 2020.
TimePoint utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    // sys_days turns the date into whole days since the clock's epoch, and the hours, minutes and
    // seconds are added to that. The sum is in seconds and converts to the clock's own ticks on
    // return without loss.
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Every field of a cookie on one line, "|" between them, for comparing
// whole cookies.
std::string every_field(const Cookie& c) {
    // An expiry shows up only as present or absent, so a test that cares about the moment has to
    // check expires itself. Empty fields leave their bars standing: a cookie without max-age,
    // version, comment and comment URL reads "not secure|||||kept|". Nothing is escaped, so test
    // data must not contain a "|".
    return c.name + "|" + c.value + "|" + c.domain + "|" + c.path + "|" +
           (c.expires ? "expires" : "no expiry") + "|" + (c.secure ? "secure" : "not secure") +
           "|" + c.max_age + "|" + c.version + "|" + c.comment + "|" + c.comment_url + "|" +
           (c.discard ? "discard" : "kept") + "|" + c.ports;
}

// Keeps the store's own order, so comparing two of these lists checks the order of the cookies as
// well as their contents.
std::vector<std::string> every_cookie(const CookieStore& store) {
    std::vector<std::string> all;
    for (const Cookie& cookie : store.cookies()) {
        all.push_back(every_field(cookie));
    }
    return all;
}

// GoogleTest builds a new fixture object for each TEST_F, so every such test starts with an empty
// store and with the clock back at noon on 8 August 2020.
class CookieStoreTest : public ::testing::Test {
  protected:
    // A cookie with an empty path is never listed for a request. The hook fills in "/" where a
    // cookie brought no path, which lets the tests write plain "s=1" and still see it in
    // cookie_list.
    CookieStoreTest() { store.set_new_cookie_hook(accept_with_root_path); }

    // The cookies of one reply from host, each on its own "Set-Cookie" line.
    void set(const std::string& host, const std::vector<std::string>& cookies) {
        // The first line is an ordinary header, so each intake also shows that the store steps
        // over lines that carry no cookie.
        std::vector<std::string> lines = {"Content-Type: text/html"};
        for (const std::string& cookie : cookies) {
            lines.push_back("Set-Cookie: " + cookie);
        }
        // All the lines go in with one call, as a single reply would bring them. Tests that need
        // cookies from separate replies call set once for each.
        store.take_cookies(lines, host);
    }

    // Names in stored order: domains in the order they first appeared, and within a domain the
    // names in the order they were added. Cookies past their expiry are still included until a
    // cookie_list call has removed them.
    std::vector<std::string> stored_names() const {
        std::vector<std::string> names;
        for (const Cookie& cookie : store.cookies()) {
            names.push_back(cookie.name);
        }
        return names;
    }

    // Declared before the store, and so initialised before it: the store's clock function reads
    // this member.
    TimePoint now = utc(2020, 8, 8, 12);
    // The function captures the fixture and reads now afresh at each call, so "now += 11s" in a
    // test moves the store's clock as well.
    CookieStore store{[this] { return now; }};
};

// ---- Intake ----------------------------------------------------------------

TEST_F(CookieStoreTest, PathlessCookieOfCaptchaReplyGoesBackWithClaimPost) {
    store.take_cookies({"Content-Type: text/html", "Set-Cookie: PHPSESSID=abc123"},
                       "bonus.example.com");
    // The hook's "/" is a prefix of both request folders, so the same cookie goes to the root and
    // to "/bonus/".
    EXPECT_EQ(store.cookie_list("bonus.example.com", "/"), "PHPSESSID=abc123");
    EXPECT_EQ(store.cookie_list("bonus.example.com", "/bonus/"), "PHPSESSID=abc123");
}

TEST_F(CookieStoreTest, SetCookieLinesComeBeforeSetCookie2Lines) {
    // The four lines alternate between the two field names, in mixed case. The store goes through
    // the Set-Cookie lines first and then the Set-Cookie2 lines, each group in its own order,
    // which gives first, third, second, fourth. All share one path and one domain, so the request
    // text is exactly the reverse.
    store.take_cookies({"Set-Cookie2: second=2", "Set-Cookie: first=1", "set-cookie2: fourth=4",
                        "SET-COOKIE: third=3"},
                       "site.example");
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"first", "third", "second", "fourth"}));
    EXPECT_EQ(store.cookie_list("site.example", "/"), "fourth=4; second=2; third=3; first=1");
}

TEST_F(CookieStoreTest, OnlyLinesNamedSetCookieOrSetCookie2CarryCookies) {
    // The near misses are another field, a prefix, a plural, a wrong digit and a line with "="
    // where the colon belongs. The last line does count: case is ignored and no blank is needed
    // after the colon.
    store.take_cookies({"Cookie: a=1", "X-Set-Cookie: b=2", "Set-Cookies: c=3", "Set-Cookie3: d=4",
                        "Set-Cookie=e=5", "set-cookie:f=6"},
                       "site.example");
    EXPECT_EQ(stored_names(), std::vector<std::string>{"f"});
}

// A control character in a cookie's name or value would go out raw in the
// "Cookie" line; such a cookie is dropped, and does not replace the stored
// one of its name. A tab is no control character here, nor is a control
// character in an attribute, which never goes out.
TEST_F(CookieStoreTest, CookieWithAControlCharacterInNameOrValueIsDropped) {
    set("site.example", {"kept=old"});
    set("site.example", {std::string("kept=new\rX-Injected: 1"), std::string("nul=a\0b", 7),
                         "soh=a\x01", "del\x7f=1", "esc\x1b=1", "kept=\x1f"});
    // All six cookies are dropped, including the two that would have replaced "kept". The explicit
    // length 7 carries the zero byte into the string; built from the bare literal, it would end at
    // "nul=a" and be an ordinary cookie.
    EXPECT_EQ(store.cookie_list("site.example", "/"), "kept=old");
    set("site.example", {"tab=a\tb", "attr=1; comment=x\ry"});
    // The tab goes out unchanged inside the value. The carriage return in the comment does no harm
    // to "attr", because only name and value are written into the request text.
    EXPECT_EQ(store.cookie_list("site.example", "/"), "attr=1; tab=a\tb; kept=old");
}

// The session hands over the reader's fields, each of which reads as its
// "Name: value" line would: names in any case or with blanks around them,
// near misses, a field that had no colon, and Set-cookie2 after the rest.
TEST(CookieStoreIntake, FieldsReadAsTheirLines) {
    // Host a.b.c lets the cookie with domain=.b.c through the domain check. Only blanks and tabs
    // around a name are ignored, so the field that begins with byte 0x01 is not a cookie field.
    const std::vector<HeaderField> fields = {
        {"Content-Type", "text/html"},
        {"Set-Cookie2", "two=2; Port=\"80\"; Discard"},
        {" Set-Cookie \t", "lead=1; path=/a/"},
        {"SET-COOKIE", "upper=3; domain=.b.c; max-age=60; secure"},
        {"Server", "no=4"},
        {"Set-Cookies", "no=5"},
        {"X-Set-Cookie", "no=6"},
        {"\x01Set-Cookie", "no=7"},
        {"", "no=8"},
        {"set-cookie", ""},
        {"Set-cookie", "\t spaced = 9 ; comment=c"},
    };
    std::vector<std::string> lines;
    for (const HeaderField& field : fields) {
        // A field with an empty name becomes ": no=8", a line whose name part is empty, so both
        // ways in have to reject it.
        lines.push_back(field.name + ": " + field.value);
    }
    TimePoint now = utc(2020, 8, 8, 12);
    CookieStore from_fields([&now] { return now; });
    CookieStore from_lines([&now] { return now; });
    from_fields.take_cookie_fields(fields, "a.b.c");
    from_lines.take_cookies(lines, "a.b.c");
    // The order follows the domains: a.b.c was seen first, so its four cookies lead, with "two"
    // last among them because Set-Cookie2 is read after the rest. The domain .b.c and its "upper"
    // follow. The field with an empty value still stores a cookie, one with an empty name.
    EXPECT_EQ(every_cookie(from_fields), (std::vector<std::string>{
                                             "lead|1|a.b.c|/a/|no expiry|not secure|||||kept|",
                                             "||a.b.c||no expiry|not secure|||||kept|",
                                             "spaced | 9|a.b.c||no expiry|not secure|||c||kept|",
                                             "two|2|a.b.c||no expiry|not secure|||||discard|\"80\"",
                                             "upper|3|.b.c||expires|secure|60||||kept|",
                                         }));
    // The list above fixes what the fields must give; this line ties the other way in to it, so
    // that a change to one intake without the other fails here.
    EXPECT_EQ(every_cookie(from_fields), every_cookie(from_lines));
}

// Some servers fold several cookies into one line with commas. The store does not split there: the
// name ends at the first "=", the pair ends at the first ";", and everything between them is the
// value.
TEST_F(CookieStoreTest, CommaDoesNotSeparateCookies) {
    set("site.example", {"a=1, b=2; path=/"});
    // ASSERT leaves the test at once if it fails, where EXPECT would carry on. It is needed
    // wherever the lines after it index into the list, since they would otherwise read past the
    // end of an empty vector.
    ASSERT_EQ(store.cookies().size(), 1u);
    EXPECT_EQ(store.cookies()[0].name, "a");
    EXPECT_EQ(store.cookies()[0].value, "1, b=2");
}

TEST_F(CookieStoreTest, AttributeNamesIgnoreCaseAndValueIsKeptAsReceived) {
    set("a.b.c", {"Sid=\"x y\"; DoMaIn=.b.c; pAtH=\"/a/\"; MAX-age=60; VeRsIoN=1; "
                  "CoMmEnT=hello; SeCuRe"});
    ASSERT_EQ(store.cookies().size(), 1u);
    const Cookie cookie = store.cookies()[0];
    EXPECT_EQ(cookie.name, "Sid");
    // Quotes stay part of a value, because the server expects back what it sent. Domain, version
    // and comment are unquoted here; the path is the field that loses its quotes.
    EXPECT_EQ(cookie.value, "\"x y\"");
    EXPECT_EQ(cookie.domain, ".b.c");
    EXPECT_EQ(cookie.path, "/a/");
    EXPECT_EQ(cookie.max_age, "60");
    EXPECT_EQ(cookie.version, "1");
    EXPECT_EQ(cookie.comment, "hello");
    EXPECT_TRUE(cookie.secure);
    // The expiry is worked out at intake from the store's clock: noon plus 60 seconds. The
    // comparison can be exact because the test's clock stands still.
    EXPECT_EQ(cookie.expires, now + 60s);
}

TEST_F(CookieStoreTest, CommentUrlDiscardAndPortComeOnlyFromSetCookie2) {
    // Both lines carry the same attribute text, so any difference between the two stored cookies
    // comes from the field name alone.
    const std::string attributes =
        "; CommentURL=http://site.example/why; Discard; Port=\"80,8080\"";
    store.take_cookies({"Set-Cookie: one=1" + attributes, "Set-Cookie2: two=2" + attributes},
                       "site.example");
    const std::vector<Cookie> cookies = store.cookies();
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].comment_url, "");
    EXPECT_FALSE(cookies[0].discard);
    EXPECT_EQ(cookies[0].ports, "");
    EXPECT_EQ(cookies[1].comment_url, "http://site.example/why");
    EXPECT_TRUE(cookies[1].discard);
    EXPECT_EQ(cookies[1].ports, "\"80,8080\"");
}

TEST(CookieStoreIntake, PathLosesOneLeadingAndOneTrailingQuote) {
    // clang-format off
    const struct { const char* attributes; const char* path; } cases[] = {
        {"; path=/a/",           "/a/"},
        {"; path=\"/a/\"",       "/a/"},
        {"; path=\"/a/",         "/a/"},
        {"; path=/a/\"",         "/a/"},
        {"; path=\"\"/a/\"\"",   "\"/a/\""},
        {"; path=\"",            ""},
        {"; path= /a/ ",         "/a/"},
        {"",                     ""},  // no hook here, so nothing gives it "/"
    };
    // clang-format on
    for (const auto& row : cases) {
        // Every row runs through the same checks, so a failure would not say which row it was; the
        // trace adds the row's text to the message.
        SCOPED_TRACE(row.attributes);
        // No hook is set, so the stored path is the one the line gave. One quote goes from each
        // end: doubled quotes leave \"/a/\" with a pair still around it, and a lone quote leaves
        // the empty path.
        CookieStore store;
        store.take_cookies({std::string("Set-Cookie: c=1") + row.attributes}, "site.example");
        ASSERT_EQ(store.cookies().size(), 1u);
        EXPECT_EQ(store.cookies()[0].path, row.path);
    }
}

// Which field an attribute sets: names of one length and first letter
// ("path" and "port") are told apart, near misses set nothing, and a
// repeated attribute keeps its last value.
TEST(CookieStoreIntake, EachAttributeNameSetsItsOwnField) {
    // clang-format off
    const struct {
        // The first two columns are the input, the rest the fields expected. Attributes match on
        // the whole name: secure counts even as "secure=no", while "max_age" and "paths" set
        // nothing. In the last row 0xD0 and 0xC1 are P and A with the high bit set, so a case fold
        // that masks bits would wrongly read "path". That literal is split after \xD0 because the
        // escape would otherwise swallow the following "a".
        const char* field; const char* attributes; const char* path; const char* ports;
        const char* max_age; bool secure; bool discard;
    } cases[] = {
        {"Set-Cookie",  "; pOrT=1",                 "",    "",  "",  false, false},
        {"Set-Cookie2", "; pOrT=1",                 "",    "1", "",  false, false},
        {"Set-Cookie2", "; PaTh=/x",                "/x",  "",  "",  false, false},
        {"Set-Cookie",  "; path=/a; path=/b",       "/b",  "",  "",  false, false},
        {"Set-Cookie",  ";  path  =  /x  ",         "/x",  "",  "",  false, false},
        {"Set-Cookie",  ";  ;\t; path=/x;",        "/x",  "",  "",  false, false},
        {"Set-Cookie",  "; pa th=/x; paths=/y",     "",    "",  "",  false, false},
        {"Set-Cookie",  "; pat=/x; ath=/y",         "",    "",  "",  false, false},
        {"Set-Cookie",  "; =/x",                    "",    "",  "",  false, false},
        {"Set-Cookie",  "; Max-Age=5; max_age=6",   "",    "",  "5", false, false},
        {"Set-Cookie",  "; MAX-AGE",                "",    "",  "",  false, false},
        {"Set-Cookie",  "; secure=no",              "",    "",  "",  true,  false},
        {"Set-Cookie",  "; Securer; ecure",         "",    "",  "",  false, false},
        {"Set-Cookie",  "; Discard",                "",    "",  "",  false, false},
        {"Set-Cookie2", "; DISCARD",                "",    "",  "",  false, true},
        {"Set-Cookie2", "; Discards; Dis card",     "",    "",  "",  false, false},
        {"Set-Cookie",  "; \xD0" "ath=/x; P\xC1TH=/y", "",    "",  "",  false, false},
    };
    // clang-format on
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.field) + row.attributes);
        CookieStore store;
        store.take_cookies({std::string(row.field) + ": c=1" + row.attributes}, "site.example");
        ASSERT_EQ(store.cookies().size(), 1u);
        const Cookie cookie = store.cookies()[0];
        EXPECT_EQ(cookie.path, row.path);
        EXPECT_EQ(cookie.ports, row.ports);
        EXPECT_EQ(cookie.max_age, row.max_age);
        EXPECT_EQ(cookie.secure, row.secure);
        EXPECT_EQ(cookie.discard, row.discard);
        // No row names a domain, so the request host must stand here. An attribute that landed in
        // the wrong field would show up.
        EXPECT_EQ(cookie.domain, "site.example");
    }
}

// Blanks around the field name, the cookie and its pieces are dropped.
TEST(CookieStoreIntake, BlanksAroundTheLineAndItsPiecesGo) {
    // clang-format off
    const struct { const char* line; const char* name; const char* value; } cases[] = {
        {"Set-Cookie: a=1",                  "a",  "1"},
        {" \tSet-Cookie \t:  \t a=1 \t ",     "a",  "1"},
        {"Set-Cookie:a=1 ;",                 "a",  "1"},
        {"Set-Cookie:\ta = 1\t; path=/",     "a ", " 1"},
        {"Set-Cookie: a=1=2 ; ",             "a",  "1=2"},
        {"Set-Cookie:   ",                   "",   ""},
        {"Set-Cookie:",                      "",   ""},
        {"Set-Cookie: ; a=1",                "",   ""},
        {"Set-Cookie2 : \t b=2",              "b",  "2"},
    };
    // clang-format on
    for (const auto& row : cases) {
        SCOPED_TRACE(row.line);
        CookieStore store;
        store.take_cookies({row.line}, "site.example");
        // Each row stores one cookie, even a line with nothing after the colon, which gives an
        // empty name and value. Trimming works on the whole piece and not around its "=": "a = 1"
        // becomes the name "a " and the value " 1". In "; a=1" the first piece is empty, so a=1 is
        // read as an attribute and ignored.
        ASSERT_EQ(store.cookies().size(), 1u);
        EXPECT_EQ(store.cookies()[0].name, row.name);
        EXPECT_EQ(store.cookies()[0].value, row.value);
    }
}

// The cookie is stored but held back, because a cookie with an empty value is not listed. Its path
// is given, so the path cannot be the reason.
TEST_F(CookieStoreTest, FirstPieceWithoutEqualsGivesEmptyNameAndValueNeverSent) {
    set("site.example", {"justtext; path=/"});
    ASSERT_EQ(store.cookies().size(), 1u);
    EXPECT_EQ(store.cookies()[0].name, "");
    EXPECT_EQ(store.cookies()[0].value, "");
    EXPECT_EQ(store.cookie_list("site.example", "/"), "");
}

TEST_F(CookieStoreTest, DomainDefaultsToTheRequestHost) {
    set("Bonus.Example", {"s=1"});
    ASSERT_EQ(store.cookies().size(), 1u);
    // The host is kept in the case it was passed in; letter case is ignored later, when cookies
    // are matched and replaced.
    EXPECT_EQ(store.cookies()[0].domain, "Bonus.Example");
}

// ---- Domain check at intake ------------------------------------------------

// A reply may set cookies for its own host and for the host from its first
// "." on, compared exactly, but not for a whole top-level domain; an IPv4
// host only for itself.
TEST(CookieStoreDomainCheck, AcceptsOwnHostAndParentWithLeadingDotOnly) {
    // clang-format off
    const struct { const char* host; const char* domain; bool stored; } cases[] = {
        {"a.b.c",      nullptr,     true},
        {"a.b.c",      "a.b.c",     true},
        {"a.b.c",      ".b.c",      true},
        {"a.b.c",      "b.c",       false},
        {"a.b.c",      ".c",        false},
        {"a.b.c",      ".a.b.c",    false},
        {"a.b.c",      "x.b.c",     false},
        {"a.b.c",      "",          false},
        {"a.b.c",      "A.b.c",     false},  // case matters here
        {"a.b.c",      ".B.C",      false},
        {"A.b.c",      "a.b.c",     false},
        {"localhost",  "localhost", true},
        {"localhost",  ".localhost", false},
        {"bonus.ru",   "bonus.ru",  true},
        {"bonus.ru",   ".ru",       false},  // would reach every site in .ru
        {"capt.test",  ".test",     false},
        {"bonus.ru.",  ".ru.",      false},
        {"a.b.c.",     ".b.c.",     true},
        {"10.0.0.1",   "10.0.0.1",  true},
        {"10.0.0.1",   ".0.0.1",    false},  // an IPv4 host sets only itself
        {"10.0.0.300", ".0.0.300",  true},   // not an IPv4 address
        {"1.2.3.4.5",  ".2.3.4.5",  true},
        {"1.2.3",      ".2.3",      true},
        {"1.2.3.4.",   ".2.3.4.",   true},
        {"1..2.3",     "..2.3",     true},
        {"1.2.3.004",  ".2.3.004",  false},  // three digits, still IPv4
        {"1.2.3.0004", ".2.3.0004", true},
        {"256.1.1.1",  ".1.1.1",    true},
        {"1.2.3.4a",   ".2.3.4a",   true},
        {"10.0.0.1",   "10.0.0.1.", false},
    };
    // clang-format on
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.host) + " / " + (row.domain ? row.domain : "(none)"));
        CookieStore store;
        int hook_calls = 0;
        // The hook leaves accept as it comes, which is true, so the domain check alone decides
        // whether the cookie is stored.
        store.set_new_cookie_hook([&](Cookie&, bool&) { ++hook_calls; });
        std::string line = "Set-Cookie: c=1";
        // A null domain leaves the attribute out, and the cookie takes the request host. An empty
        // string is a different case: it writes "domain=", which matches neither permitted form,
        // and the cookie is dropped.
        if (row.domain) {
            line += std::string("; domain=") + row.domain;
        }
        store.take_cookies({line}, row.host);
        EXPECT_EQ(store.cookies().size(), row.stored ? 1u : 0u);
        // A dropped cookie never reaches the hook.
        EXPECT_EQ(hook_calls, row.stored ? 1 : 0);
    }
}

// ---- The new-cookie hook ---------------------------------------------------

// Gives a cookie the root path, as the window's hook does. Assigned as a
// string of its own: GCC 12 at -O3 takes the copy that assigning the short
// literal inlines for an overlapping one (-Wrestrict).
void give_root_path(Cookie& cookie) {
    // Replaces whatever path the cookie had. accept_with_root_path differs in this: it leaves a
    // path that the server gave alone.
    cookie.path = std::string("/");
}

TEST(CookieStoreHook, AcceptComesInTrueAndFalseKeepsTheCookieOut) {
    CookieStore store;
    std::vector<bool> incoming;
    store.set_new_cookie_hook([&](Cookie& cookie, bool& accept) {
        incoming.push_back(accept);
        give_root_path(cookie);
        // Refuses just the middle cookie. The third call must see true again, which shows that the
        // flag is set afresh for each cookie and does not carry over the last answer.
        accept = cookie.name != "drop";
    });
    store.take_cookies({"Set-Cookie: keep=1", "Set-Cookie: drop=2", "Set-Cookie2: kept=3"},
                       "site.example");
    EXPECT_EQ(incoming, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(store.cookie_list("site.example", "/"), "kept=3; keep=1");
}

TEST(CookieStoreHook, SeesTheCookieAsReadAndItsChangesAreStored) {
    CookieStore store;
    Cookie seen;
    store.set_new_cookie_hook([&](Cookie& cookie, bool&) {
        // The copy is taken before the change, so seen holds what the line said and the store
        // holds what the hook made of it.
        seen = cookie;
        cookie.value = "changed";
    });
    store.take_cookies({"Set-Cookie: s=1; domain=.b.c; path=/x/"}, "a.b.c");
    EXPECT_EQ(seen.name, "s");
    EXPECT_EQ(seen.value, "1");
    EXPECT_EQ(seen.domain, ".b.c");
    EXPECT_EQ(seen.path, "/x/");
    ASSERT_EQ(store.cookies().size(), 1u);
    EXPECT_EQ(store.cookies()[0].value, "changed");
}

// Whatever the hook did to the cookie before, and whatever that cookie held,
// the next one reaches it exactly as its line reads.
TEST(CookieStoreHook, EveryCookieReachesTheHookAsRead) {
    CookieStore store;
    std::vector<std::string> seen;
    store.set_new_cookie_hook([&](Cookie& cookie, bool& accept) {
        seen.push_back(every_field(cookie));
        // Puts something into every field before refusing the cookie. If the store reused one
        // record without clearing it, these values would show in the next cookie: "bare" would
        // arrive with the path /p/ and an expiry.
        cookie =
            Cookie{"n", "v", "d", "/p/", TimePoint::max(), true, "1", "2", "c", "u", true, "9"};
        accept = false;
    });
    for (const char* line : {
             "Set-Cookie2: full=1; domain=.b.c; path=/p/; max-age=10; version=1; comment=why; "
             "secure; commenturl=http://b.c/why; discard; port=\"80\"",
             "Set-Cookie: bare=2",
             "Set-Cookie: bare=3",
             "Set-Cookie: full=4; path=/p/",
         }) {
        // One call for each line, so leftovers would be noticed between replies too. The fullest
        // cookie comes first, giving the bare ones after it the most to inherit.
        store.take_cookies({line}, "a.b.c");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "full|1|.b.c|/p/|expires|secure|10|1|why|http://b.c/why|discard|\"80\"",
                        "bare|2|a.b.c||no expiry|not secure|||||kept|",
                        "bare|3|a.b.c||no expiry|not secure|||||kept|",
                        "full|4|a.b.c|/p/|no expiry|not secure|||||kept|",
                    }));
    EXPECT_TRUE(store.cookies().empty());
}

// A hook may take in cookies itself: the cookie it is looking at stays as
// it was, and both are stored.
TEST(CookieStoreHook, HookThatTakesInCookiesKeepsItsOwnCookie) {
    CookieStore store;
    std::string outer_after_inner;
    store.set_new_cookie_hook([&](Cookie& cookie, bool& accept) {
        accept = true;
        give_root_path(cookie);
        // Only the outer cookie takes in another. The nested call runs this same hook for "inner",
        // which skips the branch and so ends the recursion.
        if (cookie.name == "outer") {
            store.take_cookies({"Set-Cookie: inner=2; comment=nested"}, "h.ex");
            // Read through the same reference after the nested intake. If the two shared a record,
            // "inner" and the comment "nested" would appear here.
            outer_after_inner = every_field(cookie);
        }
    });
    store.take_cookies({"Set-Cookie: outer=1; max-age=60"}, "h.ex");
    EXPECT_EQ(outer_after_inner, "outer|1|h.ex|/|expires|not secure|60||||kept|");
    // The inner cookie comes first because a cookie is stored after its hook has returned, and the
    // outer hook was still running when the inner one went in.
    EXPECT_EQ(every_cookie(store), (std::vector<std::string>{
                                       "inner|2|h.ex|/|no expiry|not secure|||nested||kept|",
                                       "outer|1|h.ex|/|expires|not secure|60||||kept|",
                                   }));
}

// The empty path is what holds this cookie back: host and value would both match, and the request
// asks for the root folder.
TEST(CookieStoreHook, WithoutTheWindowsHookAPathlessCookieIsStoredButNeverSent) {
    CookieStore store;
    store.take_cookies({"Set-Cookie: s=1"}, "site.example");
    ASSERT_EQ(store.cookies().size(), 1u);
    EXPECT_EQ(store.cookies()[0].path, "");
    EXPECT_EQ(store.cookie_list("site.example", "/"), "");
}

// ---- Replacement -----------------------------------------------------------

TEST_F(CookieStoreTest, SameNameInSameDomainIsReplacedInPlace) {
    set("site.example", {"a=1; max-age=10", "b=2", "c=3"});
    set("site.example", {"A=9; comment=new"});
    // The store finds the old cookie without regard to case, keeps its spelling "a" and its place
    // at the front, and takes the rest from the new one.
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(store.cookie_list("site.example", "/"), "c=3; b=2; a=9");
    // The new cookie brings its own expiry: none, so the old ten seconds are gone.
    EXPECT_EQ(store.cookies()[0].expires, std::nullopt);
    EXPECT_EQ(store.cookies()[0].comment, "new");
    // Goes well past the ten seconds of the first cookie. Had the old expiry survived the
    // replacement, the next list would drop "a".
    now += 1h;
    EXPECT_EQ(store.cookie_list("site.example", "/"), "c=3; b=2; a=9");
}

// Without a hook the new cookie goes straight into the stored one: every
// field but the name is the new cookie's, set or empty, both ways round.
TEST(CookieStoreReplacement, WithoutAHookEveryFieldButTheNameIsTheNewOnes) {
    // Starts at the "=" so that the test can put the name in front in different spellings, "Sid"
    // and later "sID", which have to count as one cookie.
    const std::string full =
        "=1; domain=.b.c; path=/p/; max-age=10; version=1; comment=why; secure; "
        "commenturl=http://b.c/why; discard; port=\"80\"";
    TimePoint now = utc(2020, 8, 8, 12);
    CookieStore store([&now] { return now; });
    store.take_cookies({"Set-Cookie2: Sid" + full}, "a.b.c");
    store.take_cookies({"Set-Cookie: other=2; domain=.b.c"}, "a.b.c");
    // The host changes case along with the domain because the check at intake compares exactly:
    // .B.C is accepted from a.B.C but not from a.b.c. The search for a stored cookie ignores case,
    // so this one still replaces Sid in .b.c.
    store.take_cookies({"Set-Cookie: SID=2; domain=.B.C"}, "a.B.C");
    std::vector<Cookie> cookies = store.cookies();
    ASSERT_EQ(cookies.size(), 2u);
    // The name keeps its first spelling while the domain takes the new one. Every other field set
    // before is empty again, the flags and the expiry included.
    EXPECT_EQ(every_field(cookies[0]), "Sid|2|.B.C||no expiry|not secure|||||kept|");
    EXPECT_EQ(cookies[1].name, "other");
    // Nothing left to expire once this list has looked.
    EXPECT_EQ(store.cookie_list("a.b.c", "/"), "");

    // The way back, from a bare cookie to a full one. By now a list has run while nothing in the
    // store had an expiry, so the store has to notice that there is something to expire again.
    store.take_cookies({"Set-Cookie2: sID" + full}, "a.b.c");
    cookies = store.cookies();
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(every_field(cookies[0]),
              "Sid|1|.b.c|/p/|expires|secure|10|1|why|http://b.c/why|discard|\"80\"");
    // Checked on its own, because every_field shows only that an expiry exists.
    EXPECT_EQ(cookies[0].expires, now + 10s);
    // The expiry it brought counts.
    now += 11s;
    // Called for its side effect, the removal of expired cookies; the text is ignored. The clock
    // stands one second past the ten, so Sid goes, and "other", which has no expiry, stays.
    store.cookie_list("a.b.c", "/");
    ASSERT_EQ(store.cookies().size(), 1u);
    EXPECT_EQ(store.cookies()[0].name, "other");
}

// Through the window's hook the same holds, the hook's "/" aside.
TEST(CookieStoreReplacement, ThroughTheHookEveryFieldButTheNameIsTheNewOnes) {
    const std::string full =
        "=1; domain=.b.c; path=/p/; max-age=10; version=1; comment=why; secure; "
        "commenturl=http://b.c/why; discard; port=\"80\"";
    // This store runs on the default clock. That does not matter to the outcome: no cookie_list
    // call removes anything here, and every_field prints an expiry without its time.
    CookieStore store;
    store.set_new_cookie_hook(accept_with_root_path);
    store.take_cookies({"Set-Cookie2: Sid" + full}, "a.b.c");
    store.take_cookies({"Set-Cookie: other=2; domain=.b.c"}, "a.b.c");
    store.take_cookies({"Set-Cookie: SID=2; domain=.B.C"}, "a.B.C");
    EXPECT_EQ(every_cookie(store), (std::vector<std::string>{
                                       "Sid|2|.B.C|/|no expiry|not secure|||||kept|",
                                       "other|2|.b.c|/|no expiry|not secure|||||kept|",
                                   }));
    store.take_cookies({"Set-Cookie2: sID" + full}, "a.b.c");
    EXPECT_EQ(every_cookie(store),
              (std::vector<std::string>{
                  "Sid|1|.b.c|/p/|expires|secure|10|1|why|http://b.c/why|discard|\"80\"",
                  "other|2|.b.c|/|no expiry|not secure|||||kept|",
              }));
}

// A long value replaced by a short one and back: the stored strings keep no
// trace of what they held.
TEST(CookieStoreReplacement, ValuesOfAnyLengthReplaceEachOther) {
    CookieStore store;
    const std::string long_value(100, 'v');
    // The lengths run 100, 1, 0, 101, 1, so each step either shrinks or grows the stored string,
    // once by way of the empty one.
    for (const std::string& value :
         {long_value, std::string("s"), std::string(), long_value + "w", std::string("t")}) {
        SCOPED_TRACE(value);
        store.take_cookies({"Set-Cookie: s=" + value + "; path=/"}, "h.ex");
        ASSERT_EQ(store.cookies().size(), 1u);
        EXPECT_EQ(store.cookies()[0].value, value);
        // The empty value does replace the stored one, but a cookie without a value is not sent,
        // so the whole text is empty for that row.
        EXPECT_EQ(store.cookie_list("h.ex", "/"), value.empty() ? "" : "s=" + value);
    }
}

TEST(CookieStoreHook, RefusedReplacementLeavesTheStoredCookieAlone) {
    CookieStore store;
    // Marks each cookie it sees, the refused one too. The hook's changes to a refused cookie must
    // be thrown away with it.
    store.set_new_cookie_hook([](Cookie& cookie, bool& accept) {
        accept = cookie.value != "bad";
        cookie.comment = "seen";
    });
    store.take_cookies({"Set-Cookie: s=good; path=/; max-age=60"}, "h.ex");
    // "S" names the stored "s", so without the refusal this would replace its value, path and
    // expiry.
    store.take_cookies({"Set-Cookie: S=bad; path=/other/"}, "h.ex");
    ASSERT_EQ(store.cookies().size(), 1u);
    const Cookie cookie = store.cookies()[0];
    EXPECT_EQ(cookie.name, "s");
    EXPECT_EQ(cookie.value, "good");
    EXPECT_EQ(cookie.path, "/");
    EXPECT_EQ(cookie.max_age, "60");
    EXPECT_TRUE(cookie.expires.has_value());
    // This mark dates from the first intake, when the good cookie itself passed through the hook.
    EXPECT_EQ(cookie.comment, "seen");
}

// The hook's name and domain decide which stored cookie is replaced.
TEST(CookieStoreHook, CookieRenamedByTheHookReplacesTheStoredOneOfThatName) {
    CookieStore store;
    store.set_new_cookie_hook([](Cookie& cookie, bool&) {
        give_root_path(cookie);
        if (cookie.name == "alias") {
            // The new name differs from the stored "real" in case only, and the new domain
            // likewise. The domain check has run before the hook, so a cookie from h.ex can end up
            // under another domain here.
            cookie.name = "REAL";
            cookie.domain = "Other.Example";
        }
    });
    store.take_cookies({"Set-Cookie: real=1"}, "other.example");
    store.take_cookies({"Set-Cookie: alias=2"}, "h.ex");
    ASSERT_EQ(store.cookies().size(), 1u);
    // As in any replacement, the stored spelling of the name stays, while value and domain come
    // from the new cookie.
    EXPECT_EQ(store.cookies()[0].name, "real");
    EXPECT_EQ(store.cookies()[0].value, "2");
    EXPECT_EQ(store.cookies()[0].domain, "Other.Example");
}

TEST_F(CookieStoreTest, ReplacementBringsItsOwnExpiry) {
    set("site.example", {"s=old"});
    set("site.example", {"s=new; max-age=10"});
    EXPECT_EQ(store.cookie_list("site.example", "/"), "s=new");
    // One second past the new ten. The list below both leaves the cookie out and deletes it, which
    // is why the store is empty afterwards.
    now += 11s;
    EXPECT_EQ(store.cookie_list("site.example", "/"), "");
    EXPECT_TRUE(store.cookies().empty());
}

TEST_F(CookieStoreTest, SameNameInAnotherDomainIsAnotherCookie) {
    set("a.b.c", {"s=1", "s=2; domain=.b.c"});
    EXPECT_EQ(store.cookies().size(), 2u);
    // Name and domain together identify a cookie, so both are kept and both go to a.b.c. The order
    // is that of the domains, a.b.c having been seen first; the rule that the later one leads
    // applies within a single domain.
    EXPECT_EQ(store.cookie_list("a.b.c", "/"), "s=1; s=2");
}

TEST_F(CookieStoreTest, DomainsCompareWithoutRegardToCase) {
    set("A.B.C", {"s=1"});
    set("a.b.c", {"s=2"});
    ASSERT_EQ(store.cookies().size(), 1u);
    EXPECT_EQ(store.cookies()[0].value, "2");
}

TEST_F(CookieStoreTest, ExpiredNameIsFreeAndComesBackAtTheEnd) {
    set("site.example", {"a=1; max-age=5", "b=2"});
    now += 10s;
    // This call is what removes "a". When the name comes back it is a new entry and joins behind
    // "b", unlike a replacement, which keeps its place.
    EXPECT_EQ(store.cookie_list("site.example", "/"), "b=2");
    set("site.example", {"a=3"});
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(store.cookie_list("site.example", "/"), "a=3; b=2");
}

// ---- Matching --------------------------------------------------------------

TEST(CookieStoreMatching, DomainPathSecureAndValueRules) {
    // clang-format off
    const struct {
        // from_host sends the cookie; host and dir describe the later request. A cookie without a
        // domain goes back to that one host. One for .b.c goes to hosts that end in .b.c: d.b.c
        // does, b.c lacks the leading dot, and in x.ab.c an "a" stands before "b.c". A path
        // matches as a plain prefix, so /a covers /ab/ too.
        const char* from_host; const char* cookie; const char* host; const char* dir; bool sent;
    } cases[] = {
        {"b.c",   "s=1",                 "b.c",     "/",      true},
        {"b.c",   "s=1",                 "B.C",     "/",      true},   // host case ignored
        {"b.c",   "s=1",                 "ab.c",    "/",      false},
        {"b.c",   "s=1",                 "a.b.c",   "/",      false},
        {"a.b.c", "s=1; domain=.b.c",    "a.b.c",   "/",      true},
        {"a.b.c", "s=1; domain=.b.c",    "d.b.c",   "/",      true},
        {"a.b.c", "s=1; domain=.b.c",    "e.d.b.c", "/",      true},
        {"a.b.c", "s=1; domain=.b.c",    "D.B.C",   "/",      true},
        {"a.b.c", "s=1; domain=.b.c",    "b.c",     "/",      false},
        {"a.b.c", "s=1; domain=.b.c",    "x.ab.c",  "/",      false},
        {"h.ex",  "s=1; path=/a/",       "h.ex",    "/a/",    true},
        {"h.ex",  "s=1; path=/a/",       "h.ex",    "/a/x/",  true},
        {"h.ex",  "s=1; path=/a/",       "h.ex",    "/b/",    false},
        {"h.ex",  "s=1; path=/a/",       "h.ex",    "/",      false},
        {"h.ex",  "s=1; path=/a/",       "h.ex",    "/A/",    false},  // path case matters
        {"h.ex",  "s=1; path=/A/",       "h.ex",    "/a/",    false},
        {"h.ex",  "s=1; path=/a",        "h.ex",    "/ab/",   true},   // a plain prefix
        {"h.ex",  "s=1; secure",         "h.ex",    "/",      false},
        {"h.ex",  "s=1; SECURE=yes",     "h.ex",    "/",      false},
        {"h.ex",  "s=",                  "h.ex",    "/",      false},
        {"h.ex",  "s=; path=/",          "h.ex",    "/",      false},
        {"h.ex",  "s=\"\"",              "h.ex",    "/",      true},   // quotes are a value
    };
    // clang-format on
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.cookie) + " from " + row.from_host + " to " + row.host +
                     row.dir);
        CookieStore store;
        store.set_new_cookie_hook(accept_with_root_path);
        store.take_cookies({std::string("Set-Cookie: ") + row.cookie}, row.from_host);
        // Each cookie must have been stored, the ones not sent included. An empty list then proves
        // that matching held the cookie back, and not that intake dropped it.
        ASSERT_EQ(store.cookies().size(), 1u);
        const std::string expected =
            row.sent ? store.cookies()[0].name + "=" + store.cookies()[0].value : "";
        EXPECT_EQ(store.cookie_list(row.host, row.dir), expected);
    }
}

// The cookies of one domain, whatever case each was set in, go together or
// stay together.
TEST_F(CookieStoreTest, CookiesOfOneDomainInAnyCaseGoTogether) {
    set("x.Site.Example", {"a=1; domain=.Site.Example"});
    set("y.site.example", {"b=2; domain=.site.example"});
    set("SITE.example", {"c=3"});
    set("site.example", {"d=4"});
    EXPECT_EQ(store.cookies().size(), 4u);
    // The two dotted domains differ in case only and count as one, so the later cookie leads, as
    // it does within a single domain. The host cookies c and d stay out, because they belong to
    // site.example itself.
    EXPECT_EQ(store.cookie_list("z.SITE.EXAMPLE", "/"), "b=2; a=1");
    EXPECT_EQ(store.cookie_list("Site.Example", "/"), "d=4; c=3");
    EXPECT_EQ(store.cookie_list("example", "/"), "");
}

TEST_F(CookieStoreTest, NothingMatchingGivesTheEmptyLine) {
    EXPECT_EQ(store.cookie_list("site.example", "/"), "");
    set("site.example", {"s=1"});
    EXPECT_EQ(store.cookie_list("other.example", "/"), "");
}

// The session keeps one line for every request: each list replaces it whole.
TEST_F(CookieStoreTest, ListIntoAKeptLineReplacesWhatItHeld) {
    // This form of cookie_list writes into the caller's string. The string starts out filled, so a
    // version that appended to it, or returned early without clearing it, would fail.
    std::string line = "stale=value; from=an earlier request";
    store.cookie_list("site.example", "/", line);
    EXPECT_EQ(line, "");
    set("site.example", {"s=1"});
    line = "stale=value; from=an earlier request";
    store.cookie_list("site.example", "/", line);
    EXPECT_EQ(line, "s=1");
    set("site.example", {"t=2"});
    // The line still holds "s=1" from the call before, which is also the tail of the new result;
    // it must not appear twice.
    store.cookie_list("site.example", "/", line);
    EXPECT_EQ(line, "t=2; s=1");
    // No cookie matches this host, so the line has to be emptied. Otherwise the cookies of
    // site.example would go out with a request to another site.
    store.cookie_list("other.example", "/", line);
    EXPECT_EQ(line, "");
}

// Whatever the kept line held, it comes back as the one cookie's pair.
TEST_F(CookieStoreTest, KeptLineWithASingleMatchHoldsExactlyThatCookie) {
    set("site.example", {"s=1=2"});
    // The starting texts sit close to the result "s=1=2": the text itself, shorter and longer
    // ones, and some of the same length that differ in one character of the name, the separator or
    // the value. A shortcut that compared only the length or a part before leaving the line alone
    // would fail on one of them.
    for (const char* kept : {"", "s=1=2", "s=1=", "s=1=22", "S=1=2", "s=1=2; t=3", "t=3; s=1=2",
                             "s==12", "s=1-2", "s:1=2", "x=1=2", "s=1=2 "}) {
        SCOPED_TRACE(kept);
        std::string line = kept;
        store.cookie_list("site.example", "/", line);
        EXPECT_EQ(line, "s=1=2");
    }
}

// ---- Order -----------------------------------------------------------------

TEST_F(CookieStoreTest, LongerPathGoesFirst) {
    set("site.example", {"root=1; path=/", "deep=2; path=/a/"});
    EXPECT_EQ(store.cookie_list("site.example", "/a/"), "deep=2; root=1");
    // "/b/" does not begin with "/a/", so only the cookie for the root is left.
    EXPECT_EQ(store.cookie_list("site.example", "/b/"), "root=1");
}

TEST_F(CookieStoreTest, TwoCookiesOfOneReplyWithEqualPathGoLaterFirst) {
    set("site.example", {"first=1; path=/", "second=2; path=/"});
    EXPECT_EQ(store.cookie_list("site.example", "/"), "second=2; first=1");
}

// Path descending; equal paths by the domain list, and within one domain
// from the last stored name to the first.
TEST_F(CookieStoreTest, EqualPathsGoByDomainOrderThenLastStoredFirst) {
    set("a.b.c", {"x1=1", "y1=1; domain=.b.c", "x2=2", "y2=2; domain=.b.c"});
    // All four paths are "/", so the domains decide: a.b.c was seen first and gives x2, x1, and
    // .b.c follows with y2, y1. The order of arrival across the two domains plays no part.
    EXPECT_EQ(store.cookie_list("a.b.c", "/"), "x2=2; x1=1; y2=2; y1=1");
    set("a.b.c", {"z=3; path=/a/; domain=.b.c", "w=4; path=/a/b/"});
    // Now the path decides first: /a/b/ leads, then /a/, then the four root cookies in the order
    // shown above.
    EXPECT_EQ(store.cookie_list("a.b.c", "/a/b/"), "w=4; z=3; x2=2; x1=1; y2=2; y1=1");
    // A replaced cookie keeps its place.
    set("a.b.c", {"X1=9"});
    // A request for "/" leaves out z and w, whose paths are longer. X1 brings the value 9 and
    // still stands behind x2, since a replacement does not count as later.
    EXPECT_EQ(store.cookie_list("a.b.c", "/"), "x2=2; x1=9; y2=2; y1=1");
}

TEST_F(CookieStoreTest, DomainKeepsItsPlaceInTheListForLaterCookies) {
    set("one.example", {"a=1"});
    set("two.example", {"b=2; domain=two.example"});
    set("one.example", {"c=3"});
    // "c" arrived last but belongs to one.example, whose place in the list was fixed by "a", so it
    // comes before "b".
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"a", "c", "b"}));
}

// ---- Expiry ----------------------------------------------------------------

TEST_F(CookieStoreTest, PastExpiresIsStoredAndRemovedBeforeTheNextRequest) {
    set("site.example", {"old=1; expires=Thu, 01 Jan 2015 00:00:00 GMT"});
    // Intake stores a cookie that has already expired, and cookies() still shows it. The next
    // line's cookie_list call removes it.
    EXPECT_EQ(store.cookies().size(), 1u);
    EXPECT_EQ(store.cookie_list("site.example", "/"), "");
    EXPECT_TRUE(store.cookies().empty());
}

TEST_F(CookieStoreTest, MaxAgeZeroIsNeverSent) {
    set("site.example", {"gone=1; max-age=0", "kept=2"});
    // With max-age=0 the expiry equals the moment of intake and the clock has not moved, so a
    // cookie whose expiry is exactly now already counts as expired.
    EXPECT_EQ(store.cookie_list("site.example", "/"), "kept=2");
    EXPECT_EQ(stored_names(), std::vector<std::string>{"kept"});
}

TEST_F(CookieStoreTest, FutureExpiresIsSentUntilItPasses) {
    set("site.example", {"s=1; expires=Sat, 08-Aug-2020 13:00:00 GMT"});
    // Noon plus this is 12:59:59, one second before the expiry; the later step of two seconds
    // lands one second after it.
    now += 59min + 59s;
    EXPECT_EQ(store.cookie_list("site.example", "/"), "s=1");
    now += 2s;
    EXPECT_EQ(store.cookie_list("site.example", "/"), "");
}

TEST_F(CookieStoreTest, MaxAgeCountsFromIntake) {
    set("site.example", {"s=1; max-age=60"});
    // Sixty seconds count from the intake at noon. The earlier list at 59 seconds must not restart
    // the count, so at 61 seconds the cookie is gone.
    now += 59s;
    EXPECT_EQ(store.cookie_list("site.example", "/"), "s=1");
    now += 2s;
    EXPECT_EQ(store.cookie_list("site.example", "/"), "");
}

TEST_F(CookieStoreTest, MaxAgeThatIsNoWholeNumberGivesNoExpiry) {
    // Only plain digits make a number here: a sign, a fraction, a unit, a hex prefix or an empty
    // text leaves the cookie without an expiry. So "-1" does not delete a cookie, though 0 does.
    for (const char* max_age : {"-1", "+5", "1.5", "abc", "", "5s", "0x10"}) {
        SCOPED_TRACE(max_age);
        // A new store for each row, reading the fixture's clock. It has no hook, which is why the
        // line names its own path.
        CookieStore fresh([this] { return now; });
        fresh.take_cookies({std::string("Set-Cookie: s=1; path=/; max-age=") + max_age}, "h.ex");
        ASSERT_EQ(fresh.cookies().size(), 1u);
        EXPECT_EQ(fresh.cookies()[0].expires, std::nullopt);
    }
}

TEST_F(CookieStoreTest, HugeMaxAgeNeverExpiresInsteadOfWrapping) {
    set("site.example", {"s=1; max-age=99999999999999999999999"});
    // The number is far beyond a 64-bit integer. Wrapped round, it could give a moment in the past
    // or in the near future; a hundred years on, the cookie must still be there.
    now += 24h * 365 * 100;
    EXPECT_EQ(store.cookie_list("site.example", "/"), "s=1");
}

TEST_F(CookieStoreTest, ExpiresWinsOverMaxAge) {
    set("site.example", {"a=1; max-age=0; expires=Fri, 01 Jan 2100 00:00:00 GMT",
                         "b=2; expires=Thu, 01 Jan 2015 00:00:00 GMT; max-age=1000"});
    // The two cookies give the attributes in opposite order, so position does not decide. For "a",
    // max-age=0 alone would end it at once, yet the date in 2100 keeps it; for "b", a thousand
    // seconds cannot save it from a date in 2015.
    EXPECT_EQ(store.cookie_list("site.example", "/"), "a=1");
}

TEST_F(CookieStoreTest, UnreadableExpiresCountsAsLongPast) {
    set("site.example", {"a=1; expires=next tuesday", "b=2; expires=", "c=3"});
    // All three are stored, and the first two go with the list below. This is the opposite of a
    // bad max-age: an expires that cannot be read, even an empty one, ends the cookie, while an
    // unreadable max-age is ignored.
    EXPECT_EQ(store.cookies().size(), 3u);
    EXPECT_EQ(store.cookie_list("site.example", "/"), "c=3");
}

TEST_F(CookieStoreTest, ExpiresOffsetAndTwoDigitYearsDecideWhetherTheCookieLives) {
    // clang-format off
    const struct { const char* expires; bool alive; } cases[] = {
        {"Sat, 08 Aug 2020 12:30:00 GMT",   true},
        {"Sat, 08 Aug 2020 14:30:00 +0300", false},  // 11:30 UTC
        {"Sat, 08 Aug 2020 11:30:00 -0100", true},   // 12:30 UTC
        {"Fri, 01-Jan-21 00:00:00 GMT",     true},   // 2021
        {"Fri, 01-Jan-99 00:00:00 GMT",     false},  // 1999
        {"Sat Aug  8 12:30:00 2020",        true},
        {"Fri, 31 Dec 9999 23:59:59 GMT",   true},
    };
    // clang-format on
    for (const auto& row : cases) {
        SCOPED_TRACE(row.expires);
        CookieStore fresh([this] { return now; });
        fresh.take_cookies({std::string("Set-Cookie: s=1; path=/; expires=") + row.expires},
                           "h.ex");
        // The clock stands at 12:00 UTC, so each row turns on the date after its offset is
        // applied: 14:30 +0300 is 11:30 and already past, 11:30 -0100 is 12:30 and still ahead.
        EXPECT_EQ(fresh.cookie_list("h.ex", "/"), row.alive ? "s=1" : "");
    }
}

// ---- Dates -----------------------------------------------------------------

TEST(CookieDate, ReadsTheThreeFormsWithOffsetsAndTwoDigitYears) {
    // The moment that many rows spell in different ways. An offset is subtracted: 08:49:37 +0300
    // is 05:49:37 UTC, and -0130 gives 10:19:37. Two-digit years up to 79 fall in the 2000s and
    // those from 80 on in the 1900s. The weekday is not checked against the date: 1 January 2070
    // is a Wednesday, yet the row with "Thu" is read.
    const TimePoint sunday = utc(1994, 11, 6, 8, 49, 37);
    // clang-format off
    const struct { const char* text; TimePoint expected; } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT",     sunday},  // RFC 822
        {"Sunday, 06-Nov-94 08:49:37 GMT",    sunday},  // RFC 850
        {"Sun Nov  6 08:49:37 1994",          sunday},  // asctime
        {"Sun, 06-Nov-1994 08:49:37 GMT",     sunday},
        {"06 Nov 1994 08:49:37 GMT",          sunday},
        {"Sun, 06 Nov 94 08:49:37 GMT",       sunday},
        {"sun, 06 nov 1994 08:49:37 gmt",     sunday},
        {"Sun, 06 Nov 1994 08:49:37",         sunday},
        {"Sun, 06 Nov 1994 08:49:37 UTC",     sunday},
        {"  Sun,  06 Nov 1994   08:49:37 GMT ", sunday},
        {"Sun, 06 Nov 1994 08:49 GMT",        utc(1994, 11, 6, 8, 49, 0)},
        {"Sun, 06 Nov 1994 08:49:37 +0300",   utc(1994, 11, 6, 5, 49, 37)},
        {"Sun, 06 Nov 1994 08:49:37 -0130",   utc(1994, 11, 6, 10, 19, 37)},
        {"Sun, 06 Nov 1994 08:49:37+0300",    utc(1994, 11, 6, 5, 49, 37)},
        {"Sun, 06 Nov 1994 08:49:37 +0000",   sunday},
        {"Sunday, 06-Nov-94 08:49:37 +0100",  utc(1994, 11, 6, 7, 49, 37)},
        {"Sun Nov  6 08:49:37 -0500 1994",    utc(1994, 11, 6, 13, 49, 37)},
        {"Sun, 06 Nov 1994 23:30:00 -0100",   utc(1994, 11, 7, 0, 30, 0)},
        {"Mon, 01 Jan 2001 00:30:00 +0100",   utc(2000, 12, 31, 23, 30, 0)},
        {"Thu, 01 Jan 70 00:00:00 GMT",       utc(2070, 1, 1)},
        {"Sat, 01 Jan 00 00:00:00 GMT",       utc(2000, 1, 1)},
        {"Sat, 31 Dec 79 23:59:59 GMT",       utc(2079, 12, 31, 23, 59, 59)},
        {"Tue, 01 Jan 80 00:00:00 GMT",       utc(1980, 1, 1)},
        {"Fri, 31-Dec-99 23:59:59 GMT",       utc(1999, 12, 31, 23, 59, 59)},
        {"Thursday, 29-Feb-24 12:00:00 GMT",  utc(2024, 2, 29, 12)},
        {"Wed, 09 June 2021 10:18:14 GMT",    utc(2021, 6, 9, 10, 18, 14)},
        {"Fri, 31 Dec 9999 23:59:59 GMT",     TimePoint::max()},  // beyond the clock
        {"Mon, 01 Jan 1601 00:00:00 GMT",     TimePoint::min()},
    };
    // clang-format on
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        const auto read = read_cookie_date(row.text);
        ASSERT_TRUE(read.has_value());
        // The last two rows expect the ends of the clock's range. A clock that counts nanoseconds
        // in 64 bits covers roughly the years 1677 to 2262, so 9999 and 1601 have to be clamped,
        // where plain arithmetic would overflow.
        EXPECT_EQ(*read, row.expected);
    }
}

TEST(CookieDate, RejectsWhatIsNoDate) {
    // Each text spoils one thing: a missing or repeated part, a value out of range such as 29
    // February in a common year or second 60, a year of three or five digits, an hour of three, a
    // malformed offset or one in the wrong place, dashes mixed with blanks, or an unknown month or
    // weekday.
    for (const char* text : {
             "",
             "   ",
             "tomorrow",
             "next tuesday",
             "Sun, 06 Nov 1994",
             "08:49:37 GMT",
             "Sun, 06 Foo 1994 08:49:37 GMT",
             "Sun, 32 Nov 1994 08:49:37 GMT",
             "Sun, 00 Nov 1994 08:49:37 GMT",
             "Wed, 29 Feb 2023 00:00:00 GMT",
             "Sun, 06 Nov 1994 24:00:00 GMT",
             "Sun, 06 Nov 1994 08:60:00 GMT",
             "Sun, 06 Nov 1994 08:49:60 GMT",
             "Sun, 06 Nov 1994 08:49:37 +03",
             "Sun, 06 Nov 1994 08:49:37 +2500",
             "Sun, 06 Nov 1994 08:49:37 +03x0",
             "Sun, 06 Nov 994 08:49:37 GMT",
             "Sun, 06 Nov 19940 08:49:37 GMT",
             "Sun, 06 Nov 1994 1995 08:49:37 GMT",
             "Sun, 06 Nov Dec 1994 08:49:37 GMT",
             "Sun, 06 Nov 1994 08:49:37:12 GMT",
             "Sun, 06 Nov 1994 08:49:37 08:49:37",
             "Sun, 06 Nov 1994 008:49:37 GMT",
             "Sun, 06-Nov 1994 08:49:37 GMT",
             "Sunday, 06-Nov-94-1 08:49:37 GMT",
             "Funday, 06 Nov 1994 08:49:37 GMT",
             "+0300 Sun, 06 Nov 1994 08:49:37",
         }) {
        SCOPED_TRACE(text);
        // One bad piece rejects the whole text; no partial date comes back. A cookie with such an
        // expires is then treated as long expired.
        EXPECT_EQ(read_cookie_date(text), std::nullopt);
    }
}

}  // namespace
}  // namespace gleaner
