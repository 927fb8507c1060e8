#pragma once

#include <memory>

#include "toolkit/toolkit.h"

namespace gleaner::toolkit {

// The Qt 6 Widgets application. It creates the QApplication from the
// program's arguments, or uses the one that already exists (a test runner's).
// argc must outlive the application.
std::unique_ptr<Application> make_qt_application(int& argc, char** argv);

}  // namespace gleaner::toolkit
