#pragma once

#include <exception>
#include <utility>

#include "text/failure.h"
#include "toolkit/toolkit.h"

// Every call from Qt into the program goes through here: a failure is shown
// by the default failure handler and never unwinds through Qt's frames.
namespace gleaner::toolkit::qt {

inline void report_failure(Application& app, const std::exception& failure) noexcept {
    try {
        app.show_failure(failure);
    } catch (...) {
        // Nothing is left to show it with.
    }
}

// Runs f; returns false when it failed (the failure has been shown).
template <typename F>
bool guarded(Application& app, F&& f) noexcept {
    try {
        std::forward<F>(f)();
        return true;
    } catch (const std::exception& failure) {
        report_failure(app, failure);
    } catch (...) {
        report_failure(app, Failure("Unknown failure"));
    }
    return false;
}

}  // namespace gleaner::toolkit::qt
