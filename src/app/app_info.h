#pragma once

namespace gleaner {

// The window caption: the program's name and the date of its release.
inline constexpr const char* kWindowCaption = "Gleaner 20.08.08";

}  // namespace gleaner
