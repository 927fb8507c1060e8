#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace gleaner {

// The program's one error type. The message is the text the user reads,
// held in Windows-1251 like every other text of the program.
class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// Fills the first "%s" or "%d" of a message template with each argument in turn.
std::string format_message(std::string pattern, std::initializer_list<std::string> args);

}  // namespace gleaner
