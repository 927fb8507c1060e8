#pragma once

#include <string>
#include <utility>
#include <vector>

namespace gleaner {

struct RequestHead {
    std::string method;   // "POST" or "GET"
    std::string target;   // as resolved
    std::string version;  // "1.0" or "1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // in sending order
};

// The header lines of a request in their fixed order, each only when it is
// due. Empty content_length means none (GETs); empty referer or cookie means
// that line is left out.
std::vector<std::pair<std::string, std::string>> request_headers(
    const std::string& connection, const std::string& content_type,
    const std::string& content_length, const std::string& host, const std::string& referer,
    const std::string& cookie);

// Folds a header line longer than 1024 characters onto continuation lines
// that begin with one space; returns the line with CR LF between pieces and
// no CR LF at its end.
std::string fold_header_line(const std::string& line);

// Request line, header lines (folded) and the empty line, all ended by
// CR LF, then the body.
std::string write_request(const RequestHead& head, const std::string& body);

}  // namespace gleaner
