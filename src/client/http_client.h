#pragma once

#include <string>
#include <vector>

namespace gleaner {

// The three operations the steps use of the HTTP session. Every failure is
// raised as an exception, which the steps drop.
class HttpClient {
  public:
    virtual ~HttpClient() = default;

    // Every later request carries this Referer until the next call.
    virtual void set_referer(const std::string& url) = 0;

    // Posts the name=value lines as a form and returns the reply body byte
    // for byte; empty for a redirect and for 204. The lines are left holding
    // their encoded values.
    virtual std::string post_form(const std::string& url, std::vector<std::string>& fields) = 0;

    // The same, with the body put into page: on success page holds it, and
    // a client that keeps buffers may keep page's old room for the next
    // call; on failure page is left as it was.
    virtual void post_form_into(const std::string& url, std::vector<std::string>& fields,
                                std::string& page) {
        page = post_form(url, fields);
    }

    // GETs url and appends the reply body to buffer; a redirect or a 204
    // leaves buffer as it was.
    virtual void get_bytes(const std::string& url, std::string& buffer) = 0;
};

}  // namespace gleaner
