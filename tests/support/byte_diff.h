#pragma once

#include <string>

#include <gtest/gtest.h>

namespace gleaner::testing {

// Compares two byte strings whole. On a difference the message shows them
// line by line, CR, LF and other unprintable bytes written out, each line
// that differs as a "-" line (expected) and a "+" line (actual).
::testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual);

// A byte string made readable: CR as \r, LF as \n, other control and
// non-ASCII bytes as \xNN; long runs shortened in the middle.
std::string visible_bytes(const std::string& bytes);

}  // namespace gleaner::testing
