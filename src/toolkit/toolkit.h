#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/layout.h"

// The project's own window-toolkit layer: what the program needs of a window
// toolkit and nothing more. Implemented with Qt 6 Widgets in toolkit/qt;
// a native Win32 implementation can stand beside it. All texts are
// Windows-1251 bytes; implementations convert at their edge.
namespace gleaner::toolkit {

class JpegPicture;
class Form;

class Label {
  public:
    virtual ~Label() = default;
    virtual std::string text() const = 0;
    virtual void set_text(const std::string& text) = 0;
};

class Edit {
  public:
    virtual ~Edit() = default;
    virtual std::string text() const = 0;
    virtual void set_text(const std::string& text) = 0;
    virtual void set_focus() = 0;
    virtual bool has_focus() const = 0;
};

// The multi-line log: lines are only ever appended, shown as plain text.
class Memo {
  public:
    virtual ~Memo() = default;
    // Appends one entry; line breaks inside it show as further lines, and
    // the entry is shown only up to a NUL byte.
    virtual void append_line(const std::string& line) = 0;
    virtual std::string text() const = 0;  // the whole log, lines joined by CR LF
    virtual bool has_focus() const = 0;
};

class Button {
  public:
    virtual ~Button() = default;
    virtual std::string caption() const = 0;
    virtual void set_caption(const std::string& caption) = 0;
};

// Items that a list can take over whole, however they are kept, instead of
// a string an item.
class ListItems {
  public:
    virtual ~ListItems() = default;
    virtual std::size_t size() const = 0;
    virtual std::string_view item(std::size_t index) const = 0;  // index below size()
};

// The hidden list that stores the site lines.
class ListBox {
  public:
    virtual ~ListBox() = default;
    virtual void clear() = 0;
    virtual void add(const std::string& item) = 0;
    virtual int count() const = 0;
    virtual std::string item(int index) const = 0;  // index in range

    // Replaces the items with these, as clear() and then add() for each
    // would; a list that can keep them as they are does so.
    virtual void assign(std::unique_ptr<const ListItems> items) {
        clear();
        for (std::size_t i = 0; items && i < items->size(); ++i) {
            add(std::string(items->item(i)));
        }
    }
};

class PictureBox {
  public:
    virtual ~PictureBox() = default;
    // Replaces the picture and asks for a repaint; null empties the box.
    virtual void set_picture(std::shared_ptr<JpegPicture> picture) = 0;
    virtual std::shared_ptr<JpegPicture> picture() const = 0;
};

// What closing the window should do; the program leaves it unchanged.
enum class CloseAction { None, Hide, Free, Minimize };

// The window's events, by the name of the control that raised them. The
// toolkit calls these from its own frames: every one is guarded by the
// application's default failure handler.
class FormEvents {
  public:
    virtual ~FormEvents() = default;
    // Hands over the window these events belong to, once its controls exist
    // and before on_create, so that the handlers can reach the controls.
    virtual void attach(Form& form) = 0;
    virtual void on_create() = 0;
    virtual void on_close(CloseAction& action) = 0;
    virtual void on_click(const std::string& control) = 0;
    virtual void on_key_press(const std::string& control, char& key) = 0;
};

class Form {
  public:
    virtual ~Form() = default;
    virtual Label& label(const std::string& name) = 0;
    virtual Edit& edit(const std::string& name) = 0;
    virtual Memo& memo(const std::string& name) = 0;
    virtual Button& button(const std::string& name) = 0;
    virtual ListBox& list_box(const std::string& name) = 0;
    virtual PictureBox& picture_box(const std::string& name) = 0;
    // Presses a button as a click would.
    virtual void click(const std::string& button) = 0;
};

enum class MessageIcon { None, Stop };

class Application {
  public:
    virtual ~Application() = default;

    // The title: the program file's name without folder and extension.
    virtual std::string title() const = 0;

    // Builds the window from the table, then runs on_create before it is shown.
    virtual Form& create_form(const FormSpec& layout, FormEvents& events) = 0;

    // Shows the main window and handles messages until the application is
    // marked as ending.
    virtual void run() = 0;

    // One pass over the messages that wait; never waits for new ones.
    virtual void process_messages() = 0;

    // Posts a quit message: whoever takes it out marks the application as
    // ending, and run() returns once control is back in it.
    virtual void terminate() = 0;
    virtual bool terminated() const = 0;

    // A modal box with one "OK" button captioned with the title.
    virtual void message_box(const std::string& text, MessageIcon icon, bool centre_on_screen) = 0;

    // The default failure handler: the message in a stop box.
    virtual void show_failure(const std::exception& failure) = 0;

    // Asks the desktop to open an address in the default browser; the
    // result is ignored.
    virtual void open_url(const std::string& url) = 0;
};

// The text the default failure handler shows: the message, with a full stop
// when its last character has a code above that of the full stop.
std::string failure_text(const std::string& message);

// The application title from the program file's full name: no folder,
// nothing from the first "." on, every letter after the first in lower case.
// The folder ends at the last of the system's separators: on POSIX systems
// "\" and ":" are letters of a file name like any other.
std::string title_from_program_file(const std::string& path,
                                    std::string_view folder_separators = "/");

}  // namespace gleaner::toolkit
