/*
 * Drives captcha_getb, the step that takes one site from its list line to a captcha picture in the
 * window, against a rig whose window and HTTP client are scripted and record what was asked of
 * them. A test fills the rig's site lines, purses and queued replies, runs the step, then compares
 * the journal, the request fields and the shared state. State flows forward through the step: the
 * line gives address, id and purse kind, the POST gives the page, the page gives the picture
 * address, and the loaded picture comes before the session id is set. Failures in the requests
 * stay inside the step, while a missing site line escapes as a Failure.
 */
#include "steps/captcha_step.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "step_rig.h"
#include "text/failure.h"
#include "toolkit/jpeg_picture.h"

namespace gleaner::steps_test {
namespace {

// A site line is address;id;kind, so kSiteLine splits into this address, the id "7" that ends up
// in the field names page_7 and purse_7, and the kind "WMR" that selects the purse.
const std::string kSiteUrl = "http://bonus.test/form.php";
const std::string kSiteLine = kSiteUrl + ";7;WMR";

using CaptchaStepTest = StepTest;

TEST(CaptchaMarker, IsTheBaseFollowedByThePictureScript) {
    EXPECT_EQ(captcha_marker("http://capt.test"), kMarker);
}

// One site from the line to the picture: every call in its order, the exact
// fields, the Referer, the file and the session id.
TEST_F(CaptchaStepTest, OneSiteRunsThroughInOrder) {
    StepRig rig;
    rig.window.sites = {kSiteLine};
    // Three purses are on offer, yet the journal below has the single entry "purse WMR": the step
    // asks the window for the one that matches the line's kind and leaves the others unread.
    rig.window.purses = {{"WMR", "R100200300400"}, {"WMB", "B1"}, {"WMY", "Y1"}};
    rig.window.code_text = "old code";
    const std::string sid = sid_of('A');
    const std::string jpeg = encode_jpeg(40, 20);
    rig.http.post_replies = {HttpReply::body(captcha_page(sid))};
    rig.http.get_replies = {HttpReply::body(jpeg)};

    captcha_getb(rig.state, rig.window, rig.http, kMarker);

    // The order matters in three places: the purse is read and the code field cleared before the
    // pump, so input handled there can neither change what is sent nor be wiped. The Referer is
    // set before the POST, so that both requests carry it. The picture reaches the window last,
    // after the GET.
    const std::vector<std::string> expected_journal = {
        "site_line 0",
        "log " + kSiteUrl,
        "counter " + cp("Сайт 1 из 1"),
        "purse WMR",
        "clear_code",
        "pump",
        "referer " + kSiteUrl,
        "post " + kSiteUrl,
        "get " + captcha_url(sid),
        "picture",
    };
    EXPECT_EQ(rig.journal, expected_journal);

    ASSERT_EQ(rig.http.calls.size(), 2u);
    EXPECT_EQ(rig.http.calls[0].method, "POST");
    EXPECT_EQ(rig.http.calls[0].url, kSiteUrl);
    // The id becomes part of both field names, and the purse value follows in the second field.
    EXPECT_EQ(rig.http.calls[0].fields,
              (std::vector<std::string>{"page_7=2", "purse_7=R100200300400"}));
    EXPECT_EQ(rig.http.calls[0].referer, kSiteUrl);
    EXPECT_EQ(rig.http.calls[1].method, "GET");
    EXPECT_EQ(rig.http.calls[1].url, captcha_url(sid));
    EXPECT_EQ(rig.http.calls[1].referer, kSiteUrl);

    EXPECT_EQ(pic_jpg(), jpeg);
    ASSERT_EQ(rig.window.pictures.size(), 1u);
    ASSERT_NE(rig.window.current_picture(), nullptr);
    EXPECT_EQ(rig.window.current_picture()->width(), 40);
    EXPECT_EQ(rig.window.current_picture()->height(), 20);

    // The step leaves SiteIndex where it was; moving on to the next site is up to the caller.
    EXPECT_EQ(rig.state.SiteIndex, 0);
    EXPECT_EQ(rig.state.SiteUrl, kSiteUrl);
    EXPECT_EQ(rig.state.SiteId, "7");
    EXPECT_EQ(rig.state.Purse, "R100200300400");
    EXPECT_EQ(rig.state.PageText, captcha_page(sid));
    EXPECT_EQ(rig.state.CaptchaUrl, captcha_url(sid));
    EXPECT_EQ(rig.state.Sid, sid);
    EXPECT_EQ(rig.window.log, std::vector<std::string>{kSiteUrl});
    EXPECT_TRUE(rig.window.code_text.empty());
    EXPECT_TRUE(rig.window.code_focused);
}

TEST_F(CaptchaStepTest, CounterNamesTheSiteAmongAllLines) {
    StepRig rig;
    rig.window.sites = {"a;1;WMR", "b;2;WMR", "c;3;WMR", "", "e;5;WMR"};
    // The index counts from 0 and the counter from 1, so index 3 of five lines reads as site 4 of
    // 5. The empty line counts towards the total like the others.
    rig.state.SiteIndex = 3;
    captcha_getb(rig.state, rig.window, rig.http, kMarker);
    EXPECT_EQ(rig.window.counter, cp("Сайт 4 из 5"));
    // The empty line is a site with an empty address, logged as an empty line.
    EXPECT_EQ(rig.window.log, std::vector<std::string>{""});
}

// The address runs from the marker to just before the first terminator
// after it; the page's last character never takes part; the session id is
// 62 characters from position 37.
TEST_F(CaptchaStepTest, CutsTheAddressAndSessionIdOutOfThePage) {
    const std::string sid = sid_of('A');
    // A second id that differs from the first, so the row with two markers can tell which of them
    // the cut used.
    const std::string other = sid_of('a');
    // clang-format off
    const struct {
        const char* name;
        // The terminator is the three characters "><. When the marker is found, the search stops
        // short of the page's last character, so a page ending in the terminator yields an empty
        // address while one more character after it makes the cut work. Without a marker the whole
        // page is searched: 40 letters p and a closing terminator give all 40 as the address.
        std::string page;
        std::string captcha_url;
        // The marker and five digits make 36 characters, so the id begins right after them. An
        // address ending in 12345abc has 39 characters and gives "abc"; one of 36 gives an empty
        // id. In the first row XY lies beyond the 62 characters and is dropped from the id, though
        // it stays in the address.
        std::string sid;
    } cases[] = {
        {"address ends at the first terminator",
         "<img src=\"" + kMarker + "12345" + sid + "XY\"><br>", kMarker + "12345" + sid + "XY", sid},
        {"no marker: the cut starts at the page's start",
         "<p>down</p><img src=\"x.gif\"><br>", "<p>down</p><img src=\"x.gif", ""},
        {"no marker: the page's last character is searched too",
         std::string(40, 'p') + "\"><", std::string(40, 'p'), "pppp"},
        {"no marker and no terminator", "<html>maintenance</html>", "", ""},
        {"marker without a terminator", kMarker + "12345" + sid + "\">", "", ""},
        {"terminator as the page's last three characters",
         "<img src=\"" + kMarker + "12345" + sid + "\"><", "", ""},
        {"terminator followed by one more character",
         "<img src=\"" + kMarker + "12345" + sid + "\"><x", captcha_url(sid), sid},
        {"a terminator before the marker does not count",
         "<a href=\"/\"><img src=\"" + kMarker + "12345" + sid + "\"><br>", captcha_url(sid), sid},
        {"of two markers the first counts",
         "<img src=\"" + kMarker + "11111" + sid + "\"><img src=\"" + kMarker + "22222" + other +
             "\"><br>", kMarker + "11111" + sid, sid},
        {"short address gives what there is from position 37",
         kMarker + "12345abc\"><.", kMarker + "12345abc", "abc"},
        {"address of 37 characters", kMarker + "12345Z\"><.", kMarker + "12345Z", "Z"},
        {"address of 36 characters gives an empty id", kMarker + "12345\"><.", kMarker + "12345", ""},
        {"address shorter than the marker's end", kMarker + "12\"><.", kMarker + "12", ""},
        {"empty page", "", "", ""},
        {"UTF-8 page that decodes to nothing",
         "charset=UTF-8 " + kMarker + "12345" + sid + "\"><br>\xD0", "", ""},
    };
    // clang-format on
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        StepRig rig;
        rig.window.sites = {kSiteLine};
        // Starting from non-empty values lets the rows that expect an empty string prove that the
        // step overwrote the old value and did not merely leave the field alone.
        rig.state.CaptchaUrl = "previous address";
        rig.state.Sid = "previous id";
        rig.http.post_replies = {HttpReply::body(row.page)};
        // A picture that loads is needed even for rows about the address, because the session id
        // is stored after the picture has been loaded; a failed load would leave "previous id" in
        // place.
        rig.http.get_replies = {HttpReply::body(encode_jpeg(8, 8))};

        captcha_getb(rig.state, rig.window, rig.http, kMarker);

        EXPECT_EQ(rig.state.CaptchaUrl, row.captcha_url);
        // The GET goes out whatever the address holds, empty included.
        ASSERT_EQ(rig.http.calls_of("GET").size(), 1u);
        EXPECT_EQ(rig.http.calls_of("GET")[0].url, row.captcha_url);
        EXPECT_EQ(rig.state.Sid, row.sid);
        EXPECT_EQ(rig.window.pictures.size(), 1u);
    }
}

TEST_F(CaptchaStepTest, CutsAUtf8PageAfterDecodingIt) {
    StepRig rig;
    rig.window.sites = {kSiteLine};
    const std::string sid = sid_of('K');
    // The page names its charset, which makes the step convert it to the program's own letters
    // before searching. PageText is therefore compared with the converted text, while the ASCII
    // address and id come through unchanged.
    rig.http.post_replies = {HttpReply::body("<meta charset=UTF-8><p>Введите код</p><img src=\"" +
                                             captcha_url(sid) + "\"><br>")};
    rig.http.get_replies = {HttpReply::body(encode_jpeg(8, 8))};

    captcha_getb(rig.state, rig.window, rig.http, kMarker);

    EXPECT_EQ(rig.state.PageText, "<meta charset=UTF-8><p>" + cp("Введите код") +
                                      "</p><img src=\"" + captcha_url(sid) + "\"><br>");
    EXPECT_EQ(rig.state.Sid, sid);
}

// A failure in the request stretch leaves the rest of it undone and no
// trace; what was done before it stays.
TEST_F(CaptchaStepTest, FailureInTheStretchLeavesWhatTheTableSays) {
    // The rows follow the step's progress, and the point of failure decides what has changed. A
    // failed POST leaves the kind "WMR" in PageText and the old address; a failed GET comes after
    // both were replaced. A PNG or HTML reply is already saved to pic.jpg when loading rejects it,
    // so the file is new while the picture and the session id are still the old ones.
    const std::string old_jpeg = encode_jpeg(30, 10);
    const std::string sid = sid_of('Q');
    const std::string page = captcha_page(sid);
    const std::string html = "<html><body>404 Not Found</body></html>";
    // clang-format off
    const struct {
        const char* name;
        HttpReply post;
        std::optional<HttpReply> get;       // no GET expected when unset
        bool pic_is_folder;                 // "pic.jpg" cannot be created
        std::string page_text;
        std::string captcha_url;
        // Both the PNG and the HTML rows expect the reply's own bytes here: saving does not look
        // at the content, and the earlier picture file is not restored after a failed load.
        std::optional<std::string> pic_jpg; // unset: still the folder
        bool shown;                         // a new picture reached the box
        std::string sid;
    } cases[] = {
        {"POST fails", HttpReply::failure(), std::nullopt, false,
         "WMR", "previous address", old_jpeg, false, "previous id"},
        {"GET fails", HttpReply::body(page), HttpReply::failure("HTTP/1.1 404 Not Found"), false,
         page, captcha_url(sid), old_jpeg, false, "previous id"},
        {"pic.jpg cannot be created", HttpReply::body(page), HttpReply::body(encode_jpeg(8, 8)), true,
         page, captcha_url(sid), std::nullopt, false, "previous id"},
        {"picture is a PNG", HttpReply::body(page), HttpReply::body(kPngBytes), false,
         page, captcha_url(sid), kPngBytes, false, "previous id"},
        {"picture is an HTML page", HttpReply::body(page), HttpReply::body(html), false,
         page, captcha_url(sid), html, false, "previous id"},
        {"empty picture loads as an empty one", HttpReply::body(page), HttpReply::body(""), false,
         page, captcha_url(sid), std::string(), true, sid},
    };
    // clang-format on
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The rows share one pic.jpg path, and an earlier row may have left a folder there, which
        // would stop the old picture from being written. remove_all clears a file or a folder and
        // accepts that nothing is there.
        std::filesystem::remove_all(pic_jpg_path());
        if (row.pic_is_folder) {
            std::filesystem::create_directory(pic_jpg_path());
        } else {
            testing::write_file(pic_jpg_path(), old_jpeg);
        }
        StepRig rig;
        rig.window.sites = {kSiteLine};
        rig.window.purses["WMR"] = "R1";
        rig.window.code_text = "typed";
        // The pointer is kept so that a failed row can be checked for the very same picture
        // object, not just one of equal size.
        const auto previous_picture = toolkit::JpegPicture::from_bytes(old_jpeg);
        rig.window.pictures = {previous_picture};
        rig.state.CaptchaUrl = "previous address";
        rig.state.Sid = "previous id";
        rig.http.post_replies = {row.post};
        // When the POST fails no GET reply is queued, and the count of GET calls further down
        // confirms that none was sent.
        if (row.get) {
            rig.http.get_replies = {*row.get};
        }

        // A failure in the requests or in the picture's handling must not reach the caller, unlike
        // the bad site index in the tests below.
        EXPECT_NO_THROW(captcha_getb(rig.state, rig.window, rig.http, kMarker));

        EXPECT_EQ(rig.state.PageText, row.page_text);
        EXPECT_EQ(rig.state.CaptchaUrl, row.captcha_url);
        if (row.pic_jpg) {
            EXPECT_EQ(pic_jpg(), *row.pic_jpg);
        } else {
            EXPECT_TRUE(std::filesystem::is_directory(pic_jpg_path()));
        }
        // An empty reply is no failure: it loads as a picture of 0 by 0, is added after the
        // previous one, and the step goes on to cut the session id.
        if (row.shown) {
            ASSERT_EQ(rig.window.pictures.size(), 2u);
            EXPECT_EQ(rig.window.current_picture()->width(), 0);
            EXPECT_EQ(rig.window.current_picture()->height(), 0);
        } else {
            EXPECT_EQ(rig.window.pictures.size(), 1u);
            EXPECT_EQ(rig.window.current_picture(), previous_picture);
        }
        EXPECT_EQ(rig.state.Sid, row.sid);
        EXPECT_EQ(rig.http.calls_of("GET").size(), row.get ? 1u : 0u);

        // The user can still type a code for this site.
        EXPECT_EQ(rig.window.log, std::vector<std::string>{kSiteUrl});
        EXPECT_EQ(rig.window.counter, cp("Сайт 1 из 1"));
        EXPECT_TRUE(rig.window.code_text.empty());
        EXPECT_TRUE(rig.window.code_focused);
    }
}

// A missing line fails out of the step before it has touched anything.
TEST_F(CaptchaStepTest, EmptyListFailsBeforeAnythingHappens) {
    StepRig rig;
    rig.window.counter = cp("Сайт 1 из 0");
    rig.window.code_text = "typed";
    // PageText also serves as working text for the line's kind, so finding "before" in it
    // afterwards shows that the line was not even taken apart.
    rig.state.PageText = "before";

    try {
        captcha_getb(rig.state, rig.window, rig.http, kMarker);
        ADD_FAILURE() << "no failure raised";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "List index out of bounds (0)");
    }

    // The journal ends at the line lookup, so no log, counter, purse, clear or pump call followed
    // it.
    EXPECT_EQ(rig.journal, std::vector<std::string>{"site_line 0"});
    EXPECT_TRUE(rig.window.log.empty());
    EXPECT_EQ(rig.window.counter, cp("Сайт 1 из 0"));
    EXPECT_EQ(rig.window.code_text, "typed");
    EXPECT_FALSE(rig.window.code_focused);
    EXPECT_EQ(rig.window.pump_calls, 0);
    EXPECT_TRUE(rig.http.calls.empty());
    EXPECT_TRUE(rig.http.referers_set.empty());
    EXPECT_EQ(rig.state.PageText, "before");
    EXPECT_FALSE(std::filesystem::exists(pic_jpg_path()));
}

TEST_F(CaptchaStepTest, SiteIndexPastTheListFailsWithItsNumber) {
    StepRig rig;
    rig.window.sites = {kSiteLine, kSiteLine};
    // Two lines have the indexes 0 and 1, so 2 is the first one past the end, and the message
    // carries that number.
    rig.state.SiteIndex = 2;
    try {
        captcha_getb(rig.state, rig.window, rig.http, kMarker);
        ADD_FAILURE() << "no failure raised";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "List index out of bounds (2)");
    }
    EXPECT_TRUE(rig.window.log.empty());
    EXPECT_TRUE(rig.http.calls.empty());
}

// Only an exact kind picks a purse; anything else keeps the one before.
TEST_F(CaptchaStepTest, PicksThePurseByExactKind) {
    // Matching minds case and spaces, and the kind is whatever follows the second semicolon:
    // "WMR;x" stays whole and matches nothing. With no match the purse from before is still sent,
    // so " WMR" after "old" posts purse_9=old.
    const struct {
        std::string kind;
        std::string previous;
        std::string sent;
    } cases[] = {
        {"WMR", "", "R-123"},    {"WMB", "", "B-456"},   {"WMY", "old", "Y-789"},
        {"wmr", "", ""},         {"WMR ", "", ""},       {" WMR", "old", "old"},
        {"WMR;x", "old", "old"}, {"WMRX", "old", "old"}, {"", "old", "old"},
        {"WMZ", "", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE("kind '" + row.kind + "', previous purse '" + row.previous + "'");
        StepRig rig;
        rig.window.sites = {"http://bonus.test/;9;" + row.kind};
        rig.window.purses = {{"WMR", "R-123"}, {"WMB", "B-456"}, {"WMY", "Y-789"}};
        rig.state.Purse = row.previous;
        // A failing POST ends the step early, which leaves a single call to inspect and the kind
        // still in PageText.
        rig.http.post_replies = {HttpReply::failure()};

        captcha_getb(rig.state, rig.window, rig.http, kMarker);

        EXPECT_EQ(rig.state.Purse, row.sent);
        ASSERT_EQ(rig.http.calls.size(), 1u);
        EXPECT_EQ(rig.http.calls[0].fields,
                  (std::vector<std::string>{"page_9=2", "purse_9=" + row.sent}));
        // The POST failed, so the working text still holds the kind.
        EXPECT_EQ(rig.state.PageText, row.kind);
    }
}

TEST_F(CaptchaStepTest, SendsTheFieldsUntrimmed) {
    StepRig rig;
    // Spaces survive in the address, the id and the purse: the id " id 1 " gives the field name
    // "page_ id 1 ", spaces included. The kind has none around it, since it would otherwise match
    // no purse.
    rig.window.sites = {"http://bonus.test/ a; id 1 ;WMY"};
    rig.window.purses["WMY"] = " Y 1 ";
    rig.http.post_replies = {HttpReply::failure()};

    captcha_getb(rig.state, rig.window, rig.http, kMarker);

    ASSERT_EQ(rig.http.calls.size(), 1u);
    EXPECT_EQ(rig.http.calls[0].url, "http://bonus.test/ a");
    EXPECT_EQ(rig.http.calls[0].fields,
              (std::vector<std::string>{"page_ id 1 =2", "purse_ id 1 = Y 1 "}));
    EXPECT_EQ(rig.http.referers_set, std::vector<std::string>{"http://bonus.test/ a"});
}

// What the pump handles (queued typing, a close writing the settings) runs
// inside the step; the purse was chosen before it and the step goes on.
TEST_F(CaptchaStepTest, PumpRunsBeforeTheRequestsAndCannotChangeWhatIsSent) {
    StepRig rig;
    rig.window.sites = {kSiteLine};
    rig.window.purses["WMR"] = "R-before";
    const std::string sid = sid_of('z');
    rig.http.post_replies = {HttpReply::body(captcha_page(sid))};
    rig.http.get_replies = {HttpReply::body(encode_jpeg(8, 8))};
    // Stands in for events handled while the step is running. It changes the purse, the code field
    // and the log at the moment when the purse has already been copied into the state and no
    // request has gone out.
    rig.window.on_pump = [&] {
        EXPECT_TRUE(rig.http.calls.empty());
        rig.window.purses["WMR"] = "R-after";
        rig.window.code_text = "12";
        rig.window.log_line("typed while blocked");
    };

    captcha_getb(rig.state, rig.window, rig.http, kMarker);

    EXPECT_EQ(rig.window.pump_calls, 1);
    ASSERT_EQ(rig.http.calls.size(), 2u);
    EXPECT_EQ(rig.http.calls[0].fields, (std::vector<std::string>{"page_7=2", "purse_7=R-before"}));
    EXPECT_EQ(rig.state.Purse, "R-before");
    EXPECT_EQ(rig.state.Sid, sid);
    EXPECT_EQ(rig.window.pictures.size(), 1u);
    // Typing delivered by the pump stays in the code field.
    EXPECT_EQ(rig.window.code_text, "12");
}

TEST_F(CaptchaStepTest, PurseIsReadWhenTheStepRuns) {
    StepRig rig;
    rig.window.sites = {kSiteLine, "http://two.test/;8;WMR"};
    rig.window.purses["WMR"] = "R-first";
    rig.http.post_replies = {HttpReply::failure(), HttpReply::failure()};

    captcha_getb(rig.state, rig.window, rig.http, kMarker);
    rig.window.purses["WMR"] = "R-edited";
    // The same state serves both runs, so Purse still holds "R-first" when the second begins. The
    // edited value is sent because the step asks the window again on this run.
    rig.state.SiteIndex = 1;
    captcha_getb(rig.state, rig.window, rig.http, kMarker);

    ASSERT_EQ(rig.http.calls.size(), 2u);
    // Index 1 is the purse field, which follows the page field in the POST.
    EXPECT_EQ(rig.http.calls[0].fields[1], "purse_7=R-first");
    EXPECT_EQ(rig.http.calls[1].fields[1], "purse_8=R-edited");
}

}  // namespace
}  // namespace gleaner::steps_test
