/*
 * Forks a child that runs the demo server and the fault peer, and talks with it over a socket pair
 * in lines ended by LF. The child first sends a greeting, lines of a keyword and its value closed
 * by "ready", which the constructor sorts into sites_. From then on each question line gets one
 * answer line: "=" and the value, or "?" for a question the child does not know. Closing the
 * parent's end is what makes the child leave its loop and exit.
 */
#include "site_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "demo_server.h"
#include "fault_peer.h"
#include "process_figures.h"

namespace gleaner::soak {
namespace {

// The child starts two servers; a question is answered from memory.
constexpr int kHelloTimeoutMs = 10000;
constexpr int kAnswerTimeoutMs = 30000;

void send_line(int fd, std::string line) {
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        // MSG_NOSIGNAL turns a closed far end into an error, and so into the exception below,
        // where SIGPIPE would kill the process. A send may take only part of the line, hence the
        // loop.
        const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            throw std::runtime_error("site host channel: send failed");
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// One line from fd, without its LF; false at the end of the channel or when
// the wait (-1: none) runs out.
bool receive_line(int fd, std::string& pending, std::string& line, int timeout_ms) {
    for (;;) {
        // Buffered text is searched before polling, because one recv may bring several lines and
        // poll would not report those already read. From "a\nb\nc" the caller gets "a", and "b\nc"
        // stays in pending for the next call.
        const std::size_t lf = pending.find('\n');
        if (lf != std::string::npos) {
            line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            return true;
        }
        pollfd watch{fd, POLLIN, 0};
        // The timeout starts afresh at each poll, so it bounds a silence on the channel and not
        // the whole wait for a line.
        const int ready = ::poll(&watch, 1, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

// The child: starts both servers, says where they are, then answers until
// the parent hangs up.
[[noreturn]] void run_child(int fd, pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between the fork and the prctl call, and then no death signal would
    // come. In that case the child has been handed to another parent, and getppid() shows it.
    if (::getppid() != parent)
        ::_exit(0);
    int status = 0;
    try {
        demo::DemoServer demo;
        demo.start();
        FaultPeer peer(demo.captcha_marker());
        peer.start();

        send_line(fd, "marker " + demo.captcha_marker());
        for (const demo::SiteConfig& site : demo.sites()) {
            send_line(fd, "demo " + demo.site_line(site.name));
        }
        send_line(fd, "dead " + demo.dead_site_line());
        for (std::string_view folder :
             {kResetFolder, kSilentFolder, kLongFolder, kPngFolder, kEmptyFolder}) {
            send_line(fd, "fault " + std::string(folder) + " " + peer.site_url(folder));
        }
        send_line(fd, "ready");

        std::string pending;
        std::string question;
        // The child waits without a limit, since the parent may be busy for long between
        // questions. The loop ends when the channel does.
        while (receive_line(fd, pending, question, -1)) {
            if (question.rfind("code ", 0) == 0) {
                // An unknown sid is answered by "=" alone. The sign lets ask() tell an empty value
                // from a failed exchange.
                send_line(fd, "=" + demo.code_for_sid(question.substr(5)).value_or(""));
            } else if (question == "rss") {
                send_line(fd, "=" + std::to_string(resident_kib()));
            } else {
                send_line(fd, "?");
            }
        }
        peer.stop();
        demo.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "site host: %s\n", e.what());
        status = 1;
    }
    ::_exit(status);
}

}  // namespace

SiteHost::SiteHost() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    }
    // Taken before the fork, because the child needs the number to notice that this process is
    // gone.
    const pid_t parent = ::getpid();
    // Text still in the stdio buffers would be copied into the child by the fork and could then be
    // printed twice.
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    // Each process closes the end it does not use. If the child kept the parent's end open, it
    // would never see the channel close, and the destructor would wait for it forever.
    if (pid_ == 0) {
        ::close(pair[0]);
        run_child(pair[1], parent);
    }
    ::close(pair[1]);
    fd_ = pair[0];

    for (;;) {
        const std::string line = read_line(kHelloTimeoutMs);
        const std::size_t space = line.find(' ');
        // Only the first space splits a line, so later spaces stay in the value. "ready" has no
        // space: find gives npos, word becomes the whole line and rest is empty.
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "ready")
            break;
        if (word == "marker") {
            sites_.marker = rest;
        } else if (word == "demo") {
            sites_.demo_lines.push_back(rest);
        } else if (word == "dead") {
            sites_.dead_line = rest;
        } else if (word == "fault") {
            const std::size_t gap = rest.find(' ');
            sites_.faults.push_back({rest.substr(0, gap), rest.substr(gap + 1)});
        } else {
            throw std::runtime_error("site host said: " + line);
        }
    }
}

SiteHost::~SiteHost() {
    // The channel must close before waitpid: the child exits because its read ends, so waiting
    // first would hang. The wait also keeps the child from staying behind as a zombie.
    if (fd_ >= 0)
        ::close(fd_);
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string SiteHost::read_line(int timeout_ms) {
    std::string line;
    if (!receive_line(fd_, pending_, line, timeout_ms)) {
        throw std::runtime_error("the site host process stopped answering");
    }
    return line;
}

std::string SiteHost::ask(const std::string& question) {
    send_line(fd_, question);
    const std::string answer = read_line(kAnswerTimeoutMs);
    if (answer.empty() || answer[0] != '=') {
        throw std::runtime_error("site host answered \"" + answer + "\" to " + question);
    }
    return answer.substr(1);
}

std::string SiteHost::code_for_sid(std::string_view sid) {
    // A sid is letters and digits only; anything else cannot have been issued.
    for (char c : sid) {
        if (c == '\n' || c == '\r')
            return {};
    }
    return ask("code " + std::string(sid));
}

long SiteHost::resident_kib() {
    return std::stol(ask("rss"));
}

}  // namespace gleaner::soak
