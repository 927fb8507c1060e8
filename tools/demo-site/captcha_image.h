#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The demo picture service's captcha: a few digits drawn with a 5 by 7 bitmap
// font scaled up, dark on a light, slightly noisy background, as a JPEG.
namespace gleaner::demo {

// Small enough to fit the program's 105 by 49 picture box whole.
inline constexpr int kCaptchaWidth = 100;
inline constexpr int kCaptchaHeight = 40;

inline constexpr int kGlyphColumns = 5;
inline constexpr int kGlyphRows = 7;
inline constexpr int kGlyphScale = 4;  // each font dot is a 4 by 4 block
inline constexpr int kGlyphGap = 4;    // pixels between two digits
inline constexpr int kGlyphWidth = kGlyphColumns * kGlyphScale;
inline constexpr int kGlyphHeight = kGlyphRows * kGlyphScale;
inline constexpr int kMaxCodeDigits = 4;

// Row `row` (0 = top) of a digit's bitmap, bit 4 the leftmost dot; 0 for
// anything but '0' to '9'.
std::uint8_t glyph_row(char digit, int row);

// The left edge of digit `index` of a code of `count` digits (centred).
int glyph_left(int index, int count);

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;  // R, G, B, row after row
};

// The picture of `digits` (at most kMaxCodeDigits); the seed fixes the noise,
// the colours and each digit's small vertical offset.
RgbImage render_captcha(std::string_view digits, std::uint64_t seed);

// Baseline JPEG of the image. Throws std::runtime_error if libjpeg fails.
std::string encode_jpeg(const RgbImage& image, int quality = 90);

}  // namespace gleaner::demo
