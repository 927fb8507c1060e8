#pragma once

#include <memory>

#include "toolkit/toolkit.h"

namespace gleaner::toolkit {

// The Qt 6 Widgets application. It creates the QApplication from the
// program's name (argv[0], which must outlive the application) and no other
// argument, or uses the one that already exists (a test runner's).
std::unique_ptr<Application> make_qt_application(int argc, char** argv);

}  // namespace gleaner::toolkit
