// The quick header read against libjpeg's: whatever the quick read takes,
// libjpeg must take too, with the same size and kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/jpeg_header_scan.h"
#include "toolkit/jpeg_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto plain = gleaner::toolkit::scan_plain_jpeg_header(bytes);
    if (!plain) {
        return 0;
    }
    gleaner::toolkit::JpegHeaderFields fields;
    int message_code = 0;
    if (!gleaner::toolkit::read_jpeg_header(bytes, fields, message_code) ||
        fields.width != plain->width || fields.height != plain->height ||
        fields.grayscale != plain->grayscale || fields.progressive != plain->progressive) {
        std::abort();
    }
    return 0;
}
