#include "toolkit/qt/qt_application.h"

#include <unistd.h>

#include <stdexcept>
#include <string>

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>

#include "text/cp1251.h"
#include "toolkit/qt/qt_form.h"
#include "toolkit/qt/qt_guard.h"
#include "toolkit/qt/qt_text.h"

namespace gleaner::toolkit {
namespace {

using qt::from_qstring;
using qt::to_qstring;

// The program file's full name in the program's letters. Qt finds the file
// only when its name is UTF-8, and gives an empty name otherwise, as for a
// folder named in Windows-1251; the system's link holds the bytes as they are.
std::string program_file_name() {
    char buffer[4096];
    const ssize_t got = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (got > 0 && static_cast<std::size_t>(got) < sizeof buffer) {
        return cp1251::from_system_text(std::string(buffer, static_cast<std::size_t>(got)));
    }
    return from_qstring(QCoreApplication::applicationFilePath());
}

// The quit message: whoever takes it out of the queue, the run loop or a
// step's message pump, marks the application as ending.
class QuitReceiver : public QObject {
  public:
    explicit QuitReceiver(bool& terminated) : terminated_(terminated) {}

    static QEvent::Type quit_type() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

  protected:
    bool event(QEvent* event) override {
        if (event->type() == quit_type()) {
            terminated_ = true;
            return true;
        }
        return QObject::event(event);
    }

  private:
    bool& terminated_;
};

// A message box that places itself once its size is known: on the centre of
// the screen, or of the window it belongs to.
class PlacedMessageBox : public QMessageBox {
  public:
    PlacedMessageBox(QWidget* window, bool centre_on_screen)
        : QMessageBox(window), window_(window), centre_on_screen_(centre_on_screen) {}

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        QRect area;
        if (!centre_on_screen_ && window_ != nullptr && window_->isVisible()) {
            area = window_->frameGeometry();
        } else {
            const QScreen* screen = window_ != nullptr && window_->screen() != nullptr
                                        ? window_->screen()
                                        : QGuiApplication::primaryScreen();
            if (screen != nullptr) {
                area = screen->geometry();
            }
        }
        if (area.isValid()) {
            QRect frame = frameGeometry();
            frame.moveCenter(area.center());
            move(frame.topLeft());
        }
    }

  private:
    QWidget* window_;
    bool centre_on_screen_;
};

class QtApplication final : public Application {
  public:
    QtApplication(int argc, char** argv) {
        if (QApplication::instance() == nullptr) {
            // The program takes no command line, and Qt's own options
            // (-qwindowtitle, -qwindowgeometry, -reverse, -stylesheet and
            // the like) would change the window: Qt gets the program's name
            // alone.
            qt_argc_ = argc > 0 ? 1 : 0;
            qt_argv_[0] = argc > 0 ? argv[0] : nullptr;
            owned_ = std::make_unique<QApplication>(qt_argc_, qt_argv_);
        }
        // The program ends when its run loop does, never because a window
        // went away.
        QApplication::setQuitOnLastWindowClosed(false);
        title_ = title_from_program_file(program_file_name());
        quit_receiver_ = std::make_unique<QuitReceiver>(terminated_);
    }

    std::string title() const override { return title_; }

    Form& create_form(const FormSpec& layout, FormEvents& events) override {
        if (form_) {
            throw std::logic_error("the application has its main window already");
        }
        form_ = std::make_unique<qt::QtForm>(layout, *this, events);
        // The name that a taskbar or a minimised window shows, where the
        // window system keeps one apart from the caption.
        form_->widget()->setWindowIconText(qt::to_qstring(title_));
        qt::guarded(*this, [&] {
            events.attach(*form_);
            events.on_create();
        });
        return *form_;
    }

    void run() override {
        if (form_) {
            form_->widget()->show();
            // Ask for the keyboard at once: without a window manager (a bare
            // X server) nobody else would make the window active, and the
            // first focus would never move into it.
            form_->widget()->activateWindow();
        }
        while (!terminated_) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        if (form_) {
            form_->widget()->hide();
        }
    }

    void process_messages() override {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
    }

    void terminate() override {
        QCoreApplication::postEvent(quit_receiver_.get(), new QEvent(QuitReceiver::quit_type()));
    }

    bool terminated() const override { return terminated_; }

    void message_box(const std::string& text, MessageIcon icon, bool centre_on_screen) override {
        PlacedMessageBox box(form_ ? form_->widget() : nullptr, centre_on_screen);
        box.setWindowTitle(to_qstring(title_));
        box.setTextFormat(Qt::PlainText);
        box.setText(to_qstring(text));
        box.setIcon(icon == MessageIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        box.exec();
        // The window takes the keyboard back, as it took it at the start:
        // without a window manager nobody else would hand it back.
        if (form_ && form_->widget()->isVisible()) {
            form_->widget()->activateWindow();
        }
    }

    void show_failure(const std::exception& failure) override {
        message_box(failure_text(failure.what()), MessageIcon::Stop, false);
    }

    void open_url(const std::string& url) override {
        QDesktopServices::openUrl(QUrl(to_qstring(url)));
    }

  private:
    // What QApplication keeps hold of for its whole life.
    int qt_argc_ = 0;
    char* qt_argv_[2] = {nullptr, nullptr};
    // Declared before the rest so that it goes after them, after every widget.
    std::unique_ptr<QApplication> owned_;
    bool terminated_ = false;
    std::string title_;
    std::unique_ptr<QuitReceiver> quit_receiver_;
    std::unique_ptr<qt::QtForm> form_;
};

}  // namespace

std::unique_ptr<Application> make_qt_application(int argc, char** argv) {
    return std::make_unique<QtApplication>(argc, argv);
}

}  // namespace gleaner::toolkit
