#include "toolkit/toolkit.h"

#include "text/cp1251.h"

namespace gleaner::toolkit {

std::string failure_text(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        return message + ".";
    }
    return message;
}

namespace {

// The small letter of a capital of the working code page: Latin, Russian
// and the other Cyrillic capitals alike; any other byte as it is.
char small_letter(char byte) {
    const char16_t ch = cp1251::to_unicode(static_cast<unsigned char>(byte));
    char16_t small = ch;
    if ((ch >= u'A' && ch <= u'Z') || (ch >= u'\u0410' && ch <= u'\u042F')) {
        small = static_cast<char16_t>(ch + 0x20);
    } else if (ch >= u'\u0400' && ch <= u'\u040F') {
        small = static_cast<char16_t>(ch + 0x50);
    } else if (ch == u'\u0490') {
        small = u'\u0491';
    }
    const int converted = cp1251::from_unicode(small);
    return converted < 0 ? byte : static_cast<char>(converted);
}

}  // namespace

std::string title_from_program_file(const std::string& path, std::string_view folder_separators) {
    std::string name = path.substr(path.find_last_of(folder_separators) + 1);
    name = name.substr(0, name.find('.'));
    for (std::size_t i = 1; i < name.size(); ++i) {
        name[i] = small_letter(name[i]);
    }
    return name;
}

}  // namespace gleaner::toolkit
