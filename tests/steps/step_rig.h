#pragma once

// What the captcha and claim step tests share: the fakes wired to one
// journal, a current folder of their own for "pic.jpg", and small pages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "steps/run_state.h"
#include "support/fake_http_client.h"
#include "support/fake_step_window.h"
#include "support/jpeg_fixture.h"
#include "support/temp_dir.h"
#include "text/cp1251.h"

namespace gleaner::steps_test {

using testing::FakeHttpClient;
using testing::FakeStepWindow;
using testing::HttpReply;

// The captcha service's marker as the bonus sites' pages carry it: 31 characters.
inline const std::string kMarker = "http://capt.test/get.php?id=img";

// Windows-1251 bytes of a UTF-8 literal.
inline std::string cp(const char* utf8) {
    return cp1251::from_utf8(utf8);
}

// 62 characters, each different, so that a cut one place off shows.
inline std::string sid_of(char first) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t start = alphabet.find(first);
    return alphabet.substr(start) + alphabet.substr(0, start);
}

// The picture's address as a captcha page holds it: the marker, five
// characters that the session id skips, the 62-character id.
inline std::string captcha_url(const std::string& sid) {
    return kMarker + "12345" + sid;
}

inline std::string captcha_page(const std::string& sid) {
    return "<html><body><form method=\"post\"><img src=\"" + captcha_url(sid) + "\"><br>" +
           cp("Введите код:") + "<input name=\"code\"></form></body></html>";
}

// A real JPEG of the given size.
inline std::string encode_jpeg(int width, int height) {
    return testing::encode_jpeg(testing::JpegFixture{width, height});
}

// The first bytes of a PNG file: what a captcha service that answers in the
// wrong format sends.
inline const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// One window and one HTTP client, both writing to one journal.
struct StepRig {
    StepRig() {
        window.journal = &journal;
        http.journal = &journal;
    }
    StepRig(const StepRig&) = delete;
    StepRig& operator=(const StepRig&) = delete;

    std::vector<std::string> journal;
    FakeStepWindow window;
    FakeHttpClient http;
    RunState state;
};

// Every test runs in a fresh current folder, where "pic.jpg" is written.
class StepTest : public ::testing::Test {
  protected:
    StepTest() : in_folder_(folder_.path()) {}

    std::string pic_jpg() const { return testing::read_file(folder_.file("pic.jpg")); }
    std::string pic_jpg_path() const { return folder_.file("pic.jpg"); }

  private:
    testing::TempDir folder_;
    testing::ScopedChdir in_folder_;
};

}  // namespace gleaner::steps_test
