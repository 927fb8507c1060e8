#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "http_message.h"

// A demo bonus site on 127.0.0.1: several bonus sites under /<name>/bonus.php
// and the captcha picture service under /get.php, behaving the way real ones
// do, for trying the program and for end-to-end tests of it.
namespace gleaner::demo {

enum class Charset { windows1251, utf8 };

struct SiteConfig {
    std::string name;        // path segment: the site lives at /<name>/bonus.php
    std::string id;          // suffix of its form fields
    std::string purse_kind;  // "WMR", "WMB" or "WMY", written into its site line
    Charset charset = Charset::windows1251;
    bool chunked = false;   // every reply with Transfer-Encoding: chunked
    bool redirect = false;  // every form POST answered by a 302 to a new address
    bool empty = false;     // a right code hears that today's bonuses have run out
};

// site1 (Windows-1251), site2 (UTF-8), site3 (Windows-1251, chunked),
// site4 (UTF-8, out of bonuses), site5 (moved: a 302 for every POST).
std::vector<SiteConfig> default_sites();

// The demo purse numbers written into the demo WM.ini.
inline constexpr const char* kDemoPurseWMR = "R123456789012";
inline constexpr const char* kDemoPurseWMB = "B123456789012";
inline constexpr const char* kDemoPurseWMY = "Y123456789012";

// The five characters between the marker and the session id in a picture address.
inline constexpr const char* kSidPrefix = "&sid=";
inline constexpr std::size_t kSidLength = 62;

// The label that requests() files the picture service's requests under.
inline constexpr const char* kPictureService = "get.php";

// One captcha handed out by a captcha POST.
struct IssuedCaptcha {
    std::string site;         // site name
    std::string sid;          // 62 letters and digits
    std::string code;         // the digits the picture shows
    std::string purse;        // the purse the captcha POST named
    std::string cookie_name;  // the site's session cookie
    std::string cookie_value;
    std::string picture_url;  // the address in the captcha page
};

// A request as it arrived, with the label of whoever served it: a site
// name, kPictureService, or empty for addresses nobody serves.
struct SeenRequest {
    std::string served_by;
    Request request;
};

class DemoServer {
  public:
    // log, if given, gets one line for each request (written from the
    // server's threads, under a lock). Throws std::invalid_argument for
    // site names that are not plain path segments or that repeat.
    explicit DemoServer(std::vector<SiteConfig> sites = default_sites(),
                        std::ostream* log = nullptr);
    ~DemoServer();  // stops and joins
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port) and serves on its own
    // threads. Throws std::runtime_error when the port cannot be had or the
    // server already runs.
    void start(std::uint16_t port = 0);
    // Closes the listening socket and every connection and joins the
    // threads: at once for idle connections, within a couple of seconds
    // when a client has stopped reading its reply. Safe to call twice.
    void stop();
    bool running() const;

    std::uint16_t port() const;
    // A loopback port held bound but not listening, so connecting to it is
    // refused for as long as the server runs: the "dead address".
    std::uint16_t dead_port() const;

    std::string captcha_base() const;    // "http://127.0.0.1:<port>"
    std::string captcha_marker() const;  // captcha_base() + "/get.php?id=img"

    const std::vector<SiteConfig>& sites() const { return sites_; }
    std::string site_url(std::string_view name) const;   // http://127.0.0.1:<port>/<name>/bonus.php
    std::string site_line(std::string_view name) const;  // url;id;kind
    std::string cookie_name(std::string_view name) const;
    // A site line whose address nobody answers (dead_port()).
    std::string dead_site_line() const;
    // The demo's sites.txt, lines ended by CR LF: every site in order, the
    // first site once more (so a second claim hears "already"), then the
    // dead address.
    std::string sites_txt() const;
    // A WM.ini with the demo purse numbers and CaptchaBase pointing here.
    std::string wm_ini() const;

    // Every captcha issued so far (the most recent 10000), oldest first.
    std::vector<IssuedCaptcha> captchas() const;
    std::optional<IssuedCaptcha> last_captcha(std::string_view site) const;
    // The code that the picture of sid shows, if that sid was issued.
    std::optional<std::string> code_for_sid(std::string_view sid) const;
    // The exact JPEG bytes that the picture service serves for sid.
    std::optional<std::string> picture_for_sid(std::string_view sid) const;

    // Requests served by one site (by name) or by kPictureService, in order.
    std::vector<Request> requests(std::string_view served_by) const;
    // Every request so far (the most recent 10000), in order.
    std::vector<SeenRequest> all_requests() const;

  private:
    struct Session {
        std::string site;
        std::string sid;
        std::string code;
        std::string purse;
    };
    struct Connection {
        int fd = -1;
        std::thread thread;
        bool done = false;  // guarded by connections_mutex_
    };
    struct Reply {
        Response response;
        std::string note;  // for the log line
    };

    void accept_loop();
    void serve(Connection* connection);
    void reap_connections(bool all);
    Reply handle(const Request& request, std::string& served_by);
    Reply handle_site(const SiteConfig& site, const Request& request);
    Reply issue_captcha(const SiteConfig& site, const Request& request, const Form& form);
    Reply claim(const SiteConfig& site, const Request& request, const Form& form);
    Reply picture(const Request& request);
    Response page(const SiteConfig& site, std::string_view title, std::string_view body_utf8) const;
    void log_line(const std::string& line);
    std::string random_text(std::size_t length, std::string_view alphabet);

    const std::vector<SiteConfig> sites_;
    std::ostream* const log_;

    int listen_fd_ = -1;
    int dead_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::uint16_t dead_port_ = 0;
    std::thread accept_thread_;

    std::mutex connections_mutex_;
    std::list<std::unique_ptr<Connection>> connections_;

    mutable std::mutex state_mutex_;
    std::mt19937_64 rng_;
    std::map<std::string, Session> sessions_;                  // by cookie value
    std::map<std::pair<std::string, std::string>, int> paid_;  // (site, purse) -> day paid
    std::deque<IssuedCaptcha> captchas_;
    std::map<std::string, std::uint64_t> picture_seeds_;  // by sid
    std::deque<SeenRequest> seen_;

    std::mutex log_mutex_;
};

}  // namespace gleaner::demo
