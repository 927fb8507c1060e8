// UTF-8 to Windows-1251 and the marker test from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/page_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string text = gleaner::utf8_to_ansi(input);

    std::size_t leads = 0;
    bool ascii = true;
    for (unsigned char byte : input) {
        leads += (byte & 0xC0) != 0x80;
        ascii = ascii && byte < 0x80;
    }
    // One byte per character: a text that is not empty is never longer than
    // the input, and exactly as long as the number of bytes that begin a
    // sequence. ASCII always comes back as it is.
    if (!text.empty() && (text.size() > input.size() || text.size() != leads)) {
        std::abort();
    }
    if (ascii && text != input) {
        std::abort();
    }

    const gleaner::DecodedPage page = gleaner::page_decode(input);
    const bool marked = input.find("charset=UTF-8") != std::string_view::npos;
    if (page.converted != marked || page.text != (marked ? text : std::string(input))) {
        std::abort();
    }
    return 0;
}
