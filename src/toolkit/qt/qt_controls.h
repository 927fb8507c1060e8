#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QValidator>
#include <QWidget>

#include "toolkit/toolkit.h"

// The controls of the window: each Qt widget raises the events of its
// control by name, and an adapter gives the program the toolkit's
// operations over it.
namespace gleaner::toolkit::qt {

// What every control needs to raise its events.
struct EventTarget {
    Application& app;
    FormEvents& events;
    std::string name;
};

// A label that shows plain text only and raises a click.
class ClickLabel : public QLabel {
  public:
    ClickLabel(EventTarget target, QWidget* parent);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The second press of a double click is no click of its own: a link
    // double-clicked opens its page once.
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    EventTarget target_;
    bool pressed_ = false;
};

// Makes what the user puts into a one-line field what the program will
// read from it. Of the text that a keystroke, a paste, a drop or an input
// method puts in, whose end is where the cursor then stands, only what
// comes before its first line break stays, as a one-line field takes a
// paste: a purse number copied with its line end would otherwise go out
// with it, and into the settings file. And a character that the working
// code page lacks shows as the "?" that the program reads, sends and saves
// in its place, instead of looking right in the field.
class FieldInputValidator : public QValidator {
  public:
    explicit FieldInputValidator(QObject* parent) : QValidator(parent) {}
    State validate(QString& input, int& pos) const override;

    // Text that the program sets is kept whole.
    void set_whole(QLineEdit& edit, const QString& text);

  private:
    mutable QString last_;  // the field's text after the last change
    bool keep_whole_ = false;
};

// A one-line field that raises every character typed into it before
// handling it itself; a handler that clears the key swallows it.
class KeyLineEdit : public QLineEdit {
  public:
    KeyLineEdit(EventTarget target, QWidget* parent);

    // Sets the text as it stands, line breaks included.
    void set_program_text(const QString& text) { input_->set_whole(*this, text); }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    EventTarget target_;
    FieldInputValidator* input_;
};

// The picture box: the picture at its natural size, centred, cut at the
// box's edges, the window's background around it.
class PictureWidget : public QWidget {
  public:
    PictureWidget(Application& app, QWidget* parent);

    void set_picture(std::shared_ptr<JpegPicture> picture);
    const std::shared_ptr<JpegPicture>& picture() const { return picture_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void paint();
    void report_later(std::exception_ptr failure);

    Application& app_;
    std::shared_ptr<JpegPicture> picture_;
};

class QtLabel : public Label {
  public:
    explicit QtLabel(ClickLabel* widget) : widget_(widget) {}
    std::string text() const override;
    void set_text(const std::string& text) override;

  private:
    ClickLabel* widget_;
};

class QtEdit : public Edit {
  public:
    explicit QtEdit(KeyLineEdit* widget) : widget_(widget) {}
    std::string text() const override;
    void set_text(const std::string& text) override;
    void set_focus() override;
    bool has_focus() const override;

  private:
    KeyLineEdit* widget_;
};

// The log. Entries appended are gathered and go into the document in one
// edit when the messages are next processed, which is also when the log is
// next painted: a run of entries costs one edit, one layout and one scroll.
// The document keeps up to kLinesPerParagraph lines a paragraph, separated
// by line separators, which show as line breaks the same way: the document
// keeps its paragraphs in trees that a paragraph a line would make deeper,
// and every append slower, as the log grows. Log lines are not edits to
// undo, so the log keeps no undo steps. A paragraph also ends after a line
// that brings it to kCharsPerParagraph characters: a long entry, a whole
// page without a line break, would otherwise be laid out again with each
// short line that follows it into its paragraph, for seconds at a time.
class QtMemo : public Memo {
  public:
    static constexpr int kLinesPerParagraph = 16;
    static constexpr int kCharsPerParagraph = 4096;

    explicit QtMemo(QPlainTextEdit* widget);
    // The document's signal reaches this object, so it stays where it is made.
    QtMemo(const QtMemo&) = delete;
    QtMemo& operator=(const QtMemo&) = delete;
    ~QtMemo() override;
    void append_line(const std::string& line) override;
    std::string text() const override;  // the log's lines, pending ones included
    bool has_focus() const override;

  private:
    void write_pending();

    QPlainTextEdit* widget_;
    QTextCursor end_;           // kept at the end of the log, so appends need no search for it
    QString pending_;           // the entries not yet in the document, joined by line feeds
    bool has_pending_ = false;  // an entry is pending, even an empty one
    bool written_ = false;      // an entry is in the document, even an empty one
    QMetaObject::Connection emptied_;  // tells when the document has become empty
};

class QtButton : public Button {
  public:
    explicit QtButton(QPushButton* widget) : widget_(widget) {}
    std::string caption() const override;
    void set_caption(const std::string& caption) override;
    void click() { widget_->click(); }

  private:
    QPushButton* widget_;
};

// The hidden list keeps its items itself, byte for byte: the widget is
// never shown (it sits outside the window's client area), so rows in it
// would only cost a widget item and a model row for each of up to a
// million site lines.
class QtListBox : public ListBox {
  public:
    explicit QtListBox(QListWidget* widget) : widget_(widget) {}
    void clear() override;
    void add(const std::string& item) override;
    int count() const override;
    std::string item(int index) const override;
    void assign(std::unique_ptr<const ListItems> items) override;

  private:
    std::size_t taken_count() const { return taken_ ? taken_->size() : 0; }

    QListWidget* widget_;
    std::unique_ptr<const ListItems> taken_;  // the items assigned whole
    std::vector<std::string> added_;          // then those added one by one
};

class QtPictureBox : public PictureBox {
  public:
    explicit QtPictureBox(PictureWidget* widget) : widget_(widget) {}
    void set_picture(std::shared_ptr<JpegPicture> picture) override;
    std::shared_ptr<JpegPicture> picture() const override;

  private:
    PictureWidget* widget_;
};

// Sizes a label to its text, keeping its place and height.
void fit_to_text(QLabel& label);

}  // namespace gleaner::toolkit::qt
