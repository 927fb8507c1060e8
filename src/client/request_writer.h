#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gleaner {

struct RequestHead {
    std::string method;                                        // "POST" or "GET"
    std::string target;                                        // as resolved
    std::string version;                                       // "1.0" or "1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // in sending order
};

// The header lines of a request in their fixed order, each only when it is
// due. Empty content_length means none (GETs); empty referer or cookie means
// that line is left out.
std::vector<std::pair<std::string, std::string>> request_headers(const std::string& connection,
                                                                 const std::string& content_type,
                                                                 const std::string& content_length,
                                                                 const std::string& host,
                                                                 const std::string& referer,
                                                                 const std::string& cookie);

// Folds a header line longer than 1024 characters onto continuation lines
// that begin with one space; returns the line with CR LF between pieces and
// no CR LF at its end.
std::string fold_header_line(const std::string& line);

// Request line, header lines (folded) and the empty line, all ended by
// CR LF, then the body.
std::string write_request(const RequestHead& head, const std::string& body);

// The values of a request's header lines, for writing them without making
// the list first; an empty value is left out as request_headers says.
struct RequestHeaderValues {
    std::string_view connection;
    std::string_view content_type;
    std::string_view content_length;
    std::string_view host;
    std::string_view referer;
    std::string_view cookie;
    // Unless it is 80, the Host line carries host, ":" and this port, as
    // RequestUrl::host_header() writes it; so a request's host and port can
    // be passed as they are, with no Host value built first.
    int port = 80;
};

// Replaces out with the request line and header block that write_request
// gives for request_headers of these values, byte for byte, without a body.
// Reusing one out keeps its room from request to request.
void write_request_head(std::string& out, std::string_view method, std::string_view target,
                        std::string_view version, const RequestHeaderValues& values);

}  // namespace gleaner
