// The main window through the real Qt toolkit: start-up, the two-state
// button, Enter in the code field, presses that arrive while a step runs,
// the close handler and the home-page link.

#include <memory>
#include <optional>
#include <string>

#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QtTest>

#include "app/form1.h"
#include "app/form_layout.h"
#include "steps/captcha_step.h"
#include "window_rig.h"

namespace gleaner::testing {
namespace {

// Nothing listens on this port, so a step's request fails at once and the
// step goes on without a word.
constexpr const char* kDeadSite = "http://127.0.0.1:1/";

// The real main window, as the main block builds it, over a catcher that
// answers every message box.
struct Window {
    Window() {
        app = make_test_application();
        form1 = std::make_unique<TForm1>(*app);
        form = &app->create_form(form1_layout(), *form1);
        widget = toolkit::qt::widget_of(*form);
    }
    ~Window() { app.reset(); }

    template <typename W>
    W* control(const char* name) const {
        return widget->findChild<W*>(QString::fromLatin1(name));
    }
    QString counter() const { return control<QLabel>("Label5")->text(); }
    QString caption() const { return control<QPushButton>("Button1")->text(); }
    QString log() const { return control<QPlainTextEdit>("Memo1")->toPlainText(); }
    bool show() const {
        widget->show();
        return QTest::qWaitForWindowExposed(widget);
    }

    BoxCatcher boxes;
    std::unique_ptr<toolkit::Application> app;
    std::unique_ptr<TForm1> form1;
    toolkit::Form* form = nullptr;
    QWidget* widget = nullptr;
};

// Notes every address that the desktop is asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    void open(const QUrl& url) { opened << url; }
};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

  private:
    std::optional<WindowTestFolder> folder_;

    void write_sites(const std::string& bytes) {
        write_file(folder_->dir.file("sites.txt"), bytes);
    }

  private slots:
    void init() { folder_.emplace(); }

    void cleanup() { folder_.reset(); }

    // Three sites: the counter names the first of three, the button waits
    // for the start, the log is empty and the purses come from WM.ini.
    void startWithThreeSites() {
        // The second line carries 0x98, the one byte that Windows-1251 leaves unassigned.
        const std::string lines[] = {"http://one.test/;1;WMR", "http://two.test/\x98\xC0;2;WMB",
                                     "http://three.test/;3;WMY"};
        write_sites(lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n");
        folder_->settings.write(
            "[Options]\r\nWMR=R100\r\nWMB=B200\r\nWMY=Y300\r\nCaptchaBase=http://capt.local\r\n");

        Window w;
        QVERIFY(w.boxes.boxes.empty());
        QCOMPARE(w.counter(), QString::fromUtf8("Сайт 1 из 3"));
        QCOMPARE(w.caption(), QString::fromUtf8("Старт"));
        QCOMPARE(w.log(), QString());
        QCOMPARE(w.control<QLineEdit>("EditWMR")->text(), QStringLiteral("R100"));
        QCOMPARE(w.control<QLineEdit>("EditWMB")->text(), QStringLiteral("B200"));
        QCOMPARE(w.control<QLineEdit>("EditWMY")->text(), QStringLiteral("Y300"));
        QCOMPARE(w.form1->site_count(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(w.form1->site_line(i), lines[i]);
        }
        QCOMPARE(w.form1->program_directory(), program_dir());
        QCOMPARE(w.form1->marker(), std::string("http://capt.local/get.php?id=img"));

        // The first activation of the window puts the focus into the log.
        QWidget* focused = nullptr;
        QTimer::singleShot(0, [&] {
            if (QTest::qWaitForWindowActive(w.widget)) {
                focused = QApplication::focusWidget();
            }
            w.app->terminate();
        });
        w.app->run();
        QVERIFY(focused != nullptr);
        QCOMPARE(focused->objectName(), QStringLiteral("Memo1"));
    }

    // On a first start, without WM.ini, the purse fields are empty: their
    // design texts are no purse numbers to send or to save.
    void firstStartWithoutSettingsLeavesThePursesEmpty() {
        write_sites("http://one.test/;1;WMR\r\n");
        QVERIFY(!std::filesystem::exists(folder_->dir.file("WM.ini")));

        Window w;
        QVERIFY(w.boxes.boxes.empty());
        for (const char* field : {"EditWMR", "EditWMB", "EditWMY"}) {
            QVERIFY2(w.control<QLineEdit>(field)->text().isEmpty(), field);
        }
        QCOMPARE(w.counter(), QString::fromUtf8("Сайт 1 из 1"));
    }

    // Without sites.txt the error box comes before the window, and the
    // window keeps its design texts.
    void startWithoutSiteList() {
        folder_->settings.write("[Options]\r\nWMR=R100\r\nWMB=B200\r\nWMY=Y300\r\n");
        Window w;
        QCOMPARE(int(w.boxes.boxes.size()), 1);
        const CaughtBox& box = w.boxes.boxes[0];
        QCOMPARE(box.text, QString::fromStdString("Cannot open file \"" + folder_->dir.path() +
                                                  "/sites.txt\". No such file or directory."));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, shown(w.app->title()));
        QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
        QVERIFY(!box.other_window_shown);

        QCOMPARE(w.counter(), QString::fromUtf8("Сайт 0 из 100"));
        QCOMPARE(w.control<QLineEdit>("EditWMR")->text(), QStringLiteral("R"));
        QCOMPARE(w.control<QLineEdit>("EditWMB")->text(), QStringLiteral("B"));
        QCOMPARE(w.control<QLineEdit>("EditWMY")->text(), QStringLiteral("Y"));
        QCOMPARE(w.form1->site_count(), 0);
        QCOMPARE(w.form1->marker(), captcha_marker(kDefaultCaptchaBase));
        QVERIFY(w.show());
        QCOMPARE(w.caption(), QString::fromUtf8("Старт"));
    }

    // After a failed start the design texts never reach the settings file.
    void closeAfterFailedStartWritesNothing_data() {
        QTest::addColumn<bool>("existed");
        QTest::newRow("no WM.ini") << false;
        QTest::newRow("WM.ini with purses") << true;
    }
    void closeAfterFailedStartWritesNothing() {
        QFETCH(bool, existed);
        const std::string stored = "[Options]\r\nWMR=R100\r\nWMB=B200\r\nWMY=Y300\r\n";
        if (existed) {
            folder_->settings.write(stored);
        }
        Window w;
        QCOMPARE(int(w.boxes.boxes.size()), 1);  // the missing sites.txt
        QVERIFY(w.show());
        w.control<QLineEdit>("EditWMR")->setText(QStringLiteral("R555"));
        QVERIFY(w.widget->close() == false);  // the window stays until the run loop ends
        w.app->process_messages();
        QVERIFY(w.app->terminated());
        QCOMPARE(int(w.boxes.boxes.size()), 1);
        QCOMPARE(folder_->settings.exists(), existed);
        if (existed) {
            QCOMPARE(folder_->settings.read(), stored);
        }
        QVERIFY(!std::filesystem::exists(folder_->dir.file("WM.ini")));
    }

    // An empty list: every press of "Старт" fails for index 0, shown
    // without a full stop, and the button keeps its caption.
    void emptyListPressesFailEveryTime() {
        write_sites("");
        Window w;
        QCOMPARE(w.counter(), QString::fromUtf8("Сайт 1 из 0"));
        QVERIFY(w.show());
        for (int press = 1; press <= 3; ++press) {
            QTest::mouseClick(w.control<QPushButton>("Button1"), Qt::LeftButton);
            QCOMPARE(int(w.boxes.boxes.size()), press);
            const CaughtBox& box = w.boxes.boxes.back();
            QCOMPARE(box.text, QStringLiteral("List index out of bounds (0)"));
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.title, shown(w.app->title()));
            QCOMPARE(w.caption(), QString::fromUtf8("Старт"));
        }
        QCOMPARE(w.log(), QString());
        QCOMPARE(w.counter(), QString::fromUtf8("Сайт 1 из 0"));
    }

    // The list is read once, at start: a sites.txt changed or removed while
    // the program runs changes nothing.
    void siteListChangedWhileRunningChangesNothing() {
        const std::string first = std::string(kDeadSite) + "first";
        const std::string second = std::string(kDeadSite) + "second";
        write_sites(first + ";1;WMR\r\n" + second + ";2;WMB\r\n");
        Window w;
        QVERIFY(w.show());
        write_sites(std::string(kDeadSite) + "other;9;WMY\r\n");
        QTest::mouseClick(w.control<QPushButton>("Button1"), Qt::LeftButton);
        QCOMPARE(w.log(), QString::fromLatin1(first.c_str()));
        QVERIFY(std::filesystem::remove(folder_->dir.file("sites.txt")));
        QTest::mouseClick(w.control<QPushButton>("Button1"), Qt::LeftButton);
        QVERIFY(w.boxes.boxes.empty());
        QCOMPARE(w.log(), QString::fromLatin1((first + "\n" + second).c_str()));
        QCOMPARE(w.counter(), QString::fromUtf8("Сайт 2 из 2"));
    }

    // Enter in the code field works the button: the captcha step first,
    // the claim step after, and past the last site the end message.
    void enterInCodeFieldPressesTheButton() {
        write_sites(std::string(kDeadSite) + ";7;WMR\r\n");
        Window w;
        QVERIFY(w.show());
        QLineEdit* code = w.control<QLineEdit>("Edit1");
        // Ctrl+Enter and Alt+Enter are other characters, or none: the field keeps them.
        QTest::keyClick(code, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(code, Qt::Key_Enter, Qt::ControlModifier);
        QTest::keyClick(code, Qt::Key_Return, Qt::AltModifier);
        QCOMPARE(w.caption(), QString::fromUtf8("Старт"));
        QCOMPARE(w.log(), QString());
        QTest::keyClicks(code, QStringLiteral("123"));
        QTest::keyClick(code, Qt::Key_Return);
        QVERIFY(w.boxes.boxes.empty());
        QCOMPARE(w.caption(), QString::fromUtf8("Получить"));
        QCOMPARE(w.log(), QString::fromLatin1(kDeadSite));
        QCOMPARE(code->text(), QString());  // emptied by the captcha step
        QCOMPARE(w.widget->focusWidget(), static_cast<QWidget*>(code));

        QTest::keyClick(code, Qt::Key_Return);
        QCOMPARE(int(w.boxes.boxes.size()), 1);
        const CaughtBox& end = w.boxes.boxes[0];
        QCOMPARE(end.text, QString::fromUtf8("Сайты закончились!"));
        QCOMPARE(end.icon, QMessageBox::NoIcon);
        QCOMPARE(end.title, shown(w.app->title()));
        QCOMPARE(end.buttons, QStringList{QStringLiteral("OK")});
        const QRect screen = w.widget->screen()->geometry();
        QVERIFY2((end.frame.center() - screen.center()).manhattanLength() <= 2,
                 "the end message is centred on the screen");
        QCOMPARE(w.caption(), QString::fromUtf8("Получить"));
        // Once the box has gone, the keys reach the code field again.
        QVERIFY(QTest::qWaitForWindowActive(w.widget, 2000));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(code));
    }

    // A press or an Enter that the running step's message pump delivers is
    // ignored: no step starts inside another.
    void pressWhileStepRunsIsIgnored_data() {
        QTest::addColumn<bool>("by_enter");
        QTest::newRow("queued click") << false;
        QTest::newRow("queued Enter in Edit1") << true;
    }
    void pressWhileStepRunsIsIgnored() {
        QFETCH(bool, by_enter);
        const std::string first = std::string(kDeadSite) + "first";
        const std::string second = std::string(kDeadSite) + "second";
        write_sites(first + ";1;WMR\r\n" + second + ";2;WMB\r\n");
        Window w;
        QVERIFY(w.show());
        auto* button = w.control<QPushButton>("Button1");
        if (by_enter) {
            QCoreApplication::postEvent(w.control<QLineEdit>("Edit1"),
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Return,
                                                      Qt::NoModifier, QStringLiteral("\r")));
        } else {
            QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
        }
        button->click();

        // The queued press was taken out by the step's pump and dropped;
        // were it still waiting, it would run the claim step now.
        QCOMPARE(w.log(), QString::fromStdString(first));
        QCoreApplication::processEvents();
        QCOMPARE(w.log(), QString::fromStdString(first));
        QCOMPARE(w.caption(), QString::fromUtf8("Получить"));
        QCOMPARE(w.form1->run_state().SiteIndex, 0);

        // Once the step is over, a press works again.
        button->click();
        QCOMPARE(w.log(), QString::fromStdString(first + "\n" + second));
        QCOMPARE(w.counter(), QString::fromUtf8("Сайт 2 из 2"));
        QVERIFY(w.boxes.boxes.empty());
    }

    // A settings file that cannot be written keeps the window open; every
    // later close tries again.
    void closeWithReadOnlySettingsKeepsWindowOpen() {
        write_sites(std::string(kDeadSite) + ";1;WMR\r\n");
        const std::string stored = "[Options]\r\nWMR=R100\r\nWMB=B200\r\nWMY=Y300\r\n";
        folder_->settings.write(stored);
        folder_->settings.set_read_only(true);

        Window w;
        QVERIFY(w.show());
        w.control<QLineEdit>("EditWMR")->setText(QStringLiteral("R999"));
        for (int attempt = 1; attempt <= 2; ++attempt) {
            w.widget->close();
            w.app->process_messages();
            QCOMPARE(int(w.boxes.boxes.size()), attempt);
            const CaughtBox& box = w.boxes.boxes.back();
            QCOMPARE(box.text, QString::fromStdString("Unable to write to " +
                                                      folder_->settings.path() + "."));
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.title, shown(w.app->title()));
            QVERIFY(w.widget->isVisible());
            QVERIFY(!w.app->terminated());
            QCOMPARE(folder_->settings.read(), stored);
        }

        folder_->settings.set_read_only(false);
        w.widget->close();
        w.app->process_messages();
        QCOMPARE(int(w.boxes.boxes.size()), 2);
        QVERIFY(w.app->terminated());
        const Purses written = read_purses(folder_->settings.path());
        QCOMPARE(written.wmr, std::string("R999"));
        QCOMPARE(written.wmb, std::string("B200"));
        QCOMPARE(written.wmy, std::string("Y300"));
    }

    // A close that the step's pump handles writes the purses at once, but
    // the program ends only when the step is over and the run loop has
    // control again.
    void closeInsidePumpEndsAfterTheStep() {
        write_sites(std::string(kDeadSite) + ";1;WMY\r\n");
        Window w;
        w.control<QLineEdit>("EditWMY")->setText(QStringLiteral("Y42"));
        bool terminated_after_step = false;
        bool shown_after_step = false;
        bool written_after_step = false;
        QString caption_after_step;
        QTimer::singleShot(0, [&] {
            QMetaObject::invokeMethod(w.widget, &QWidget::close, Qt::QueuedConnection);
            w.form->click("Button1");
            terminated_after_step = w.app->terminated();
            shown_after_step = w.widget->isVisible();
            written_after_step = folder_->settings.exists();
            caption_after_step = w.caption();
        });
        w.app->run();
        QVERIFY(terminated_after_step);
        QVERIFY(shown_after_step);
        QVERIFY(written_after_step);
        QCOMPARE(caption_after_step, QString::fromUtf8("Получить"));
        QCOMPARE(read_purses(folder_->settings.path()).wmy, std::string("Y42"));
        QVERIFY(!w.widget->isVisible());
        QVERIFY(w.boxes.boxes.empty());
    }

    // The link label opens the home page, and names its host.
    void linkOpensHomePage() {
        write_sites("");
        Window w;
        QVERIFY(w.show());
        auto* link = w.control<QLabel>("Label2");
        QCOMPARE(link->text(), QString::fromUtf8("Сайт программы - ") +
                                   QUrl(QString::fromLatin1(home_page())).host());
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        QTest::mouseClick(link, Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(recorder.opened, QList<QUrl>{QUrl(QString::fromLatin1(home_page()))});
        QVERIFY(w.boxes.boxes.empty());
    }

    // Every cookie the store takes in is accepted, and one without a path
    // gets "/", so that it goes back with the requests.
    void newCookieHookGivesRootPath() {
        write_sites("");
        Window w;
        w.form1->IdCookieManager1.take_cookies(
            {"Set-Cookie: plain=1", "Set-Cookie: scoped=2; path=/bonus"}, "127.0.0.1");
        const std::vector<Cookie> cookies = w.form1->IdCookieManager1.cookies();
        QCOMPARE(int(cookies.size()), 2);
        for (const Cookie& cookie : cookies) {
            QCOMPARE(cookie.path, std::string(cookie.name == "plain" ? "/" : "/bonus"));
        }

        Cookie refused;
        bool accept = false;
        w.form1->IdCookieManager1NewCookie(refused, accept);
        QVERIFY(accept);
        QCOMPARE(refused.path, std::string("/"));
    }
};

}  // namespace gleaner::testing

namespace gleaner::testing {

// The picture of the window for the README: three demo sites and demo
// purse numbers, as the user sees it at start.
int write_screenshot(const QString& png_file) {
    // Named from where the command was given, before the change of folder.
    const QString target = QFileInfo(png_file).absoluteFilePath();
    TempDir dir;
    ScopedChdir cwd(dir.path());
    SettingsBesideProgram settings;
    write_file(dir.file("sites.txt"),
               "http://bonus-one.example/;101;WMR\r\n"
               "http://bonus-two.example/;202;WMB\r\n"
               "http://bonus-three.example/;303;WMY\r\n");
    settings.write("[Options]\r\nWMR=R123456789012\r\nWMB=B123456789012\r\nWMY=Y123456789012\r\n");
    Window w;
    if (!w.show() || !w.boxes.boxes.empty()) {
        return 1;
    }
    QCoreApplication::processEvents();
    return w.widget->grab().save(target, "PNG") ? 0 : 1;
}

}  // namespace gleaner::testing

// Runs the tests; with "--screenshot FILE" writes the README's picture of
// the window instead.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--screenshot") == 0) {
        return gleaner::testing::write_screenshot(QString::fromLocal8Bit(argv[2]));
    }
    gleaner::testing::WindowTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "window_qtest.moc"
