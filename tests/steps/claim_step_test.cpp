/*
 * Drives bonus_getb through a StepRig and checks what one press sends, logs and leaves in
 * RunState. Most tests put the rig by hand into the state of a site waiting for its code; two run
 * captcha_getb first. The fake client answers POSTs and GETs from two separate queues, so a test
 * must script each queue in the order the steps ask. A claim that is not for the last site runs
 * straight on into the next site's captcha step, whose POST and GET need replies too. The fake
 * window and the fake client share one journal, which is how order across the two is checked.
 */
#include "steps/claim_step.h"

#include <gtest/gtest.h>

#include "step_rig.h"
#include "steps/captcha_step.h"
#include "toolkit/jpeg_picture.h"

namespace gleaner::steps_test {
namespace {

const std::string kFirstUrl = "http://one.test/bonus.php";
const std::string kSecondUrl = "http://two.test/b.php";

// Windows-1251 bytes, used both inside scripted pages and as the expected log line, so a match is
// a match of bytes and not of UTF-8 text.
std::string paid() {
    return cp("Бонус выплачен");
}
std::string already() {
    return cp("Вы уже получали сегодня бонус");
}
// The logged line is fixed wording: the pages that lead to it below say it with a different first
// letter or without the opening words.
std::string run_out() {
    return cp("На сегодня бонусы закончились");
}
// Expected for an answered page in which none of the three phrases is found, an empty page
// included.
std::string error_line() {
    return cp("Ошибка! Хотя может и выплачен");
}
std::string end_message() {
    return cp("Сайты закончились!");
}

// A rig waiting for the code of site `index`, as its captcha step left it.
void wait_for_code(StepRig& rig, int index, const std::string& url, const std::string& id,
                   const std::string& sid) {
    rig.state.SiteIndex = index;
    rig.state.SiteUrl = url;
    rig.state.SiteId = id;
    rig.state.Sid = sid;
    // Assigned directly and not through set_referer, so neither the journal nor referers_set gets
    // an entry; a test can then assert that the claim itself sets no Referer.
    rig.http.referer = url;
}

using ClaimStepTest = StepTest;

// The code goes in as the field holds it after the pump; the POST carries
// the Referer the client already holds.
TEST_F(ClaimStepTest, PostsThreeFieldsWithTheCodeReadAfterThePump) {
    StepRig rig;
    rig.window.sites = {kFirstUrl + ";7;WMR"};
    wait_for_code(rig, 0, kFirstUrl, "7", sid_of('A'));
    rig.window.code_text = "11";
    // Tells the two reading orders apart: a code read before the pump would be 11, one read after
    // it is 1134.
    rig.window.on_pump = [&] { rig.window.code_text += "34"; };
    rig.http.post_replies = {HttpReply::body(paid())};

    bonus_getb(rig.state, rig.window, rig.http, kMarker);

    // With a single site in the list nothing of the captcha step may appear here: after the
    // outcome line comes the end message at once.
    const std::vector<std::string> expected_journal = {
        "pump", "code 1134", "post " + kFirstUrl, "log " + paid(), "end " + end_message(),
    };
    EXPECT_EQ(rig.journal, expected_journal);
    ASSERT_EQ(rig.http.calls.size(), 1u);
    EXPECT_EQ(rig.http.calls[0].url, kFirstUrl);
    EXPECT_EQ(rig.http.calls[0].fields,
              (std::vector<std::string>{"page_7=3", "sid_7=" + sid_of('A'), "code_7=1134"}));
    EXPECT_EQ(rig.http.calls[0].referer, kFirstUrl);
    EXPECT_TRUE(rig.http.referers_set.empty());
}

// The rows cover an empty code, one with spaces at both ends and inside, and one holding & and =.
// The fields are compared as handed to post_form, so a=b style characters must arrive there
// unescaped.
TEST_F(ClaimStepTest, SendsTheCodeAndSidUntrimmed) {
    const struct {
        std::string code;
        std::string sid;
        std::vector<std::string> fields;
    } cases[] = {
        {"", sid_of('B'), {"page_x=3", "sid_x=" + sid_of('B'), "code_x="}},
        {" 12 34 ", "", {"page_x=3", "sid_x=", "code_x= 12 34 "}},
        {"a&b=c", "short", {"page_x=3", "sid_x=short", "code_x=a&b=c"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE("code '" + row.code + "'");
        StepRig rig;
        rig.window.sites = {kFirstUrl + ";x;WMR"};
        wait_for_code(rig, 0, kFirstUrl, "x", row.sid);
        rig.window.code_text = row.code;
        // An empty page is enough, since this test looks only at the request.
        rig.http.post_replies = {HttpReply::body("")};

        bonus_getb(rig.state, rig.window, rig.http, kMarker);

        ASSERT_EQ(rig.http.calls.size(), 1u);
        EXPECT_EQ(rig.http.calls[0].fields, row.fields);
    }
}

// Exactly one outcome line per answered claim, by the first phrase found;
// a page converted from UTF-8 is logged whole before it.
TEST_F(ClaimStepTest, LogsTheOutcomeOfTheFirstPhraseFound) {
    using namespace std::string_literals;
    // The s suffix is needed: it takes the length from the literal, while building the string from
    // a plain char pointer would stop at the NUL and lose the tail.
    const std::string nul_head = "<meta charset=UTF-8>\0tail "s;
    // clang-format off
    const struct {
        const char* name;
        std::string body;
        // Lines expected after the site's address. A converted page adds itself as a first line,
        // so such rows have two. The rows also fix the precedence: paid wins over already even
        // when it stands later in the page, and already wins over run out. The marker is matched
        // by case, so the page with charset=utf-8 stays unconverted and its UTF-8 phrase is not
        // found. When conversion yields nothing, the log gets an empty line and then the error
        // line, even if the raw bytes held the paid phrase.
        std::vector<std::string> log;
    } cases[] = {
        {"paid", "<p>" + paid() + "!</p>", {paid()}},
        {"already had it", "<p>" + already() + "</p>", {already()}},
        {"run out, capital letter", cp("<b>Бонусы закончились</b>"), {run_out()}},
        {"run out, small letter", cp("<b>на сегодня бонусы закончились</b>"), {run_out()}},
        {"paid and already, already first", already() + "<br>" + paid(), {paid()}},
        {"already and run out", cp("Бонусы закончились. ") + already(), {already()}},
        {"paid with a small first letter", cp("бонус выплачен"), {error_line()}},
        {"none of the phrases", cp("Неверный код"), {error_line()}},
        {"empty body", "", {error_line()}},
        {"UTF-8 page with the marker",
         "<meta charset=UTF-8><p>Бонус выплачен</p>",
         {"<meta charset=UTF-8><p>" + paid() + "</p>", paid()}},
        {"UTF-8 page without the marker", "<meta charset=utf-8><p>Бонус выплачен</p>",
         {error_line()}},
        {"converted page with a NUL inside", nul_head + "Бонус выплачен",
         {nul_head + paid(), paid()}},
        {"marked page that decodes to nothing", "charset=UTF-8 \xD0", {"", error_line()}},
        {"Windows-1251 page that also carries the marker",
         "<script>x='charset=UTF-8'</script>" + paid(), {"", error_line()}},
    };
    // clang-format on
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        StepRig rig;
        rig.window.sites = {kFirstUrl + ";7;WMR"};
        wait_for_code(rig, 0, kFirstUrl, "7", sid_of('A'));
        // Stands for the address line the captcha step logs, and shows that the claim appends to
        // the log instead of replacing it.
        rig.window.log = {kFirstUrl};
        rig.http.post_replies = {HttpReply::body(row.body)};

        bonus_getb(rig.state, rig.window, rig.http, kMarker);

        std::vector<std::string> expected = {kFirstUrl};
        expected.insert(expected.end(), row.log.begin(), row.log.end());
        EXPECT_EQ(rig.window.log, expected);
    }
}

// A claim that could not be sent logs nothing, and the cycle goes on.
TEST_F(ClaimStepTest, FailedPostLogsNothingAndGoesOnToTheNextSite) {
    StepRig rig;
    rig.window.sites = {kFirstUrl + ";7;WMR", kSecondUrl + ";8;WMB"};
    rig.window.purses["WMB"] = "B-2";
    wait_for_code(rig, 0, kFirstUrl, "7", sid_of('A'));
    rig.window.log = {kFirstUrl};
    const std::string next_sid = sid_of('n');
    // Both replies come from the POST queue: the failure answers the claim for the first site, the
    // captcha page answers the request that opens the second.
    rig.http.post_replies = {HttpReply::failure("HTTP/1.1 500 Internal Server Error"),
                             HttpReply::body(captcha_page(next_sid))};
    rig.http.get_replies = {HttpReply::body(encode_jpeg(8, 8))};

    EXPECT_NO_THROW(bonus_getb(rig.state, rig.window, rig.http, kMarker));

    EXPECT_EQ(rig.window.log, (std::vector<std::string>{kFirstUrl, kSecondUrl}));
    EXPECT_EQ(rig.state.SiteIndex, 1);
    EXPECT_EQ(rig.state.Sid, next_sid);
    // The failed claim counts as well, because the fake records a call before it answers: claim
    // POST, captcha POST, picture GET.
    ASSERT_EQ(rig.http.calls.size(), 3u);
    EXPECT_EQ(rig.http.calls[1].url, kSecondUrl);
    // page_8=2 asks for the captcha, where a claim sends 3; the purse is the one stored under the
    // site's third field, WMB.
    EXPECT_EQ(rig.http.calls[1].fields, (std::vector<std::string>{"page_8=2", "purse_8=B-2"}));
    EXPECT_TRUE(rig.window.end_messages.empty());
}

// One press claims this site and gets the next one ready: claim POST, the
// captcha step's own pump, its POST and its GET.
TEST_F(ClaimStepTest, AdvancesToTheNextSitesCaptchaStep) {
    StepRig rig;
    rig.window.sites = {kFirstUrl + ";7;WMR", kSecondUrl + ";8;WMR"};
    rig.window.purses["WMR"] = "R-1";
    wait_for_code(rig, 0, kFirstUrl, "7", sid_of('A'));
    rig.window.code_text = "555";
    const std::string next_sid = sid_of('b');
    rig.http.post_replies = {HttpReply::body(paid()), HttpReply::body(captcha_page(next_sid))};
    rig.http.get_replies = {HttpReply::body(encode_jpeg(16, 16))};

    bonus_getb(rig.state, rig.window, rig.http, kMarker);

    // The order matters in two places: the code is read before clear_code empties the field for
    // the next site, and the new Referer is set before that site's first POST.
    const std::vector<std::string> expected_journal = {
        "pump",
        "code 555",
        "post " + kFirstUrl,
        "log " + paid(),
        "site_line 1",
        "log " + kSecondUrl,
        "counter " + cp("Сайт 2 из 2"),
        "purse WMR",
        "clear_code",
        "pump",
        "referer " + kSecondUrl,
        "post " + kSecondUrl,
        "get " + captcha_url(next_sid),
        "picture",
    };
    EXPECT_EQ(rig.journal, expected_journal);
    EXPECT_EQ(rig.state.SiteIndex, 1);
    EXPECT_EQ(rig.state.SiteUrl, kSecondUrl);
    EXPECT_EQ(rig.state.Sid, next_sid);
    // Compares the file with a second encoding of the same size, so it relies on encode_jpeg
    // giving equal bytes for equal sizes.
    EXPECT_EQ(pic_jpg(), encode_jpeg(16, 16));
    EXPECT_TRUE(rig.window.end_messages.empty());
}

// After the last site only the end message follows; the last picture and
// the counter stay.
TEST_F(ClaimStepTest, LastSiteEndsWithTheMessage) {
    StepRig rig;
    rig.window.sites = {kFirstUrl + ";7;WMR", kSecondUrl + ";8;WMR"};
    wait_for_code(rig, 1, kSecondUrl, "8", sid_of('C'));
    rig.window.counter = cp("Сайт 2 из 2");
    rig.window.pictures = {toolkit::JpegPicture::from_bytes(encode_jpeg(8, 8))};
    // Taken before the press, so that the comparison below shows whether the picture was replaced.
    const auto last_picture = rig.window.current_picture();
    rig.http.post_replies = {HttpReply::body(already())};

    bonus_getb(rig.state, rig.window, rig.http, kMarker);

    // Equal to the number of sites, one past the last valid index.
    EXPECT_EQ(rig.state.SiteIndex, 2);
    EXPECT_EQ(rig.window.end_messages, std::vector<std::string>{end_message()});
    EXPECT_EQ(rig.http.calls.size(), 1u);
    EXPECT_EQ(rig.window.log, std::vector<std::string>{already()});
    EXPECT_EQ(rig.window.counter, cp("Сайт 2 из 2"));
    EXPECT_EQ(rig.window.current_picture(), last_picture);
    EXPECT_EQ(rig.window.pictures.size(), 1u);
}

// Each press after the end claims the last site again, with the same
// session id and whatever the code field holds, and ends again.
TEST_F(ClaimStepTest, PressesAfterTheEndClaimTheLastSiteAgain) {
    StepRig rig;
    rig.window.sites = {kFirstUrl + ";7;WMR", kSecondUrl + ";8;WMR"};
    wait_for_code(rig, 1, kSecondUrl, "8", sid_of('D'));
    rig.window.code_text = "42";
    // One reply per press. The third fails, so four presses leave only three log lines.
    rig.http.post_replies = {HttpReply::body(paid()), HttpReply::body(already()),
                             HttpReply::failure(), HttpReply::body(already())};

    for (int press = 0; press < 4; ++press) {
        bonus_getb(rig.state, rig.window, rig.http, kMarker);
        // The index is not held at the end of the list: it runs 2, 3, 4, 5 while the address, id
        // and session id stay those of the last site.
        EXPECT_EQ(rig.state.SiteIndex, 2 + press);
        EXPECT_EQ(rig.window.end_messages.size(), static_cast<std::size_t>(press + 1));
    }

    const std::vector<std::string> fields = {"page_8=3", "sid_8=" + sid_of('D'), "code_8=42"};
    ASSERT_EQ(rig.http.calls.size(), 4u);
    for (const auto& call : rig.http.calls) {
        EXPECT_EQ(call.method, "POST");
        EXPECT_EQ(call.url, kSecondUrl);
        EXPECT_EQ(call.fields, fields);
    }
    EXPECT_EQ(rig.window.log, (std::vector<std::string>{paid(), already(), already()}));
    EXPECT_TRUE(rig.http.referers_set.empty());
}

TEST_F(ClaimStepTest, FailedCaptchaStepLeavesAnEmptySidForTheClaim) {
    StepRig rig;
    rig.window.sites = {kFirstUrl + ";7;WMR"};
    rig.window.code_text = "";
    // The failure goes to the captcha POST. No GET is scripted because none may follow, which the
    // count of two calls below confirms.
    rig.http.post_replies = {HttpReply::failure(), HttpReply::body(paid())};

    captcha_getb(rig.state, rig.window, rig.http, kMarker);
    // Set only after the captcha step, since that step clears the code field while it prepares a
    // site.
    rig.window.code_text = "9";
    bonus_getb(rig.state, rig.window, rig.http, kMarker);

    ASSERT_EQ(rig.http.calls.size(), 2u);
    EXPECT_EQ(rig.http.calls[1].fields,
              (std::vector<std::string>{"page_7=3", "sid_7=", "code_7=9"}));
    // The captcha step sets the Referer before its POST, so it holds even though that POST failed.
    EXPECT_EQ(rig.http.calls[1].referer, kFirstUrl);
    EXPECT_EQ(rig.window.log, (std::vector<std::string>{kFirstUrl, paid()}));
}

// The whole cycle over lists of one and of several sites, driven as the
// button does: the first press runs the captcha step, every later press the
// claim step; one press after the end.
TEST_F(ClaimStepTest, CycleRunsOverEveryListToTheEndMessage) {
    // One site goes straight from its claim to the end message; three also exercise the move from
    // one site to the next.
    for (const int count : {1, 3}) {
        SCOPED_TRACE(std::to_string(count) + " site(s)");
        StepRig rig;
        for (int i = 0; i < count; ++i) {
            rig.window.sites.push_back("http://site" + std::to_string(i) + ".test/;" +
                                       std::to_string(i) + ";WMR");
        }
        rig.window.purses["WMR"] = "R-77";
        const std::string jpeg = encode_jpeg(105, 49);
        // Each site takes two POST replies, captcha page then claim result, and one GET reply. For
        // three sites, with the extra reply below, that makes seven POSTs and three GETs.
        for (int i = 0; i < count; ++i) {
            // A different rotation of the alphabet for each site, so a session id carried over
            // from the previous site would show.
            const std::string sid = sid_of(static_cast<char>('a' + i));
            rig.http.post_replies.push_back(HttpReply::body(captcha_page(sid)));
            rig.http.get_replies.push_back(HttpReply::body(jpeg));
            rig.http.post_replies.push_back(HttpReply::body(paid()));
        }
        rig.http.post_replies.push_back(HttpReply::body(already()));

        captcha_getb(rig.state, rig.window, rig.http, kMarker);  // "Старт"
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE("claim of site " + std::to_string(i));
            // These checks see what the previous press left: the captcha step for site 0, the
            // preceding claim for later ones.
            EXPECT_EQ(rig.state.SiteIndex, i);
            EXPECT_EQ(rig.window.counter,
                      cp("Сайт ") + std::to_string(i + 1) + cp(" из ") + std::to_string(count));
            EXPECT_EQ(rig.state.Sid, sid_of(static_cast<char>('a' + i)));
            EXPECT_TRUE(rig.window.end_messages.empty());
            rig.window.code_text = "c" + std::to_string(i);
            bonus_getb(rig.state, rig.window, rig.http, kMarker);
        }
        EXPECT_EQ(rig.state.SiteIndex, count);
        EXPECT_EQ(rig.window.end_messages, std::vector<std::string>{end_message()});
        bonus_getb(rig.state, rig.window, rig.http, kMarker);  // a press after the end
        EXPECT_EQ(rig.state.SiteIndex, count + 1);
        EXPECT_EQ(rig.window.end_messages.size(), 2u);

        std::vector<std::string> log;
        std::vector<std::string> requests;
        for (int i = 0; i < count; ++i) {
            const std::string url = "http://site" + std::to_string(i) + ".test/";
            const std::string id = std::to_string(i);
            const std::string sid = sid_of(static_cast<char>('a' + i));
            log.insert(log.end(), {url, paid()});
            requests.push_back("POST " + url + " page_" + id + "=2 purse_" + id + "=R-77");
            requests.push_back("GET " + captcha_url(sid));
            requests.push_back("POST " + url + " page_" + id + "=3 sid_" + id + "=" + sid +
                               " code_" + id + "=c" + id);
        }
        log.push_back(already());
        // The press after the end repeats the last claim exactly, as the code field still holds
        // that site's code.
        requests.push_back(requests.back());

        // Each call is flattened to one line so that a single comparison covers method, address,
        // fields and order; three sites give ten lines.
        std::vector<std::string> sent;
        for (const auto& call : rig.http.calls) {
            std::string line = call.method + " " + call.url;
            for (const auto& field : call.fields) {
                line += " " + field;
            }
            sent.push_back(line);
        }
        EXPECT_EQ(sent, requests);
        EXPECT_EQ(rig.window.log, log);
        EXPECT_EQ(rig.window.pictures.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(pic_jpg(), jpeg);
    }
}

}  // namespace
}  // namespace gleaner::steps_test
