#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/jpeg_header_scan.h"

// A captcha picture as the picture box holds it: the file's bytes, the size
// from the JPEG header read at load time, and the pixels, decoded at the
// first paint and kept. Plain C++ over libjpeg, shared by every toolkit.
namespace gleaner::toolkit {

class JpegPicture {
    struct MadeByFromBytes {
        explicit MadeByFromBytes() = default;
    };

  public:
    // Reads the header (all markers up to the first scan). Empty bytes give
    // an empty 0 by 0 picture. Fails with "JPEG error #%d".
    static std::shared_ptr<JpegPicture> from_bytes(std::string bytes);

    int width() const { return width_; }
    int height() const { return height_; }
    bool grayscale() const { return grayscale_; }
    bool progressive() const { return progressive_; }

    // Decodes the whole picture on the first call. A fatal decoder error is
    // raised from that first call only; later calls are quiet and leave
    // whatever was decoded before the failure.
    void ensure_decoded(bool low_colour_display);
    bool decode_attempted() const { return decode_attempted_; }

    // 0xAARRGGBB, row after row, width() * height() entries once decoded;
    // rows the decoder never reached are transparent (alpha 0).
    const std::vector<std::uint32_t>& pixels() const { return pixels_; }

    // For make_shared only: pictures come from from_bytes.
    explicit JpegPicture(MadeByFromBytes) {}

  private:
    std::string bytes_;
    int width_ = 0;
    int height_ = 0;
    bool grayscale_ = false;
    bool progressive_ = false;
    bool decode_attempted_ = false;
    std::vector<std::uint32_t> pixels_;
};

// libjpeg's own reading of a header, all markers up to the first scan: the
// picture reads with it every header that scan_plain_jpeg_header leaves.
// On a fatal error returns false with libjpeg's message number.
bool read_jpeg_header(const std::string& bytes, JpegHeaderFields& fields, int& message_code);

// Where a w by h picture goes in a box, centred and never scaled: each
// division truncates toward zero, so a larger picture gets negative offsets.
struct Placement {
    int x;
    int y;
};
Placement centre_in_box(int box_width, int box_height, int width, int height);

}  // namespace gleaner::toolkit
