#pragma once

// Shared by the Qt Test programs of the window: catching the real message
// boxes, building the real window, and the settings file beside the test
// program.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "files/purse_settings.h"
#include "support/jpeg_fixture.h"
#include "support/temp_dir.h"
#include "text/cp1251.h"
#include "toolkit/qt/qt_application.h"
#include "toolkit/qt/qt_form.h"
#include "toolkit/qt/qt_text.h"

namespace gleaner::testing {

// A Windows-1251 text from a UTF-8 literal, and back to Qt for comparing
// with what a widget shows.
inline std::string w1251(const char* utf8) {
    return cp1251::from_utf8(utf8);
}
inline QString shown(const std::string& cp1251_text) {
    return toolkit::qt::to_qstring(cp1251_text);
}

// One message box as it stood on the screen.
struct CaughtBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    QStringList buttons;
    QRect frame;
    // Whether any other top-level window was on the screen at the time.
    bool other_window_shown = false;
};

// Watches for modal message boxes, notes each one and presses its "OK", as
// a user would. Boxes run their own event loop, so the polling timer fires
// inside it.
class BoxCatcher {
  public:
    BoxCatcher() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    std::vector<CaughtBox> boxes;

  private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box == last_) {
            return;
        }
        last_ = box;
        CaughtBox caught;
        caught.title = box->windowTitle();
        caught.text = box->text();
        caught.icon = box->icon();
        caught.format = box->textFormat();
        for (QAbstractButton* button : box->buttons()) {
            caught.buttons << button->text().remove(QLatin1Char('&'));
        }
        caught.frame = box->frameGeometry();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget != box && widget->isVisible()) {
                caught.other_window_shown = true;
            }
        }
        boxes.push_back(caught);
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            box->reject();
        }
    }

    QTimer timer_;
    QPointer<QMessageBox> last_;
};

// Window events that nobody handles.
class NoEvents : public toolkit::FormEvents {
  public:
    void attach(toolkit::Form&) override {}
    void on_create() override {}
    void on_close(toolkit::CloseAction&) override {}
    void on_click(const std::string&) override {}
    void on_key_press(const std::string&, char&) override {}
};

// Where a grab of a picture box differs from the fixture's picture drawn at
// its natural size, centred in the box and cut at its edges, with the
// background around it; empty when it differs nowhere.
inline QString centred_picture_mismatch(const QImage& shot, const JpegFixture& fixture,
                                        QRgb background) {
    const int left = (shot.width() - fixture.width) / 2;
    const int top = (shot.height() - fixture.height) / 2;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const int px = x - left;
            const int py = y - top;
            const bool inside = px >= 0 && px < fixture.width && py >= 0 && py < fixture.height;
            const QRgb got = shot.pixel(x, y);
            if (inside) {
                const int distance = channel_distance(got, fixture_pixel(fixture, px, py));
                if (distance > 12) {
                    return QString("(%1,%2) off by %3").arg(x).arg(y).arg(distance);
                }
            } else if (qRgb(qRed(got), qGreen(got), qBlue(got)) != background) {
                return QString("background at (%1,%2)").arg(x).arg(y);
            }
        }
    }
    return QString();
}

// The Qt application over the test runner's QApplication.
inline std::unique_ptr<toolkit::Application> make_test_application() {
    static int argc = 1;
    static char name[] = "qtest";
    static char* argv[] = {name, nullptr};
    return toolkit::make_qt_application(argc, argv);
}

// An exclusive lock for as long as it lives, on a lock file of its own in
// a folder. The Qt Test programs live in one folder and so share one WM.ini
// beside them; ctest runs them in parallel, so each holds the lock while it
// uses the file. The lock is not on the folder itself: the settings file's
// own reads and writes lock that, and would wait for the test holding it.
class FolderLock {
  public:
    explicit FolderLock(const std::string& folder)
        : fd_(::open((folder + "/.qtest-settings.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                     0644)) {
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_;
};

// WM.ini beside the running program, where the window keeps the purses.
// Each test starts without one; the file that was there before the test
// program ran comes back at its end. No other test program touches the
// file meanwhile.
class SettingsBesideProgram {
  public:
    SettingsBesideProgram() : lock_(program_dir()), path_(settings_file(program_dir())) {
        if (std::filesystem::exists(path_)) {
            saved_ = read_file(path_);
        }
        remove();
    }
    ~SettingsBesideProgram() {
        remove();
        if (saved_) {
            write_file(path_, *saved_);
        }
    }
    SettingsBesideProgram(const SettingsBesideProgram&) = delete;
    SettingsBesideProgram& operator=(const SettingsBesideProgram&) = delete;

    const std::string& path() const { return path_; }
    bool exists() const { return std::filesystem::exists(path_); }
    void write(const std::string& bytes) const { write_file(path_, bytes); }
    std::string read() const { return read_file(path_); }
    void set_read_only(bool read_only) const {
        std::filesystem::permissions(
            path_, read_only ? std::filesystem::perms(0444) : std::filesystem::perms(0644));
    }
    void remove() const {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms(0644), ignored);
        std::filesystem::remove(path_, ignored);
    }

  private:
    FolderLock lock_;  // first in, last out: held until the old file is back
    std::string path_;
    std::optional<std::string> saved_;
};

// A test's own world: a fresh current folder (where sites.txt and pic.jpg
// go) and the settings file beside the program, both put back at the end.
struct WindowTestFolder {
    TempDir dir;
    ScopedChdir cwd{dir.path()};
    SettingsBesideProgram settings;
};

}  // namespace gleaner::testing
