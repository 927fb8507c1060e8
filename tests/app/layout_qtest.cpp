// The main window as laid out: the window's properties, every control of
// the table, the tab order, the home page's host and the application title.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include "app/form_layout.h"
#include "toolkit/jpeg_picture.h"
#include "window_rig.h"

namespace gleaner::testing {
namespace {

using toolkit::CloseAction;
using toolkit::ControlKind;

// Events that do nothing, so that the window shows its layout as it is.
class QuietEvents : public toolkit::FormEvents {
  public:
    // The form reference is dropped here, so tests reach the form through LaidOutWindow::form
    // instead of through the events.
    void attach(toolkit::Form&) override {}
    void on_create() override {}
    void on_close(CloseAction&) override {}
    void on_click(const std::string&) override {}
    void on_key_press(const std::string&, char&) override {}
};

// Builds the window from form1_layout() without showing it; tests that need focus show it
// themselves. Members are destroyed in reverse order, so app goes before events, and the handler
// given to create_form outlives the application that was handed it.
struct LaidOutWindow {
    LaidOutWindow() {
        app = make_test_application();
        form = &app->create_form(form1_layout(), events);
        widget = toolkit::qt::widget_of(*form);
        // The design is measured at 96 dots per inch, so a screen at 120 gives a scale of 1.25 and
        // one at 96 leaves the design values unchanged.
        scale = widget->screen()->logicalDotsPerInchX() / 96.0;
    }
    // Each coordinate and each size is scaled and rounded by itself, not derived from a rounded
    // right or bottom edge. At a scale of 1.25 a left of 8 becomes 10 and a width of 121 becomes
    // 151 (151.25 rounded).
    int px(int design) const { return qRound(design * scale); }
    // Searches all descendants by object name and returns null when none matches. Only the base
    // type is asked for, so a control of the wrong class is still found and can be reported by
    // widget_is.
    QWidget* control(const char* name) const {
        return widget->findChild<QWidget*>(QString::fromLatin1(name));
    }

    QuietEvents events;
    std::unique_ptr<toolkit::Application> app;
    toolkit::Form* form = nullptr;
    QWidget* widget = nullptr;
    double scale = 1.0;
};

// Used only to make failure messages readable. The switch has no default label, so a compiler that
// checks enum switches can point out a kind added later; "?" covers a value outside the cases.
const char* kind_name(ControlKind kind) {
    switch (kind) {
        case ControlKind::Label:
            return "label";
        case ControlKind::PictureBox:
            return "picture box";
        case ControlKind::Memo:
            return "memo";
        case ControlKind::Button:
            return "button";
        case ControlKind::ListBox:
            return "list box";
        case ControlKind::Edit:
            return "edit";
    }
    return "?";
}

// The qobject_cast tests accept subclasses as well, so a toolkit class derived from QLabel still
// counts as a label. A null widget must be ruled out before the call, since the picture box case
// dereferences it.
bool widget_is(const QWidget* widget, ControlKind kind) {
    switch (kind) {
        case ControlKind::Label:
            return qobject_cast<const QLabel*>(widget) != nullptr;
        case ControlKind::PictureBox:
            // A cast to QWidget would succeed for every control, so the meta-object is compared
            // exactly. A QWidget subclass without Q_OBJECT shares this meta-object and passes too.
            return widget->metaObject() == &QWidget::staticMetaObject;  // a plain painted widget
        case ControlKind::Memo:
            return qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
        case ControlKind::Button:
            return qobject_cast<const QPushButton*>(widget) != nullptr;
        case ControlKind::ListBox:
            return qobject_cast<const QListWidget*>(widget) != nullptr;
        case ControlKind::Edit:
            return qobject_cast<const QLineEdit*>(widget) != nullptr;
    }
    return false;
}

// Picture boxes and list boxes fall through to a null QString. It compares equal to an empty one,
// which is what the rows for Image1 and ListBox1 expect.
QString text_of(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    if (auto* memo = qobject_cast<const QPlainTextEdit*>(widget))
        return memo->toPlainText();
    if (auto* button = qobject_cast<const QPushButton*>(widget))
        return button->text();
    return QString();
}

// The controls as the window's design has them, in creation order.
struct ExpectedControl {
    const char* name;
    ControlKind kind;
    // Design pixels relative to the window's client area. The table test compares them as they
    // are; the window test first passes them through px().
    int left, top, width, height;
    const char* text;  // UTF-8
    // -1 marks a control that Tab does not reach; the others count up from 0 without gaps.
    int tab_order;
};

// clang-format off
const ExpectedControl kExpected[] = {
    {"Label1",   ControlKind::Label,      8,   13,  31,  13,  "WMR:",           -1},
    {"Image1",   ControlKind::PictureBox, 16,  80,  105, 49,  "",               -1},
    {"Label2",   ControlKind::Label,      96,  200, 187, 13,  "Сайт программы - gleaner.example.org", -1},
    {"Label3",   ControlKind::Label,      8,   37,  30,  13,  "WMB:",           -1},
    {"Label4",   ControlKind::Label,      184, 13,  30,  13,  "WMY:",           -1},
    {"Label5",   ControlKind::Label,      32,  64,  69,  13,  "Сайт 0 из 100",  -1},
    {"Memo1",    ControlKind::Memo,       136, 64,  233, 121, "",                0},
    {"Button1",  ControlKind::Button,     8,   160, 121, 25,  "Старт",           1},
    {"ListBox1", ControlKind::ListBox,    376, 40,  193, 145, "",                2},
    {"Edit1",    ControlKind::Edit,       8,   136, 121, 21,  "",                3},
    {"EditWMR",  ControlKind::Edit,       48,  8,   121, 21,  "R",               4},
    {"EditWMB",  ControlKind::Edit,       48,  32,  121, 21,  "B",               5},
    {"EditWMY",  ControlKind::Edit,       224, 8,   121, 21,  "Y",               6},
};
// clang-format on

}  // namespace

// Every slot that needs a window builds its own, so no test depends on what another left behind. A
// failed QCOMPARE or QVERIFY returns from its slot at once, which lets later lines rely on earlier
// checks.
class LayoutTest : public QObject {
    Q_OBJECT

  private slots:
    // The table itself: every control, in order, with the design's values.
    // The link's host comes from the build setting, whose default the
    // expected row assumes.
    void tableHoldsTheDesign() {
        const toolkit::FormSpec& layout = form1_layout();
        QCOMPARE(layout.caption, std::string("Gleaner 20.08.08"));
        QCOMPARE(layout.left, 249);
        QCOMPARE(layout.top, 148);
        QCOMPARE(layout.client_width, 375);
        QCOMPARE(layout.client_height, 227);
        QCOMPARE(std::string(layout.font_name), std::string("MS Sans Serif"));
        QCOMPARE(layout.font_pixel_height, 11);
        QCOMPARE(layout.design_dpi, 96);
        // Has to come before the loop, which indexes layout.controls by the length of kExpected
        // and would read past the end of a shorter table.
        QCOMPARE(layout.controls.size(), std::size(kExpected));
        for (std::size_t i = 0; i < std::size(kExpected); ++i) {
            const ExpectedControl& want = kExpected[i];
            const toolkit::ControlSpec& got = layout.controls[i];
            const QByteArray row = want.name;
            QVERIFY2(std::string(got.name) == want.name, row);
            QVERIFY2(got.kind == want.kind, row);
            QVERIFY2(got.left == want.left && got.top == want.top, row);
            QVERIFY2(got.width == want.width && got.height == want.height, row);
            // With another home page configured, only the text comparison for Label2 is skipped;
            // its place, kind, tab order and link flag are still checked.
            if (std::string(want.name) != "Label2" ||
                std::string(home_page()) == "http://gleaner.example.org/") {
                QVERIFY2(got.text == w1251(want.text), row);
            }
            QVERIFY2(got.tab_order == want.tab_order, row);
            QVERIFY2(got.visible == (std::string(want.name) != "ListBox1"), row);
            QVERIFY2(got.link == (std::string(want.name) == "Label2"), row);
        }
    }

    // The built window: each control of its kind, in its place, with its
    // text; labels as wide as their texts; the list hidden outside.
    void windowHasEveryControl() {
        LaidOutWindow w;
        for (const ExpectedControl& want : kExpected) {
            const QByteArray row = QByteArray(want.name) + " (" + kind_name(want.kind) + ")";
            QWidget* widget = w.control(want.name);
            // Everything below dereferences the widget, so a missing control has to end the test
            // here, under its own name.
            QVERIFY2(widget != nullptr, row);
            // Being a direct child makes geometry() relative to the window itself, which the
            // position check below depends on.
            QVERIFY2(widget->parentWidget() == w.widget, row);
            QVERIFY2(widget_is(widget, want.kind), row);
            const QRect g = widget->geometry();
            QVERIFY2(g.topLeft() == QPoint(w.px(want.left), w.px(want.top)), row);
            QVERIFY2(g.height() == w.px(want.height), row);
            if (want.kind == ControlKind::Label) {
                // The static_cast is valid because widget_is has already confirmed a QLabel.
                auto* label = static_cast<QLabel*>(widget);
                // A label's width follows its text in whatever font the system supplies, so the
                // design width is not compared and only a lower bound is set. The other kinds must
                // match their scaled width exactly.
                QVERIFY2(g.width() >= label->fontMetrics().horizontalAdvance(label->text()), row);
                QVERIFY2(label->textFormat() == Qt::PlainText, row);
            } else {
                QVERIFY2(g.width() == w.px(want.width), row);
            }
            // This label's text contains the host from the build setting, so it can differ from
            // the row.
            if (want.name != std::string("Label2")) {
                QVERIFY2(text_of(widget) == QString::fromUtf8(want.text), row);
            }
            // The window has not been shown, so isVisible() would be false for every control.
            // isHidden() tells apart the one that was hidden explicitly.
            QVERIFY2(widget->isHidden() == (want.name == std::string("ListBox1")), row);
            // Strong and wheel focus policies include the TabFocus bit, so the policy is masked
            // rather than compared whole.
            QVERIFY2(
                (widget->focusPolicy() & Qt::TabFocus) == (want.tab_order >= 0 ? Qt::TabFocus : 0),
                row);
        }
        QWidget* list = w.control("ListBox1");
        // The list starts just beyond the right edge: 376 against a client width of 375, or 470
        // against 469 at a scale of 1.25.
        QVERIFY(list->geometry().left() >= w.widget->width());
        QCOMPARE(w.control("Label2")->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(w.control("Label1")->cursor().shape(), Qt::ArrowCursor);
    }

    void windowProperties() {
        LaidOutWindow w;
        QCOMPARE(w.widget->windowTitle(), QStringLiteral("Gleaner 20.08.08"));
        // The taskbar's name for the window is the application title.
        QCOMPARE(w.widget->windowIconText(), toolkit::qt::to_qstring(w.app->title()));
        // Two empty strings would pass the comparison above, so the title must also be shown to
        // hold something.
        QVERIFY(!w.widget->windowIconText().isEmpty());
        // The window's position is taken from the design unscaled, unlike its size below.
        QCOMPARE(w.widget->pos(), QPoint(249, 148));
        const QSize client(w.px(375), w.px(227));
        QCOMPARE(w.widget->size(), client);
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(w.widget->minimumSize(), client);
        QCOMPARE(w.widget->maximumSize(), client);

        const Qt::WindowFlags flags = w.widget->windowFlags();
        QVERIFY(flags.testFlag(Qt::Window));
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));

        const QPalette palette = w.widget->palette();
        QCOMPARE(palette.color(QPalette::Window), palette.color(QPalette::Button));
        QVERIFY(w.widget->autoFillBackground());

        // The font as requested; the system may draw it with a substitute.
        QCOMPARE(w.widget->font().family(), QStringLiteral("MS Sans Serif"));
        // The font is sized in pixels and scales with the layout: 11 becomes 14 (13.75 rounded) at
        // a scale of 1.25.
        QCOMPARE(w.widget->font().pixelSize(), w.px(11));
        QCOMPARE(w.control("Edit1")->font().pixelSize(), w.px(11));
    }

    void logIsPlainWrappedAndScrollsVertically() {
        LaidOutWindow w;
        auto* memo = qobject_cast<QPlainTextEdit*>(w.control("Memo1"));
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QVERIFY(!memo->isReadOnly());
    }

    // Labels never render markup, whatever text they are given.
    void labelsShowMarkupAsText() {
        LaidOutWindow w;
        const std::string markup = "<b>bold</b> &amp; <a href='x'>link</a>";
        // The text goes in through the toolkit's label, not the QLabel, so the check covers the
        // path the program's own code takes.
        w.form->label("Label5").set_text(markup);
        auto* label = qobject_cast<QLabel*>(w.control("Label5"));
        QCOMPARE(label->text(), QString::fromStdString(markup));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // The new text is longer than the original, so this also shows that the label was widened
        // after the change.
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
        QCOMPARE(w.form->label("Label5").text(), markup);
    }

    // The first activation puts the focus into the log; Tab then walks the
    // tab order, past the hidden list, and round again.
    void focusStartsInLogAndFollowsTabOrder() {
        LaidOutWindow w;
        w.widget->show();
        // QApplication::focusWidget() stays null until the window is active, so the focus cannot
        // be examined earlier.
        QVERIFY(QTest::qWaitForWindowActive(w.widget));
        QCOMPARE(QApplication::focusWidget(), w.control("Memo1"));
        QStringList walked;
        // Seven controls have a tab position and ListBox1 is hidden, which leaves six stops; the
        // sixth Tab therefore returns to Memo1.
        for (int i = 0; i < 6; ++i) {
            // A QPlainTextEdit by default inserts a tab character and keeps the focus, so the
            // first step also proves that Memo1 passes Tab on.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(walked,
                 (QStringList{"Button1", "Edit1", "EditWMR", "EditWMB", "EditWMY", "Memo1"}));
    }

    // The rows fix that scheme, user part, port, path and query are cut off, that letter case and
    // the brackets of an IPv6 address are kept, and that an address without a scheme or an empty
    // one is accepted.
    void hostOfAddress() {
        const struct {
            const char* url;
            const char* host;
        } cases[] = {
            {"http://gleaner.example.org/", "gleaner.example.org"},
            {"http://gleaner.example.org", "gleaner.example.org"},
            {"http://Gleaner.Example.org:8080/index.html", "Gleaner.Example.org"},
            {"http://user:pw@gleaner.example.org/", "gleaner.example.org"},
            {"http://gleaner.example.org?x=1", "gleaner.example.org"},
            {"http://[::1]:80/", "[::1]"},
            {"gleaner.example.org/path", "gleaner.example.org"},
            {"", ""},
        };
        for (const auto& c : cases) {
            QVERIFY2(host_of(c.url) == c.host, c.url);
        }
    }

    // The title is the program file's name: no folder, nothing from the
    // first "." on, every letter after the first in lower case. A copy of
    // this program under another name reports its own.
    void titleFollowsTheProgramFile() {
        TempDir dir;
        // Two dots tell the first from the last: cutting at the last one would give
        // "Gleaner.title" instead of "Gleaner".
        const std::string copy = dir.file("GLEANER.Title.bin");
        std::filesystem::copy_file(QCoreApplication::applicationFilePath().toStdString(), copy);
        QProcess process;
        process.start(QString::fromStdString(copy), {QStringLiteral("--print-title")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(QString::fromLatin1(process.readAllStandardOutput()), QStringLiteral("Gleaner"));

        // In a folder named in Windows-1251, which is no UTF-8, as well.
        const std::string folder = dir.file("\xCF\xE0\xEF\xEA\xE0");
        std::filesystem::create_directory(folder);
        const std::string inside = folder + "/GLEANER.bin";
        std::filesystem::copy_file(copy, inside);
        // Started through the shell: a name that is no UTF-8 does not survive
        // Qt's strings.
        FILE* const pipe = popen(("'" + inside + "' --print-title").c_str(), "r");
        QVERIFY(pipe != nullptr);
        std::string printed;
        char buffer[256];
        // A pipe may deliver the output in pieces, so each piece is appended with its own length
        // until fread returns 0 at the end of the output.
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            printed.append(buffer, got);
        }
        // pclose waits for the program and returns its wait status, which is 0 only after a normal
        // exit with code 0.
        QCOMPARE(pclose(pipe), 0);
        QCOMPARE(printed, std::string("Gleaner"));

        auto app = make_test_application();
        // This program's own file name depends on the build, so the expected title is computed
        // from the path rather than written out.
        QCOMPARE(app->title(), toolkit::title_from_program_file(toolkit::qt::from_qstring(
                                   QCoreApplication::applicationFilePath())));
    }
};

}  // namespace gleaner::testing

// With "--print-title" prints the application title instead of testing.
int main(int argc, char** argv) {
    // QApplication removes the options it recognises from argc and argv, so the argument count
    // below is taken after that. The title branch needs the object as well, and so cannot come
    // first.
    QApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--print-title") == 0) {
        const auto gleaner_app = gleaner::testing::make_test_application();
        // No newline is added, because titleFollowsTheProgramFile compares the output exactly.
        std::fputs(gleaner_app->title().c_str(), stdout);
        return 0;
    }
    gleaner::testing::LayoutTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "layout_qtest.moc"
