#pragma once

#include <functional>
#include <string>

#include "text/failure.h"

namespace gleaner::testing {

// The message of the Failure that action raises, or "no failure".
inline std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "no failure";
}

}  // namespace gleaner::testing
