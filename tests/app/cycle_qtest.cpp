// The whole bonus cycle through the real window against the demo bonus site:
// from "Старт" over every site to "Сайты закончились!" and a press after it,
// with what each site and the picture service saw, the log, the counter,
// pic.jpg and the picture box; the outcomes of a one-site list; a site that
// has moved and one that is down. With "--screenshot-demo FILE" it writes
// the README's picture of the demo at work instead.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QFileInfo>
#include <QScreen>
#include <QtTest>

#include "app/app_info.h"
#include "cycle_rig.h"
#include "demo_server.h"

namespace gleaner::testing {
namespace {

using demo::Charset;
using demo::DemoServer;

constexpr const char* kPurseWMR = "R111111111111";
constexpr const char* kPurseWMB = "B222222222222";
constexpr const char* kPurseWMY = "Y333333333333";

std::string settings_for(const std::string& captcha_base) {
    return std::string("[Options]\r\nWMR=") + kPurseWMR + "\r\nWMB=" + kPurseWMB +
           "\r\nWMY=" + kPurseWMY + "\r\nCaptchaBase=" + captcha_base + "\r\n";
}

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// The cookies of the demo's host as the program holds them. Every session
// cookie comes without a path and so goes with every request to the host:
// one line, the last stored name first; a name set again keeps its place.
class CookieJar {
  public:
    void set(const std::string& name, const std::string& value) {
        for (auto& cookie : cookies_) {
            if (cookie.first == name) {
                cookie.second = value;
                return;
            }
        }
        cookies_.emplace_back(name, value);
    }
    std::string line() const {
        std::string text;
        for (auto it = cookies_.rbegin(); it != cookies_.rend(); ++it) {
            text += (text.empty() ? "" : "; ") + it->first + "=" + it->second;
        }
        return text;
    }

  private:
    std::vector<std::pair<std::string, std::string>> cookies_;
};

// The lines that a converted UTF-8 page of the demo adds to the log: its
// head on one line, then the body between its own line breaks.
QStringList demo_page_lines(const char* title, const char* body) {
    return {utf8("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                 "charset=UTF-8\"><title>") +
                utf8(title) + QStringLiteral("</title></head>"),
            QStringLiteral("<body>"), utf8(body), QStringLiteral("</body></html>")};
}

// A request as the demo took it in: request line, header lines, body.
QByteArray request_text(const demo::Request& request) {
    HeaderLines headers;
    for (const demo::Header& header : request.headers) {
        headers.emplace_back(header.name, header.value);
    }
    return head_text(request.method, request.target, request.version, headers) + "\n" +
           bytes(request.body);
}

QByteArray expected_post(const std::string& path, const std::string& host,
                         const std::string& referer, const std::string& cookie,
                         const std::string& body) {
    return head_text("POST", path, "HTTP/1.0", expected_headers(host, referer, cookie, &body)) +
           "\n" + bytes(body);
}

QByteArray expected_get(const std::string& target, const std::string& host,
                        const std::string& referer, const std::string& cookie) {
    return head_text("GET", target, "HTTP/1.1", expected_headers(host, referer, cookie, nullptr)) +
           "\n";
}

std::string address_of(const std::string& site_line) {
    return site_line.substr(0, site_line.find(';'));
}

}  // namespace

class CycleTest : public QObject {
    Q_OBJECT

  private:
    std::optional<WindowTestFolder> folder_;

    void write_sites(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\r\n";
        }
        write_file(folder_->dir.file("sites.txt"), text);
    }
    std::string pic_jpg() const { return read_file(folder_->dir.file("pic.jpg")); }

    // The box shows the picture of the JPEG file, centred, background around.
    static bool shows(const CycleWindow& w, const std::string& jpeg) {
        const QImage picture = jpeg.empty() ? QImage() : decode_jpeg(jpeg);
        if (!jpeg.empty() && picture.isNull()) {
            qWarning("the reference picture cannot be decoded");
            return false;
        }
        const QString mismatch =
            picture_mismatch(w.picture_box()->grab().toImage(), picture, w.background());
        if (!mismatch.isEmpty()) {
            qWarning("%s", qPrintable(mismatch));
        }
        return mismatch.isEmpty();
    }

    // "Сайты закончились!": no icon, one "OK", the application title as
    // caption, centred on the screen.
    static void check_end_message(const CycleWindow& w, const CaughtBox& box) {
        QCOMPARE(box.text, utf8("Сайты закончились!"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.title, shown(w.app->title()));
        QVERIFY(box.title != QString::fromLatin1(kWindowCaption));
        QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
        const QRect screen = w.widget->screen()->geometry();
        QVERIFY2((box.frame.center() - screen.center()).manhattanLength() <= 2,
                 "the end message is centred on the screen");
    }

  private slots:
    void init() { folder_.emplace(); }

    void cleanup() { folder_.reset(); }

    // Three sites from "Старт" to "Сайты закончились!": for each one the
    // captcha POST with the purse of its kind, the picture GET, pic.jpg and
    // the box, then the claim with the code read off the picture, each
    // request exactly as the site saw it; then one press after the end.
    void threeSitesFromStartToEnd() {
        DemoServer demo({
            {"alpha", "17", "WMR", Charset::windows1251, false, false, false},
            {"beta", "23", "WMB", Charset::utf8, false, false, true},
            {"gamma", "5", "WMY", Charset::windows1251, true, false, false},
        });
        demo.start(0);
        write_sites({demo.site_line("alpha"), demo.site_line("beta"), demo.site_line("gamma")});
        folder_->settings.write(settings_for(demo.captcha_base()));
        const std::string host = "127.0.0.1:" + std::to_string(demo.port());

        struct Site {
            const char* name;
            const char* id;
            const char* purse;
            bool by_enter;  // the code sent with Enter, else with the button
            QStringList claim_lines;
        };
        const Site sites[] = {
            {"alpha", "17", kPurseWMR, true, {utf8("Бонус выплачен")}},
            {"beta", "23", kPurseWMB, false,
             demo_page_lines("Бонус", "<p>На сегодня Бонусы закончились. Приходите завтра!</p>")
                 << utf8("На сегодня бонусы закончились")},
            {"gamma", "5", kPurseWMY, true, {utf8("Бонус выплачен")}},
        };

        CycleWindow w;
        QVERIFY(w.show());
        QVERIFY(w.boxes.boxes.empty());
        QCOMPARE(w.counter(), utf8("Сайт 1 из 3"));
        QCOMPARE(w.caption(), utf8("Старт"));
        QCOMPARE(w.log(), QStringList());

        QStringList log;
        CookieJar jar;
        std::string last_picture;
        w.click_button();
        for (int i = 0; i < 3; ++i) {
            const Site& site = sites[i];
            const std::string id = site.id;
            const std::string url = demo.site_url(site.name);
            const std::string path = "/" + std::string(site.name) + "/bonus.php";

            // The captcha step of this site has run.
            log << QString::fromStdString(url);
            QCOMPARE(w.log(), log);
            QCOMPARE(w.counter(), utf8("Сайт %1 из 3").arg(i + 1));
            QCOMPARE(w.caption(), utf8("Получить"));
            QCOMPARE(w.code_field()->text(), QString());
            QCOMPARE(w.widget->focusWidget(), static_cast<QWidget*>(w.code_field()));

            const std::optional<demo::IssuedCaptcha> captcha = demo.last_captcha(site.name);
            QVERIFY(captcha);
            QCOMPARE(bytes(captcha->purse), bytes(site.purse));
            std::vector<demo::Request> seen = demo.requests(site.name);
            QCOMPARE(int(seen.size()), 1);
            const std::string captcha_form =
                "page_" + id + "=2&purse_" + id + "=" + site.purse + "&";
            QCOMPARE(request_text(seen[0]),
                     expected_post(path, host, url, jar.line(), captcha_form));
            jar.set(captcha->cookie_name, captcha->cookie_value);

            const std::vector<demo::Request> pictures = demo.requests(demo::kPictureService);
            QCOMPARE(int(pictures.size()), i + 1);
            QCOMPARE(request_text(pictures.back()),
                     expected_get("/get.php?id=img&sid=" + captcha->sid, host, url, jar.line()));

            const std::optional<std::string> served = demo.picture_for_sid(captcha->sid);
            QVERIFY(served);
            QCOMPARE(bytes(pic_jpg()), bytes(*served));
            QVERIFY(*served != last_picture);
            QVERIFY(shows(w, *served));
            QCOMPARE(bytes(w.form1->run_state().Sid), bytes(captcha->sid));
            last_picture = *served;

            // The user reads the code off the picture and sends it.
            w.type_code(captcha->code);
            if (site.by_enter) {
                w.press_enter();
            } else {
                w.click_button();
            }

            seen = demo.requests(site.name);
            QCOMPARE(int(seen.size()), 2);
            const std::string claim_form = "page_" + id + "=3&sid_" + id + "=" + captcha->sid +
                                           "&code_" + id + "=" + captcha->code + "&";
            QCOMPARE(request_text(seen[1]), expected_post(path, host, url, jar.line(), claim_form));
            log << site.claim_lines;
            if (i < 2) {
                QVERIFY(w.boxes.boxes.empty());
            }
        }

        // After the last claim the end message, and no further captcha step.
        QCOMPARE(w.log(), log);
        QCOMPARE(int(w.boxes.boxes.size()), 1);
        check_end_message(w, w.boxes.boxes[0]);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(w.counter(), utf8("Сайт 3 из 3"));
        QCOMPARE(w.caption(), utf8("Получить"));
        QCOMPARE(w.form1->run_state().SiteIndex, 3);
        QCOMPARE(int(demo.requests(demo::kPictureService).size()), 3);
        QVERIFY(shows(w, last_picture));

        // A press after the end sends the last claim again, same Sid, same code.
        const QString typed = w.code_field()->text();
        QVERIFY(!typed.isEmpty());
        w.click_button();
        const std::vector<demo::Request> gamma = demo.requests("gamma");
        QCOMPARE(int(gamma.size()), 3);
        QCOMPARE(request_text(gamma[2]), request_text(gamma[1]));
        log << utf8("Вы уже получали сегодня бонус");
        QCOMPARE(w.log(), log);
        QCOMPARE(int(w.boxes.boxes.size()), 2);
        check_end_message(w, w.boxes.boxes[1]);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(w.form1->run_state().SiteIndex, 4);
        QCOMPARE(w.counter(), utf8("Сайт 3 из 3"));
        QCOMPARE(w.code_field()->text(), typed);
        QCOMPARE(int(demo.all_requests().size()), 3 * 3 + 1);
        QCOMPARE(bytes(pic_jpg()), bytes(last_picture));
    }

    // One site, claimed once: the outcome line that its answer gives, after
    // the converted page when it answers in UTF-8; then the end message.
    void oneSiteOutcome_data() {
        QTest::addColumn<bool>("utf8_pages");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("out_of_bonuses");
        QTest::addColumn<QString>("code");  // "right": the picture's, else typed as is
        QTest::addColumn<QStringList>("claim_lines");

        const QString paid = utf8("Бонус выплачен");
        const QString failed = utf8("Ошибка! Хотя может и выплачен");
        QTest::newRow("UTF-8, right code")
            << true << false << false << QStringLiteral("right")
            << (demo_page_lines("Бонус",
                                "<p>Бонус выплачен: 0.05 WMB на кошелёк B222222222222.</p>")
                << paid);
        QTest::newRow("UTF-8, wrong code")
            << true << false << false << QStringLiteral("0")
            << (demo_page_lines("Ошибка", "<p>Неверный код с картинки. Попробуйте ещё раз.</p>")
                << failed);
        QTest::newRow("Windows-1251, wrong code")
            << false << false << false << QStringLiteral("0") << QStringList{failed};
        QTest::newRow("Windows-1251, nothing typed")
            << false << false << false << QString() << QStringList{failed};
        QTest::newRow("Windows-1251 chunked, out of bonuses")
            << false << true << true << QStringLiteral("right")
            << QStringList{utf8("На сегодня бонусы закончились")};
    }
    void oneSiteOutcome() {
        QFETCH(bool, utf8_pages);
        QFETCH(bool, chunked);
        QFETCH(bool, out_of_bonuses);
        QFETCH(QString, code);
        QFETCH(QStringList, claim_lines);

        DemoServer demo({{"solo", "9", "WMB", utf8_pages ? Charset::utf8 : Charset::windows1251,
                          chunked, false, out_of_bonuses}});
        demo.start(0);
        write_sites({demo.site_line("solo")});
        folder_->settings.write(settings_for(demo.captcha_base()));

        CycleWindow w;
        QVERIFY(w.show());
        QCOMPARE(w.counter(), utf8("Сайт 1 из 1"));
        w.click_button();
        const std::optional<demo::IssuedCaptcha> captcha = demo.last_captcha("solo");
        QVERIFY(captcha);
        QCOMPARE(bytes(w.form1->run_state().Sid), bytes(captcha->sid));
        const std::string typed = code == QLatin1String("right") ? captcha->code
                                  : code.isEmpty()               ? std::string()
                                                   : captcha->code + code.toStdString();
        w.type_code(typed);
        w.press_enter();

        const std::vector<demo::Request> seen = demo.requests("solo");
        QCOMPARE(int(seen.size()), 2);
        QCOMPARE(bytes(seen[1].body),
                 bytes("page_9=3&sid_9=" + captcha->sid + "&code_9=" + typed + "&"));
        QCOMPARE(w.log(),
                 QStringList{QString::fromStdString(demo.site_url("solo"))} << claim_lines);
        QCOMPARE(int(w.boxes.boxes.size()), 1);
        check_end_message(w, w.boxes.boxes[0]);
        QCOMPARE(w.form1->run_state().SiteIndex, 1);
    }

    // A site that answers every form POST with a redirect: nothing is
    // followed, the empty page holds no picture address, so the picture GET
    // asks the site's own folder and pic.jpg gets the HTML page it answers;
    // the box stays empty, the claim goes out with an empty Sid and its
    // empty answer logs the error line.
    void siteThatHasMoved() {
        DemoServer demo({{"moved", "8", "WMB", Charset::windows1251, false, true, false}});
        demo.start(0);
        write_sites({demo.site_line("moved")});
        folder_->settings.write(settings_for(demo.captcha_base()));

        CycleWindow w;
        QVERIFY(w.show());
        w.click_button();
        const std::string url = demo.site_url("moved");
        QCOMPARE(w.log(), QStringList{QString::fromStdString(url)});
        QCOMPARE(w.caption(), utf8("Получить"));
        QVERIFY(demo.captchas().empty());
        std::vector<demo::Request> seen = demo.requests("moved");
        QCOMPARE(int(seen.size()), 2);
        QCOMPARE(bytes(seen[1].method + " " + seen[1].target + " " + seen[1].version),
                 QByteArray("GET /moved/ HTTP/1.1"));
        QCOMPARE(bytes(seen[1].header("Referer")), bytes(url));
        const std::string pic = pic_jpg();
        QVERIFY2(pic.rfind("<html>", 0) == 0, pic.c_str());
        QVERIFY(pic.find(w1251("Сайт бонусов переехал")) != std::string::npos);
        QVERIFY(w.form->picture_box("Image1").picture() == nullptr);
        QVERIFY(shows(w, ""));
        QCOMPARE(bytes(w.form1->run_state().Sid), QByteArray());

        w.type_code("123");
        w.press_enter();
        seen = demo.requests("moved");
        QCOMPARE(int(seen.size()), 3);
        QCOMPARE(bytes(seen[2].body), QByteArray("page_8=3&sid_8=&code_8=123&"));
        QCOMPARE(w.log(),
                 (QStringList{QString::fromStdString(url), utf8("Ошибка! Хотя может и выплачен")}));
        QCOMPARE(int(demo.all_requests().size()), 3);  // no redirect was followed
        QCOMPARE(int(w.boxes.boxes.size()), 1);
        check_end_message(w, w.boxes.boxes[0]);
    }

    // A site that is down: the log shows only its address, the box keeps
    // the previous picture and the claim goes nowhere without a word; the
    // next site follows at once.
    void siteThatIsDown() {
        DemoServer demo({
            {"alpha", "17", "WMR", Charset::windows1251, false, false, false},
            {"beta", "23", "WMB", Charset::utf8, false, false, false},
        });
        demo.start(0);
        write_sites({demo.site_line("alpha"), demo.dead_site_line(), demo.site_line("beta")});
        folder_->settings.write(settings_for(demo.captcha_base()));
        const QString alpha_url = QString::fromStdString(demo.site_url("alpha"));
        const QString dead_url = QString::fromStdString(address_of(demo.dead_site_line()));
        const QString beta_url = QString::fromStdString(demo.site_url("beta"));
        const QString paid = utf8("Бонус выплачен");

        CycleWindow w;
        QVERIFY(w.show());
        w.click_button();
        const std::optional<demo::IssuedCaptcha> alpha = demo.last_captcha("alpha");
        QVERIFY(alpha);
        const std::string alpha_picture = *demo.picture_for_sid(alpha->sid);
        w.type_code(alpha->code);
        w.press_enter();

        // The dead site's captcha step: its POST failed without a word.
        QCOMPARE(w.log(), (QStringList{alpha_url, paid, dead_url}));
        QCOMPARE(w.counter(), utf8("Сайт 2 из 3"));
        QCOMPARE(w.code_field()->text(), QString());
        QCOMPARE(w.widget->focusWidget(), static_cast<QWidget*>(w.code_field()));
        QCOMPARE(int(demo.all_requests().size()), 3);
        QCOMPARE(bytes(pic_jpg()), bytes(alpha_picture));
        QVERIFY(shows(w, alpha_picture));
        QCOMPARE(bytes(w.form1->run_state().Sid), bytes(alpha->sid));
        QVERIFY(w.boxes.boxes.empty());

        // Its claim fails too, with no outcome line, and the next site follows.
        w.type_code("4711");
        w.press_enter();
        QCOMPARE(w.log(), (QStringList{alpha_url, paid, dead_url, beta_url}));
        QCOMPARE(w.counter(), utf8("Сайт 3 из 3"));
        QVERIFY(w.boxes.boxes.empty());
        const std::optional<demo::IssuedCaptcha> beta = demo.last_captcha("beta");
        QVERIFY(beta);
        QCOMPARE(bytes(beta->purse), QByteArray(kPurseWMB));
        QCOMPARE(bytes(w.form1->run_state().Sid), bytes(beta->sid));
        const std::string beta_picture = *demo.picture_for_sid(beta->sid);
        QCOMPARE(bytes(pic_jpg()), bytes(beta_picture));
        QVERIFY(shows(w, beta_picture));

        w.type_code(beta->code);
        w.click_button();
        QStringList log = {alpha_url, paid, dead_url, beta_url};
        log << demo_page_lines("Бонус", "<p>Бонус выплачен: 0.05 WMB на кошелёк B222222222222.</p>")
            << paid;
        QCOMPARE(w.log(), log);
        QCOMPARE(int(w.boxes.boxes.size()), 1);
        check_end_message(w, w.boxes.boxes[0]);
        QCOMPARE(int(demo.all_requests().size()), 6);
    }
};

// The README's picture of the demo at work: the demo site with its own
// sites, three claims made with the codes read off the pictures (paid, paid,
// already paid today), the fourth site's captcha in the box.
int write_demo_screenshot(const QString& png_file) {
    const QString target = QFileInfo(png_file).absoluteFilePath();
    DemoServer demo;
    demo.start(0);
    TempDir dir;
    ScopedChdir cwd(dir.path());
    SettingsBesideProgram settings;
    settings.write(demo.wm_ini());
    const char* const order[] = {"site1", "site3", "site1", "site2"};
    std::string sites;
    for (const char* name : order) {
        sites += demo.site_line(name) + "\r\n";
    }
    write_file(dir.file("sites.txt"), sites);

    CycleWindow w;
    if (!w.show()) {
        qWarning("the window was not shown");
        return 1;
    }
    w.click_button();
    for (int i = 0; i < 3; ++i) {
        const std::optional<demo::IssuedCaptcha> captcha = demo.last_captcha(order[i]);
        if (!captcha) {
            qWarning("no captcha from %s", order[i]);
            return 1;
        }
        w.type_code(captcha->code);
        w.press_enter();
    }
    const QStringList log = w.log();
    if (!w.boxes.boxes.empty() || !demo.last_captcha("site2") ||
        !log.contains(utf8("Вы уже получали сегодня бонус"))) {
        qWarning("the demo did not run as planned: %s", qPrintable(log.join(QLatin1Char('|'))));
        return 1;
    }
    QCoreApplication::processEvents();
    if (!w.widget->grab().save(target, "PNG")) {
        qWarning("cannot write %s", qPrintable(target));
        return 1;
    }
    return 0;
}

}  // namespace gleaner::testing

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--screenshot-demo") == 0) {
        return gleaner::testing::write_demo_screenshot(QString::fromLocal8Bit(argv[2]));
    }
    gleaner::testing::CycleTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "cycle_qtest.moc"
