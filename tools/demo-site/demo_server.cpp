/*
 * Runs a small HTTP site on the loopback address that plays several bonus sites and the picture
 * service behind their captchas. One thread accepts connections and starts a thread for each,
 * which feeds bytes to a RequestReader and passes complete requests through handle to a site or to
 * picture. A form post with page field 2 creates a captcha and a session, and one with field 3
 * checks the answer against that session. Captchas, sessions, payments, seen requests and the
 * generator share state_mutex_, while connections_mutex_ guards the connection list. A byte in the
 * wake pipe ends every loop when stop is called.
 */
#include "demo_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "captcha_image.h"
#include "text/cp1251.h"

namespace gleaner::demo {
namespace {

// A keep-alive connection that stays silent this long is closed.
constexpr int kIdleTimeoutMs = 30000;
// How long a closing connection waits for the peer to finish, so that unread
// bytes do not turn the close into a reset that eats the reply.
constexpr int kLingerMs = 500;
// More simultaneous connections than the program ever opens, by far.
constexpr std::size_t kMaxConnections = 64;
// Captchas, sessions and requests remembered; the oldest go first.
constexpr std::size_t kMaxHistory = 10000;
// The request body shown in a log line is cut after this many bytes.
constexpr std::size_t kLoggedBodyBytes = 200;

// Session ids are drawn from this set, and it also decides what may stand in a site name and what
// is echoed into a page.
constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kHexDigits = "0123456789abcdef";

// Packs the local date as year * 10000 + month * 100 + day, so two equal values mean the same
// calendar day and the value changes at local midnight.
int today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::string clock_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Bytes shown in a log line: printable ASCII as is, the rest as \xNN.
std::string printable(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < kLoggedBodyBytes; ++i) {
        // Without the unsigned cast a byte above 127 would be negative where char is signed, and
        // would print as eight hex digits instead of two.
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The backslash is escaped too, so a literal "\x0A" in the input cannot be mistaken for an
        // escaped newline. Control bytes become text, which keeps one request on one log line.
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (bytes.size() > kLoggedBodyBytes)
        out += "...";
    return out;
}

// Only letters and digits of a client's text go back into a page.
std::string letters_and_digits(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (kAlphanumeric.find(c) != std::string_view::npos)
            out += c;
    }
    return out;
}

// The picture service's name is refused because handle uses the same string to mark picture
// requests, and an empty name because an empty served_by means an unknown address.
bool is_path_segment(std::string_view name) {
    if (name.empty() || name == kPictureService)
        return false;
    for (char c : name) {
        if (kAlphanumeric.find(c) == std::string_view::npos && c != '-' && c != '_')
            return false;
    }
    return true;
}

// Keeps the descriptor from being inherited by programs that this process may start with exec,
// where it would hold the port or the connection open.
void set_cloexec(int fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Asks the kernel for the real port, which matters after binding to port 0, where the kernel picks
// one. Gives 0 if the question fails.
std::uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// A TCP socket bound to 127.0.0.1:port; -1 with errno set on failure.
int bound_socket(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    set_cloexec(fd);
    // Lets a restarted server bind a port that still has old connections in the TIME_WAIT state.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close may change errno, and the caller builds its message from the reason bind failed.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// send may take just part of the bytes, so the loop drops what went out and offers the rest. False
// means the peer has gone or the socket's send timeout has run out.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error result; otherwise
        // SIGPIPE could end the whole process.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Half-closes, lets the peer read the reply and hang up, then closes.
void close_gracefully(int fd, int wake_fd) {
    ::shutdown(fd, SHUT_WR);
    char scratch[4096];
    std::size_t drained = 0;
    // The limit on drained bytes stops a peer that keeps sending from holding the thread, since
    // the linger time starts again with each poll.
    while (drained < kMaxBodyBytes) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        int ready = ::poll(fds, 2, kLingerMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // Silence for the linger time, a poll error or a server that is stopping ends the wait at
        // once.
        if (ready <= 0 || fds[1].revents != 0)
            break;
        ssize_t got = ::recv(fd, scratch, sizeof scratch, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        drained += static_cast<std::size_t>(got);
    }
    ::close(fd);
}

Response plain_reply(int status, std::string reason, std::string text) {
    Response response;
    response.status = status;
    response.reason = std::move(reason);
    response.headers.push_back({"Content-Type", "text/plain; charset=us-ascii"});
    response.body = std::move(text) + "\n";
    return response;
}

}  // namespace

// Each of the three trailing flags is on for a single site, and site1 and site2 have none, so one
// departure from the plain flow can be tried at a time. The charsets are mixed to cover both page
// encodings.
std::vector<SiteConfig> default_sites() {
    return {
        {"site1", "17", "WMR", Charset::windows1251, false, false, false},
        {"site2", "23", "WMB", Charset::utf8, false, false, false},
        {"site3", "5", "WMY", Charset::windows1251, true, false, false},
        {"site4", "42", "WMR", Charset::utf8, false, false, true},
        {"site5", "8", "WMB", Charset::windows1251, false, true, false},
    };
}

// Refuses names that would make addresses ambiguous, before any thread or socket exists. The log
// is held as a plain pointer and the destructor may still write to it, so the stream must outlive
// the server; null turns logging off.
DemoServer::DemoServer(std::vector<SiteConfig> sites, std::ostream* log)
    : sites_(std::move(sites)), log_(log), rng_(std::random_device{}()) {
    for (std::size_t i = 0; i < sites_.size(); ++i) {
        if (!is_path_segment(sites_[i].name)) {
            throw std::invalid_argument("demo site name is not a plain path segment: " +
                                        sites_[i].name);
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (sites_[j].name == sites_[i].name) {
                throw std::invalid_argument("demo site name used twice: " + sites_[i].name);
            }
        }
    }
}

// The threads use the members through this, so they have to be joined before the members are
// destroyed.
DemoServer::~DemoServer() {
    stop();
}

void DemoServer::start(std::uint16_t port) {
    if (running())
        throw std::runtime_error("the demo site is already running");

    // Reads errno first, because closing the descriptors can overwrite it. It closes whatever
    // start has opened so far, sets the members back to -1 and ends by throwing, so the code after
    // a call to it runs just on success.
    auto fail = [this](const std::string& what) {
        const std::string reason = std::strerror(errno);
        for (int* fd : {&listen_fd_, &dead_fd_, &wake_pipe_[0], &wake_pipe_[1]}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        throw std::runtime_error(what + ": " + reason);
    };

    if (::pipe(wake_pipe_) != 0)
        fail("cannot make a pipe");
    set_cloexec(wake_pipe_[0]);
    set_cloexec(wake_pipe_[1]);

    listen_fd_ = bound_socket(port);
    if (listen_fd_ < 0)
        fail("cannot bind 127.0.0.1:" + std::to_string(port));
    if (::listen(listen_fd_, 64) != 0)
        fail("cannot listen on 127.0.0.1:" + std::to_string(port));
    // Port 0 asks for a free port, so the number is read back here. Both port members are set
    // before the accept thread starts, as the threads read them without a lock.
    port_ = bound_port(listen_fd_);

    // Bound and never listening: connections to it are refused at once.
    dead_fd_ = bound_socket(0);
    if (dead_fd_ < 0)
        fail("cannot reserve a dead port");
    dead_port_ = bound_port(dead_fd_);

    // Started last, once the listening socket and the pipe are ready, because accept_loop uses
    // both from its first step.
    accept_thread_ = std::thread(&DemoServer::accept_loop, this);
    log_line("listening on " + captcha_base() + " (dead address port " +
             std::to_string(dead_port_) + ")");
}

// Wakes the threads, waits for them, then closes the descriptors. A second call, or one without a
// start, returns at once. It must not be called from one of the server's own threads, which would
// then wait for itself.
void DemoServer::stop() {
    if (!accept_thread_.joinable())
        return;
    // The byte is never read, so the pipe stays readable and wakes every poll.
    const char wake = 1;
    while (::write(wake_pipe_[1], &wake, 1) < 0 && errno == EINTR) {
    }
    // accept_loop joins the connection threads before it returns, so after this join no thread
    // still polls the descriptors closed below.
    accept_thread_.join();
    for (int* fd : {&listen_fd_, &dead_fd_, &wake_pipe_[0], &wake_pipe_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    log_line("stopped");
}

bool DemoServer::running() const {
    // Joinable means start has succeeded and stop has not yet joined the thread, which makes this
    // the test for both a second start and a needless stop.
    return accept_thread_.joinable();
}

std::uint16_t DemoServer::port() const {
    return port_;
}

std::uint16_t DemoServer::dead_port() const {
    return dead_port_;
}

std::string DemoServer::captcha_base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string DemoServer::captcha_marker() const {
    // Picture addresses begin with this text, and picture checks for the same "id=img", so the two
    // have to change together.
    return captcha_base() + "/get.php?id=img";
}

std::string DemoServer::site_url(std::string_view name) const {
    return captcha_base() + "/" + std::string(name) + "/bonus.php";
}

// Address, id and purse kind joined by semicolons: site1 of the default sites ends in
// "/site1/bonus.php;17;WMR". An unknown name gives an empty string.
std::string DemoServer::site_line(std::string_view name) const {
    for (const SiteConfig& site : sites_) {
        if (site.name == name)
            return site_url(name) + ";" + site.id + ";" + site.purse_kind;
    }
    return {};
}

std::string DemoServer::cookie_name(std::string_view name) const {
    return "sess_" + std::string(name);
}

// Points at the port that is bound without listening, so a program that works through the list
// also meets a refused connection.
std::string DemoServer::dead_site_line() const {
    return "http://127.0.0.1:" + std::to_string(dead_port_) + "/bonus.php;77;WMY";
}

std::string DemoServer::sites_txt() const {
    std::string text;
    for (const SiteConfig& site : sites_)
        text += site_line(site.name) + "\r\n";
    // The first site is listed a second time, so the list holds a duplicate too. Five sites give
    // seven lines: five, the repeat and the dead address.
    if (!sites_.empty())
        text += site_line(sites_.front().name) + "\r\n";
    text += dead_site_line() + "\r\n";
    return text;
}

std::string DemoServer::wm_ini() const {
    // The chain starts with a std::string because two string literals cannot be added. The text
    // carries the current port, so it has to be made after start.
    return std::string("[Options]\r\n") + "WMR=" + kDemoPurseWMR + "\r\n" + "WMB=" + kDemoPurseWMB +
           "\r\n" + "WMY=" + kDemoPurseWMY + "\r\n" + "CaptchaBase=" + captcha_base() + "\r\n";
}

std::vector<IssuedCaptcha> DemoServer::captchas() const {
    std::lock_guard lock(state_mutex_);
    // A copy, oldest first, so the caller can read it after the lock is released while other
    // threads go on adding.
    return {captchas_.begin(), captchas_.end()};
}

std::optional<IssuedCaptcha> DemoServer::last_captcha(std::string_view site) const {
    std::lock_guard lock(state_mutex_);
    // New captchas are appended, so walking backwards finds the newest one for the site first.
    for (auto it = captchas_.rbegin(); it != captchas_.rend(); ++it) {
        if (it->site == site)
            return *it;
    }
    return std::nullopt;
}

std::optional<std::string> DemoServer::code_for_sid(std::string_view sid) const {
    std::lock_guard lock(state_mutex_);
    for (auto it = captchas_.rbegin(); it != captchas_.rend(); ++it) {
        if (it->sid == sid)
            return it->code;
    }
    return std::nullopt;
}

// Draws the picture afresh on each call; the stored seed makes repeated requests for one sid show
// the same image. An id that is unknown or already dropped from the history gives no value.
std::optional<std::string> DemoServer::picture_for_sid(std::string_view sid) const {
    std::string code;
    std::uint64_t seed = 0;
    {
        // The lock covers just the lookup. Drawing and encoding work on the copies, so they do not
        // hold up other connections.
        std::lock_guard lock(state_mutex_);
        auto seed_it = picture_seeds_.find(std::string(sid));
        if (seed_it == picture_seeds_.end())
            return std::nullopt;
        seed = seed_it->second;
        for (auto it = captchas_.rbegin(); it != captchas_.rend(); ++it) {
            if (it->sid == sid) {
                code = it->code;
                break;
            }
        }
    }
    return encode_jpeg(render_captcha(code, seed));
}

// An empty name selects the requests for addresses that belong to no site, because handle records
// those with an empty served_by.
std::vector<Request> DemoServer::requests(std::string_view served_by) const {
    std::lock_guard lock(state_mutex_);
    std::vector<Request> out;
    for (const SeenRequest& seen : seen_) {
        if (seen.served_by == served_by)
            out.push_back(seen.request);
    }
    return out;
}

std::vector<SeenRequest> DemoServer::all_requests() const {
    std::lock_guard lock(state_mutex_);
    return {seen_.begin(), seen_.end()};
}

void DemoServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        // The one-second limit lets finished connections be joined even when no new client
        // arrives.
        int ready = ::poll(fds, 2, 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[1].revents != 0)
            break;
        reap_connections(false);
        if (!(fds[0].revents & POLLIN))
            continue;

        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) {
            // Out of descriptors: wait a little instead of spinning on poll.
            if (errno == EMFILE || errno == ENFILE) {
                pollfd wake = {wake_pipe_[0], POLLIN, 0};
                ::poll(&wake, 1, 100);
            }
            continue;
        }
        set_cloexec(fd);
        // A client that stops reading cannot hold a thread for long.
        timeval send_limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);

        // Finished connections count until they are reaped, which is why reaping comes before
        // accept. A client over the limit is closed without a reply.
        std::lock_guard lock(connections_mutex_);
        if (connections_.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        // Held through a unique_ptr so that the address given to the thread stays the same when
        // the list entry is moved out in reap_connections.
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->thread = std::thread(&DemoServer::serve, this, connection.get());
        connections_.push_back(std::move(connection));
    }
    reap_connections(true);
}

// Takes entries out of the list under the lock but joins them after releasing it: serve needs the
// same lock for its last step, so joining inside would deadlock. With all set it also waits for
// threads still at work, which the wake pipe brings to an end.
void DemoServer::reap_connections(bool all) {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(connections_mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : finished)
        connection->thread.join();
}

void DemoServer::serve(Connection* connection) {
    const int fd = connection->fd;
    RequestReader reader;
    char buffer[8192];
    for (;;) {
        Request request;
        RequestError error;
        // Asked before reading more from the socket, so a second request that came in the same
        // packet is answered without waiting for new bytes.
        const RequestReader::Status status = reader.next(request, error);
        if (status == RequestReader::Status::complete) {
            std::string served_by;
            Reply reply;
            try {
                reply = handle(request, served_by);
            } catch (const std::exception& e) {
                // An exception that left the thread function would end the process, so a failed
                // handler becomes a 500 reply instead.
                reply.response = plain_reply(500, "Internal Server Error", e.what());
                reply.note = std::string("failed: ") + e.what();
            }
            log_line(request.method + " " + printable(request.target) + " " + request.version +
                     (request.body.empty() ? "" : " body=" + printable(request.body)) + " -> " +
                     std::to_string(reply.response.status) +
                     (reply.note.empty() ? "" : " " + reply.note));
            if (!send_all(fd, serialize(reply.response)) || !reply.response.keep_alive)
                break;
            continue;
        }
        if (status == RequestReader::Status::bad) {
            log_line("refused a request: " + std::to_string(error.status) + " " + error.reason);
            // The result of the send is ignored, as the connection ends here either way: after a
            // malformed request the start of the next one is unknown.
            send_all(fd, serialize(plain_reply(error.status, error.reason, error.reason)));
            break;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, kIdleTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || fds[1].revents != 0)
            break;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    // Done before taking the lock, since the wait for the peer can last and would block the accept
    // thread.
    close_gracefully(fd, wake_pipe_[0]);
    std::lock_guard lock(connections_mutex_);
    // Set as the last step, so a reaper that sees it has little to wait for. The object stays
    // valid until then because it is freed after the join.
    connection->done = true;
}

// Finds who serves the path, records the request, then builds the reply. served_by is filled in
// for the caller and stays empty when no site matches.
DemoServer::Reply DemoServer::handle(const Request& request, std::string& served_by) {
    const std::string path = request.path();
    Reply reply;
    if (path == "/get.php") {
        served_by = kPictureService;
    } else {
        for (const SiteConfig& site : sites_) {
            // The slashes on both sides keep "site1" from matching "/site10/bonus.php". An address
            // without the second slash, such as "/site1", belongs to no site.
            if (path.rfind("/" + site.name + "/", 0) == 0)
                served_by = site.name;
        }
    }
    {
        // Recorded before the reply is made, so unknown addresses and requests whose handler
        // throws are kept too. The lock is released before the handlers run, because they take it
        // themselves.
        std::lock_guard lock(state_mutex_);
        seen_.push_back({served_by, request});
        if (seen_.size() > kMaxHistory)
            seen_.pop_front();
    }

    if (served_by == kPictureService) {
        reply = picture(request);
    } else if (!served_by.empty()) {
        for (const SiteConfig& site : sites_) {
            if (site.name == served_by)
                reply = handle_site(site, request);
        }
    } else {
        reply.response = plain_reply(404, "Not Found", "No such page here.");
        reply.note = "unknown address";
    }
    // Form POSTs come as HTTP/1.0 asking for keep-alive; they are answered
    // with "Connection: close" and the connection ends, as small sites do.
    reply.response.keep_alive = request.method != "POST" && request.wants_keep_alive();
    return reply;
}

DemoServer::Reply DemoServer::handle_site(const SiteConfig& site, const Request& request) {
    const bool is_form_page = request.path() == "/" + site.name + "/bonus.php";
    Reply reply;
    // Tested before the path, because the new address "/site3/new/bonus.php" is not the form page.
    // A client that follows the 302 with a GET then gets the moved page and not a 404.
    if (site.redirect) {
        if (request.method == "POST") {
            const std::string moved_to = captcha_base() + "/" + site.name + "/new/bonus.php";
            reply.response.status = 302;
            reply.response.reason = "Found";
            reply.response.headers.push_back({"Location", moved_to});
            reply.response.headers.push_back({"Content-Type", "text/html"});
            reply.response.body =
                "<html><body>Moved to <a href=\"" + moved_to + "\">here</a>.</body></html>\n";
            reply.note = "redirect to " + moved_to;
        } else {
            reply.response =
                page(site, "Сайт переехал", "<p>Сайт бонусов переехал на новый адрес.</p>");
            reply.note = "moved page";
        }
        return reply;
    }
    if (!is_form_page) {
        reply.response = plain_reply(404, "Not Found", "No such page here.");
        reply.note = "unknown address";
        return reply;
    }
    if (request.method == "GET") {
        reply.response = page(site, "Ежедневный бонус",
                              "<p>Бонус раз в день на кошелёк " + site.purse_kind + ".</p>");
        reply.note = "landing page";
        return reply;
    }
    if (request.method != "POST") {
        reply.response = plain_reply(405, "Method Not Allowed", "GET or POST only.");
        reply.response.headers.push_back({"Allow", "GET, POST"});
        return reply;
    }
    const Form form = parse_form(request.body);
    // Field names end in the site's id, such as "page_17" for site1. A missing field equals
    // neither "2" nor "3", so it falls through to the landing page.
    const std::optional<std::string> page_field = form_value(form, "page_" + site.id);
    if (page_field == "2")
        return issue_captcha(site, request, form);
    if (page_field == "3")
        return claim(site, request, form);
    reply.response = page(site, "Ежедневный бонус",
                          "<p>Бонус раз в день на кошелёк " + site.purse_kind + ".</p>");
    reply.note = "landing page (no page_" + site.id + " field)";
    return reply;
}

// Makes a code and a sid, ties them to a session cookie and returns the form whose hidden fields
// lead to claim. The purse is remembered in the session, as the form does not send it back.
DemoServer::Reply DemoServer::issue_captcha(const SiteConfig& site, const Request& request,
                                            const Form& form) {
    const std::string purse = form_value(form, "purse_" + site.id).value_or("");
    const std::string name = cookie_name(site.name);
    const std::optional<std::string> cookie = cookie_value(request.header("Cookie"), name);

    IssuedCaptcha issued;
    issued.site = site.name;
    issued.purse = purse;
    issued.cookie_name = name;
    // Has to come before the lock below, because random_text locks state_mutex_ itself.
    issued.sid = random_text(kSidLength, kAlphanumeric);
    {
        std::lock_guard lock(state_mutex_);
        // Three or four digits, kept as text because the first may be 0: "042" and "42" are
        // different answers.
        std::uniform_int_distribution<int> digits(3, kMaxCodeDigits);
        std::uniform_int_distribution<int> digit(0, 9);
        const int length = digits(rng_);
        for (int i = 0; i < length; ++i)
            issued.code += static_cast<char>('0' + digit(rng_));

        // A browser that comes back keeps its session; the old captcha is void.
        auto known = cookie ? sessions_.find(*cookie) : sessions_.end();
        // A cookie is accepted just for the site that issued it; a value known from another site,
        // or an unknown one, leads to a new session.
        if (known != sessions_.end() && known->second.site == site.name) {
            issued.cookie_value = known->first;
        } else {
            // Draws again until the value is unused, so two browsers cannot end up in one session.
            do {
                issued.cookie_value.clear();
                for (int i = 0; i < 32; ++i) {
                    issued.cookie_value += kHexDigits[rng_() % kHexDigits.size()];
                }
            } while (sessions_.count(issued.cookie_value) != 0);
            if (sessions_.size() >= kMaxHistory)
                sessions_.erase(sessions_.begin());
        }
        // Overwrites the sid and code of a returning browser, so an answer to its earlier picture
        // now fails in claim with a wrong sid.
        sessions_[issued.cookie_value] = {site.name, issued.sid, issued.code, purse};

        // picture skips five characters between "id=img" and the sid, so kSidPrefix has to keep
        // that length.
        issued.picture_url = captcha_marker() + kSidPrefix + issued.sid;
        picture_seeds_[issued.sid] = rng_();
        captchas_.push_back(issued);
        if (captchas_.size() > kMaxHistory) {
            // The seed goes together with its captcha, so a sid that still has a seed also has a
            // code for picture_for_sid to draw.
            picture_seeds_.erase(captchas_.front().sid);
            captchas_.pop_front();
        }
    }

    const std::string id = site.id;
    Reply reply;
    reply.response = page(site, "Ежедневный бонус",
                          "<h1>Ежедневный бонус</h1>\n"
                          "<p>Кошелёк: " +
                              letters_and_digits(purse) +
                              "</p>\n"
                              "<form method=\"post\" action=\"bonus.php\">\n"
                              "<input type=\"hidden\" name=\"page_" +
                              id +
                              "\" value=\"3\">\n"
                              "<input type=\"hidden\" name=\"sid_" +
                              id + "\" value=\"" + issued.sid +
                              "\">\n"
                              "<p><img src=\"" +
                              issued.picture_url +
                              "\"></p>\n"
                              "<p>Код с картинки: <input type=\"text\" name=\"code_" +
                              id +
                              "\" size=\"5\">\n"
                              "<input type=\"submit\" value=\"Получить бонус\"></p>\n"
                              "</form>");
    // No Path attribute: the program has to give such a cookie the path "/".
    reply.response.headers.push_back({"Set-Cookie", name + "=" + issued.cookie_value});
    reply.note = "captcha for purse " + printable(purse) + ", code " + issued.code;
    return reply;
}

// Decides the outcome under the lock and builds the page from a copy of the session after it. The
// checks run from session to sid to code, so a reply about the bonus itself is given just for a
// right answer.
DemoServer::Reply DemoServer::claim(const SiteConfig& site, const Request& request,
                                    const Form& form) {
    const std::string sid = form_value(form, "sid_" + site.id).value_or("");
    const std::string code = form_value(form, "code_" + site.id).value_or("");
    const std::optional<std::string> cookie =
        cookie_value(request.header("Cookie"), cookie_name(site.name));

    enum class Outcome { no_session, wrong_sid, wrong_code, run_out, already, paid };
    Outcome outcome;
    Session session;
    {
        std::lock_guard lock(state_mutex_);
        auto found = cookie ? sessions_.find(*cookie) : sessions_.end();
        if (found == sessions_.end() || found->second.site != site.name) {
            outcome = Outcome::no_session;
        } else {
            session = found->second;
            if (sid != session.sid) {
                outcome = Outcome::wrong_sid;
            } else if (code != session.code) {
                outcome = Outcome::wrong_code;
            } else if (site.empty) {
                outcome = Outcome::run_out;
            } else {
                // The purse comes from the session, as given when the captcha was issued, so the
                // claiming form cannot name another. The key holds the site too, so one purse can
                // be paid once a day by each site.
                const std::pair<std::string, std::string> key{site.name, session.purse};
                auto paid = paid_.find(key);
                if (paid != paid_.end() && paid->second == today()) {
                    outcome = Outcome::already;
                } else {
                    // A known purse just gets a new day in its entry, so the cap matters for new
                    // keys alone. The entry is then written through the key, as clear makes the
                    // iterator invalid.
                    if (paid == paid_.end() && paid_.size() >= kMaxHistory)
                        paid_.clear();
                    paid_[key] = today();
                    outcome = Outcome::paid;
                }
            }
        }
    }

    Reply reply;
    // Filtered because the paid page puts it into HTML. Without a session it is empty, and that
    // outcome does not use it.
    const std::string purse = letters_and_digits(session.purse);
    switch (outcome) {
        case Outcome::no_session:
            reply.response =
                page(site, "Ошибка", "<p>Сессия не найдена. Откройте страницу заново.</p>");
            reply.note = "no session cookie";
            break;
        case Outcome::wrong_sid:
            reply.response =
                page(site, "Ошибка", "<p>Неверный номер сессии. Откройте страницу заново.</p>");
            reply.note = "wrong sid";
            break;
        case Outcome::wrong_code:
            reply.response =
                page(site, "Ошибка", "<p>Неверный код с картинки. Попробуйте ещё раз.</p>");
            reply.note =
                "wrong code \"" + printable(code) + "\" (the picture shows " + session.code + ")";
            break;
        case Outcome::run_out:
            reply.response =
                page(site, "Бонус", "<p>На сегодня Бонусы закончились. Приходите завтра!</p>");
            reply.note = "out of bonuses";
            break;
        case Outcome::already:
            reply.response =
                page(site, "Бонус", "<p>Вы уже получали сегодня бонус. Приходите завтра!</p>");
            reply.note = "already paid today to " + printable(session.purse);
            break;
        case Outcome::paid:
            reply.response = page(
                site, "Бонус",
                "<p>Бонус выплачен: 0.05 " + site.purse_kind + " на кошелёк " + purse + ".</p>");
            reply.note = "paid to " + printable(session.purse);
            break;
    }
    return reply;
}

DemoServer::Reply DemoServer::picture(const Request& request) {
    Reply reply;
    if (request.method != "GET") {
        reply.response = plain_reply(405, "Method Not Allowed", "GET only.");
        reply.response.headers.push_back({"Allow", "GET"});
        return reply;
    }
    // The address is the marker's query "id=img", five characters, the sid.
    const std::string query = request.query();
    // Six characters of "id=img" plus five make 11, so the sid begins at offset 11. Text after the
    // sid is ignored.
    const std::size_t sid_at = std::string_view("id=img").size() + 5;
    std::optional<std::string> jpeg;
    if (query.rfind("id=img", 0) == 0 && query.size() >= sid_at + kSidLength) {
        jpeg = picture_for_sid(query.substr(sid_at, kSidLength));
    }
    // Covers both a query of the wrong shape and a sid that is not known.
    if (!jpeg) {
        reply.response = plain_reply(404, "Not Found", "No such captcha.");
        reply.note = "unknown captcha";
        return reply;
    }
    reply.response.headers.push_back({"Content-Type", "image/jpeg"});
    reply.response.headers.push_back({"Cache-Control", "no-store"});
    reply.response.body = std::move(*jpeg);
    // The size is read from the body, because the bytes were moved out of jpeg on the line before.
    reply.note = "picture, " + std::to_string(reply.response.body.size()) + " bytes";
    return reply;
}

// Builds the page in UTF-8 and converts it at the end if the site needs it. Title and body go in
// unescaped, so callers filter client text first.
Response DemoServer::page(const SiteConfig& site, std::string_view title,
                          std::string_view body_utf8) const {
    // The head on one line: the program logs a converted page whole, line
    // by line, so a short page keeps its log readable.
    const bool utf8 = site.charset == Charset::utf8;
    std::string html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; ";
    html += utf8 ? "charset=UTF-8" : "charset=windows-1251";
    html += "\"><title>";
    html += title;
    html += "</title></head>\n<body>\n";
    html += body_utf8;
    html += "\n</body></html>";

    Response response;
    response.headers.push_back({"Server", "gleaner-demo-site"});
    response.headers.push_back(
        {"Content-Type", utf8 ? "text/html; charset=utf-8" : "text/html; charset=windows-1251"});
    // The whole page is converted, tags included, which is harmless because ASCII has the same
    // bytes in windows-1251.
    response.body = utf8 ? html : cp1251::from_utf8(html);
    response.chunked = site.chunked;
    return response;
}

void DemoServer::log_line(const std::string& line) {
    if (log_ == nullptr)
        return;
    // Its own mutex keeps lines from different connections apart. The time is taken under it as
    // well, so times follow the order of the lines.
    std::lock_guard lock(log_mutex_);
    *log_ << clock_text() << " demo-site: " << line << std::endl;
}

// Locks state_mutex_ because the generator is shared, so the caller must not hold it already. The
// alphabet must not be empty: size() - 1 would wrap to a huge index.
std::string DemoServer::random_text(std::size_t length, std::string_view alphabet) {
    std::lock_guard lock(state_mutex_);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += alphabet[pick(rng_)];
    return text;
}

}  // namespace gleaner::demo
