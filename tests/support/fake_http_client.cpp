/*
 * Plays back scripted replies in place of a network: each request is noted in the journal,
 * recorded with the Referer held at that moment, and then answered from the front of its method's
 * queue.
 */
#include "support/fake_http_client.h"

#include "text/failure.h"

namespace gleaner::testing {

std::vector<HttpCall> FakeHttpClient::calls_of(const std::string& method) const {
    std::vector<HttpCall> out;
    for (const HttpCall& call : calls) {
        if (call.method == method) {
            out.push_back(call);
        }
    }
    return out;
}

void FakeHttpClient::set_referer(const std::string& url) {
    note("referer " + url);
    referers_set.push_back(url);
    referer = url;
}

std::string FakeHttpClient::post_form(const std::string& url, std::vector<std::string>& fields) {
    note("post " + url);
    // Recorded before answering, so a request whose reply fails or is missing still appears in
    // calls.
    calls.push_back({"POST", url, fields, referer});
    return answer(post_replies);
}

void FakeHttpClient::get_bytes(const std::string& url, std::string& buffer) {
    note("get " + url);
    calls.push_back({"GET", url, {}, referer});
    // Appends, keeping what the buffer held; on a failure the throw leaves it unchanged.
    buffer += answer(get_replies);
}

std::string FakeHttpClient::answer(std::deque<HttpReply>& replies) {
    if (replies.empty()) {
        throw Failure("no reply scripted for this request");
    }
    HttpReply reply = std::move(replies.front());
    replies.pop_front();
    if (reply.fails) {
        throw Failure(reply.text);
    }
    return reply.text;
}

void FakeHttpClient::note(const std::string& event) const {
    if (journal != nullptr) {
        journal->push_back(event);
    }
}

}  // namespace gleaner::testing
