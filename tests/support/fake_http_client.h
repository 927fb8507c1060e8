#pragma once

#include <deque>
#include <string>
#include <vector>

#include "client/http_client.h"

namespace gleaner::testing {

// One request as the fake received it.
struct HttpCall {
    std::string method;  // "POST" or "GET"
    std::string url;
    std::vector<std::string> fields;  // the name=value lines as handed over; empty for a GET
    std::string referer;              // the Referer the client held when it was sent
};

// One scripted answer: a reply body, or a failure with its message.
struct HttpReply {
    static HttpReply body(std::string bytes) { return {false, std::move(bytes)}; }
    static HttpReply failure(std::string message = "Socket Error # 10061") {
        return {true, std::move(message)};
    }
    bool fails = false;
    std::string text;  // the body, or the failure's message
};

// An HTTP client without a network: POSTs and GETs are answered from two
// queues of scripted replies, in order, and every call is recorded. A
// request with no reply left fails, so an unexpected request shows in calls.
class FakeHttpClient : public HttpClient {
  public:
    std::deque<HttpReply> post_replies;
    std::deque<HttpReply> get_replies;
    std::vector<std::string>* journal = nullptr;  // see FakeStepWindow::journal

    std::vector<HttpCall> calls;
    std::vector<std::string> referers_set;  // every set_referer, in order
    std::string referer;                    // the Referer the client holds now

    // The recorded calls of one method, in order.
    std::vector<HttpCall> calls_of(const std::string& method) const;

    void set_referer(const std::string& url) override;
    std::string post_form(const std::string& url, std::vector<std::string>& fields) override;
    void get_bytes(const std::string& url, std::string& buffer) override;

  private:
    static std::string answer(std::deque<HttpReply>& replies);
    void note(const std::string& event) const;
};

}  // namespace gleaner::testing
