#include "toolkit/qt/qt_controls.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <QImage>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "toolkit/jpeg_picture.h"
#include "toolkit/qt/qt_guard.h"
#include "toolkit/qt/qt_text.h"

namespace gleaner::toolkit::qt {
namespace {

// The character a key event types, as the program sees it: Enter is code 13
// on every keyboard, alone or with Shift; with Ctrl it types a line feed,
// code 10, and with Alt or the system key nothing, as on the system the
// program comes from. Other keys give their text's Windows-1251 byte.
bool typed_character(const QKeyEvent& event, char& key) {
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
        const Qt::KeyboardModifiers held = event.modifiers();
        if (held & (Qt::AltModifier | Qt::MetaModifier)) {
            return false;
        }
        key = (held & Qt::ControlModifier) ? 10 : 13;
        return true;
    }
    const QString text = event.text();
    if (text.size() != 1) {
        return false;
    }
    const std::string byte = from_qstring(text);
    if (byte == "?" && text != QLatin1String("?")) {
        return false;  // not a Windows-1251 character
    }
    key = byte[0];
    return true;
}

// Adds the lines of a piece of the log to joined, each line break (a line
// separator or a line feed) as CR LF.
void add_lines(std::string& joined, QString text) {
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    for (const char byte : from_qstring(text)) {
        if (byte == '\n') {
            joined += '\r';
        }
        joined += byte;
    }
}

}  // namespace

ClickLabel::ClickLabel(EventTarget target, QWidget* parent)
    : QLabel(parent), target_(std::move(target)) {
    // Nothing a site sends is ever rendered as markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setFocusPolicy(Qt::NoFocus);
}

void ClickLabel::mousePressEvent(QMouseEvent* event) {
    guarded(target_.app, [&] {
        pressed_ = event->button() == Qt::LeftButton;
        QLabel::mousePressEvent(event);
    });
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    guarded(target_.app, [&] {
        const bool click = pressed_ && event->button() == Qt::LeftButton &&
                           rect().contains(event->position().toPoint());
        pressed_ = false;
        QLabel::mouseReleaseEvent(event);
        if (click) {
            target_.events.on_click(target_.name);
        }
    });
}

void ClickLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    pressed_ = false;
    event->accept();
}

QValidator::State FieldInputValidator::validate(QString& input, int& pos) const {
    if (!keep_whole_) {
        // What the change put in runs from where the text first differs
        // from the last one up to the cursor; what follows the cursor is
        // the last text's tail.
        const qsizetype end = std::clamp<qsizetype>(pos, 0, input.size());
        const qsizetype tail = input.size() - end;
        const qsizetype limit = std::max<qsizetype>(0, std::min(end, last_.size() - tail));
        qsizetype start = 0;
        while (start < limit && input[start] == last_[start]) {
            ++start;
        }
        QString inserted = input.mid(start, end - start);
        for (qsizetype i = 0; i < inserted.size(); ++i) {
            if (inserted[i] == QLatin1Char('\r') || inserted[i] == QLatin1Char('\n')) {
                inserted.truncate(i);
                break;
            }
        }
        // As the field will give it to the program: a character that the
        // working code page lacks becomes "?" now, not only when the text
        // is read.
        inserted = to_qstring(from_qstring(inserted));
        input.replace(start, end - start, inserted);
        pos = static_cast<int>(start + inserted.size());
    }
    last_ = input;
    return Acceptable;
}

void FieldInputValidator::set_whole(QLineEdit& edit, const QString& text) {
    keep_whole_ = true;
    edit.setText(text);
    keep_whole_ = false;
    last_ = edit.text();
}

KeyLineEdit::KeyLineEdit(EventTarget target, QWidget* parent)
    : QLineEdit(parent), target_(std::move(target)), input_(new FieldInputValidator(this)) {
    setValidator(input_);
}

void KeyLineEdit::keyPressEvent(QKeyEvent* event) {
    bool swallowed = false;
    const bool handled = guarded(target_.app, [&] {
        char key = 0;
        if (typed_character(*event, key)) {
            target_.events.on_key_press(target_.name, key);
            swallowed = key == 0;
        }
    });
    // A failing handler ends the key's handling, as a cleared key does.
    if (!handled || swallowed) {
        event->accept();
        return;
    }
    guarded(target_.app, [&] { QLineEdit::keyPressEvent(event); });
}

PictureWidget::PictureWidget(Application& app, QWidget* parent) : QWidget(parent), app_(app) {
    setFocusPolicy(Qt::NoFocus);
}

void PictureWidget::set_picture(std::shared_ptr<JpegPicture> picture) {
    picture_ = std::move(picture);
    update();
}

void PictureWidget::paintEvent(QPaintEvent* /*event*/) {
    guarded(app_, [this] { paint(); });
}

void PictureWidget::paint() {
    if (!picture_) {
        return;
    }
    const bool first_decode = !picture_->decode_attempted();
    try {
        picture_->ensure_decoded(depth() <= 8);
    } catch (...) {
        // A message box inside a paint would paint again under it; the
        // failure is shown once this paint is over. Later paints are quiet.
        if (first_decode) {
            report_later(std::current_exception());
        }
    }
    const auto& pixels = picture_->pixels();
    const int width = picture_->width();
    const int height = picture_->height();
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return;
    }
    // A picture has its natural size in the screen's own pixels. Where Qt
    // scales the window up by a factor of its own, the box grows with it
    // and the picture does not: it is centred in the box as the screen's
    // pixels measure it, as on a screen that the layout is scaled for.
    QImage image(reinterpret_cast<const uchar*>(pixels.data()), width, height,
                 static_cast<qsizetype>(width) * 4, QImage::Format_ARGB32);
    const qreal ratio = devicePixelRatioF();
    image.setDevicePixelRatio(ratio);
    const Placement place =
        centre_in_box(qRound(this->width() * ratio), qRound(this->height() * ratio), width, height);
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.drawImage(QPointF(place.x / ratio, place.y / ratio), image);
}

void PictureWidget::report_later(std::exception_ptr failure) {
    Application& app = app_;
    QMetaObject::invokeMethod(
        this, [&app, failure] { guarded(app, [&] { std::rethrow_exception(failure); }); },
        Qt::QueuedConnection);
}

void fit_to_text(QLabel& label) {
    label.resize(label.sizeHint().width(), label.height());
}

std::string QtLabel::text() const {
    return from_qstring(widget_->text());
}

void QtLabel::set_text(const std::string& text) {
    widget_->setText(to_qstring(text));
    fit_to_text(*widget_);
}

std::string QtEdit::text() const {
    return from_qstring(widget_->text());
}

void QtEdit::set_text(const std::string& text) {
    widget_->set_program_text(to_qstring(text));
}

void QtEdit::set_focus() {
    widget_->setFocus(Qt::OtherFocusReason);
}

bool QtEdit::has_focus() const {
    return widget_->hasFocus();
}

QtMemo::QtMemo(QPlainTextEdit* widget) : widget_(widget), end_(widget->document()) {
    widget_->setUndoRedoEnabled(false);
    // A log that the user has emptied is empty again: its next entry takes
    // the first line, as the first entry of a fresh log does.
    emptied_ = QObject::connect(widget_->document(), &QTextDocument::contentsChange, widget_,
                                [this](int, int, int) {
                                    if (widget_->document()->isEmpty()) {
                                        written_ = false;
                                    }
                                });
}

QtMemo::~QtMemo() {
    QObject::disconnect(emptied_);
}

void QtMemo::append_line(const std::string& line) {
    // The log shows an entry only up to a NUL, as the system's edit box does.
    const std::string_view entry = std::string_view(line).substr(0, line.find('\0'));
    QString text = to_qstring(entry);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (has_pending_) {
        pending_ += QLatin1Char('\n');
        pending_ += text;
        return;
    }
    pending_ = std::move(text);
    has_pending_ = true;
    QMetaObject::invokeMethod(
        widget_, [this] { write_pending(); }, Qt::QueuedConnection);
}

void QtMemo::write_pending() {
    if (!has_pending_) {
        return;
    }
    QTextDocument* document = widget_->document();
    if (end_.document() != document) {
        end_ = QTextCursor(document);
    }
    // Text added at the end moves the cursor along; text put in some other
    // way (by the user, say) may lie after it.
    if (!end_.atEnd()) {
        end_.movePosition(QTextCursor::End);
    }
    // The pending entries are worked on where they lie: a long run of them
    // is not copied once more on its way into the document.
    QString text = std::move(pending_);
    pending_ = QString();
    has_pending_ = false;
    // Line feeds start paragraphs; all but every kLinesPerParagraph-th one
    // become line separators, unless the paragraph holds kCharsPerParagraph
    // characters already.
    const QTextBlock last = document->lastBlock();
    qsizetype lines = last.text().count(QChar::LineSeparator) + 1;
    qsizetype chars = last.length();
    const auto line_break = [&lines, &chars] {
        if (lines < kLinesPerParagraph && chars < kCharsPerParagraph) {
            ++lines;
            return QChar(QChar::LineSeparator);
        }
        lines = 1;
        chars = 0;
        return QChar(u'\n');
    };
    // The first entry of an empty log takes the first line, even when the
    // entry itself is empty; every later one starts a line of its own.
    const bool after_earlier_text = written_ || !document->isEmpty();
    const QChar first_break = after_earlier_text ? line_break() : QChar();
    for (QChar& ch : text) {
        if (ch == QLatin1Char('\n')) {
            ch = line_break();
        } else {
            ++chars;
        }
    }
    // One edit for all of it. Inside an edit block the cursor does not lay
    // the line out to find its x, which nothing here needs.
    end_.beginEditBlock();
    if (after_earlier_text) {
        end_.insertText(QString(first_break));
    }
    end_.insertText(text);
    end_.endEditBlock();
    written_ = true;

    // The caret follows the log, as it does in the system's edit box. Once
    // at the end it moves along with every append by itself.
    const QTextCursor caret = widget_->textCursor();
    if (caret.position() != end_.position() || caret.hasSelection()) {
        widget_->setTextCursor(end_);
    }
    // The scroll bar's maximum shows the last line at the bottom; it does not
    // move when it is there already.
    QScrollBar* scroll_bar = widget_->verticalScrollBar();
    scroll_bar->setValue(scroll_bar->maximum());
}

std::string QtMemo::text() const {
    std::string joined;
    const QTextDocument* document = widget_->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block != document->begin()) {
            joined += "\r\n";
        }
        add_lines(joined, block.text());
    }
    if (has_pending_) {
        if (written_ || !document->isEmpty()) {
            joined += "\r\n";
        }
        add_lines(joined, pending_);
    }
    return joined;
}

bool QtMemo::has_focus() const {
    return widget_->hasFocus();
}

std::string QtButton::caption() const {
    return from_qstring(widget_->text());
}

void QtButton::set_caption(const std::string& caption) {
    widget_->setText(to_qstring(caption));
}

void QtListBox::clear() {
    taken_.reset();
    added_.clear();
}

void QtListBox::add(const std::string& item) {
    added_.push_back(item);
}

int QtListBox::count() const {
    return static_cast<int>(taken_count() + added_.size());
}

std::string QtListBox::item(int index) const {
    if (index < 0 || index >= count()) {
        throw std::out_of_range("list item " + std::to_string(index));
    }
    const auto at = static_cast<std::size_t>(index);
    if (at < taken_count()) {
        return std::string(taken_->item(at));
    }
    return added_[at - taken_count()];
}

void QtListBox::assign(std::unique_ptr<const ListItems> items) {
    added_.clear();
    taken_ = std::move(items);
}

void QtPictureBox::set_picture(std::shared_ptr<JpegPicture> picture) {
    widget_->set_picture(std::move(picture));
}

std::shared_ptr<JpegPicture> QtPictureBox::picture() const {
    return widget_->picture();
}

}  // namespace gleaner::toolkit::qt
