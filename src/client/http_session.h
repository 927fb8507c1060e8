#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/cookie_store.h"
#include "client/http_client.h"
#include "text/failure.h"

namespace gleaner {

// An error status: the code, the status line and the body read after it.
class HttpStatusError : public Failure {
  public:
    HttpStatusError(int status, std::string status_line, std::string body);
    int status() const { return status_; }
    const std::string& status_line() const { return status_line_; }
    const std::string& body() const { return body_; }

  private:
    int status_;
    std::string status_line_;
    std::string body_;
};

inline constexpr const char* kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; YB/3.5.1; ru) Opera 9.51";
inline constexpr const char* kAccept = "text/html, */*";

// The program's one HTTP client: plain HTTP/1.0 form POSTs and HTTP/1.1
// GETs over POSIX sockets, at most one open connection, redirects never
// followed, cookies through the store.
class HttpSession : public HttpClient {
  public:
    explicit HttpSession(CookieStore& cookies);
    ~HttpSession() override;
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    void set_referer(const std::string& url) override;
    std::string post_form(const std::string& url, std::vector<std::string>& fields) override;
    void post_form_into(const std::string& url, std::vector<std::string>& fields,
                        std::string& page) override;
    void get_bytes(const std::string& url, std::string& buffer) override;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace gleaner
