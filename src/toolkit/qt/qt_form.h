#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "toolkit/layout.h"
#include "toolkit/qt/qt_controls.h"
#include "toolkit/toolkit.h"

namespace gleaner::toolkit::qt {

// The top-level widget of a form: fixed size, its close request handed to
// the program, the focus given to the first control in tab order when the
// window first becomes active.
class FormWidget : public QWidget {
  public:
    FormWidget(Application& app, FormEvents& events);

    void set_focus_order(std::vector<QWidget*> order) { focus_order_ = std::move(order); }

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void focus_first_control();

    Application& app_;
    FormEvents& events_;
    std::vector<QWidget*> focus_order_;
    bool activated_ = false;
};

// A window built from its layout table.
class QtForm : public Form {
  public:
    QtForm(const FormSpec& layout, Application& app, FormEvents& events);
    ~QtForm() override;

    Label& label(const std::string& name) override;
    Edit& edit(const std::string& name) override;
    Memo& memo(const std::string& name) override;
    Button& button(const std::string& name) override;
    ListBox& list_box(const std::string& name) override;
    PictureBox& picture_box(const std::string& name) override;
    void click(const std::string& button) override;

    QWidget* widget() const { return window_.get(); }

  private:
    void add_control(const ControlSpec& control, double scale);

    Application& app_;
    FormEvents& events_;
    std::unique_ptr<FormWidget> window_;
    std::map<std::string, QtLabel> labels_;
    std::map<std::string, QtEdit> edits_;
    std::map<std::string, QtMemo> memos_;
    std::map<std::string, QtButton> buttons_;
    std::map<std::string, QtListBox> list_boxes_;
    std::map<std::string, QtPictureBox> picture_boxes_;
};

// The Qt widget of a form that the Qt application made.
QWidget* widget_of(Form& form);

}  // namespace gleaner::toolkit::qt
