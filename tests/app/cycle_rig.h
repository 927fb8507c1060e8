#pragma once

// Shared by the end-to-end programs of the bonus cycle: the real window with
// its controls by name, the user's part (pressing the button, typing a code
// and Enter), the picture box as a grab shows it, and the request head the
// program sends, as text to compare whole.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "app/form1.h"
#include "app/form_layout.h"
#include "support/jpeg_fixture.h"
#include "window_rig.h"

namespace gleaner::testing {

// The real main window, built as the main block builds it, over a catcher
// that notes and answers every message box.
struct CycleWindow {
    CycleWindow() {
        app = make_test_application();
        form1 = std::make_unique<TForm1>(*app);
        form = &app->create_form(form1_layout(), *form1);
        widget = toolkit::qt::widget_of(*form);
    }
    ~CycleWindow() { app.reset(); }
    CycleWindow(const CycleWindow&) = delete;
    CycleWindow& operator=(const CycleWindow&) = delete;

    template <typename W>
    W* control(const char* name) const {
        return widget->findChild<W*>(QString::fromLatin1(name));
    }
    QPushButton* button() const { return control<QPushButton>("Button1"); }
    QLineEdit* code_field() const { return control<QLineEdit>("Edit1"); }
    QWidget* picture_box() const { return control<QWidget>("Image1"); }
    QString counter() const { return control<QLabel>("Label5")->text(); }
    QString caption() const { return button()->text(); }

    // The log as the user reads it, one entry per line; empty at start.
    QStringList log() const {
        const QString text = control<QPlainTextEdit>("Memo1")->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    bool show() const {
        widget->show();
        return QTest::qWaitForWindowExposed(widget);
    }

    void click_button() const { QTest::mouseClick(button(), Qt::LeftButton); }
    void type_code(const std::string& code) const {
        QTest::keyClicks(code_field(), QString::fromStdString(code));
    }
    void press_enter() const { QTest::keyClick(code_field(), Qt::Key_Return); }

    QRgb background() const { return widget->palette().color(QPalette::Window).rgb(); }

    BoxCatcher boxes;
    std::unique_ptr<toolkit::Application> app;
    std::unique_ptr<TForm1> form1;
    toolkit::Form* form = nullptr;
    QWidget* widget = nullptr;
};

inline QByteArray bytes(const std::string& text) {
    return QByteArray::fromStdString(text);
}

// A JPEG file decoded with libjpeg's defaults (slow integer DCT, fancy
// upsampling), the reference the picture box is compared with. A null
// image when libjpeg cannot read the file.
inline QImage decode_jpeg(const std::string& file) {
    const DecodedJpeg decoded = libjpeg_decode(file);
    if (decoded.pixels.empty()) {
        return QImage();
    }
    QImage image(decoded.width, decoded.height, QImage::Format_RGB32);
    for (int y = 0; y < decoded.height; ++y) {
        for (int x = 0; x < decoded.width; ++x) {
            image.setPixel(x, y, decoded.pixels[std::size_t(y) * decoded.width + x]);
        }
    }
    return image;
}

// Compares a grab of the 105 by 49 picture box with what it should show:
// the picture at its natural size with its top-left corner at
// ((105 - w) / 2, (49 - h) / 2), cut at the edges, the window background
// everywhere else. A null picture means background only. Empty when all
// pixels agree, otherwise the first pixel that does not.
inline QString picture_mismatch(const QImage& shot, const QImage& picture, QRgb background) {
    // Two decodes of the same file by the same library differ by rounding at most.
    constexpr int kTolerance = 3;
    if (shot.size() != QSize(105, 49)) {
        return QStringLiteral("the box is %1 by %2").arg(shot.width()).arg(shot.height());
    }
    const int left = (105 - picture.width()) / 2;
    const int top = (49 - picture.height()) / 2;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb got = shot.pixel(x, y);
            const int px = x - left;
            const int py = y - top;
            const bool inside = !picture.isNull() && px >= 0 && px < picture.width() && py >= 0 &&
                                py < picture.height();
            const QRgb want = inside ? picture.pixel(px, py) : background;
            const int distance =
                std::max({std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                          std::abs(qBlue(got) - qBlue(want))});
            if (distance > (inside ? kTolerance : 0)) {
                return QStringLiteral("%1 at (%2,%3): got #%4, want #%5")
                    .arg(inside ? QStringLiteral("picture") : QStringLiteral("background"))
                    .arg(x)
                    .arg(y)
                    .arg(got & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                    .arg(want & 0xFFFFFF, 6, 16, QLatin1Char('0'));
            }
        }
    }
    return QString();
}

// The header lines the program sends, in its fixed order: a form POST with
// its Content-Length, a GET without; the Cookie line only when there is one.
using HeaderLines = std::vector<std::pair<std::string, std::string>>;

inline HeaderLines expected_headers(const std::string& host, const std::string& referer,
                                    const std::string& cookie, const std::string* post_body) {
    HeaderLines lines = {{"Connection", "keep-alive"},
                         {"Content-Type", "application/x-www-form-urlencoded"}};
    if (post_body != nullptr) {
        lines.push_back({"Content-Length", std::to_string(post_body->size())});
    }
    lines.push_back({"Host", host});
    lines.push_back({"Accept", "text/html, */*"});
    lines.push_back({"Referer", referer});
    lines.push_back(
        {"User-Agent",
         "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; YB/3.5.1; ru) Opera 9.51"});
    if (!cookie.empty()) {
        lines.push_back({"Cookie", cookie});
    }
    return lines;
}

// Request line and header lines as one text, so that a mismatch shows whole.
inline QByteArray head_text(const std::string& method, const std::string& target,
                            const std::string& version, const HeaderLines& headers) {
    std::string text = method + " " + target + " " + version + "\n";
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\n";
    }
    return bytes(text);
}

}  // namespace gleaner::testing
