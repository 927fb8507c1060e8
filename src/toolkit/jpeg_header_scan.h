#pragma once

#include <optional>
#include <string_view>

// A quick read of the plain JPEG headers that captcha services send, beside
// libjpeg's own header read, which the picture falls back on for everything
// else. Plain C++, no library.
namespace gleaner::toolkit {

struct JpegHeaderFields {
    int width = 0;
    int height = 0;
    bool grayscale = false;
    bool progressive = false;
};

// The fields of a header of the plain kind: the start-of-image marker, then
// whole segments, each right after the one before, up to a complete scan
// header. Allowed before the scan: application and comment segments,
// quantisation and Huffman tables, a restart interval, and one baseline,
// extended or progressive Huffman frame of 8-bit samples with 1 to 4
// components. Every value is one that libjpeg reads without error and the
// same way. Anything else gives nothing, and is left to libjpeg: fill or
// stray bytes between segments, arithmetic coding, other markers, a segment
// cut off by the end of the file, or any value outside those bounds.
std::optional<JpegHeaderFields> scan_plain_jpeg_header(std::string_view bytes);

}  // namespace gleaner::toolkit
