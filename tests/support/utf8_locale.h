#pragma once

#include <clocale>
#include <string>

namespace gleaner::testing {

// Gives the process a UTF-8 locale, as a desktop session has, for as long
// as it lives; the locale it had comes back afterwards.
class ScopedUtf8Locale {
  public:
    ScopedUtf8Locale() : previous_(std::setlocale(LC_ALL, nullptr)) {
        active_ = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    }
    ~ScopedUtf8Locale() { std::setlocale(LC_ALL, previous_.c_str()); }
    ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
    ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

    bool active() const { return active_; }

  private:
    std::string previous_;
    bool active_ = false;
};

}  // namespace gleaner::testing
