#include "toolkit/toolkit.h"

namespace gleaner::toolkit {

std::string failure_text(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        return message + ".";
    }
    return message;
}

std::string title_from_program_file(const std::string& path) {
    std::string name = path.substr(path.find_last_of("/\\:") + 1);
    name = name.substr(0, name.find('.'));
    for (std::size_t i = 1; i < name.size(); ++i) {
        const unsigned char c = name[i];
        if (c >= 'A' && c <= 'Z') {
            name[i] = char(c - 'A' + 'a');
        } else if (c >= 0xC0 && c <= 0xDF) {  // Cyrillic А..Я
            name[i] = char(c + 0x20);
        } else if (c == 0xA8) {  // Ё
            name[i] = char(0xB8);
        }
    }
    return name;
}

}  // namespace gleaner::toolkit
