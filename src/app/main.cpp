/*
 * Builds the Qt application first, because the window object keeps a reference to it, then creates
 * and runs the form.
 */
#include "app/form1.h"
#include "app/form_layout.h"
#include "files/file_size_signal.h"
#include "toolkit/qt/qt_application.h"

int main(int argc, char** argv) {
    gleaner::take_file_size_limit_as_error();
    const auto app = gleaner::toolkit::make_qt_application(argc, argv);
    gleaner::TForm1 Form1(*app);
    app->create_form(gleaner::form1_layout(), Form1);
    app->run();
    return 0;
}
