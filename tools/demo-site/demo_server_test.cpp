/*
 * Drives a live DemoServer over real loopback sockets and compares what comes back with what the
 * server says it issued. Client writes raw request bytes and parses the replies itself, so
 * framing, headers and connection closing are all observed from outside. The fixture starts a
 * fresh server on a free port for each test. Its helpers form a chain: ask_captcha posts step 2,
 * cut_captcha takes the sid out of the page, code_of asks the server for the digits, and claim
 * posts step 3 with the same cookie. Pictures are decoded with libjpeg and matched dot by dot
 * against the font.
 */
#include "demo_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <set>
#include <sstream>

#include <jpeglib.h>

#include "captcha_image.h"
#include "text/cp1251.h"

namespace gleaner::demo {
namespace {

// --- a plain socket client that speaks like the program -------------------

struct HttpReply {
    // Stays -1 when the connection ends before a whole head has arrived, or when the status line
    // does not start with HTTP/1.1.
    int status = -1;
    std::vector<Header> headers;
    std::string body;  // chunked bodies joined
    // The closing zero-size chunk is not counted, so a body sent in one piece gives 1.
    int chunks = 0;    // data chunks of a chunked body
    // Filled in by DemoServerTest::post; read_reply leaves it false.
    bool peer_closed = false;

    // The first header of that name, compared without regard to case. A missing header and an
    // empty one both give "", so use count() to tell them apart.
    std::string header(std::string_view name) const {
        for (const Header& h : headers) {
            if (strcasecmp(h.name.c_str(), std::string(name).c_str()) == 0)
                return h.value;
        }
        return {};
    }
    // Shows repeats that header() would hide, which lets a test demand exactly one Set-Cookie or
    // no Content-Length at all.
    int count(std::string_view name) const {
        int n = 0;
        for (const Header& h : headers) {
            // The comparison binds tighter than +=, so each header adds 0 or 1.
            n += strcasecmp(h.name.c_str(), std::string(name).c_str()) == 0;
        }
        return n;
    }
};

// Returns a connected socket that the caller must close, or -1 with errno telling why connect
// failed.
int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close() may overwrite errno, and DeadAddressRefusesConnections reads it after this
        // function returns.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    // With a ten-second limit on each recv, a server that never answers makes the test fail
    // instead of hanging it.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Owns one connection. Bytes received beyond the current reply stay in buffer_, so several replies
// can be read in turn from a connection that is kept open.
class Client {
  public:
    explicit Client(std::uint16_t port) : fd_(connect_to(port)) {}
    ~Client() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }

    // Returns void because ASSERT_GT needs that: on failure it returns from send() alone, and the
    // calling test goes on to its next line.
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a connection the server has already closed into an
            // error return; otherwise SIGPIPE would end the whole test run. The kernel may also
            // take just part of the bytes, hence the loop.
            ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ASSERT_GT(sent, 0);
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // One reply: the head up to the empty line, then the body by
    // Content-Length, by chunks, or up to the close.
    HttpReply read_reply() {
        HttpReply reply;
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            // The peer closed or the time ran out before the head was complete; the caller sees
            // status -1.
            if (!fill())
                return reply;
        }
        std::istringstream head(buffer_.substr(0, end));
        // Drops the head and its four-byte terminator. Whatever remains is already the start of
        // the body.
        buffer_.erase(0, end + 4);
        std::string line;
        std::getline(head, line);
        // The prefix is nine characters long, so "HTTP/1.1 404 Not Found" gives substr(9, 3) =
        // "404".
        if (line.rfind("HTTP/1.1 ", 0) == 0)
            reply.status = std::stoi(line.substr(9, 3));
        while (std::getline(head, line)) {
            // getline splits at LF and leaves the CR of each CR LF behind.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Splits at the first ": ", so a value with colons of its own, such as the address in
            // Location, stays whole. Lines without the separator are skipped.
            std::size_t colon = line.find(": ");
            if (colon == std::string::npos)
                continue;
            reply.headers.push_back({line.substr(0, colon), line.substr(colon + 2)});
        }
        // Chunked framing wins over Content-Length here, as HTTP requires.
        if (reply.header("Transfer-Encoding") == "chunked") {
            for (;;) {
                std::size_t eol;
                while ((eol = buffer_.find("\r\n")) == std::string::npos) {
                    if (!fill())
                        return reply;
                }
                // Chunk sizes are hexadecimal: "1f4" means 500 bytes.
                const std::size_t size = std::stoul(buffer_.substr(0, eol), nullptr, 16);
                // Waits for the size line, its CR LF, the data and the CR LF after the data. For
                // "5\r\nhello\r\n" eol is 1, so 1 + 2 + 5 + 2 = 10 bytes are needed.
                while (buffer_.size() < eol + 2 + size + 2) {
                    if (!fill())
                        return reply;
                }
                EXPECT_EQ(buffer_.substr(eol + 2 + size, 2), "\r\n");
                reply.body += buffer_.substr(eol + 2, size);
                buffer_.erase(0, eol + 2 + size + 2);
                // Tested after the erase, so the last chunk and its empty line have already left
                // the buffer and the next reply starts cleanly. This relies on there being no
                // trailer headers.
                if (size == 0)
                    break;
                ++reply.chunks;
            }
        } else if (reply.count("Content-Length") == 1) {
            // Takes exactly the declared length and keeps any surplus for the next call. If the
            // stream ends early, the reply goes back with its status and headers but an empty
            // body.
            const std::size_t length = std::stoul(reply.header("Content-Length"));
            while (buffer_.size() < length) {
                if (!fill())
                    return reply;
            }
            reply.body = buffer_.substr(0, length);
            buffer_.erase(0, length);
        } else {
            // With no usable length, the body runs until fill() fails, so a receive timeout ends
            // it just as a close does.
            while (fill()) {
            }
            reply.body = std::move(buffer_);
            buffer_.clear();
        }
        return reply;
    }

    // True when the server hangs up with no further bytes.
    bool closed_by_peer() {
        // Unread bytes mean the server sent more than the reply that was parsed, which counts as
        // not closed.
        if (!buffer_.empty())
            return false;
        char byte;
        // recv gives 0 for an orderly close; a reset or a timeout gives -1 and so false. On a
        // connection that is still open and silent this waits out the ten seconds.
        return ::recv(fd_, &byte, 1, 0) == 0;
    }

  private:
    // Appends whatever one recv delivers. A close, an error and a timeout all come back as false;
    // the callers need no distinction.
    bool fill() {
        char chunk[4096];
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    // -1 when connecting failed; the destructor then has nothing to close.
    int fd_;
    std::string buffer_;
};

// Sent with every request built by post_bytes and get_bytes; the recording test checks that it
// reaches the server unchanged.
constexpr const char* kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; YB/3.5.1; ru) Opera 9.51";

// --- pictures --------------------------------------------------------------

struct DecodeErrors {
    // Must stay the first member: libjpeg holds a pointer to base, and decode_error_exit casts
    // that pointer back to the whole DecodeErrors.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default handler ends the process. Jumping
// back into decode_jpeg turns a broken picture into a plain false.
void decode_error_exit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<DecodeErrors*>(cinfo->err)->jump, 1);
}

// RGB pixels of a JPEG, decoded by libjpeg; false when libjpeg refuses it.
bool decode_jpeg(const std::string& bytes, RgbImage* image) {
    jpeg_decompress_struct cinfo;
    DecodeErrors errors;
    // jpeg_std_error fills in every handler and returns the address of base, so the replacement of
    // error_exit has to come after it.
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = decode_error_exit;
    // Gives 0 when first called and 1 when decode_error_exit jumps here. It has to be set before
    // the libjpeg calls below, since any of them may report an error. After a failure the image
    // may be partly filled.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // libjpeg reads straight from this memory without copying it, so bytes must stay unchanged
    // until decoding ends.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Has to stand between the two calls: jpeg_read_header sets a default colour space and
    // jpeg_start_decompress acts on the final choice. RGB gives the three bytes per pixel that the
    // resize below counts on.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The output size is settled by jpeg_start_decompress, so it is read after that call.
    image->width = static_cast<int>(cinfo.output_width);
    image->height = static_cast<int>(cinfo.output_height);
    image->pixels.resize(static_cast<std::size_t>(image->width) * image->height * 3);
    // jpeg_read_scanlines advances output_scanline itself, which both ends the loop and picks the
    // next row to fill.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row =
            &image->pixels[static_cast<std::size_t>(cinfo.output_scanline) * image->width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Points outside the picture count as light, so callers may probe past an edge.
bool dark(const RgbImage& image, int x, int y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return false;
    const unsigned char* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
    // Weighted brightness from 0 to 255 in whole numbers; the weights add up to 1000. Pure red
    // gives 299 * 255 / 1000 = 76 and is dark, pure green gives 149 and is not.
    return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000 < 110;
}

// Reads the code off a decoded picture the way a person would: each digit
// cell is matched against the font at every height; '?' where no digit, or
// more than one, matches every dot.
std::string read_code(const RgbImage& image, int digits) {
    std::string code;
    for (int i = 0; i < digits; ++i) {
        // The column of each digit follows from its index and the number of digits, so only the
        // height has to be searched. A wrong digit count would look in the wrong places.
        const int left = glyph_left(i, digits);
        // A set, so the same digit matching at two heights still counts as one answer.
        std::set<char> matches;
        for (int top = 0; top + kGlyphHeight <= image.height; ++top) {
            for (char d = '0'; d <= '9'; ++d) {
                int agree = 0;
                for (int row = 0; row < kGlyphRows; ++row) {
                    for (int col = 0; col < kGlyphColumns; ++col) {
                        // The highest of the kGlyphColumns bits is the leftmost dot: column 0
                        // tests bit kGlyphColumns - 1, the last column tests bit 0.
                        const bool ink = glyph_row(d, row) & (1u << (kGlyphColumns - 1 - col));
                        // Samples the middle of each enlarged dot, where JPEG blurring at the
                        // edges matters least.
                        agree += ink == dark(image, left + col * kGlyphScale + kGlyphScale / 2,
                                             top + row * kGlyphScale + kGlyphScale / 2);
                    }
                }
                // Blank dots have to agree as well as inked ones, so a digit whose ink is merely
                // part of another digit's shape does not match it.
                if (agree == kGlyphRows * kGlyphColumns)
                    matches.insert(d);
            }
        }
        code += matches.size() == 1 ? *matches.begin() : '?';
    }
    return code;
}

// --- pages -----------------------------------------------------------------

std::string in_charset(const SiteConfig& site, const std::string& utf8) {
    // Expected phrases are written in UTF-8 in this source; this gives the bytes they should have
    // in a page of that site.
    return site.charset == Charset::utf8 ? utf8 : cp1251::from_utf8(utf8);
}

const char* const kPaid = "Бонус выплачен";
const char* const kAlready = "Вы уже получали сегодня бонус";
// The search text for this phrase leaves out the first letter of the second half, so it is found
// whether that word starts with a capital or not.
const char* const kRunOut = "На сегодня Бонусы закончились";
// The program's own search texts.
const char* const kSearchTexts[] = {"Бонус выплачен", "Вы уже получали сегодня бонус",
                                    "онусы закончились"};

// True when a page holds none of the program's search texts, in either encoding.
bool matches_no_phrase(const std::string& page) {
    // Both encodings are tried whatever the site's charset, so a phrase sent in the wrong encoding
    // is noticed too.
    for (const char* text : kSearchTexts) {
        if (page.find(text) != std::string::npos)
            return false;
        if (page.find(cp1251::from_utf8(text)) != std::string::npos)
            return false;
    }
    return true;
}

// The picture address and the session id cut out of a captcha page the way
// the program does: from the marker up to the first "><, the sid 62
// characters from the sixth character after the marker.
struct Cut {
    std::string picture_url;
    std::string sid;
};

// Both fields stay empty when the marker or the closing characters are missing, which is how a
// page without a captcha shows itself.
Cut cut_captcha(const std::string& page, const std::string& marker) {
    Cut cut;
    std::size_t at = page.find(marker);
    if (at == std::string::npos)
        return cut;
    // Searching from the marker onwards skips the same three characters where earlier tags of the
    // page contain them.
    std::size_t end = page.find("\"><", at);
    if (end == std::string::npos)
        return cut;
    cut.picture_url = page.substr(at, end - at);
    // Keeps substr from starting beyond the end, which would throw. A short address gives a short
    // sid, and one longer than kSidLength is cut, so callers check the lengths themselves.
    if (cut.picture_url.size() > marker.size() + 5) {
        cut.sid = cut.picture_url.substr(marker.size() + 5, kSidLength);
    }
    return cut;
}

// True for empty text as well, so a length check has to go with it. The cast is needed because
// isalnum is undefined for negative char values.
bool all_alphanumeric(const std::string& text) {
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// --- the fixture -----------------------------------------------------------

class DemoServerTest : public ::testing::Test {
  protected:
    // Port 0 lets the system choose, so tests running at the same time do not fight over one port.
    // Each test also begins with no sessions, payments or recorded requests.
    void SetUp() override { server_.start(0); }

    // The reference points into the server's own list and lives as long as server_.
    const SiteConfig& site(std::string_view name) const {
        for (const SiteConfig& s : server_.sites()) {
            if (s.name == name)
                return s;
        }
        // A mistyped name ends the test here with a clear message.
        throw std::logic_error("no such demo site");
    }

    // The order of the header lines matters: EachSiteRecordsTheRequestsItSawAsTheyArrived compares
    // the names in sequence. The keep-alive line is sent although the server is expected to close
    // after a POST.
    std::string post_bytes(std::string_view target, const std::string& body,
                           const std::string& cookie) const {
        std::string request = "POST " + std::string(target) + " HTTP/1.0\r\n";
        request += "Connection: keep-alive\r\n";
        request += "Content-Type: application/x-www-form-urlencoded\r\n";
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        request += "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n";
        request += "Accept: text/html, */*\r\n";
        request += "Referer: http://127.0.0.1:" + std::to_string(server_.port()) +
                   std::string(target) + "\r\n";
        request += std::string("User-Agent: ") + kUserAgent + "\r\n";
        // An empty cookie means no Cookie line at all, the way a first visit looks.
        if (!cookie.empty())
            request += "Cookie: " + cookie + "\r\n";
        return request + "\r\n" + body;
    }

    // With keep_alive false the Connection line is left out, not set to "close", so the version
    // alone decides: HTTP/1.0 closes by default, HTTP/1.1 stays open.
    std::string get_bytes(std::string_view target, std::string_view version = "HTTP/1.1",
                          bool keep_alive = true) const {
        std::string request = "GET " + std::string(target) + " " + std::string(version) + "\r\n";
        if (keep_alive)
            request += "Connection: keep-alive\r\n";
        request += "Content-Type: application/x-www-form-urlencoded\r\n";
        request += "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n";
        request += "Accept: text/html, */*\r\n";
        request += std::string("User-Agent: ") + kUserAgent + "\r\n";
        return request + "\r\n";
    }

    // A form POST on a connection of its own; POSTs always end the connection.
    HttpReply post(std::string_view site_name, const std::string& body,
                   const std::string& cookie = "") {
        Client client(server_.port());
        EXPECT_TRUE(client.connected());
        client.send(post_bytes("/" + std::string(site_name) + "/bonus.php", body, cookie));
        HttpReply reply = client.read_reply();
        // Checked while client is still in scope. If the server left the connection open, this
        // would wait for the receive timeout and then report false.
        reply.peer_closed = client.closed_by_peer();
        return reply;
    }

    // What one step-2 POST brought back, holding all that a later claim needs.
    struct Captcha {
        HttpReply reply;
        Cut cut;
        std::string cookie;  // "name=value" from Set-Cookie
    };

    // Step 2 of the form. The field names end in the site's id, so an id of 17 sends
    // "page_17=2&purse_17=R123456789012&". The purse goes in without URL encoding.
    Captcha ask_captcha(std::string_view site_name, const std::string& purse = kDemoPurseWMR,
                        const std::string& cookie = "") {
        const SiteConfig& s = site(site_name);
        Captcha captcha;
        captcha.reply =
            post(site_name, "page_" + s.id + "=2&purse_" + s.id + "=" + purse + "&", cookie);
        captcha.cut = cut_captcha(captcha.reply.body, server_.captcha_marker());
        // Usable as a Cookie value just as it stands, because the server sends the cookie without
        // attributes. Empty for a site that sets none.
        captcha.cookie = captcha.reply.header("Set-Cookie");
        return captcha;
    }

    // Step 3 of the form. The values go in unencoded, so a test can pass "+" and have the server
    // decode it to a space.
    HttpReply claim(std::string_view site_name, const std::string& sid, const std::string& code,
                    const std::string& cookie) {
        const SiteConfig& s = site(site_name);
        return post(
            site_name,
            "page_" + s.id + "=3&sid_" + s.id + "=" + sid + "&code_" + s.id + "=" + code + "&",
            cookie);
    }

    // An sid the server never issued gives "", which claim() then sends as an empty code.
    std::string code_of(const Captcha& captcha) const {
        return server_.code_for_sid(captcha.cut.sid).value_or("");
    }

    // Its destructor stops the threads, so the fixture needs no TearDown.
    DemoServer server_;
};

// --- the captcha page ------------------------------------------------------

TEST_F(DemoServerTest, CaptchaPageCarriesThePictureAddressAndASessionCookieWithoutPath) {
    // site5 is left out because it answers a POST with a redirect and has no captcha page.
    const struct {
        const char* site;
        const char* content_type;
        bool chunked;
    } cases[] = {
        {"site1", "text/html; charset=windows-1251", false},
        {"site2", "text/html; charset=utf-8", false},
        {"site3", "text/html; charset=windows-1251", true},
        {"site4", "text/html; charset=utf-8", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.site);
        const SiteConfig& s = site(row.site);
        const Captcha captcha = ask_captcha(row.site);
        const HttpReply& reply = captcha.reply;
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), row.content_type);
        EXPECT_EQ(reply.header("Connection"), "close");
        EXPECT_TRUE(reply.peer_closed);

        // The address: marker, five characters, 62 letters and digits, then "><.
        const std::string marker = server_.captcha_marker();
        EXPECT_EQ(marker, "http://127.0.0.1:" + std::to_string(server_.port()) + "/get.php?id=img");
        // The whole address is measured because cut_captcha takes at most kSidLength characters:
        // the sid's own length would not reveal extra ones behind it. It is an ASSERT since the
        // later checks make sense only for a complete address.
        ASSERT_EQ(captcha.cut.picture_url.size(), marker.size() + 5 + kSidLength);
        EXPECT_EQ(captcha.cut.sid.size(), kSidLength);
        EXPECT_TRUE(all_alphanumeric(captcha.cut.sid)) << captcha.cut.sid;

        const std::optional<IssuedCaptcha> issued = server_.last_captcha(row.site);
        ASSERT_TRUE(issued.has_value());
        EXPECT_EQ(issued->sid, captcha.cut.sid);
        EXPECT_EQ(issued->picture_url, captcha.cut.picture_url);
        EXPECT_EQ(issued->purse, kDemoPurseWMR);

        // One cookie, named for the site, with no attributes at all.
        EXPECT_EQ(reply.count("Set-Cookie"), 1);
        EXPECT_EQ(captcha.cookie, issued->cookie_name + "=" + issued->cookie_value);
        EXPECT_EQ(issued->cookie_name, server_.cookie_name(row.site));
        EXPECT_EQ(captcha.cookie.find(';'), std::string::npos);

        // The program converts exactly the pages that carry "charset=UTF-8".
        const bool marked = reply.body.find("charset=UTF-8") != std::string::npos;
        EXPECT_EQ(marked, s.charset == Charset::utf8);
        EXPECT_NE(reply.body.find(in_charset(s, "Код с картинки")), std::string::npos);

        if (row.chunked) {
            EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
            EXPECT_EQ(reply.count("Content-Length"), 0);
            // More than one data chunk, so that a client which reads just the first would lose
            // part of the page.
            EXPECT_GT(reply.chunks, 1);
        } else {
            EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
            EXPECT_EQ(reply.count("Transfer-Encoding"), 0);
        }
    }
}

// Four captcha POSTs: a first visit, the same browser returning with its cookie, a visitor without
// one, and another site. The sids must all differ, while the cookie stays the same for the
// returning browser alone.
TEST_F(DemoServerTest, EveryCaptchaPostGivesAFreshSidAndAReturningBrowserKeepsItsCookie) {
    const Captcha first = ask_captcha("site1");
    const Captcha again = ask_captcha("site1", kDemoPurseWMR, first.cookie);
    const Captcha stranger = ask_captcha("site1");
    const Captcha other_site = ask_captcha("site2");

    const std::set<std::string> sids = {first.cut.sid, again.cut.sid, stranger.cut.sid,
                                        other_site.cut.sid};
    EXPECT_EQ(sids.size(), 4u);
    EXPECT_EQ(again.cookie, first.cookie);
    EXPECT_NE(stranger.cookie, first.cookie);
    // Compares the parts before "=", the cookie names, since two sites on one host must not
    // overwrite each other's cookie.
    EXPECT_NE(other_site.cookie.substr(0, other_site.cookie.find('=')),
              first.cookie.substr(0, first.cookie.find('=')));

    // The returning browser's old captcha is void; its new one counts.
    EXPECT_TRUE(
        matches_no_phrase(claim("site1", first.cut.sid, code_of(first), first.cookie).body));
    EXPECT_NE(claim("site1", again.cut.sid, code_of(again), first.cookie)
                  .body.find(cp1251::from_utf8(kPaid)),
              std::string::npos);
}

// Form decoding by example: %33 is "3", "+" is a space and %2D is "-", so R12%33+4%2D5 must be
// stored as "R123 4-5".
TEST_F(DemoServerTest, PurseFieldIsDecodedFromTheForm) {
    const SiteConfig& s = site("site1");
    post("site1", "page_" + s.id + "=2&purse_" + s.id + "=R12%33+4%2D5&");
    const std::optional<IssuedCaptcha> issued = server_.last_captcha("site1");
    ASSERT_TRUE(issued.has_value());
    EXPECT_EQ(issued->purse, "R123 4-5");
}

// --- the picture service ---------------------------------------------------

TEST_F(DemoServerTest, PictureIsASmallJpegThatShowsTheCode) {
    std::set<std::size_t> lengths;
    // Several rounds give codes of both lengths a chance to turn up, which the check after the
    // loop demands.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const Captcha captcha = ask_captcha("site1");
        const std::string target = captcha.cut.picture_url.substr(server_.captcha_base().size());
        ASSERT_EQ(target.rfind("/get.php?id=img", 0), 0u);

        Client client(server_.port());
        client.send(get_bytes(target));
        const HttpReply reply = client.read_reply();
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), "image/jpeg");
        ASSERT_GE(reply.body.size(), 2u);
        EXPECT_EQ(reply.body.substr(0, 2), "\xFF\xD8");
        // picture_for_sid returns an optional, and an empty one equals no string, so an sid
        // unknown to the server fails here too.
        EXPECT_EQ(reply.body, server_.picture_for_sid(captcha.cut.sid));

        RgbImage image;
        ASSERT_TRUE(decode_jpeg(reply.body, &image));
        EXPECT_LE(image.width, 105);
        EXPECT_LE(image.height, 49);
        const std::string code = code_of(captcha);
        // These are ASSERTs because read_code places the digit cells by the length of the code.
        ASSERT_GE(code.size(), 3u);
        ASSERT_LE(code.size(), 4u);
        lengths.insert(code.size());
        EXPECT_EQ(read_code(image, static_cast<int>(code.size())), code);
    }
    EXPECT_EQ(lengths.size(), 2u) << "codes of both three and four digits";
}

// The second GET goes out on the same connection, which works only if the first reply's body ended
// exactly where its length said. Equal bodies show that one sid keeps giving the same picture.
TEST_F(DemoServerTest, PictureServiceKeepsHttp11ConnectionsOpen) {
    const Captcha captcha = ask_captcha("site2");
    const std::string target = captcha.cut.picture_url.substr(server_.captcha_base().size());

    Client client(server_.port());
    client.send(get_bytes(target));
    const HttpReply first = client.read_reply();
    client.send(get_bytes(target));
    const HttpReply second = client.read_reply();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Connection"), "keep-alive");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(first.body, second.body);
    // Counted before old_style sends its own request, which would make it three.
    EXPECT_EQ(server_.requests(kPictureService).size(), 2u);

    // HTTP/1.0 without a Connection line: the server must answer and then hang up.
    Client old_style(server_.port());
    old_style.send(get_bytes(target, "HTTP/1.0", false));
    EXPECT_EQ(old_style.read_reply().status, 200);
    EXPECT_TRUE(old_style.closed_by_peer());
}

TEST_F(DemoServerTest, UnknownOrMalformedPictureAddressesGet404) {
    const Captcha captcha = ask_captcha("site1");
    const std::string good = captcha.cut.picture_url.substr(server_.captcha_base().size());
    // In order: no query, no sid, a well-formed sid that was never issued, a real sid one
    // character short, and a real sid behind another id.
    const std::string cases[] = {
        "/get.php",
        "/get.php?id=img",
        "/get.php?id=img&sid=" + std::string(kSidLength, 'A'),
        good.substr(0, good.size() - 1),
        "/get.php?id=pic&sid=" + captcha.cut.sid,
    };
    for (const std::string& target : cases) {
        SCOPED_TRACE(target);
        Client client(server_.port());
        client.send(get_bytes(target));
        EXPECT_EQ(client.read_reply().status, 404);
    }
}

// --- the claim -------------------------------------------------------------

TEST_F(DemoServerTest, RightCodePaysOnceADayInTheSitesOwnEncoding) {
    // Only the sites that pay: site4 has run out of bonuses and site5 redirects.
    for (const char* name : {"site1", "site2", "site3"}) {
        SCOPED_TRACE(name);
        const SiteConfig& s = site(name);
        const Captcha captcha = ask_captcha(name);
        const std::string code = code_of(captcha);

        // One digit longer than the real code, so it can never be right by chance. The claim after
        // it uses the same captcha and must still succeed.
        const HttpReply wrong = claim(name, captcha.cut.sid, code + "0", captcha.cookie);
        EXPECT_EQ(wrong.status, 200);
        EXPECT_TRUE(matches_no_phrase(wrong.body));

        const HttpReply paid = claim(name, captcha.cut.sid, code, captcha.cookie);
        EXPECT_EQ(paid.status, 200);
        EXPECT_NE(paid.body.find(in_charset(s, kPaid)), std::string::npos);
        EXPECT_EQ(paid.body.find(in_charset(s, kAlready)), std::string::npos);
        EXPECT_EQ(paid.body.find("charset=UTF-8") != std::string::npos, s.charset == Charset::utf8);
        if (s.chunked) {
            EXPECT_EQ(paid.header("Transfer-Encoding"), "chunked");
        }

        // The very same claim once more: the answer must change from paid to already paid, not to
        // a refusal.
        const HttpReply again = claim(name, captcha.cut.sid, code, captcha.cookie);
        EXPECT_NE(again.body.find(in_charset(s, kAlready)), std::string::npos);
        EXPECT_EQ(again.body.find(in_charset(s, kPaid)), std::string::npos);

        // A fresh captcha on the same day changes nothing for the same purse...
        const Captcha later = ask_captcha(name, kDemoPurseWMR, captcha.cookie);
        EXPECT_NE(claim(name, later.cut.sid, code_of(later), captcha.cookie)
                      .body.find(in_charset(s, kAlready)),
                  std::string::npos);
        // ...while another purse is paid.
        const Captcha other = ask_captcha(name, kDemoPurseWMB);
        EXPECT_NE(claim(name, other.cut.sid, code_of(other), other.cookie)
                      .body.find(in_charset(s, kPaid)),
                  std::string::npos);
    }
}

TEST_F(DemoServerTest, EmptySiteSaysItsBonusesHaveRunOut) {
    const SiteConfig& s = site("site4");
    // Guards the premise: the test means nothing if the default sites change and site4 pays again.
    ASSERT_TRUE(s.empty);
    const Captcha captcha = ask_captcha("site4");
    const HttpReply reply = claim("site4", captcha.cut.sid, code_of(captcha), captcha.cookie);
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find(in_charset(s, kRunOut)), std::string::npos);
    // The shortened text, without the capital letter, as it stands in kSearchTexts.
    EXPECT_NE(reply.body.find(in_charset(s, "онусы закончились")), std::string::npos);
    EXPECT_EQ(reply.body.find(in_charset(s, kPaid)), std::string::npos);
}

TEST_F(DemoServerTest, ClaimWithoutTheRightCookieSidOrCodeMatchesNoPhrase) {
    const Captcha captcha = ask_captcha("site1");
    const Captcha elsewhere = ask_captcha("site2");
    const std::string code = code_of(captcha);
    const std::string cookie_name = server_.cookie_name("site1");
    // Each row spoils one part of a claim that would otherwise be paid. The wrong code switches to
    // "111" if the real one happens to be "000", and the last row's "+" arrives as a trailing
    // space, which must not be trimmed away.
    const struct {
        const char* what;
        std::string sid;
        std::string code;
        std::string cookie;
    } cases[] = {
        {"no cookie", captcha.cut.sid, code, ""},
        {"unknown session", captcha.cut.sid, code, cookie_name + "=0123456789abcdef"},
        {"another site's cookie", captcha.cut.sid, code, elsewhere.cookie},
        {"another site's session value under this site's name", captcha.cut.sid, code,
         cookie_name + elsewhere.cookie.substr(elsewhere.cookie.find('='))},
        {"another site's sid", elsewhere.cut.sid, code, captcha.cookie},
        {"empty sid", "", code, captcha.cookie},
        {"wrong code", captcha.cut.sid, code == "000" ? "111" : "000", captcha.cookie},
        {"empty code", captcha.cut.sid, "", captcha.cookie},
        {"code with a space", captcha.cut.sid, code + "+", captcha.cookie},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        const HttpReply reply = claim("site1", row.sid, row.code, row.cookie);
        EXPECT_EQ(reply.status, 200);
        // Converted to UTF-8 so that a failure message can be read.
        EXPECT_TRUE(matches_no_phrase(reply.body)) << cp1251::to_utf8(reply.body);
    }
    // None of the refusals used up the captcha.
    EXPECT_NE(
        claim("site1", captcha.cut.sid, code, captcha.cookie).body.find(cp1251::from_utf8(kPaid)),
        std::string::npos);
}

// --- the other kinds of site ----------------------------------------------

TEST_F(DemoServerTest, MovedSiteAnswersEveryPostWithARedirect) {
    const SiteConfig& s = site("site5");
    ASSERT_TRUE(s.redirect);
    const Captcha captcha = ask_captcha("site5");
    EXPECT_EQ(captcha.reply.status, 302);
    EXPECT_EQ(captcha.reply.header("Location"), server_.captcha_base() + "/site5/new/bonus.php");
    EXPECT_EQ(captcha.reply.header("Connection"), "close");
    EXPECT_TRUE(captcha.reply.peer_closed);
    EXPECT_TRUE(captcha.cut.picture_url.empty());
    EXPECT_FALSE(server_.last_captcha("site5").has_value());

    // Made-up values and no cookie: the redirect must come before any look at the form.
    EXPECT_EQ(claim("site5", "x", "1", "").status, 302);

    // The program, left without a picture address, asks the site's folder.
    Client client(server_.port());
    // A GET, so the redirect for form POSTs does not apply.
    client.send(get_bytes("/site5/"));
    const HttpReply folder = client.read_reply();
    EXPECT_EQ(folder.status, 200);
    // FF D8 is how a JPEG begins, so this page cannot be mistaken for a captcha picture; nor may
    // it contain the marker.
    EXPECT_NE(folder.body.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(folder.body.find(server_.captcha_marker()), std::string::npos);
}

TEST_F(DemoServerTest, DeadAddressRefusesConnections) {
    ASSERT_NE(server_.dead_port(), 0);
    ASSERT_NE(server_.dead_port(), server_.port());
    // Must come directly before the errno check, as other calls in between could change the value
    // that connect_to preserved.
    EXPECT_EQ(connect_to(server_.dead_port()), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(server_.dead_site_line(),
              "http://127.0.0.1:" + std::to_string(server_.dead_port()) + "/bonus.php;77;WMY");
}

TEST_F(DemoServerTest, SitesTxtListsEverySiteThenTheFirstAgainThenTheDeadAddress) {
    // The list is put together here from site_url and the configuration, so that sites_txt is
    // compared with something built separately.
    std::vector<std::string> expected;
    for (const SiteConfig& s : server_.sites()) {
        expected.push_back(server_.site_url(s.name) + ";" + s.id + ";" + s.purse_kind);
    }
    // The first site once more. push_back copes with a reference into its own vector even when the
    // storage has to grow.
    expected.push_back(expected.front());
    expected.push_back(server_.dead_site_line());
    std::string text;
    for (const std::string& line : expected)
        text += line + "\r\n";
    EXPECT_EQ(server_.sites_txt(), text);
    EXPECT_EQ(server_.site_url("site3"),
              "http://127.0.0.1:" + std::to_string(server_.port()) + "/site3/bonus.php");

    EXPECT_EQ(server_.wm_ini(),
              "[Options]\r\nWMR=R123456789012\r\nWMB=B123456789012\r\n"
              "WMY=Y123456789012\r\nCaptchaBase=" +
                  server_.captcha_base() + "\r\n");
}

// --- what the server keeps and how it copes --------------------------------

TEST_F(DemoServerTest, EachSiteRecordsTheRequestsItSawAsTheyArrived) {
    // The request is written by hand instead of through ask_captcha, so that the test knows the
    // exact body and cookie to look for.
    const std::string body = "page_17=2&purse_17=R123456789012&";
    const std::string bytes = post_bytes("/site1/bonus.php", body, "a=1; sess_site1=zz");
    Client client(server_.port());
    client.send(bytes);
    // The records are looked at only after the server has answered.
    client.read_reply();

    const std::vector<Request> seen = server_.requests("site1");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/site1/bonus.php");
    EXPECT_EQ(seen[0].version, "HTTP/1.0");
    EXPECT_EQ(seen[0].body, body);
    std::vector<std::string> names;
    for (const Header& h : seen[0].headers)
        names.push_back(h.name);
    // Compared as a sequence: a server that sorted, merged or dropped headers would fail.
    const std::vector<std::string> expected_names = {"Connection", "Content-Type", "Content-Length",
                                                     "Host",       "Accept",       "Referer",
                                                     "User-Agent", "Cookie"};
    EXPECT_EQ(names, expected_names);
    EXPECT_EQ(seen[0].header("Cookie"), "a=1; sess_site1=zz");
    EXPECT_EQ(seen[0].header("User-Agent"), kUserAgent);
    EXPECT_TRUE(server_.requests("site2").empty());

    ask_captcha("site2");
    const std::vector<SeenRequest> all = server_.all_requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].served_by, "site1");
    EXPECT_EQ(all[1].served_by, "site2");
}

TEST_F(DemoServerTest, BadRequestsAreRefusedAndTheServerGoesOn) {
    // The 413 row sends no body, so the refusal has to come from the declared length alone. The
    // 431 row goes past kMaxHeadBytes by its single long header. The last four rows are well
    // formed and fail on address or method.
    const struct {
        std::string bytes;
        int status;
    } cases[] = {
        {"hello\r\n\r\n", 400},
        {"POST /site1/bonus.php HTTP/1.0\r\nContent-Length: 999999999\r\n\r\n", 413},
        {"GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes + 100, 'a') + "\r\n\r\n", 431},
        {"POST /site1/bonus.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        {"GET /nowhere HTTP/1.0\r\n\r\n", 404},
        {"GET /site1/other.php HTTP/1.0\r\n\r\n", 404},
        {"PUT /site1/bonus.php HTTP/1.0\r\n\r\n", 405},
        {"POST /get.php?id=img HTTP/1.0\r\n\r\n", 405},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.bytes.substr(0, 60));
        Client client(server_.port());
        client.send(row.bytes);
        EXPECT_EQ(client.read_reply().status, row.status);
    }
    {
        Client silent(server_.port());  // connects and leaves without a word
    }
    {
        Client halfway(server_.port());
        // Promises 50 bytes, sends the nine of "page_17=2" and disconnects.
        halfway.send("POST /site1/bonus.php HTTP/1.0\r\nContent-Length: 50\r\n\r\npage_17=2");
    }
    // After all the refusals and broken connections an ordinary captcha POST must still be served.
    EXPECT_EQ(ask_captcha("site1").reply.status, 200);
}

TEST_F(DemoServerTest, RequestSentByteByByteIsServed) {
    const std::string bytes = post_bytes("/site3/bonus.php", "page_5=2&purse_5=Y1&", "");
    Client client(server_.port());
    // One send call for each character, so the server may see the head, its terminator and the
    // body split at any point and has to gather them.
    for (char c : bytes)
        client.send(std::string_view(&c, 1));
    const HttpReply reply = client.read_reply();
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(cut_captcha(reply.body, server_.captcha_marker()).sid.empty());
}

TEST(DemoServer, StopsWithAnIdleConnectionOpenAndStartsAgain) {
    // Declared before the server so that it is destroyed after it: the server's threads write here
    // until they are joined.
    std::ostringstream log;
    DemoServer server(default_sites(), &log);
    server.start(0);
    EXPECT_TRUE(server.running());
    const std::uint16_t port = server.port();
    Client idle(port);
    ASSERT_TRUE(idle.connected());
    // HTTP/1.1 without a Connection line stays open by default, which leaves an idle connection
    // for stop() to deal with.
    idle.send("GET /site1/bonus.php HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(idle.read_reply().status, 200);  // and the connection stays open

    server.stop();
    EXPECT_FALSE(server.running());
    // Needs an orderly close with no stray bytes; a connection merely left open would time out and
    // fail.
    EXPECT_TRUE(idle.closed_by_peer());
    EXPECT_EQ(connect_to(port), -1);
    // A second stop() must be harmless.
    server.stop();

    // The system may pick a different port this time, so port() is asked again below.
    server.start(0);
    Client again(server.port());
    again.send("GET /site2/bonus.php HTTP/1.0\r\n\r\n");
    EXPECT_EQ(again.read_reply().status, 200);
    server.stop();

    // Read after stop() has joined the threads, so nothing is writing to the stream any more.
    EXPECT_NE(log.str().find("GET /site1/bonus.php HTTP/1.1 -> 200"), std::string::npos)
        << log.str();
}

TEST(DemoServer, StartFailsOnAPortInUseAndWhenRunning) {
    DemoServer first;
    first.start(0);
    DemoServer second;
    // first still holds the port, so second cannot have it.
    EXPECT_THROW(second.start(first.port()), std::runtime_error);
    // Refused because it is already running, even though port 0 would find a free port.
    EXPECT_THROW(first.start(0), std::runtime_error);
}

TEST(DemoServer, SiteNamesMustBePlainPathSegmentsUsedOnce) {
    // Three values fill name, id and purse_kind; the rest keep their defaults. The last row
    // repeats the name under a different id, showing that the name alone must be unique.
    const struct {
        const char* what;
        std::vector<SiteConfig> sites;
    } cases[] = {
        {"empty name", {{"", "1", "WMR"}}},
        {"slash", {{"a/b", "1", "WMR"}}},
        {"picture service's name", {{kPictureService, "1", "WMR"}}},
        {"twice", {{"a", "1", "WMR"}, {"a", "2", "WMB"}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        // The constructor itself throws, so a bad list is caught before any socket is opened by
        // start().
        EXPECT_THROW(DemoServer server(row.sites), std::invalid_argument);
    }
}

}  // namespace
}  // namespace gleaner::demo
