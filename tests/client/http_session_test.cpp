#include "client/http_session.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/byte_source.h"
#include "client/cookie_store.h"
#include "client/reply_reader.h"
#include "support/byte_diff.h"
#include "support/loopback_peer.h"

namespace gleaner {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackPeer;
using testing::PeerScript;
using testing::same_bytes;

// The window's new-cookie hook: a cookie without a path goes with every
// request to its host.
void give_root_path(Cookie& cookie, bool& accept) {
    accept = true;
    if (cookie.path.empty()) {
        cookie.path = "/";
    }
}

int open_fd_count() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
    }
    return text;
}

// "{base}" and "{port}" stand for the peer's address in the rows.
std::string for_peer(const std::string& text, int port) {
    return replaced(replaced(text, "{base}", "http://127.0.0.1:{port}"), "{port}",
                    std::to_string(port));
}

// A 200 reply with its Content-Length worked out.
std::string ok(const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// One call on the session and what it must give.
struct Op {
    enum class Kind { referer, post, get };
    Kind kind;
    std::string url;
    std::vector<std::string> fields;
    // "returns [text]" for post_form, "buffer [bytes]" for get_bytes (which
    // starts from "old|"); a failure as "fails" or as "status <code>
    // [<status line>] body [<body>]", followed by the buffer for get_bytes.
    std::string outcome;
    // The call must not end before this: it waits out a silent peer. Nor
    // may it end later than kWaitSlack after it: the peer would end its
    // stall only when its life of 15 s is over, so a wait without its limit,
    // or with a longer one, shows.
    std::chrono::milliseconds at_least{0};
};

constexpr std::chrono::milliseconds kWaitSlack = 3000ms;

Op referer(std::string url) {
    return {Op::Kind::referer, std::move(url), {}, {}};
}
Op post(std::string url, std::vector<std::string> fields, std::string outcome,
        std::chrono::milliseconds at_least = 0ms) {
    return {Op::Kind::post, std::move(url), std::move(fields), std::move(outcome), at_least};
}
Op get(std::string url, std::string outcome, std::chrono::milliseconds at_least = 0ms) {
    return {Op::Kind::get, std::move(url), {}, std::move(outcome), at_least};
}

std::string failure_text(const Failure& failure) {
    if (auto status = dynamic_cast<const HttpStatusError*>(&failure)) {
        return "status " + std::to_string(status->status()) + " [" + status->status_line() +
               "] body [" + status->body() + "]";
    }
    return "fails";
}

// How a row's form POSTs are made: through post_form, or through
// post_form_into with one page carried from call to call, which a failure
// must leave as it was.
enum class PostCall { returning, into_page };

std::string run_op(HttpSession& session, const Op& op, int port, PostCall post_call,
                   std::string& page) {
    std::string url = for_peer(op.url, port);
    switch (op.kind) {
        case Op::Kind::referer:
            session.set_referer(url);
            return "";
        case Op::Kind::post: {
            std::vector<std::string> fields = op.fields;
            const std::string page_before = page;
            try {
                if (post_call == PostCall::returning) {
                    return "returns [" + session.post_form(url, fields) + "]";
                }
                session.post_form_into(url, fields, page);
                return "returns [" + page + "]";
            } catch (const Failure& failure) {
                EXPECT_EQ(page, page_before) << "a failed post changed the page";
                return failure_text(failure);
            }
        }
        case Op::Kind::get: {
            std::string buffer = "old|";
            std::string result;
            try {
                session.get_bytes(url, buffer);
            } catch (const Failure& failure) {
                result = failure_text(failure) + ", ";
            }
            return result + "buffer [" + buffer + "]";
        }
    }
    return "";
}

struct Row {
    const char* name;
    std::vector<PeerScript> peer;  // one script per connection, in order
    std::vector<Op> ops;
    std::vector<std::string> requests;  // the bytes each connection brought
};

// Runs one row against a fresh session, cookie store and peer, and checks
// every outcome, the bytes of every connection, and that no descriptor is
// left open.
void run_row_with(const Row& row, PostCall post_call) {
    SCOPED_TRACE(row.name);
    SCOPED_TRACE(post_call == PostCall::returning ? "post_form" : "post_form_into");
    std::string page = "old|";
    const int fds_before = open_fd_count();
    int port = 0;
    std::vector<std::string> received;
    {
        LoopbackPeer peer(row.peer);
        port = peer.port();
        {
            CookieStore cookies;
            cookies.set_new_cookie_hook(give_root_path);
            HttpSession session(cookies);
            for (std::size_t i = 0; i < row.ops.size(); ++i) {
                const Op& op = row.ops[i];
                SCOPED_TRACE("call " + std::to_string(i + 1) + ": " + op.url);
                auto start = std::chrono::steady_clock::now();
                std::string outcome = run_op(session, op, port, post_call, page);
                auto took = std::chrono::steady_clock::now() - start;
                if (op.kind != Op::Kind::referer) {
                    EXPECT_TRUE(same_bytes(for_peer(op.outcome, port), outcome));
                }
                EXPECT_GE(took, op.at_least);
                if (op.at_least > 0ms) {
                    EXPECT_LT(took, op.at_least + kWaitSlack);
                }
            }
        }
        peer.stop();
        received = peer.received();
    }
    ASSERT_EQ(received.size(), row.requests.size()) << "connections";
    for (std::size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE("connection " + std::to_string(i + 1));
        EXPECT_TRUE(same_bytes(for_peer(row.requests[i], port), received[i]));
    }
    EXPECT_EQ(open_fd_count(), fds_before) << "descriptors left open";
}

void run_row(const Row& row) {
    run_row_with(row, PostCall::returning);
    run_row_with(row, PostCall::into_page);
}

#define UA \
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; YB/3.5.1; ru) Opera 9.51\r\n"
#define ACCEPT "Accept: text/html, */*\r\n"
#define HOST "Host: 127.0.0.1:{port}\r\n"
#define FORM "Connection: keep-alive\r\nContent-Type: application/x-www-form-urlencoded\r\n"

// The POST that opens most rows, and the GET after it.
const std::string kPostF = "POST /f.php HTTP/1.0\r\n" FORM "Content-Length: 3\r\n" HOST ACCEPT UA
                           "\r\n"
                           "a=1";
const std::string kGetA = "GET /a HTTP/1.1\r\n" FORM HOST ACCEPT UA "\r\n";
// A reply to kPostF that keeps its connection for the GETs that follow.
const std::string kOkKeep = ok("f", "Connection: keep-alive\r\n");

// Alarms every so often, sent to the thread that makes this object (not to
// the peer's), with a handler that does nothing and is installed without
// SA_RESTART, so that each one cuts short whatever call that thread waits in.
class AlarmsToThisThread {
  public:
    explicit AlarmsToThisThread(std::chrono::milliseconds every) {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        EXPECT_EQ(sigaction(SIGALRM, &action, &old_action_), 0);
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event._sigev_un._tid = gettid();
        EXPECT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer_), 0);
        const timespec period{0, std::chrono::nanoseconds(every).count()};
        const itimerspec schedule{period, period};
        EXPECT_EQ(timer_settime(timer_, 0, &schedule, nullptr), 0);
    }
    ~AlarmsToThisThread() {
        timer_delete(timer_);
        sigaction(SIGALRM, &old_action_, nullptr);
    }
    AlarmsToThisThread(const AlarmsToThisThread&) = delete;
    AlarmsToThisThread& operator=(const AlarmsToThisThread&) = delete;

  private:
    struct sigaction old_action_ {};
    timer_t timer_{};
};

// clang-format off

// The program's main path for one site, as the site sees it.
TEST(HttpSessionWire, MainPathOfOneSite) {
    run_row({"captcha POST, picture GET on the same connection, claim POST",
        {PeerScript()
             .reply(ok("<img src=\"/pic.php?sid=abc\">",
                       "Connection: keep-alive\r\nSet-Cookie: PHPSESSID=s3ss10n\r\n"))
             .reply(ok("\xFF\xD8pic", "Content-Type: image/jpeg\r\n")),
         PeerScript().reply(ok("thanks!", "Connection: close\r\n"))},
        {referer("{base}/bonus/index.php"),
         post("{base}/bonus/index.php", {"page_7=2", "purse_7=R123456789012"},
              "returns [<img src=\"/pic.php?sid=abc\">]"),
         get("{base}/pic.php?sid=abc", "buffer [old|\xFF\xD8pic]"),
         post("{base}/bonus/index.php", {"page_7=3", "sid_7=abc", "code_7=12345"},
              "returns [thanks!]")},
        {"POST /bonus/index.php HTTP/1.0\r\n"
         "Connection: keep-alive\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 31\r\n"
         "Host: 127.0.0.1:{port}\r\n"
         "Accept: text/html, */*\r\n"
         "Referer: http://127.0.0.1:{port}/bonus/index.php\r\n"
         "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; YB/3.5.1; ru) Opera 9.51\r\n"
         "\r\n"
         "page_7=2&purse_7=R123456789012&"
         "GET /pic.php?sid=abc HTTP/1.1\r\n"
         "Connection: keep-alive\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "Host: 127.0.0.1:{port}\r\n"
         "Accept: text/html, */*\r\n"
         "Referer: http://127.0.0.1:{port}/bonus/index.php\r\n"
         "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; YB/3.5.1; ru) Opera 9.51\r\n"
         "Cookie: PHPSESSID=s3ss10n\r\n"
         "\r\n",
         "POST /bonus/index.php HTTP/1.0\r\n"
         "Connection: keep-alive\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 32\r\n"
         "Host: 127.0.0.1:{port}\r\n"
         "Accept: text/html, */*\r\n"
         "Referer: http://127.0.0.1:{port}/bonus/index.php\r\n"
         "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; YB/3.5.1; ru) Opera 9.51\r\n"
         "Cookie: PHPSESSID=s3ss10n\r\n"
         "\r\n"
         "page_7=3&sid_7=abc&code_7=12345&"}});
}

// Which connection each request goes out on.
TEST(HttpSessionWire, Connections) {
    const Row rows[] = {
        {"an HTTP/1.0 reply that offers no keep-alive closes; the GET connects anew",
         {PeerScript().reply(ok("f")), PeerScript().reply(ok("A"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), get("{base}/a", "buffer [old|A]")},
         {kPostF, kGetA}},
        {"Proxy-Connection: Keep-Alive keeps an HTTP/1.0 connection",
         {PeerScript().reply(ok("f", "Proxy-Connection: Keep-Alive\r\n")).reply(ok("A"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), get("{base}/a", "buffer [old|A]")},
         {kPostF + kGetA}},
        {"an HTTP/1.1 reply keeps the connection unless it says close",
         {PeerScript()
              .reply(ok("f", "Connection: keep-alive\r\n"))
              .reply(ok("A"))
              .reply(ok("B", "Connection:  CLOSE \r\n")),
          PeerScript().reply(ok("C"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), get("{base}/a", "buffer [old|A]"),
          get("{base}/a", "buffer [old|B]"), get("{base}/a", "buffer [old|C]")},
         {kPostF + kGetA + kGetA, kGetA}},
        {"Proxy-Connection: close ends an HTTP/1.1 connection too",
         {PeerScript().reply(kOkKeep).reply(ok("A", "Proxy-Connection: close\r\n")),
          PeerScript().reply(ok("B"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), get("{base}/a", "buffer [old|A]"),
          get("{base}/a", "buffer [old|B]")},
         {kPostF + kGetA, kGetA}},
        {"a reused connection is matched on the host in any case and the port",
         {PeerScript().reply(ok("f", "Connection: keep-alive\r\n")).reply(ok("A")).reply(ok("B"))},
         {post("http://localhost:{port}/f.php", {"a=1"}, "returns [f]"),
          get("http://LocalHost:{port}/a", "buffer [old|A]"),
          get("http://localhost:{port}/b", "buffer [old|B]")},
         {"POST /f.php HTTP/1.0\r\n" FORM "Content-Length: 3\r\nHost: localhost:{port}\r\n"
          ACCEPT UA "\r\na=1"
          "GET /a HTTP/1.1\r\n" FORM "Host: LocalHost:{port}\r\n" ACCEPT UA "\r\n"
          "GET /b HTTP/1.1\r\n" FORM "Host: localhost:{port}\r\n" ACCEPT UA "\r\n"}},
        {"post_form closes an open connection and posts on a new one",
         {PeerScript().reply(ok("f", "Connection: keep-alive\r\n")).reply(ok("A")),
          PeerScript().reply(ok("g"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), get("{base}/a", "buffer [old|A]"),
          post("{base}/f.php", {"a=1"}, "returns [g]")},
         {kPostF + kGetA, kPostF}},
        {"trailer fields after the last chunk close the connection; the GET connects anew",
         {PeerScript().reply("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n1\r\nf\r\n0\r\nX-Sum: 1\r\n\r\n"),
          PeerScript().reply(ok("A"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), get("{base}/a", "buffer [old|A]")},
         {kPostF, kGetA}},
        {"so do they after a redirect's chunked body and after an error's",
         {PeerScript().reply(kOkKeep)
              .reply("HTTP/1.1 302 Found\r\nLocation: /x\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "1\r\nr\r\n0\r\nX-Sum: 1\r\n\r\n"),
          PeerScript().reply("HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "1\r\ne\r\n0\r\nX-Sum: 1\r\n\r\n"),
          PeerScript().reply(ok("A"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), get("{base}/a", "buffer [old|]"),
          get("{base}/a", "status 404 [HTTP/1.1 404 Not Found] body [e], buffer [old|]"),
          get("{base}/a", "buffer [old|A]")},
         {kPostF + kGetA, kGetA, kGetA}},
        {"bytes that came after the reply answer no request: the GET connects anew",
         {PeerScript().reply(kOkKeep + "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nSTALE"),
          PeerScript().reply(ok("A"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), get("{base}/a", "buffer [old|A]")},
         {kPostF, kGetA}},
        {"so does a 204's body, which is never read",
         {PeerScript().reply(kOkKeep).reply("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nFAKE!"),
          PeerScript().reply(ok("A"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), get("{base}/a", "buffer [old|]"),
          get("{base}/a", "buffer [old|A]")},
         {kPostF + kGetA, kGetA}},
        {"a chunked body ended by its empty line keeps the connection",
         {PeerScript()
              .reply("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n1\r\nf\r\n0\r\n\r\n")
              .reply(ok("A"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), get("{base}/a", "buffer [old|A]")},
         {kPostF + kGetA}},
        {"an error reply read to its end leaves the connection to the rule",
         {PeerScript().reply(ok("f", "Connection: keep-alive\r\n"))
              .reply("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone")
              .reply(ok("A"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"),
          get("{base}/a", "status 404 [HTTP/1.1 404 Not Found] body [gone], buffer [old|]"),
          get("{base}/a", "buffer [old|A]")},
         {kPostF + kGetA + kGetA}},
    };
    for (const Row& row : rows) {
        run_row(row);
    }
}

// What each kind of reply gives the caller.
TEST(HttpSessionWire, ReplyOutcomes) {
    const Row rows[] = {
        {"a 302 is never followed; the cookies it sets are stored and sent",
         {PeerScript().reply("HTTP/1.1 302 Found\r\nLocation: /elsewhere.php\r\n"
                             "Set-Cookie: s=1\r\nContent-Length: 5\r\n\r\nmoved"),
          PeerScript().reply(ok("f"))},
         {post("{base}/f.php", {"a=1"}, "returns []"), post("{base}/f.php", {"a=1"}, "returns [f]")},
         {kPostF,
          "POST /f.php HTTP/1.0\r\n" FORM "Content-Length: 3\r\n" HOST ACCEPT UA "Cookie: s=1\r\n"
          "\r\na=1"}},
        {"a 200 with a Location is a redirect: its body never reaches the caller",
         {PeerScript().reply(ok("secret", "Location: /next.php\r\n"))},
         {post("{base}/f.php", {"a=1"}, "returns []")},
         {kPostF}},
        {"a 200 with an empty Location is no redirect: its body is the result",
         {PeerScript().reply(ok("page", "Location: \r\n"))},
         {post("{base}/f.php", {"a=1"}, "returns [page]")},
         {kPostF}},
        {"a 404 with a Location is a redirect too",
         {PeerScript().reply(kOkKeep)
              .reply("HTTP/1.1 404 Not Found\r\nLocation: /x\r\nContent-Length: 3\r\n\r\nnot")},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), get("{base}/a", "buffer [old|]")},
         {kPostF + kGetA}},
        {"a 3xx without a Location is a redirect, its body drained to the end",
         {PeerScript().reply(kOkKeep)
              .reply("HTTP/1.1 307 Temporary Redirect\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "4\r\nelse\r\n0\r\n\r\n")
              .reply(ok("A"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), get("{base}/a", "buffer [old|]"),
          get("{base}/a", "buffer [old|A]")},
         {kPostF + kGetA + kGetA}},
        {"a 204 gives the empty result and leaves the buffer",
         {PeerScript().reply(kOkKeep).reply("HTTP/1.1 204 No Content\r\n\r\n").reply(ok("A")),
          PeerScript().reply("HTTP/1.1 204 No Content\r\n\r\n")},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), get("{base}/a", "buffer [old|]"),
          get("{base}/a", "buffer [old|A]"), post("{base}/f.php", {"a=1"}, "returns []")},
         {kPostF + kGetA + kGetA, kPostF}},
        {"a 304 fails after its body has been read",
         {PeerScript().reply(kOkKeep)
              .reply("HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\nsame")},
         {post("{base}/f.php", {"a=1"}, "returns [f]"),
          get("{base}/a", "status 304 [HTTP/1.1 304 Not Modified] body [same], buffer [old|]")},
         {kPostF + kGetA}},
        {"a 404 fails after its body has been read",
         {PeerScript().reply("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone")},
         {post("{base}/f.php", {"a=1"}, "status 404 [HTTP/1.1 404 Not Found] body [gone]")},
         {kPostF}},
        {"401, 407, 500, a 1xx other than 100 and a code that is no number fail",
         {PeerScript().reply(kOkKeep)
              .reply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n"
                     "Content-Length: 2\r\n\r\nno")
              .reply("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")
              .reply("HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nbad\r\n0\r\n\r\n")
              .reply("HTTP/1.1 101 Switching Protocols\r\nContent-Length: 0\r\n\r\n")
              .reply("HTTP/1.1 OK\r\nContent-Length: 1\r\n\r\n?")},
         {post("{base}/f.php", {"a=1"}, "returns [f]"),
          get("{base}/a", "status 401 [HTTP/1.1 401 Unauthorized] body [no], buffer [old|]"),
          get("{base}/a",
              "status 407 [HTTP/1.1 407 Proxy Authentication Required] body [], buffer [old|]"),
          get("{base}/a", "status 500 [HTTP/1.1 500 Oops] body [bad], buffer [old|]"),
          get("{base}/a", "status 101 [HTTP/1.1 101 Switching Protocols] body [], buffer [old|]"),
          get("{base}/a", "status -1 [HTTP/1.1 OK] body [?], buffer [old|]")},
         {kPostF + kGetA + kGetA + kGetA + kGetA + kGetA}},
        {"a 100 before the 200 is skipped; the cookies of its block are stored",
         {PeerScript().reply("HTTP/1.1 100 Continue\r\nSet-Cookie: early=1\r\n\r\n" + ok("f")),
          PeerScript().reply(ok("g"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), post("{base}/f.php", {"a=1"}, "returns [g]")},
         {kPostF,
          "POST /f.php HTTP/1.0\r\n" FORM "Content-Length: 3\r\n" HOST ACCEPT UA
          "Cookie: early=1\r\n\r\na=1"}},
    };
    for (const Row& row : rows) {
        run_row(row);
    }
}

// How the body is framed, and how a reply that breaks off fails.
TEST(HttpSessionWire, ReadingReplies) {
    const std::string long_line(kMaxLineLength + 10, 'x');
    const Row rows[] = {
        {"a chunked body is joined",
         {PeerScript().reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "5\r\nHello\r\n7 ext\r\n, world\r\n0\r\n\r\n")},
         {post("{base}/f.php", {"a=1"}, "returns [Hello, world]")},
         {kPostF}},
        {"without Content-Length and chunking the body runs until the close",
         {PeerScript().reply("HTTP/1.0 200 OK\r\nServer: old\r\n\r\nall of it").close()},
         {post("{base}/f.php", {"a=1"}, "returns [all of it]")},
         {kPostF}},
        {"a body shorter than its Content-Length is no failure",
         {PeerScript().reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort").close()},
         {post("{base}/f.php", {"a=1"}, "returns [short]")},
         {kPostF}},
        {"a Content-Length too large for 64 bits is not usable: read until close",
         {PeerScript()
              .reply("HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\nall")
              .close()},
         {post("{base}/f.php", {"a=1"}, "returns [all]")},
         {kPostF}},
        {"a status line over 16384 bytes fails; the next request starts afresh",
         {PeerScript().reply("HTTP/1.1 200 " + long_line + "\r\nContent-Length: 1\r\n\r\n!"),
          PeerScript().reply(ok("f"))},
         {post("{base}/f.php", {"a=1"}, "fails"), post("{base}/f.php", {"a=1"}, "returns [f]")},
         {kPostF, kPostF}},
        {"a header line over 16384 bytes fails",
         {PeerScript().reply("HTTP/1.1 200 OK\r\nX-Long: " + long_line +
                             "\r\nContent-Length: 1\r\n\r\n!")},
         {post("{base}/f.php", {"a=1"}, "fails")},
         {kPostF}},
        {"the peer closing before the status line fails",
         {PeerScript().await_request().close(), PeerScript().reply("HTTP/1.1 200 O").close()},
         {post("{base}/f.php", {"a=1"}, "fails"), post("{base}/f.php", {"a=1"}, "fails")},
         {kPostF, kPostF}},
        {"the peer resetting the connection fails",
         {PeerScript().await_request().reset(),
          PeerScript().reply("HTTP/1.1 200 OK\r\n\r\nsome of").reset()},
         {post("{base}/f.php", {"a=1"}, "fails"), post("{base}/f.php", {"a=1"}, "fails")},
         {kPostF, kPostF}},
        {"a 2xx header block cut short by the peer fails",
         {PeerScript().reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Cu").close(),
          PeerScript().reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n").close()},
         {post("{base}/f.php", {"a=1"}, "fails"), post("{base}/f.php", {"a=1"}, "fails")},
         {kPostF, kPostF}},
        {"a 404 header block cut short fails on its status; its cookies stay",
         {PeerScript().reply("HTTP/1.1 404 Not Found\r\nSet-Cookie: cut=1\r\nX-Cu").close(),
          PeerScript().reply(ok("f"))},
         {post("{base}/f.php", {"a=1"}, "status 404 [HTTP/1.1 404 Not Found] body []"),
          post("{base}/f.php", {"a=1"}, "returns [f]")},
         {kPostF,
          "POST /f.php HTTP/1.0\r\n" FORM "Content-Length: 3\r\n" HOST ACCEPT UA
          "Cookie: cut=1\r\n\r\na=1"}},
        {"a Set-Cookie cut off by the close leaves the stored cookie as it was",
         {PeerScript().reply(ok("f", "Set-Cookie: sess=GOOD\r\n")),
          PeerScript().reply("HTTP/1.1 302 Found\r\nLocation: /x\r\nSet-Cookie: sess=GO").close(),
          PeerScript().reply(ok("g"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), post("{base}/f.php", {"a=1"}, "returns []"),
          post("{base}/f.php", {"a=1"}, "returns [g]")},
         {kPostF,
          "POST /f.php HTTP/1.0\r\n" FORM "Content-Length: 3\r\n" HOST ACCEPT UA
          "Cookie: sess=GOOD\r\n\r\na=1",
          "POST /f.php HTTP/1.0\r\n" FORM "Content-Length: 3\r\n" HOST ACCEPT UA
          "Cookie: sess=GOOD\r\n\r\na=1"}},
        {"the peer closing inside a chunk fails, and the buffer stays as it was",
         {PeerScript().reply(kOkKeep)
              .reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nonly")
              .close()},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), get("{base}/a", "fails, buffer [old|]")},
         {kPostF + kGetA}},
        {"a silent peer after a redirect block: the drain gives up after 4000 ms, no failure",
         {PeerScript()
              .reply("HTTP/1.1 302 Found\r\nLocation: /x\r\nConnection: keep-alive\r\n\r\n")
              .stall(),
          PeerScript().reply(ok("A"))},
         {post("{base}/f.php", {"a=1"}, "returns []", 3900ms), get("{base}/a", "buffer [old|A]")},
         {kPostF, kGetA}},
        {"a silent peer after a 404 block: the 2000 ms read fails",
         {PeerScript()
              .reply("HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\npart")
              .stall()},
         {post("{base}/f.php", {"a=1"}, "status 404 [HTTP/1.1 404 Not Found] body [part]", 1900ms)},
         {kPostF}},
    };
    for (const Row& row : rows) {
        run_row(row);
    }
}

// The program's own handlers restart the calls they cut short, but one
// installed otherwise makes every wait end early with EINTR. The 2000 ms
// read counts from its start all the same: started afresh at each of these
// alarms, it would wait for the peer's close, 15 s away.
TEST(HttpSessionWire, TimeLimitHoldsWhileSignalsCutTheWaitShort) {
    const AlarmsToThisThread alarms(100ms);
    run_row_with(
        {"a silent peer after a 404 block, alarms every 100 ms: the 2000 ms read fails",
         {PeerScript()
              .reply("HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\npart")
              .stall()},
         {post("{base}/f.php", {"a=1"}, "status 404 [HTTP/1.1 404 Not Found] body [part]", 1900ms)},
         {kPostF}},
        PostCall::returning);
}

// Where a request goes and how its target and Host line are written.
TEST(HttpSessionWire, Urls) {
    const Row rows[] = {
        {"an https URL fails without any connection",
         {},
         {post("https://127.0.0.1:{port}/f.php", {"a=1"}, "fails"),
          get("https://127.0.0.1/a", "fails, buffer [old|]")},
         {}},
        {"a port other than 80 goes into Host; user information and fragment are never sent",
         {PeerScript().reply(ok("f"))},
         {post("http://user:secret@127.0.0.1:{port}/a/b.php?x=1#top", {"a=1"}, "returns [f]")},
         {"POST /a/b.php?x=1 HTTP/1.0\r\n" FORM "Content-Length: 3\r\n" HOST ACCEPT UA "\r\na=1"}},
        {"the empty URL after a POST to /bonus/ asks the same host for /bonus/",
         {PeerScript().reply(ok("f")), PeerScript().reply(ok("B"))},
         {post("{base}/bonus/index.php", {"a=1"}, "returns [f]"), get("", "buffer [old|B]")},
         {"POST /bonus/index.php HTTP/1.0\r\n" FORM "Content-Length: 3\r\n" HOST ACCEPT UA
          "\r\na=1",
          "GET /bonus/ HTTP/1.1\r\n" FORM HOST ACCEPT UA "\r\n"}},
        {"a relative URL with backslashes and dot segments",
         {PeerScript().reply(ok("f")), PeerScript().reply(ok("P"))},
         {post("{base}/bonus/index.php", {"a=1"}, "returns [f]"),
          get("..\\img\\.\\pic.php?i=1", "buffer [old|P]")},
         {"POST /bonus/index.php HTTP/1.0\r\n" FORM "Content-Length: 3\r\n" HOST ACCEPT UA
          "\r\na=1",
          "GET /img/pic.php?i=1 HTTP/1.1\r\n" FORM HOST ACCEPT UA "\r\n"}},
        {"a form POST to an empty or scheme-less address fails without a connection; a GET "
         "still goes relative",
         {PeerScript().reply(ok("f")), PeerScript().reply(ok("B"))},
         {post("{base}/bonus/index.php", {"a=1"}, "returns [f]"), post("", {"a=1"}, "fails"),
          post("bonus.example/b.php", {"a=1"}, "fails"), post("/other/c.php", {"a=1"}, "fails"),
          post("..\\x.php", {"a=1"}, "fails"), get("", "buffer [old|B]")},
         {"POST /bonus/index.php HTTP/1.0\r\n" FORM "Content-Length: 3\r\n" HOST ACCEPT UA
          "\r\na=1",
          "GET /bonus/ HTTP/1.1\r\n" FORM HOST ACCEPT UA "\r\n"}},
        {"an address with a CR, an LF or a NUL fails before anything is sent",
         {PeerScript().reply(ok("f"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"),
          get("{base}/get.php?id=img\r\nX-Injected: 1\r\n\r\nGET /smuggled HTTP/1.1",
              "fails, buffer [old|]"),
          get("pic.php\nX-Injected: 1", "fails, buffer [old|]"),
          get(std::string("pic.php\0x", 9), "fails, buffer [old|]"),
          post("{base}/f.php\r\nX-Injected: 1", {"a=1"}, "fails")},
         {kPostF}},
        {"an IPv4 address in a short form that only the resolver reads still connects",
         {PeerScript().reply(ok("f"))},
         {post("http://127.1:{port}/f.php", {"a=1"}, "returns [f]")},
         {"POST /f.php HTTP/1.0\r\n" FORM "Content-Length: 3\r\nHost: 127.1:{port}\r\n" ACCEPT UA
          "\r\na=1"}},
        {"a GET before any form POST carries the settings of creation",
         {PeerScript().reply(ok("A"))},
         {get("{base}/a", "buffer [old|A]")},
         {"GET /a HTTP/1.1\r\nContent-Type: text/html\r\n" HOST ACCEPT UA "\r\n"}},
    };
    for (const Row& row : rows) {
        run_row(row);
    }
}

// The header lines a request carries.
TEST(HttpSessionWire, RequestHeaders) {
    const std::string x600(600, 'x');
    const std::string y600(600, 'y');
    const Row rows[] = {
        {"a long Cookie line goes out folded onto a line that begins with a space",
         {PeerScript().reply(ok("f", "Set-Cookie: a=" + x600 + "\r\nSet-Cookie: b=" + y600 +
                                         "\r\n")),
          PeerScript().reply(ok("g"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), post("{base}/f.php", {"a=1"}, "returns [g]")},
         {kPostF,
          "POST /f.php HTTP/1.0\r\n" FORM "Content-Length: 3\r\n" HOST ACCEPT UA
          "Cookie: b=" + y600 + ";\r\n a=" + x600 + "\r\n\r\na=1"}},
        {"cookies go by the path of the request's folder, not of its document",
         {PeerScript().reply(ok("f", "Connection: keep-alive\r\n"
                                     "Set-Cookie: doc=1; path=/f.php\r\n"
                                     "Set-Cookie: dir=2; path=/d/\r\n"))
              .reply(ok("A")).reply(ok("B"))},
         {post("{base}/f.php", {"a=1"}, "returns [f]"), get("{base}/f.php", "buffer [old|A]"),
          get("{base}/d/p.jpg?x=/f.php", "buffer [old|B]")},
         {kPostF + "GET /f.php HTTP/1.1\r\n" FORM HOST ACCEPT UA "\r\n"
          "GET /d/p.jpg?x=/f.php HTTP/1.1\r\n" FORM HOST ACCEPT UA "Cookie: dir=2\r\n\r\n"}},
        {"the Referer goes with every request until it is set again",
         {PeerScript().reply(kOkKeep).reply(ok("A")), PeerScript().reply(ok("g"))},
         {referer("http://one.example/"), post("{base}/f.php", {"a=1"}, "returns [f]"),
          get("{base}/a", "buffer [old|A]"), referer("http://two.example/x?y"),
          post("{base}/f.php", {"a=1"}, "returns [g]")},
         {"POST /f.php HTTP/1.0\r\n" FORM "Content-Length: 3\r\n" HOST ACCEPT
          "Referer: http://one.example/\r\n" UA "\r\na=1"
          "GET /a HTTP/1.1\r\n" FORM HOST ACCEPT "Referer: http://one.example/\r\n" UA "\r\n",
          "POST /f.php HTTP/1.0\r\n" FORM "Content-Length: 3\r\n" HOST ACCEPT
          "Referer: http://two.example/x?y\r\n" UA "\r\na=1"}},
        {"form values are encoded; one line has no &; an empty value stays empty",
         {PeerScript().reply(ok("f")), PeerScript().reply(ok("g"))},
         {post("{base}/f.php", {"v=a b-c.d_\xC6"}, "returns [f]"),
          post("{base}/f.php", {"e=", "n=1", "x=y"}, "returns [g]")},
         {"POST /f.php HTTP/1.0\r\n" FORM "Content-Length: 19\r\n" HOST ACCEPT UA
          "\r\nv=a+b%2Dc%2Ed%5F%C6",
          "POST /f.php HTTP/1.0\r\n" FORM "Content-Length: 11\r\n" HOST ACCEPT UA
          "\r\ne=&n=1&x=y&"}},
    };
    for (const Row& row : rows) {
        run_row(row);
    }
}

// clang-format on

// A session over its own cookie store, as the window sets them up.
struct SessionRig {
    SessionRig() { cookies.set_new_cookie_hook(give_root_path); }
    CookieStore cookies;
    HttpSession session{cookies};
};

TEST(HttpSession, LeavesTheCallersLinesEncoded) {
    LoopbackPeer peer({PeerScript().reply(ok("f"))});
    SessionRig rig;
    std::vector<std::string> fields = {"v=a b-c", "e=", "plain"};
    EXPECT_EQ(rig.session.post_form(peer.url("/f.php"), fields), "f");
    EXPECT_EQ(fields, (std::vector<std::string>{"v=a+b%2Dc", "e=", "plain"}));
}

// A GET to another port of the same host goes on a new connection, and the
// host's cookies go with it.
TEST(HttpSession, GetToAnotherPortConnectsAnew) {
    const int fds_before = open_fd_count();
    std::vector<std::string> site_received;
    std::vector<std::string> pictures_received;
    int site_port = 0;
    int pictures_port = 0;
    {
        LoopbackPeer site(
            {PeerScript().reply(ok("f", "Connection: keep-alive\r\nSet-Cookie: s=1\r\n"))});
        LoopbackPeer pictures({PeerScript().reply(ok("P"))});
        site_port = site.port();
        pictures_port = pictures.port();
        {
            SessionRig rig;
            std::vector<std::string> fields = {"a=1"};
            EXPECT_EQ(rig.session.post_form(site.url("/f.php"), fields), "f");
            std::string buffer;
            rig.session.get_bytes(pictures.url("/a"), buffer);
            EXPECT_EQ(buffer, "P");
        }
        site.stop();
        pictures.stop();
        site_received = site.received();
        pictures_received = pictures.received();
    }
    ASSERT_EQ(site_received.size(), 1u);
    EXPECT_TRUE(same_bytes(for_peer(kPostF, site_port), site_received[0]));
    ASSERT_EQ(pictures_received.size(), 1u);
    EXPECT_TRUE(same_bytes(
        for_peer("GET /a HTTP/1.1\r\n" FORM HOST ACCEPT UA "Cookie: s=1\r\n\r\n", pictures_port),
        pictures_received[0]));
    EXPECT_EQ(open_fd_count(), fds_before);
}

// Bytes that reach a kept connection while it waits for the next request
// are no reply to that request, and the peer's close behind them does not
// make them one: the request goes out on a new connection.
TEST(HttpSession, BytesArrivingOnAKeptConnectionAreNoReply) {
    const std::string stale = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nSTALE";
    const struct {
        const char* name;
        PeerScript first;
    } cases[] = {
        {"the peer stays", PeerScript().reply(kOkKeep).stall(50ms).send(stale).stall()},
        {"the peer closes behind them",
         PeerScript().reply(kOkKeep).stall(50ms).send(stale).close()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> received;
        int port = 0;
        {
            LoopbackPeer peer({c.first, PeerScript().reply(ok("A"))});
            port = peer.port();
            {
                SessionRig rig;
                std::vector<std::string> fields = {"a=1"};
                EXPECT_EQ(rig.session.post_form(peer.url("/f.php"), fields), "f");
                // Long enough for the stray bytes to arrive.
                std::this_thread::sleep_for(300ms);
                std::string buffer;
                rig.session.get_bytes(peer.url("/a"), buffer);
                EXPECT_EQ(buffer, "A");
            }
            peer.stop();
            received = peer.received();
        }
        ASSERT_EQ(received.size(), 2u);
        EXPECT_TRUE(same_bytes(for_peer(kPostF, port), received[0]));
        EXPECT_TRUE(same_bytes(for_peer(kGetA, port), received[1]));
    }
}

// The cookie store is handed every line of a block that can set a cookie,
// whatever the case, blanks or folding of its name, and it ends up holding
// what it would hold had it been handed the whole block. A blank-led line
// right after the status line continues no header and sets nothing.
TEST(HttpSession, CookieLinesReachTheStoreAsInTheWholeBlock) {
    const std::string reply =
        "HTTP/1.1 200 OK\r\n"
        " Set-Cookie: lead=1\r\n"
        "Set-Cookie2: two=2\r\n"
        "SET-COOKIE \t: upper=3\r\n"
        "X-Set-Cookie: no=4\r\n"
        "Set-Cookies: no=5\r\n"
        "Set-Cookie: folded=6;\r\n path=/deep/\r\n"
        "set-cookie:\tplain=7\r\n"
        "Content-Length: 1\r\n\r\nf";
    const auto described = [](const CookieStore& store) {
        std::string out;
        for (const Cookie& cookie : store.cookies()) {
            out += cookie.name + "=" + cookie.value + " domain " + cookie.domain + " path " +
                   cookie.path + "\n";
        }
        return out;
    };

    LoopbackPeer peer({PeerScript().reply(reply)});
    SessionRig rig;
    std::vector<std::string> fields = {"a=1"};
    EXPECT_EQ(rig.session.post_form(peer.url("/f.php"), fields), "f");

    CookieStore whole_block;
    whole_block.set_new_cookie_hook(give_root_path);
    PieceSource source({reply});
    ReplyReader reader;
    reader.read_head(source, [&](const ReplyHead& block) {
        whole_block.take_cookies(block.lines(), "127.0.0.1");
    });

    EXPECT_EQ(described(rig.cookies), described(whole_block));
    EXPECT_EQ(described(rig.cookies),
              "upper=3 domain 127.0.0.1 path /\n"
              "folded=6 domain 127.0.0.1 path /deep/\n"
              "plain=7 domain 127.0.0.1 path /\n"
              "two=2 domain 127.0.0.1 path /\n");
}

// An IPv6 address in brackets is connected to without a name lookup.
TEST(HttpSession, PostsToAnIpv6Address) {
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listener >= 0) {
            ::close(listener);
        }
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    std::string request;
    std::thread server([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        char buffer[4096];
        while (request.find("\r\n\r\na=1") == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nv6";
        (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(fd);
    });
    const std::string port = std::to_string(ntohs(address.sin6_port));
    SessionRig rig;
    std::vector<std::string> fields = {"a=1"};
    std::string result;
    try {
        result = rig.session.post_form("http://[::1]:" + port + "/f.php", fields);
    } catch (const Failure& failure) {
        result = failure.what();
    }
    server.join();
    ::close(listener);
    EXPECT_EQ(result, "v6");
    EXPECT_NE(request.find("\r\nHost: [::1]:" + port + "\r\n"), std::string::npos) << request;
}

TEST(HttpSession, ConnectionRefusedFails) {
    std::string url;
    {
        LoopbackPeer gone({});
        url = gone.url("/f.php");
    }
    const int fds_before = open_fd_count();
    SessionRig rig;
    std::vector<std::string> fields = {"a=1"};
    EXPECT_THROW(rig.session.post_form(url, fields), Failure);
    std::string buffer = "old";
    EXPECT_THROW(rig.session.get_bytes(url, buffer), Failure);
    EXPECT_EQ(buffer, "old");
    EXPECT_EQ(open_fd_count(), fds_before);
}

// Writing to a peer that has gone raises a failure; the process gets no
// SIGPIPE, and the next request works. The body is far larger than the
// socket buffers, so the writes go on after the peer has hung up.
TEST(HttpSession, WritingToAPeerThatHasGoneFailsWithoutASignal) {
    const int fds_before = open_fd_count();
    const std::string big = "big=" + std::string(16 * 1024 * 1024, 'x');
    {
        LoopbackPeer peer({PeerScript().close_now(), PeerScript().close_now(), PeerScript().reset(),
                           PeerScript().reply(ok("f"))});
        SessionRig rig;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i < 2 ? "hung up" : "reset");
            std::vector<std::string> fields = {big};
            EXPECT_THROW(rig.session.post_form(peer.url("/f.php"), fields), Failure);
        }
        std::vector<std::string> fields = {"a=1"};
        EXPECT_EQ(rig.session.post_form(peer.url("/f.php"), fields), "f");
    }
    EXPECT_EQ(open_fd_count(), fds_before);
}

}  // namespace
}  // namespace gleaner
