#include "toolkit/qt/qt_text.h"

#include <array>
#include <cstdint>
#include <memory>

#include "text/cp1251.h"

namespace gleaner::toolkit::qt {
namespace {

struct Table {
    std::array<char16_t, 256> to_utf16;
    std::array<std::int16_t, 0x10000> to_byte;  // -1 where no byte maps
};

// Built once from the program's own code page table, the single source of
// truth for Windows-1251.
const Table& table() {
    static const std::unique_ptr<const Table> built = [] {
        auto t = std::make_unique<Table>();
        t->to_byte.fill(-1);
        for (int byte = 0; byte < 256; ++byte) {
            const char16_t ch = cp1251::to_unicode(static_cast<unsigned char>(byte));
            t->to_utf16[byte] = ch;
            if (cp1251::from_unicode(ch) == byte) {
                t->to_byte[ch] = static_cast<std::int16_t>(byte);
            }
        }
        return std::unique_ptr<const Table>(std::move(t));
    }();
    return *built;
}

}  // namespace

QString to_qstring(std::string_view cp1251_text) {
    const Table& t = table();
    QString text(static_cast<qsizetype>(cp1251_text.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : cp1251_text) {
        *out++ = QChar(t.to_utf16[static_cast<unsigned char>(c)]);
    }
    return text;
}

std::string from_qstring(const QString& text) {
    const Table& t = table();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;  // a character beyond the 16-bit range: one "?" for the pair
            bytes += '?';
            continue;
        }
        const std::int16_t byte = t.to_byte[ch.unicode()];
        bytes += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return bytes;
}

}  // namespace gleaner::toolkit::qt
