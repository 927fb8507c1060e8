#pragma once

#include <string>
#include <string_view>

#include <QString>

// The window's edge: the program's texts are Windows-1251 bytes, Qt's are
// UTF-16. One table serves both ways, so every one of the 256 bytes comes
// back as it went in.
namespace gleaner::toolkit::qt {

QString to_qstring(std::string_view cp1251_text);

// Characters that Windows-1251 lacks become "?", one for each character.
std::string from_qstring(const QString& text);

}  // namespace gleaner::toolkit::qt
