#include "fault_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "http_message.h"
#include "text/cp1251.h"

namespace gleaner::soak {
namespace {

// How long a request may take to arrive; the program sends each in one write.
constexpr int kRequestWaitMs = 5000;
// How long the silent peer keeps a connection that the program does not
// close; the program gives up after 4000 ms of silence.
constexpr int kSilentHoldMs = 15000;
// How long a closing connection waits for the program to hang up first, so
// that the reply is not lost to a reset.
constexpr int kLingerMs = 1000;
// Sizes in the faulty replies.
constexpr std::size_t kOverlongHeaderBytes = 20000;  // the program's limit is 16384
constexpr std::size_t kPromisedBodyBytes = 4096;
constexpr std::size_t kSentBodyBytes = 1000;

// A 1 by 1 PNG picture: what a captcha service that changed its format sends.
constexpr char kPngBytes[] =
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01"
    "\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xDE\x00\x00\x00\x0C\x49\x44\x41"
    "\x54\x78\x9C\x63\xF8\xCF\xC0\x00\x00\x03\x01\x01\x00\xC9\xFE\x92\xEF\x00\x00\x00"
    "\x00\x49\x45\x4E\x44\xAE\x42\x60\x82";

static_assert(kPngSid.size() == 62 && kEmptySid.size() == 62);

// How a connection ends once its answer has gone out.
enum class Ending {
    graceful,  // half-close, let the program hang up, close
    reset,     // close at once with a reset, whatever is still unsent
    silent,    // send nothing more and wait for the program to hang up
};

struct Answer {
    std::string bytes;
    Ending ending = Ending::graceful;
};

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return;  // the program hung up: nothing more to say
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

Answer plain(int status, const std::string& reason, const std::string& content_type,
             const std::string& body) {
    return {"HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\nConnection: close\r\n" +
                "Content-Type: " + content_type +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
            Ending::graceful};
}

Answer not_found() {
    return plain(404, "Not Found", "text/plain", "No such page here.\n");
}

Answer html_page(const std::string& utf8_body) {
    return plain(200, "OK", "text/html; charset=windows-1251",
                 cp1251::from_utf8("<html><body>" + utf8_body + "</body></html>"));
}

// The value of the first form field whose name starts with prefix.
std::string field_starting(const demo::Form& form, std::string_view prefix) {
    for (const auto& [name, value] : form) {
        if (name.rfind(prefix, 0) == 0)
            return value;
    }
    return {};
}

// "/<folder>/rest" gives folder; anything else gives the empty text.
std::string_view folder_of(std::string_view path) {
    if (path.size() < 2 || path[0] != '/')
        return {};
    const std::size_t slash = path.find('/', 1);
    if (slash == std::string_view::npos)
        return {};
    return path.substr(1, slash - 1);
}

bool is_fault_folder(std::string_view folder) {
    for (std::string_view known :
         {kResetFolder, kSilentFolder, kLongFolder, kPngFolder, kEmptyFolder}) {
        if (folder == known)
            return true;
    }
    return false;
}

}  // namespace

FaultPeer::FaultPeer(std::string marker) : marker_(std::move(marker)) {}

FaultPeer::~FaultPeer() {
    stop();
}

void FaultPeer::start() {
    if (thread_.joinable())
        throw std::runtime_error("the fault peer already runs");
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("fault peer: no pipe");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error(std::string("fault peer: cannot listen: ") + std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
    // The session id must stand where the captcha step cuts it.
    for (std::string_view folder : {kPngFolder, kEmptyFolder}) {
        picture_url(folder, "pic.jpg", kEmptySid);
    }
    thread_ = std::thread(&FaultPeer::run, this);
}

void FaultPeer::stop() {
    if (thread_.joinable()) {
        const char wake = 1;
        while (::write(wake_pipe_[1], &wake, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (int* fd : {&listen_fd_, &wake_pipe_[0], &wake_pipe_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

std::string FaultPeer::site_url(std::string_view folder) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(folder) + "/bonus.php";
}

// The address is padded so that the session id starts where the step cuts it.
std::string FaultPeer::picture_url(std::string_view folder, std::string_view file,
                                   std::string_view sid) const {
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(folder) +
                      "/" + std::string(file) + "?k=";
    const std::size_t sid_at = marker_.size() + 5;
    if (url.size() > sid_at)
        throw std::logic_error("fault peer: picture address too long");
    url.resize(sid_at, 'x');
    return url + std::string(sid);
}

bool FaultPeer::wait_readable(int fd, int timeout_ms) const {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && fds[1].revents == 0 && fds[0].revents != 0;
    }
}

void FaultPeer::run() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[1].revents != 0)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        timeval send_limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        serve(fd);
    }
}

namespace {

// What the peer says to one request, fault by fault.
Answer answer_for(const FaultPeer& peer, const demo::Request& request) {
    const std::string path = request.path();
    const std::string folder(folder_of(path));
    if (!is_fault_folder(folder))
        return not_found();

    if (request.method == "GET") {
        if (folder == kPngFolder) {
            return plain(200, "OK", "image/png", std::string(kPngBytes, sizeof kPngBytes - 1));
        }
        if (folder == kEmptyFolder)
            return plain(200, "OK", "image/jpeg", "");
        return not_found();
    }
    if (request.method != "POST" || path != "/" + folder + "/bonus.php")
        return not_found();

    const demo::Form form = demo::parse_form(request.body);
    const bool claim = field_starting(form, "page_") == "3";

    if (folder == kResetFolder) {
        // The head and a part of the promised body, then a reset.
        return {
            "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=windows-1251\r\n"
            "Content-Length: " +
                std::to_string(kPromisedBodyBytes) + "\r\n\r\n<html><body>" +
                std::string(kSentBodyBytes, 'x'),
            Ending::reset};
    }
    if (folder == kSilentFolder) {
        const std::string moved =
            "http://127.0.0.1:" + std::to_string(peer.port()) + "/" + folder + "/moved.php";
        const std::string body =
            "<html><body>Moved to <a href=\"" + moved + "\">here</a>.</body></html>\n";
        if (claim) {
            return {"HTTP/1.0 302 Found\r\nConnection: close\r\nLocation: " + moved +
                        "\r\nContent-Type: text/html\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body,
                    Ending::graceful};
        }
        // The captcha POST hears of a move, gets the start of a long body and
        // then nothing at all, while the connection stays up.
        return {"HTTP/1.0 302 Found\r\nLocation: " + moved +
                    "\r\nContent-Type: text/html\r\nContent-Length: " +
                    std::to_string(kPromisedBodyBytes) + "\r\n\r\n" + body.substr(0, 24),
                Ending::silent};
    }
    if (folder == kLongFolder) {
        return {"HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nX-Padding: " +
                    std::string(kOverlongHeaderBytes, 'x') +
                    "\r\nContent-Length: 13\r\n\r\n<html></html>",
                Ending::graceful};
    }

    const bool png = folder == kPngFolder;
    const std::string_view issued = png ? kPngSid : kEmptySid;
    if (!claim) {
        // No marker in the page: the captcha step cuts from the page's first
        // character, which is where the picture's address stands.
        return plain(200, "OK", "text/html; charset=windows-1251",
                     peer.picture_url(folder, png ? "pic.png" : "pic.jpg", issued) +
                         "\"><html><body><p>captcha</p></body></html>");
    }
    // After a picture that does not load the step keeps the previous site's
    // session id; after an empty picture it cuts this site's.
    const std::string sid = field_starting(form, "sid_");
    const bool expected_sid = png ? sid.size() == issued.size() && sid != issued : sid == issued;
    if (!expected_sid)
        return html_page("<p>Неверный номер сессии.</p>");
    return html_page(png ? "<p>Вы уже получали сегодня бонус.</p>"
                         : "<p>Бонус выплачен: 0.05 WMR.</p>");
}

}  // namespace

void FaultPeer::serve(int fd) {
    demo::RequestReader reader;
    demo::Request request;
    demo::RequestError error;
    Answer answer;
    char buffer[8192];
    for (;;) {
        const demo::RequestReader::Status status = reader.next(request, error);
        if (status == demo::RequestReader::Status::bad) {
            answer = plain(error.status, error.reason, "text/plain", error.reason + "\n");
            break;
        }
        if (status == demo::RequestReader::Status::complete) {
            answer = answer_for(*this, request);
            break;
        }
        if (!wait_readable(fd, kRequestWaitMs)) {
            ::close(fd);
            return;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ::close(fd);
            return;
        }
        reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }

    send_all(fd, answer.bytes);
    switch (answer.ending) {
        case Ending::reset: {
            linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            break;
        }
        case Ending::silent:
        case Ending::graceful: {
            if (answer.ending == Ending::graceful)
                ::shutdown(fd, SHUT_WR);
            const int wait_ms = answer.ending == Ending::silent ? kSilentHoldMs : kLingerMs;
            // Whatever the program still sends is read and dropped until it
            // hangs up or the wait runs out.
            while (wait_readable(fd, wait_ms)) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
            }
            break;
        }
    }
    ::close(fd);
}

}  // namespace gleaner::soak
