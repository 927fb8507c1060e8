// The bonus cycle through the real window when the middle one of three
// sites goes wrong: its captcha page without the marker, a picture that is
// a PNG, an HTML page or empty, its claim's connection reset. Scripted peers
// play the sites and, on a port of its own, the captcha picture service.
// In every case the cycle goes on to the third site and to the end message.

#include <memory>
#include <string>
#include <vector>

#include <QBuffer>
#include <QtTest>

#include "cycle_rig.h"
#include "support/jpeg_fixture.h"
#include "support/loopback_peer.h"
#include "toolkit/jpeg_picture.h"

namespace gleaner::testing {

enum class Fault { no_marker, png_picture, html_picture, empty_picture, claim_reset };

}  // namespace gleaner::testing

Q_DECLARE_METATYPE(gleaner::testing::Fault)

namespace gleaner::testing {
namespace {

constexpr const char* kPurseWMR = "R111111111111";
constexpr const char* kPurseWMB = "B222222222222";
constexpr const char* kPurseWMY = "Y333333333333";
constexpr const char* kTypedCode = "4711";

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// A reply that ends its connection, so each request of the program meets
// the next script of its peer.
std::string http_reply(const std::string& status, const std::string& type,
                       const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

std::string html_reply(const char* utf8_html) {
    return http_reply("200 OK", "text/html; charset=windows-1251", cp1251::from_utf8(utf8_html));
}

PeerScript answer(std::string reply) {
    return PeerScript().reply(std::move(reply)).close();
}

// 62 letters and digits, different for each seed.
std::string session_id(int seed) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string sid;
    for (int i = 0; i < 62; ++i) {
        sid += alphabet[static_cast<std::size_t>(i * 7 + seed * 13) % alphabet.size()];
    }
    return sid;
}

// The picture's address runs on past the session id up to the terminator.
std::string captcha_page(const std::string& marker, const std::string& sid) {
    return http_reply("200 OK", "text/html; charset=windows-1251",
                      "<html><body><form method=\"post\"><img src=\"" + marker + "&sid=" + sid +
                          "&n=1\"><input name=\"code\"></form></body></html>");
}

std::string png_file() {
    QImage image(30, 12, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data().toStdString();
}

// A request as a peer took it in, in the form head_text() gives.
QByteArray request_text(const std::string& raw) {
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) {
        return bytes("incomplete request: " + raw);
    }
    QByteArray head = bytes(raw.substr(0, end + 2));
    head.replace("\r\n", "\n");
    return head + "\n" + bytes(raw.substr(end + 4));
}

// Connection number index of a peer, as a request; says so when there is none.
QByteArray request_text(const LoopbackPeer& peer, std::size_t index) {
    const std::vector<std::string> received = peer.received();
    if (index >= received.size()) {
        return "no connection #" + QByteArray::number(qulonglong(index));
    }
    return request_text(received[index]);
}

QByteArray expected_request(const std::string& method, const std::string& target,
                            const std::string& host, const std::string& referer,
                            const std::string& body) {
    const bool post = method == "POST";
    return head_text(method, target, post ? "HTTP/1.0" : "HTTP/1.1",
                     expected_headers(host, referer, "", post ? &body : nullptr)) +
           "\n" + bytes(body);
}

std::string host_of(const LoopbackPeer& peer) {
    return "127.0.0.1:" + std::to_string(peer.port());
}

}  // namespace

class CycleFaultsTest : public QObject {
    Q_OBJECT

  private slots:
    void middleSiteFault_data() {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("captcha page without the marker") << Fault::no_marker;
        QTest::newRow("picture is a PNG") << Fault::png_picture;
        QTest::newRow("picture is an HTML page") << Fault::html_picture;
        QTest::newRow("empty picture") << Fault::empty_picture;
        QTest::newRow("claim connection reset") << Fault::claim_reset;
    }

    void middleSiteFault() {
        QFETCH(Fault, fault);
        TempDir dir;
        ScopedChdir cwd(dir.path());
        SettingsBesideProgram settings;

        const std::string pictures[] = {encode_jpeg(JpegFixture{50, 20}),
                                        encode_jpeg(JpegFixture{105, 49, false, false, true}),
                                        encode_jpeg(JpegFixture{120, 60})};
        const std::string sids[] = {session_id(1), session_id(2), session_id(3)};
        const std::string png = png_file();
        const std::string html = "<html><body>Captcha service error</body></html>";

        // The picture service, one GET per connection, the middle site's
        // picture as the row has it. Without the marker there is no GET here.
        std::vector<PeerScript> picture_scripts = {
            answer(http_reply("200 OK", "image/jpeg", pictures[0]))};
        switch (fault) {
            case Fault::no_marker:
                break;
            case Fault::png_picture:
                picture_scripts.push_back(answer(http_reply("200 OK", "image/png", png)));
                break;
            case Fault::html_picture:
                picture_scripts.push_back(answer(http_reply("200 OK", "text/html", html)));
                break;
            case Fault::empty_picture:
                picture_scripts.push_back(answer(http_reply("200 OK", "image/jpeg", "")));
                break;
            case Fault::claim_reset:
                picture_scripts.push_back(answer(http_reply("200 OK", "image/jpeg", pictures[1])));
                break;
        }
        picture_scripts.push_back(answer(http_reply("200 OK", "image/jpeg", pictures[2])));
        LoopbackPeer service(picture_scripts);
        const std::string marker = service.url("/get.php?id=img");

        // The three sites: captcha POST and claim POST each.
        std::vector<PeerScript> site_scripts = {
            answer(captcha_page(marker, sids[0])),
            answer(html_reply("<html><body><p>Бонус выплачен!</p></body></html>"))};
        if (fault == Fault::no_marker) {
            // No marker and no terminator: the address is empty, so the GET
            // asks the site's own folder, which has no picture.
            site_scripts.push_back(answer(html_reply(
                "<html><body><p>Сервис картинок временно недоступен.</p></body></html>")));
            site_scripts.push_back(
                answer(http_reply("404 Not Found", "text/plain", "no such page")));
        } else {
            site_scripts.push_back(answer(captcha_page(marker, sids[1])));
        }
        if (fault == Fault::claim_reset) {
            site_scripts.push_back(PeerScript().await_request().reset());
        } else {
            site_scripts.push_back(answer(
                html_reply("<html><body><p>Вы уже получали сегодня бонус.</p></body></html>")));
        }
        site_scripts.push_back(answer(captcha_page(marker, sids[2])));
        site_scripts.push_back(
            answer(html_reply("<html><body><p>На сегодня бонусы закончились.</p></body></html>")));
        LoopbackPeer sites(site_scripts);

        const std::string urls[] = {sites.url("/one/bonus.php"), sites.url("/two/bonus.php"),
                                    sites.url("/three/bonus.php")};
        write_file(dir.file("sites.txt"),
                   urls[0] + ";1;WMR\r\n" + urls[1] + ";2;WMB\r\n" + urls[2] + ";3;WMY\r\n");
        settings.write(std::string("[Options]\r\nWMR=") + kPurseWMR + "\r\nWMB=" + kPurseWMB +
                       "\r\nWMY=" + kPurseWMY + "\r\nCaptchaBase=" + service.url() + "\r\n");

        CycleWindow w;
        QVERIFY(w.show());
        w.click_button();
        QCOMPARE(bytes(read_file(dir.file("pic.jpg"))), bytes(pictures[0]));
        QCOMPARE(bytes(w.form1->run_state().Sid), bytes(sids[0]));
        const std::shared_ptr<toolkit::JpegPicture> first = w.form->picture_box("Image1").picture();
        QVERIFY(first != nullptr);
        w.type_code(kTypedCode);
        w.press_enter();

        // The middle site's captcha step is over.
        const QString paid = utf8("Бонус выплачен");
        QCOMPARE(w.log(), (QStringList{QString::fromStdString(urls[0]), paid,
                                       QString::fromStdString(urls[1])}));
        QCOMPARE(w.counter(), utf8("Сайт 2 из 3"));
        QCOMPARE(w.code_field()->text(), QString());
        QCOMPARE(w.widget->focusWidget(), static_cast<QWidget*>(w.code_field()));
        const std::string captcha_form = std::string("page_2=2&purse_2=") + kPurseWMB + "&";
        QCOMPARE(request_text(sites, 2),
                 expected_request("POST", "/two/bonus.php", host_of(sites), urls[1], captcha_form));
        if (fault == Fault::no_marker) {
            QCOMPARE(request_text(sites, 3),
                     expected_request("GET", "/two/", host_of(sites), urls[1], ""));
        } else {
            QCOMPARE(request_text(service, 1),
                     expected_request("GET", "/get.php?id=img&sid=" + sids[1] + "&n=1",
                                      host_of(service), urls[1], ""));
        }

        // Only the empty picture is reported: by the repaint that follows the step.
        if (fault == Fault::empty_picture) {
            QTRY_COMPARE(int(w.boxes.boxes.size()), 1);
            const CaughtBox& box = w.boxes.boxes[0];
            QCOMPARE(box.text, QStringLiteral("JPEG error #42."));
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.title, shown(w.app->title()));
            QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
        }
        const std::string saved = read_file(dir.file("pic.jpg"));
        const std::shared_ptr<toolkit::JpegPicture> shown_now =
            w.form->picture_box("Image1").picture();
        const QImage shot = w.picture_box()->grab().toImage();
        std::string sid_sent = sids[0];
        switch (fault) {
            case Fault::no_marker:
            case Fault::png_picture:
            case Fault::html_picture: {
                const std::string expected_file = fault == Fault::no_marker     ? pictures[0]
                                                  : fault == Fault::png_picture ? png
                                                                                : html;
                QCOMPARE(bytes(saved), bytes(expected_file));
                // The box keeps the first site's picture, and the Sid is the first site's.
                QVERIFY(shown_now == first);
                const QString mismatch =
                    picture_mismatch(shot, decode_jpeg(pictures[0]), w.background());
                QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
                break;
            }
            case Fault::empty_picture: {
                QCOMPARE(bytes(saved), QByteArray());
                QVERIFY(shown_now != nullptr && shown_now != first);
                QCOMPARE(shown_now->width(), 0);
                const QString mismatch = picture_mismatch(shot, QImage(), w.background());
                QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
                sid_sent = sids[1];
                break;
            }
            case Fault::claim_reset: {
                QCOMPARE(bytes(saved), bytes(pictures[1]));
                const QString mismatch =
                    picture_mismatch(shot, decode_jpeg(pictures[1]), w.background());
                QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
                sid_sent = sids[1];
                break;
            }
        }
        QCOMPARE(bytes(w.form1->run_state().Sid), bytes(sid_sent));

        // Once: later paints are quiet.
        const int reported = fault == Fault::empty_picture ? 1 : 0;
        w.picture_box()->repaint();
        w.picture_box()->grab();
        QCoreApplication::processEvents();
        QCOMPARE(int(w.boxes.boxes.size()), reported);

        // The code goes out with whatever Sid the step left, and the third site follows.
        w.type_code(kTypedCode);
        w.press_enter();
        const std::size_t claim_at = fault == Fault::no_marker ? 4 : 3;
        const std::string claim_form = "page_2=3&sid_2=" + sid_sent + "&code_2=" + kTypedCode + "&";
        QCOMPARE(request_text(sites, claim_at),
                 expected_request("POST", "/two/bonus.php", host_of(sites), urls[1], claim_form));
        QStringList log = {QString::fromStdString(urls[0]), paid, QString::fromStdString(urls[1])};
        if (fault != Fault::claim_reset) {
            log << utf8("Вы уже получали сегодня бонус");
        }
        log << QString::fromStdString(urls[2]);
        QCOMPARE(w.log(), log);
        QCOMPARE(w.counter(), utf8("Сайт 3 из 3"));
        QCOMPARE(bytes(read_file(dir.file("pic.jpg"))), bytes(pictures[2]));
        QCOMPARE(bytes(w.form1->run_state().Sid), bytes(sids[2]));
        const QString mismatch = picture_mismatch(w.picture_box()->grab().toImage(),
                                                  decode_jpeg(pictures[2]), w.background());
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

        w.type_code(kTypedCode);
        w.click_button();
        log << utf8("На сегодня бонусы закончились");
        QCOMPARE(w.log(), log);
        QCOMPARE(int(w.boxes.boxes.size()), reported + 1);
        QCOMPARE(w.boxes.boxes.back().text, utf8("Сайты закончились!"));
        QCOMPARE(w.boxes.boxes.back().icon, QMessageBox::NoIcon);

        // Every request went where the row says, and no more of them.
        sites.stop();
        service.stop();
        QCOMPARE(int(sites.received().size()), fault == Fault::no_marker ? 7 : 6);
        QCOMPARE(int(service.received().size()), fault == Fault::no_marker ? 2 : 3);
    }

    // A middle line with no address of its own: nothing is sent for it, to
    // the site before it or to the picture service, and nothing but its
    // address is logged.
    void middleLineWithoutAnAddress_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("logged");
        QTest::newRow("empty line") << QString() << QString();
        QTest::newRow("no scheme") << QStringLiteral("bonus.example.com/two/bonus.php;2;WMB")
                                   << QStringLiteral("bonus.example.com/two/bonus.php");
        QTest::newRow("a path alone") << QStringLiteral("/two/bonus.php;2;WMB")
                                      << QStringLiteral("/two/bonus.php");
    }

    void middleLineWithoutAnAddress() {
        QFETCH(QString, line);
        QFETCH(QString, logged);
        TempDir dir;
        ScopedChdir cwd(dir.path());
        SettingsBesideProgram settings;

        const std::string pictures[] = {encode_jpeg(JpegFixture{50, 20}),
                                        encode_jpeg(JpegFixture{120, 60})};
        const std::string sids[] = {session_id(1), session_id(3)};
        LoopbackPeer service({answer(http_reply("200 OK", "image/jpeg", pictures[0])),
                              answer(http_reply("200 OK", "image/jpeg", pictures[1]))});
        const std::string marker = service.url("/get.php?id=img");
        // Spare replies stand ready, so a request that should not be made
        // would be answered, and counted, instead of failing.
        const char* const paid_page = "<html><body><p>Бонус выплачен!</p></body></html>";
        LoopbackPeer sites({answer(captcha_page(marker, sids[0])), answer(html_reply(paid_page)),
                            answer(captcha_page(marker, sids[1])),
                            answer(html_reply(
                                "<html><body><p>На сегодня бонусы закончились.</p></body></html>")),
                            answer(html_reply(paid_page)), answer(html_reply(paid_page))});
        const std::string urls[] = {sites.url("/one/bonus.php"), sites.url("/three/bonus.php")};
        write_file(dir.file("sites.txt"),
                   urls[0] + ";1;WMR\r\n" + line.toStdString() + "\r\n" + urls[1] + ";3;WMY\r\n");
        settings.write(std::string("[Options]\r\nWMR=") + kPurseWMR + "\r\nWMB=" + kPurseWMB +
                       "\r\nWMY=" + kPurseWMY + "\r\nCaptchaBase=" + service.url() + "\r\n");

        CycleWindow w;
        QVERIFY(w.show());
        w.click_button();
        const std::shared_ptr<toolkit::JpegPicture> first = w.form->picture_box("Image1").picture();
        QVERIFY(first != nullptr);
        w.type_code(kTypedCode);
        w.press_enter();

        const QString paid = utf8("Бонус выплачен");
        QCOMPARE(w.log(), (QStringList{QString::fromStdString(urls[0]), paid, logged}));
        QCOMPARE(w.counter(), utf8("Сайт 2 из 3"));
        QVERIFY(w.form->picture_box("Image1").picture() == first);
        QCOMPARE(bytes(w.form1->run_state().Sid), bytes(sids[0]));

        w.type_code(kTypedCode);
        w.press_enter();
        QCOMPARE(w.log(), (QStringList{QString::fromStdString(urls[0]), paid, logged,
                                       QString::fromStdString(urls[1])}));
        QCOMPARE(w.counter(), utf8("Сайт 3 из 3"));
        QCOMPARE(request_text(sites, 2),
                 expected_request("POST", "/three/bonus.php", host_of(sites), urls[1],
                                  std::string("page_3=2&purse_3=") + kPurseWMY + "&"));

        w.type_code(kTypedCode);
        w.click_button();
        QCOMPARE(w.log().last(), utf8("На сегодня бонусы закончились"));
        QCOMPARE(w.boxes.boxes.back().text, utf8("Сайты закончились!"));

        sites.stop();
        service.stop();
        QCOMPARE(int(sites.received().size()), 4);
        QCOMPARE(int(service.received().size()), 2);
    }
};

}  // namespace gleaner::testing

QTEST_MAIN(gleaner::testing::CycleFaultsTest)
#include "cycle_faults_qtest.moc"
