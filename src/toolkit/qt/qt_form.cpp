#include "toolkit/qt/qt_form.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

#include "toolkit/qt/qt_guard.h"
#include "toolkit/qt/qt_text.h"

namespace gleaner::toolkit::qt {
namespace {

template <typename Control>
Control& find(std::map<std::string, Control>& controls, const std::string& name) {
    const auto it = controls.find(name);
    if (it == controls.end()) {
        throw std::logic_error("the window has no control " + name + " of that kind");
    }
    return it->second;
}

int scaled(int pixels, double scale) {
    return static_cast<int>(std::lround(pixels * scale));
}

QRect scaled_rect(const ControlSpec& control, double scale) {
    return QRect(scaled(control.left, scale), scaled(control.top, scale),
                 scaled(control.width, scale), scaled(control.height, scale));
}

// The screen's setting against the one the layout was made for.
double layout_scale(const FormSpec& layout, const QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr || layout.design_dpi <= 0) {
        return 1.0;
    }
    return screen->logicalDotsPerInchX() / layout.design_dpi;
}

}  // namespace

FormWidget::FormWidget(Application& app, FormEvents& events)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      app_(app),
      events_(events) {}

// The window stays until the application's run loop has ended: a close that
// the program accepts marks the application as ending and nothing more.
void FormWidget::closeEvent(QCloseEvent* event) {
    event->ignore();
    guarded(app_, [this] {
        // What closing the main window does unless the handler says otherwise.
        CloseAction action = CloseAction::Hide;
        events_.on_close(action);
        if (action != CloseAction::None) {
            app_.terminate();
        }
    });
}

bool FormWidget::event(QEvent* event) {
    bool result = false;
    guarded(app_, [&] {
        result = QWidget::event(event);
        if (event->type() == QEvent::WindowActivate && !activated_) {
            activated_ = true;
            focus_first_control();
        }
    });
    return result;
}

void FormWidget::focus_first_control() {
    for (QWidget* control : focus_order_) {
        if (control->isVisibleTo(this) && control->isEnabled()) {
            control->setFocus(Qt::ActiveWindowFocusReason);
            return;
        }
    }
}

QtForm::QtForm(const FormSpec& layout, Application& app, FormEvents& events)
    : app_(app), events_(events), window_(std::make_unique<FormWidget>(app, events)) {
    const double scale = layout_scale(layout, *window_);
    window_->setWindowTitle(to_qstring(layout.caption));

    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    window_->setPalette(palette);
    window_->setAutoFillBackground(true);

    QFont font(QString::fromLatin1(layout.font_name));
    font.setPixelSize(scaled(layout.font_pixel_height, scale));
    window_->setFont(font);

    for (const ControlSpec& control : layout.controls) {
        add_control(control, scale);
    }

    std::vector<const ControlSpec*> tab_controls;
    for (const ControlSpec& control : layout.controls) {
        if (control.tab_order >= 0) {
            tab_controls.push_back(&control);
        }
    }
    std::stable_sort(
        tab_controls.begin(), tab_controls.end(),
        [](const ControlSpec* a, const ControlSpec* b) { return a->tab_order < b->tab_order; });
    std::vector<QWidget*> order;
    for (const ControlSpec* control : tab_controls) {
        QWidget* widget = window_->findChild<QWidget*>(QString::fromLatin1(control->name),
                                                       Qt::FindDirectChildrenOnly);
        widget->setFocusPolicy(Qt::StrongFocus);
        if (!order.empty()) {
            QWidget::setTabOrder(order.back(), widget);
        }
        order.push_back(widget);
    }
    window_->set_focus_order(std::move(order));

    window_->setFixedSize(scaled(layout.client_width, scale), scaled(layout.client_height, scale));
    window_->move(layout.left, layout.top);
}

QtForm::~QtForm() = default;

void QtForm::add_control(const ControlSpec& control, double scale) {
    const std::string name = control.name;
    const QRect geometry = scaled_rect(control, scale);
    const QString text = to_qstring(control.text);
    QWidget* widget = nullptr;

    switch (control.kind) {
        case ControlKind::Label: {
            auto* label = new ClickLabel({app_, events_, name}, window_.get());
            label->setGeometry(geometry);
            label->setText(text);
            fit_to_text(*label);
            if (control.link) {
                label->setCursor(Qt::PointingHandCursor);
            }
            labels_.emplace(name, QtLabel(label));
            widget = label;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new KeyLineEdit({app_, events_, name}, window_.get());
            edit->setGeometry(geometry);
            edit->set_program_text(text);
            edits_.emplace(name, QtEdit(edit));
            widget = edit;
            break;
        }
        case ControlKind::Memo: {
            auto* memo = new QPlainTextEdit(window_.get());
            memo->setGeometry(geometry);
            memo->setPlainText(text);
            memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // Tab moves on to the next control; the log never takes a tab.
            memo->setTabChangesFocus(true);
            memos_.try_emplace(name, memo);
            widget = memo;
            break;
        }
        case ControlKind::Button: {
            auto* button = new QPushButton(text, window_.get());
            button->setGeometry(geometry);
            // Enter presses the button that has the focus, like Space.
            button->setAutoDefault(true);
            QObject::connect(button, &QPushButton::clicked, button,
                             [this, name] { guarded(app_, [&] { events_.on_click(name); }); });
            buttons_.emplace(name, QtButton(button));
            widget = button;
            break;
        }
        case ControlKind::ListBox: {
            auto* list = new QListWidget(window_.get());
            list->setGeometry(geometry);
            list_boxes_.emplace(name, QtListBox(list));
            widget = list;
            break;
        }
        case ControlKind::PictureBox: {
            auto* picture = new PictureWidget(app_, window_.get());
            picture->setGeometry(geometry);
            picture_boxes_.emplace(name, QtPictureBox(picture));
            widget = picture;
            break;
        }
    }
    widget->setObjectName(QString::fromLatin1(control.name));
    widget->setVisible(control.visible);
}

Label& QtForm::label(const std::string& name) {
    return find(labels_, name);
}
Edit& QtForm::edit(const std::string& name) {
    return find(edits_, name);
}
Memo& QtForm::memo(const std::string& name) {
    return find(memos_, name);
}
Button& QtForm::button(const std::string& name) {
    return find(buttons_, name);
}
ListBox& QtForm::list_box(const std::string& name) {
    return find(list_boxes_, name);
}
PictureBox& QtForm::picture_box(const std::string& name) {
    return find(picture_boxes_, name);
}

void QtForm::click(const std::string& button) {
    find(buttons_, button).click();
}

QWidget* widget_of(Form& form) {
    return dynamic_cast<QtForm&>(form).widget();
}

}  // namespace gleaner::toolkit::qt
