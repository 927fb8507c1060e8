// The Qt implementation of the toolkit layer: the code page table at the
// window's edge, the log, the hidden list, the picture box, message boxes,
// the guards around every call into the program, the message pump and the
// close of the window.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

#include "support/jpeg_fixture.h"
#include "text/failure.h"
#include "toolkit/jpeg_picture.h"
#include "toolkit/layout.h"
#include "toolkit/qt/qt_controls.h"
#include "window_rig.h"

namespace gleaner::testing {
namespace {

using toolkit::CloseAction;
using toolkit::ControlKind;
using toolkit::qt::from_qstring;
using toolkit::qt::to_qstring;

// Events whose handlers the test sets.
class ScriptedEvents : public toolkit::FormEvents {
  public:
    std::function<void()> create;
    std::function<void(CloseAction&)> close;
    std::function<void(const std::string&)> click;
    std::function<void(const std::string&, char&)> key_press;

    void attach(toolkit::Form&) override {}
    void on_create() override {
        if (create)
            create();
    }
    void on_close(CloseAction& action) override {
        if (close)
            close(action);
    }
    void on_click(const std::string& control) override {
        if (click)
            click(control);
    }
    void on_key_press(const std::string& control, char& key) override {
        if (key_press)
            key_press(control, key);
    }
};

// A small window with one control of each kind.
const toolkit::ControlSpec kControls[] = {
    {"Label", ControlKind::Label, 4, 4, 40, 13, "label", -1, true, false},
    {"Picture", ControlKind::PictureBox, 10, 30, 105, 49, "", -1, true, false},
    {"Memo", ControlKind::Memo, 130, 4, 160, 120, "", 0, true, false},
    {"Button", ControlKind::Button, 4, 130, 100, 25, "Press", 1, true, false},
    {"List", ControlKind::ListBox, 400, 0, 100, 100, "", 2, false, false},
    {"Edit", ControlKind::Edit, 4, 100, 100, 21, "", 3, true, false},
};
const toolkit::FormSpec kLayout = {"Test window",   120, 90, 300,      170,
                                   "MS Sans Serif", 11,  96, kControls};

struct TestWindow {
    TestWindow() {
        app = make_test_application();
        form = &app->create_form(kLayout, events);
        widget = toolkit::qt::widget_of(*form);
    }
    ~TestWindow() { app.reset(); }
    bool show() const {
        widget->show();
        return QTest::qWaitForWindowExposed(widget);
    }
    template <typename W>
    W* control(const char* name) const {
        return widget->findChild<W*>(QString::fromLatin1(name));
    }
    // What the log shows, paragraphs and line breaks alike as "\n".
    QString shown_log() const {
        return control<QPlainTextEdit>("Memo")
            ->document()
            ->toRawText()
            .replace(QChar::ParagraphSeparator, '\n')
            .replace(QChar::LineSeparator, '\n');
    }
    void pump() const { app->process_messages(); }

    BoxCatcher boxes;
    ScriptedEvents events;
    std::unique_ptr<toolkit::Application> app;
    toolkit::Form* form = nullptr;
    QWidget* widget = nullptr;
};

std::string all_bytes(int from = 0) {
    std::string bytes;
    for (int b = from; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    return bytes;
}

// Counts the events it receives, to see what a pump pass handles.
class EventCounter : public QObject {
  public:
    int received = 0;

  protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            ++received;
            return true;
        }
        return QObject::event(event);
    }
};

}  // namespace

class ToolkitTest : public QObject {
    Q_OBJECT

  private slots:
    // Every byte survives the trip through a Qt text field and back.
    void everyByteRoundTripsThroughALineEdit() {
        const std::string bytes = all_bytes();
        QLineEdit edit;
        edit.setText(to_qstring(bytes));
        QCOMPARE(edit.text().size(), qsizetype(256));
        QCOMPARE(from_qstring(edit.text()), bytes);
        for (int b = 0; b < 256; ++b) {
            QCOMPARE(
                from_qstring(QString(QChar(cp1251::to_unicode(static_cast<unsigned char>(b))))),
                std::string(1, static_cast<char>(b)));
        }

        TestWindow w;
        w.form->edit("Edit").set_text(all_bytes(1));
        QCOMPARE(w.form->edit("Edit").text(), all_bytes(1));
    }

    void codePageTable() {
        const struct {
            const char* row;
            std::string bytes;
            QString text;
        } cases[] = {
            {"ASCII", "Ab1;", QStringLiteral("Ab1;")},
            {"Cyrillic", w1251("Сайт Ёё"), QString::fromUtf8("Сайт Ёё")},
            {"unassigned 0x98", "\x98", QString(QChar(0x0098))},
            {"euro and no-break space", "\x88\xA0", QString::fromUtf8("€\u00A0")},
        };
        for (const auto& c : cases) {
            QVERIFY2(to_qstring(c.bytes) == c.text, c.row);
            QVERIFY2(from_qstring(c.text) == c.bytes, c.row);
        }
        // Characters that the code page lacks: one "?" each, also beyond 16 bits.
        QCOMPARE(from_qstring(QString::fromUtf8("ü中\U0001F600x")), std::string("???x"));
    }

    void logAppendsEntriesAsLines() {
        const struct {
            const char* row;
            std::vector<std::string> entries;
            QString shown;     // what the box shows, lines joined by "\n"
            std::string text;  // what the log hands back, lines joined by CR LF
        } cases[] = {
            {"two entries", {"one", "two"}, "one\ntwo", "one\r\ntwo"},
            {"empty first entry", {"", "x"}, "\nx", "\r\nx"},
            {"line ends inside", {"a\r\nb\nc\rd"}, "a\nb\nc\nd", "a\r\nb\r\nc\r\nd"},
            {"NUL ends the entry",
             {std::string("page\0hidden", 11), "next"},
             "page\nnext",
             "page\r\nnext"},
            {"markup stays text", {"<b>x</b>&amp;"}, "<b>x</b>&amp;", "<b>x</b>&amp;"},
            {"code page",
             {w1251("Бонус выплачен") + "\x98\xA0"},
             QString::fromUtf8("Бонус выплачен") + QChar(0x98) + QChar(0xA0),
             w1251("Бонус выплачен") + "\x98\xA0"},
        };
        for (const auto& c : cases) {
            TestWindow w;
            for (const std::string& entry : c.entries) {
                w.form->memo("Memo").append_line(entry);
            }
            // Entries not yet shown are part of the log's text already.
            QVERIFY2(w.form->memo("Memo").text() == c.text, c.row);
            w.pump();
            QVERIFY2(w.shown_log() == c.shown, c.row);
            QVERIFY2(w.form->memo("Memo").text() == c.text, c.row);
        }
    }

    // A long log, appended an entry at a time and in runs, some entries of
    // many lines: every line shows and comes back in order, and the log
    // gathers its lines into paragraphs of a bounded size.
    void longLogKeepsEveryLine() {
        TestWindow w;
        QVERIFY(w.show());
        std::vector<std::string> lines;
        auto append = [&](const std::vector<std::string>& entry_lines) {
            std::string entry;
            for (std::size_t k = 0; k < entry_lines.size(); ++k) {
                entry += (k == 0 ? "" : "\r\n") + entry_lines[k];
                lines.push_back(entry_lines[k]);
            }
            w.form->memo("Memo").append_line(entry);
        };
        for (int i = 0; i < 40; ++i) {
            append({"site " + std::to_string(i)});
            if (i % 3 == 0) {
                w.pump();
            }
            if (i % 13 == 0) {
                std::vector<std::string> page;
                for (int j = 0; j < 37; ++j) {
                    page.push_back("page " + std::to_string(i) + "." + std::to_string(j));
                }
                page.push_back("");
                append(page);
            }
        }
        w.pump();
        QString shown;
        std::string text;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            shown += (k == 0 ? "" : "\n") + QString::fromStdString(lines[k]);
            text += (k == 0 ? "" : "\r\n") + lines[k];
        }
        QCOMPARE(w.shown_log(), shown);
        QCOMPARE(w.form->memo("Memo").text(), text);
        auto* memo = w.control<QPlainTextEdit>("Memo");
        const int bound = toolkit::qt::QtMemo::kLinesPerParagraph;
        QVERIFY(memo->document()->blockCount() <= static_cast<int>(lines.size()) / bound + 2);
        for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
            QVERIFY(block.text().count(QChar::LineSeparator) < bound);
        }
    }

    // A long entry ends its paragraph, so the short lines after it do not
    // share its layout; the log reads the same.
    void longEntryEndsItsParagraph() {
        TestWindow w;
        QVERIFY(w.show());
        const std::string page(20000, 'p');
        std::string text = "before";
        w.form->memo("Memo").append_line("before");
        w.pump();
        w.form->memo("Memo").append_line(page);
        text += "\r\n" + page;
        for (int i = 0; i < 20; ++i) {
            const std::string line = "after " + std::to_string(i);
            w.form->memo("Memo").append_line(line);
            text += "\r\n" + line;
            if (i % 7 == 0) {
                w.pump();
            }
        }
        w.pump();
        QCOMPARE(w.form->memo("Memo").text(), text);
        const QTextBlock long_block =
            w.control<QPlainTextEdit>("Memo")->document()->findBlock(int(page.size()) / 2);
        QVERIFY(long_block.text().endsWith(QString::fromStdString(page)));
        QVERIFY(long_block.next().text().startsWith(QStringLiteral("after 0")));
    }

    // A line break the user typed inside a line comes back as a line end.
    void logHandsBackTypedLineBreaks() {
        TestWindow w;
        QVERIFY(w.show());
        w.form->memo("Memo").append_line("first");
        w.pump();
        auto* memo = w.control<QPlainTextEdit>("Memo");
        QTest::keyClick(memo, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(memo, "typed");
        w.form->memo("Memo").append_line("next");
        QCOMPARE(w.form->memo("Memo").text(), std::string("first\r\ntyped\r\nnext"));
    }

    // Entries appended in runs and one at a time, as the steps append them
    // between turns of the message pump: after each turn the last line shows.
    void logFollowsItsLastLine() {
        TestWindow w;
        QVERIFY(w.show());
        auto* memo = w.control<QPlainTextEdit>("Memo");
        const auto last_line_shows = [memo] {
            QTextCursor end(memo->document());
            end.movePosition(QTextCursor::End);
            return memo->viewport()->rect().contains(memo->cursorRect(end));
        };
        for (int i = 0; i < 100; ++i) {
            w.form->memo("Memo").append_line("line " + std::to_string(i));
        }
        w.pump();
        QVERIFY(memo->verticalScrollBar()->maximum() > 0);
        QVERIFY(last_line_shows());
        for (int i = 0; i < 40; ++i) {
            w.form->memo("Memo").append_line("site " + std::to_string(i) +
                                             " with a line long enough to wrap in the box");
            w.pump();
            QVERIFY2(last_line_shows(), qPrintable(QString::number(i)));
        }
    }

    // Appended while the window is hidden, the log shows its last line once
    // the window is shown.
    void logShownLaterShowsItsLastLine() {
        TestWindow w;
        for (int i = 0; i < 100; ++i) {
            w.form->memo("Memo").append_line("line " + std::to_string(i));
        }
        QVERIFY(w.show());
        auto* memo = w.control<QPlainTextEdit>("Memo");
        QTextCursor end(memo->document());
        end.movePosition(QTextCursor::End);
        QVERIFY(memo->viewport()->rect().contains(memo->cursorRect(end)));
    }

    // Wherever the user has put the caret or typed, an entry goes to the end
    // on a line of its own, and the caret follows it there.
    void logEntriesGoToTheEndWhateverTheCaret() {
        const struct {
            const char* row;
            std::function<void(QPlainTextEdit&)> user;
            std::string text;
        } cases[] = {
            {"typed at the end", [](QPlainTextEdit& memo) { QTest::keyClicks(&memo, "xy"); },
             "firstxy\r\nnext"},
            {"typed at the start",
             [](QPlainTextEdit& memo) {
                 memo.moveCursor(QTextCursor::Start);
                 QTest::keyClicks(&memo, "z");
             },
             "zfirst\r\nnext"},
            {"selection",
             [](QPlainTextEdit& memo) {
                 QTextCursor part(memo.document());
                 part.setPosition(1);
                 part.setPosition(3, QTextCursor::KeepAnchor);
                 memo.setTextCursor(part);
             },
             "first\r\nnext"},
            {"whole log replaced",
             [](QPlainTextEdit& memo) { memo.setPlainText(QStringLiteral("typed over")); },
             "typed over\r\nnext"},
            {"whole log deleted by keys: the entry takes the first line",
             [](QPlainTextEdit& memo) {
                 QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
                 QTest::keyClick(&memo, Qt::Key_Delete);
             },
             "next"},
            {"whole log cleared", [](QPlainTextEdit& memo) { memo.clear(); }, "next"},
        };
        for (const auto& c : cases) {
            TestWindow w;
            QVERIFY(w.show());
            auto* memo = w.control<QPlainTextEdit>("Memo");
            w.form->memo("Memo").append_line("first");
            w.pump();
            c.user(*memo);
            w.form->memo("Memo").append_line("next");
            w.pump();
            QVERIFY2(w.form->memo("Memo").text() == c.text, c.row);
            QVERIFY2(memo->textCursor().atEnd(), c.row);
            QVERIFY2(!memo->textCursor().hasSelection(), c.row);
        }
    }

    // A log that starts with text of its own keeps it first.
    void logEntriesFollowTheLogsOwnText() {
        const toolkit::ControlSpec controls[] = {
            {"Memo", ControlKind::Memo, 4, 4, 160, 120, "ready", 0, true, false},
        };
        const toolkit::FormSpec layout = {"Log window",    120, 90, 200,     140,
                                          "MS Sans Serif", 11,  96, controls};
        ScriptedEvents events;
        const auto app = make_test_application();
        toolkit::Form& form = app->create_form(layout, events);
        form.memo("Memo").append_line("x");
        QCOMPARE(form.memo("Memo").text(), std::string("ready\r\nx"));
    }

    // Log lines are no edits to undo: the log keeps no undo steps for them.
    void logKeepsNoUndoSteps() {
        TestWindow w;
        auto* memo = w.control<QPlainTextEdit>("Memo");
        for (int i = 0; i < 10; ++i) {
            w.form->memo("Memo").append_line("line " + std::to_string(i));
            w.pump();
        }
        QVERIFY(w.shown_log().endsWith(QStringLiteral("\nline 9")));
        QVERIFY(!memo->document()->isUndoAvailable());
        QCOMPARE(memo->document()->availableUndoSteps(), 0);
    }

    // Items handed over whole are kept as they are, byte for byte; items
    // added afterwards follow them, and a new hand-over replaces them all.
    void hiddenListTakesItemsOverWhole() {
        class Items : public toolkit::ListItems {
          public:
            explicit Items(std::vector<std::string> items) : items_(std::move(items)) {}
            std::size_t size() const override { return items_.size(); }
            std::string_view item(std::size_t index) const override { return items_[index]; }

          private:
            std::vector<std::string> items_;
        };
        TestWindow w;
        toolkit::ListBox& list = w.form->list_box("List");
        const std::string high = all_bytes(0x80);
        list.add("dropped");
        list.assign(std::make_unique<Items>(std::vector<std::string>{"a;1;WMR", high, ""}));
        list.add("added");
        QCOMPARE(list.count(), 4);
        QCOMPARE(list.item(0), std::string("a;1;WMR"));
        QCOMPARE(list.item(1), high);
        QCOMPARE(list.item(2), std::string());
        QCOMPARE(list.item(3), std::string("added"));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, list.item(4));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, list.item(-1));

        list.assign(std::make_unique<Items>(std::vector<std::string>{"b"}));
        QCOMPARE(list.count(), 1);
        QCOMPARE(list.item(0), std::string("b"));
        list.clear();
        QCOMPARE(list.count(), 0);
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, list.item(0));

        // The hidden widget stays hidden, outside the client area.
        auto* widget = w.widget->findChild<QWidget*>(QStringLiteral("List"));
        QVERIFY(widget->isHidden());
        QVERIFY(widget->geometry().left() >= w.widget->width());
    }

    void hiddenListKeepsEveryByte() {
        TestWindow w;
        toolkit::ListBox& list = w.form->list_box("List");
        const std::string high = all_bytes(0x80);
        list.add("first");
        list.add(high);
        list.add("");
        QCOMPARE(list.count(), 3);
        QCOMPARE(list.item(1), high);
        QCOMPARE(list.item(2), std::string());
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, list.item(3));
        list.clear();
        QCOMPARE(list.count(), 0);
    }

    void messageBoxes() {
        TestWindow w;
        w.widget->move(40, 30);
        QVERIFY(w.show());
        w.app->message_box("<b>done</b>", toolkit::MessageIcon::None, true);
        w.app->show_failure(Failure("Unable to write to /x/WM.ini"));
        QCOMPARE(int(w.boxes.boxes.size()), 2);

        const CaughtBox& plain = w.boxes.boxes[0];
        QCOMPARE(plain.title, shown(w.app->title()));
        QCOMPARE(plain.text, QStringLiteral("<b>done</b>"));
        QCOMPARE(plain.format, Qt::PlainText);
        QCOMPARE(plain.icon, QMessageBox::NoIcon);
        QCOMPARE(plain.buttons, QStringList{QStringLiteral("OK")});
        const QPoint screen_centre = w.widget->screen()->geometry().center();
        QVERIFY2((plain.frame.center() - screen_centre).manhattanLength() <= 2,
                 qPrintable(QString("box at %1,%2 %3x%4")
                                .arg(plain.frame.x())
                                .arg(plain.frame.y())
                                .arg(plain.frame.width())
                                .arg(plain.frame.height())));

        const CaughtBox& failure = w.boxes.boxes[1];
        QCOMPARE(failure.title, shown(w.app->title()));
        QCOMPARE(failure.text, QStringLiteral("Unable to write to /x/WM.ini."));
        QCOMPARE(failure.icon, QMessageBox::Critical);
        QCOMPARE(failure.buttons, QStringList{QStringLiteral("OK")});
        QVERIFY((failure.frame.center() - w.widget->frameGeometry().center()).manhattanLength() <=
                2);
    }

    // A failure that leaves a handler is shown and goes no further.
    void handlerFailuresAreShown() {
        const struct {
            const char* row;
            std::function<void()> fail;
            QString text;
        } cases[] = {
            {"program failure", [] { throw Failure("List index out of bounds (0)"); },
             QStringLiteral("List index out of bounds (0)")},
            {"library failure", [] { throw std::runtime_error("Stream write error"); },
             QStringLiteral("Stream write error.")},
            {"not an exception class", [] { throw 42; }, QStringLiteral("Unknown failure.")},
        };
        for (const auto& c : cases) {
            TestWindow w;
            QVERIFY(w.show());
            w.events.click = [&](const std::string&) { c.fail(); };
            w.events.key_press = [&](const std::string&, char&) { c.fail(); };
            QTest::mouseClick(w.control<QPushButton>("Button"), Qt::LeftButton);
            QTest::keyClick(w.control<QLineEdit>("Edit"), Qt::Key_A);
            QVERIFY2(w.boxes.boxes.size() == 2, c.row);
            for (const CaughtBox& box : w.boxes.boxes) {
                QVERIFY2(box.text == c.text, c.row);
                QVERIFY2(box.icon == QMessageBox::Critical, c.row);
            }
            // The failing key press never reached the field.
            QVERIFY2(w.control<QLineEdit>("Edit")->text().isEmpty(), c.row);
        }
    }

    void creationFailureIsShownBeforeTheWindow() {
        BoxCatcher boxes;
        ScriptedEvents events;
        events.create = [] { throw Failure("Cannot open file \"/x/sites.txt\". No such file"); };
        auto app = make_test_application();
        toolkit::Form& form = app->create_form(kLayout, events);
        QCOMPARE(int(boxes.boxes.size()), 1);
        QCOMPARE(boxes.boxes[0].text,
                 QStringLiteral("Cannot open file \"/x/sites.txt\". No such file."));
        QVERIFY(!boxes.boxes[0].other_window_shown);
        QVERIFY(!toolkit::qt::widget_of(form)->isVisible());
    }

    // Every character typed into a field reaches its handler first; Enter
    // comes as code 13, also with Shift, Ctrl+Enter as a line feed, and
    // Alt+Enter types nothing. A cleared key never reaches the field.
    void keysReachTheHandler() {
        TestWindow w;
        QVERIFY(w.show());
        std::string keys;
        w.events.key_press = [&](const std::string& control, char& key) {
            QCOMPARE(control, std::string("Edit"));
            keys += key;
            if (key == 'x') {
                key = 0;
            }
        };
        auto* edit = w.control<QLineEdit>("Edit");
        QTest::keyClicks(edit, QStringLiteral("axb"));
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
        QTest::keyClick(edit, Qt::Key_Return, Qt::AltModifier);
        QTest::keyClick(edit, Qt::Key_Return, Qt::MetaModifier);
        QCOMPARE(keys, std::string("axb\r\r\r\n\n"));
        QCOMPARE(edit->text(), QStringLiteral("ab"));
    }

    // A paste into a one-line field keeps what comes before the pasted
    // text's first line break, as a one-line field takes it: a purse
    // number copied with its line end goes out and is saved without it.
    void pastesStopAtTheFirstLineBreak_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("selectFrom");
        QTest::addColumn<int>("selectTo");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("cursorAfter");
        QTest::newRow("CR LF at the end") << "" << 0 << 0 << "R123456789012\r\n"
                                          << "R123456789012" << 13;
        QTest::newRow("LF") << "" << 0 << 0 << "R1\nR2" << "R1" << 2;
        QTest::newRow("CR") << "" << 0 << 0 << "R1\rR2" << "R1" << 2;
        QTest::newRow("break first") << "R7" << 2 << 2 << "\nR999" << "R7" << 2;
        QTest::newRow("into the middle") << "XYZ" << 2 << 2 << "ab\r\ncd" << "XYabZ" << 4;
        QTest::newRow("like the text before it") << "ab" << 1 << 1 << "b\nb" << "abb" << 2;
        QTest::newRow("over a selection") << "R000" << 1 << 4 << "55\r\n" << "R55" << 3;
        QTest::newRow("no break") << "R" << 1 << 1 << "123" << "R123" << 4;
    }
    void pastesStopAtTheFirstLineBreak() {
        QFETCH(QString, before);
        QFETCH(int, selectFrom);
        QFETCH(int, selectTo);
        QFETCH(QString, pasted);
        QFETCH(QString, after);
        QFETCH(int, cursorAfter);
        TestWindow w;
        QVERIFY(w.show());
        auto* edit = w.control<QLineEdit>("Edit");
        w.form->edit("Edit").set_text(from_qstring(before));
        edit->setSelection(selectFrom, selectTo - selectFrom);
        QGuiApplication::clipboard()->setText(pasted);
        QCOMPARE(QGuiApplication::clipboard()->text(), pasted);
        edit->setFocus();
        QTest::keySequence(edit, QKeySequence::Paste);
        QCOMPARE(edit->text(), after);
        QCOMPARE(edit->cursorPosition(), cursorAfter);
        QCOMPARE(w.form->edit("Edit").text(), from_qstring(after));

        // Text that the program sets keeps its line breaks.
        w.form->edit("Edit").set_text("a\r\nb");
        QCOMPARE(w.form->edit("Edit").text(), std::string("a\r\nb"));
    }

    // What a field shows is what the program reads from it: a character
    // that the working code page lacks shows as "?" as soon as it is in.
    void charactersTheCodePageLacksShowAsTheyAreRead_data() {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("after");
        QTest::newRow("typed CJK and Latin") << true << QString::fromUtf8("R1中é€")
                                             << QString::fromUtf8("R1??€");
        QTest::newRow("pasted with a zero-width space")
            << false << QString::fromUtf8("R123456789012\u200B") << QStringLiteral("R123456789012?");
        QTest::newRow("pasted beyond 16 bits: one ? for the pair")
            << false << QString::fromUtf8("a😀b") << QStringLiteral("a?b");
        QTest::newRow("pasted, all in the code page")
            << false << QString::fromUtf8("Жж№€\u0098«") << QString::fromUtf8("Жж№€\u0098«");
    }
    void charactersTheCodePageLacksShowAsTheyAreRead() {
        QFETCH(bool, typed);
        QFETCH(QString, input);
        QFETCH(QString, after);
        TestWindow w;
        QVERIFY(w.show());
        auto* edit = w.control<QLineEdit>("Edit");
        edit->setFocus();
        if (typed) {
            // As a keyboard layout sends them: a key without a code of its
            // own, carrying its character.
            for (const QChar ch : input) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
                QApplication::sendEvent(edit, &press);
            }
        } else {
            QGuiApplication::clipboard()->setText(input);
            QCOMPARE(QGuiApplication::clipboard()->text(), input);
            QTest::keySequence(edit, QKeySequence::Paste);
        }
        QCOMPARE(edit->text(), after);
        QCOMPARE(edit->cursorPosition(), int(after.size()));
        QCOMPARE(to_qstring(w.form->edit("Edit").text()), after);
    }

    void labelClickReachesTheHandler() {
        TestWindow w;
        QVERIFY(w.show());
        std::vector<std::string> clicks;
        w.events.click = [&](const std::string& control) { clicks.push_back(control); };
        QTest::mouseClick(w.control<QLabel>("Label"), Qt::LeftButton);
        QTest::mouseClick(w.control<QLabel>("Label"), Qt::RightButton);
        w.form->click("Button");
        QCOMPARE(clicks, (std::vector<std::string>{"Label", "Button"}));
        // A double click is one click: its first press and release, then
        // the second press, which comes as a double click, and its release.
        QTest::mouseClick(w.control<QLabel>("Label"), Qt::LeftButton);
        QTest::mouseDClick(w.control<QLabel>("Label"), Qt::LeftButton);
        QTest::mouseRelease(w.control<QLabel>("Label"), Qt::LeftButton);
        QCOMPARE(clicks, (std::vector<std::string>{"Label", "Button", "Label"}));
    }

    // The quit message marks the application as ending only once the pump
    // or the run loop takes it out.
    void terminateTakesEffectWhenTheMessageIsTaken() {
        TestWindow w;
        w.app->terminate();
        QVERIFY(!w.app->terminated());
        w.app->process_messages();
        QVERIFY(w.app->terminated());
    }

    // One pass handles everything that waits and returns; with nothing
    // waiting it returns at once.
    void pumpHandlesWhatWaitsAndNeverWaits() {
        // No window here: its box catcher's timer would wake a pump that
        // waits.
        const auto app = make_test_application();
        EventCounter counter;
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
        }
        app->process_messages();
        QCOMPARE(counter.received, 3);

        // With nothing waiting, the pump returns at once rather than sleep
        // until the next event, here a timer's in 5 s: far enough off that
        // a busy machine's pause does not bring it within the pump.
        bool timer_fired = false;
        QTimer::singleShot(5000, &counter, [&timer_fired] { timer_fired = true; });
        app->process_messages();
        QVERIFY(!timer_fired);
        QCOMPARE(counter.received, 3);
    }

    void runShowsTheWindowUntilTheApplicationEnds() {
        TestWindow w;
        bool shown_while_running = false;
        QTimer::singleShot(0, [&] {
            shown_while_running = w.widget->isVisible();
            w.widget->close();
        });
        w.app->run();
        QVERIFY(shown_while_running);
        QVERIFY(w.app->terminated());
        QVERIFY(!w.widget->isVisible());
    }

    void closeOutcomes() {
        const struct {
            const char* row;
            std::function<void(CloseAction&)> handler;
            bool ends;
            int boxes;
        } cases[] = {
            {"handler returns", [](CloseAction&) {}, true, 0},
            {"handler fails", [](CloseAction&) { throw Failure("Unable to write to /x"); }, false,
             1},
            {"handler refuses", [](CloseAction& action) { action = CloseAction::None; }, false, 0},
        };
        for (const auto& c : cases) {
            TestWindow w;
            QVERIFY(w.show());
            w.events.close = c.handler;
            QVERIFY2(!w.widget->close(), c.row);
            w.app->process_messages();
            QVERIFY2(w.app->terminated() == c.ends, c.row);
            QVERIFY2(int(w.boxes.boxes.size()) == c.boxes, c.row);
            QVERIFY2(w.widget->isVisible(), c.row);
        }
    }

    // The picture at its natural size, centred and cut at the box's edges,
    // the window's background around it.
    void pictureIsCentredAndCut_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("smaller than the box") << 40 << 16;
        QTest::newRow("larger than the box") << 200 << 101;
        QTest::newRow("odd difference") << 64 << 24;
    }
    void pictureIsCentredAndCut() {
        QFETCH(int, width);
        QFETCH(int, height);
        TestWindow w;
        QVERIFY(w.show());
        const JpegFixture fixture{width, height};
        w.form->picture_box("Picture").set_picture(
            toolkit::JpegPicture::from_bytes(encode_jpeg(fixture)));
        QWidget* box = w.control<QWidget>("Picture");
        QCOMPARE(box->size(), QSize(105, 49));
        const QImage shot = box->grab().toImage();
        QCOMPARE(shot.size(), QSize(105, 49));
        const QString mismatch = centred_picture_mismatch(
            shot, fixture, w.widget->palette().color(QPalette::Window).rgb());
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QVERIFY(w.boxes.boxes.empty());
    }

    // A picture that cannot be decoded is reported once, after the paint
    // that found it out; later paints are quiet.
    void undecodablePictureIsReportedOnceAfterThePaint() {
        TestWindow w;
        QVERIFY(w.show());
        w.form->picture_box("Picture").set_picture(toolkit::JpegPicture::from_bytes(""));
        QWidget* box = w.control<QWidget>("Picture");
        box->grab();
        QVERIFY(w.boxes.boxes.empty());  // not inside the paint
        w.app->process_messages();
        QCOMPARE(int(w.boxes.boxes.size()), 1);
        QCOMPARE(w.boxes.boxes[0].text, QStringLiteral("JPEG error #42."));
        QCOMPARE(w.boxes.boxes[0].icon, QMessageBox::Critical);
        box->grab();
        box->repaint();
        w.app->process_messages();
        QCOMPARE(int(w.boxes.boxes.size()), 1);
    }
};

}  // namespace gleaner::testing

QTEST_MAIN(gleaner::testing::ToolkitTest)
#include "toolkit_qtest.moc"
