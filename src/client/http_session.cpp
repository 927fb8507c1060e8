#include "client/http_session.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "client/form_body.h"
#include "client/reply_reader.h"
#include "client/request_url.h"
#include "client/request_writer.h"
#include "client/socket_connection.h"
#include "text/text_ops.h"

namespace gleaner {

namespace {

using std::chrono::milliseconds;

// A redirect's body is only dropped; a peer that goes quiet over it ends
// the drop, not the operation.
constexpr milliseconds kRedirectDrainTimeout{4000};
// The body of an error reply is read for the error; running out of time
// fails the operation all the same.
constexpr milliseconds kErrorBodyTimeout{2000};

constexpr const char* kFormContentType = "application/x-www-form-urlencoded";
// A page's room is kept from one form POST to the next up to this size; a
// rare huge reply does not hold its memory for the rest of the run.
constexpr std::size_t kKeptPageRoom = 1024 * 1024;

void drop_if_oversized(std::string& room) {
    if (room.capacity() > kKeptPageRoom) {
        std::string().swap(room);
    }
}

// The header block's fields keep their room from one reply to the next,
// but not those of a huge block: a peer that sent a million header lines
// would otherwise hold their memory for the rest of the run.
constexpr std::size_t kKeptFields = 256;

void drop_if_oversized(ReplyHead& reply) {
    bool oversized = reply.fields.capacity() > kKeptFields;
    for (const HeaderField& field : reply.fields) {
        oversized = oversized || field.name.capacity() + field.value.capacity() > kKeptPageRoom;
    }
    if (oversized) {
        std::vector<HeaderField>().swap(reply.fields);
    }
}

bool field_reads(const ReplyHead& reply, std::string_view name, std::string_view word) {
    const std::string* value = reply.find(name);
    return value && same_ignoring_case(*value, word);
}

// HTTP/1.0 keeps a connection only when the peer offers it; HTTP/1.1 keeps
// it unless the peer refuses.
bool reply_allows_keeping(const ReplyHead& reply, bool http10) {
    if (http10) {
        return field_reads(reply, "Connection", "keep-alive") ||
               field_reads(reply, "Proxy-Connection", "keep-alive");
    }
    return !field_reads(reply, "Connection", "close") &&
           !field_reads(reply, "Proxy-Connection", "close");
}

bool is_redirect(const ReplyHead& reply) {
    const std::string* location = reply.find("Location");
    if (location && !location->empty()) {
        return true;
    }
    return reply.status >= 300 && reply.status <= 399 && reply.status != 304;
}

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

std::string status_message(int status, const std::string& status_line) {
    return status_line.empty() ? "HTTP status " + std::to_string(status) : status_line;
}

}  // namespace

HttpStatusError::HttpStatusError(int status, std::string status_line, std::string body)
    : Failure(status_message(status, status_line)),
      status_(status),
      status_line_(std::move(status_line)),
      body_(std::move(body)) {}

struct HttpSession::State {
    explicit State(CookieStore& store) : cookies(store) {}

    void close() { connection.reset(); }
    void open(const RequestUrl& target);
    void exchange(const RequestUrl& target, bool form_post, std::string_view body,
                  std::string& result);
    void read_reply(const RequestUrl& target, bool form_post, std::string& result);
    void keep_or_close();
    // Whether a URL without a scheme is taken relative to the last request.
    enum class Relative { to_previous, refused };
    void resolve(const std::string& url, Relative relative);

    CookieStore& cookies;
    std::string referer;
    std::string content_type = "text/html";
    std::string connection_value;
    std::optional<RequestUrl> current;
    std::optional<SocketConnection> connection;
    ReplyReader reader;  // serves connection; reset for every new one

    // What every exchange builds again, kept so that their room is kept:
    // the request being sent, its form body and "Cookie" value, a form
    // reply's body and the reply's header block.
    std::string request;
    std::string form_body;
    std::string page;
    std::string cookie;
    ReplyHead reply;

    // Of the operation under way: whether the reply was read to its very end,
    // so that the next reply starts at the next byte, and whether its header
    // block lets the connection stay open.
    bool at_message_end = false;
    bool keep_allowed = false;
};

void HttpSession::State::open(const RequestUrl& target) {
    if (connection && same_ignoring_case(connection->host(), target.host) &&
        connection->port() == target.port && !reader.has_unread() && connection->is_idle()) {
        return;
    }
    close();
    connection.emplace(target.host, target.port);
    reader.reset();
}

// Each request's target is worked out into the one kept, so that its
// strings keep their room; a URL that fails leaves it as it was.
void HttpSession::State::resolve(const std::string& url, Relative relative) {
    if (current) {
        resolve_url(url, relative == State::Relative::to_previous ? &*current : nullptr, *current);
    } else {
        current = resolve_url(url, nullptr);
    }
}

void HttpSession::State::keep_or_close() {
    // Bytes after the reply answer no request of ours: whatever they are,
    // they must not be read as the reply to the next one.
    if (!(at_message_end && keep_allowed && connection && !reader.peer_closed() &&
          !reader.has_unread() && connection->is_idle())) {
        close();
    }
}

void HttpSession::State::exchange(const RequestUrl& target, bool form_post, std::string_view body,
                                  std::string& result) {
    at_message_end = false;
    keep_allowed = false;
    try {
        open(target);
        cookies.cookie_list(target.host, target.directory_path(), cookie);
        const std::string content_length = form_post ? std::to_string(body.size()) : std::string();
        write_request_head(request, form_post ? "POST" : "GET", target.target,
                           form_post ? "1.0" : "1.1",
                           {connection_value, content_type, content_length, target.host, referer,
                            cookie, target.port});
        // One buffer, one send: the body is small.
        request.append(body);
        connection->send_all(request);
        read_reply(target, form_post, result);
    } catch (...) {
        keep_or_close();
        drop_if_oversized(reply);
        throw;
    }
    keep_or_close();
    drop_if_oversized(reply);
}

void HttpSession::State::read_reply(const RequestUrl& target, bool form_post, std::string& result) {
    reader.read_head(
        *connection,
        [&](const ReplyHead& block) { cookies.take_cookie_fields(block.fields, target.host); },
        reply);
    keep_allowed = reply_allows_keeping(reply, form_post);

    if (!reply.complete && is_success(reply.status)) {
        throw Failure("Connection closed inside the reply header block.");
    }
    if (is_redirect(reply)) {
        try {
            at_message_end = reader.read_body(*connection, reply, nullptr, kRedirectDrainTimeout);
        } catch (const ReadTimeout&) {
            // A quiet peer just ends the drop; the connection, left inside
            // the body, is closed.
        }
        return;
    }
    if (reply.status == 204) {
        at_message_end = true;
        return;
    }
    if (is_success(reply.status)) {
        at_message_end = reader.read_body(*connection, reply, &result, std::nullopt);
        return;
    }
    std::string error_body;
    try {
        at_message_end = reader.read_body(*connection, reply, &error_body, kErrorBodyTimeout);
    } catch (const ReadTimeout&) {
        // Out of time: the status error goes out with the part that came.
    }
    throw HttpStatusError(reply.status, reply.status_line, std::move(error_body));
}

HttpSession::HttpSession(CookieStore& cookies) : state_(std::make_unique<State>(cookies)) {}

HttpSession::~HttpSession() = default;

void HttpSession::set_referer(const std::string& url) {
    state_->referer = url;
}

std::string HttpSession::post_form(const std::string& url, std::vector<std::string>& fields) {
    std::string page;
    post_form_into(url, fields, page);
    return page;
}

void HttpSession::post_form_into(const std::string& url, std::vector<std::string>& fields,
                                 std::string& page) {
    State& s = *state_;
    if (s.content_type.empty() || same_ignoring_case(s.content_type, "text/html")) {
        s.content_type = kFormContentType;
    }
    build_form_body(fields, s.form_body);
    // Every form POST goes out on a connection of its own.
    s.close();
    // A form POST goes to a site's own address. Resolved against the last
    // request, an empty or scheme-less site line would send the purse, the
    // session id and the code to whichever host was asked last, the captcha
    // service's among them; such a site's requests fail instead.
    s.resolve(url, State::Relative::refused);
    const RequestUrl& target = *s.current;
    // The first HTTP/1.0 request asks for the connection to be kept, and
    // every later request carries the same line.
    s.connection_value = "keep-alive";
    s.page.clear();
    try {
        s.exchange(target, true, s.form_body, s.page);
    } catch (...) {
        drop_if_oversized(s.page);
        throw;
    }
    // The caller's old page becomes the room for the next one.
    page.swap(s.page);
    drop_if_oversized(s.page);
}

void HttpSession::get_bytes(const std::string& url, std::string& buffer) {
    State& s = *state_;
    s.resolve(url, State::Relative::to_previous);
    const RequestUrl& target = *s.current;
    const std::size_t kept = buffer.size();
    try {
        s.exchange(target, false, std::string_view(), buffer);
    } catch (...) {
        buffer.resize(kept);
        throw;
    }
}

}  // namespace gleaner
