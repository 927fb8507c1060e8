/*
 * Draws a short digit code as a small RGB picture and turns it into JPEG bytes in memory.
 * render_captcha paints paper grain, then scratches, then the digits, each pass over the one
 * before, with all randomness from one generator seeded by the caller. encode_jpeg checks the
 * picture's size and hands it to compress, which drives libjpeg through a destination that appends
 * to a string. A libjpeg error travels as a longjmp into compress, then as a false result, then as
 * an exception.
 */
#include "captcha_image.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <random>
#include <stdexcept>

#include <jpeglib.h>

namespace gleaner::demo {
namespace {

// clang-format off
constexpr std::uint8_t kFont[10][kGlyphRows] = {
    {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110},  // 0
    {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110},  // 1
    {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111},  // 2
    {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110},  // 3
    {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010},  // 4
    {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110},  // 5
    {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110},  // 6
    {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000},  // 7
    {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110},  // 8
    {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100},  // 9
};
// clang-format on

// Digits sit this many pixels up or down from the middle, at random.
constexpr int kMaxJitter = 3;

// Pixels outside the picture are dropped and colours are clamped, so callers can draw without
// checking bounds themselves.
void put(RgbImage& image, int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return;
    // At width 100, the pixel x = 2, y = 1 starts at byte (100 + 2) * 3 = 306.
    auto* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
    p[0] = static_cast<unsigned char>(std::clamp(r, 0, 255));
    p[1] = static_cast<unsigned char>(std::clamp(g, 0, 255));
    p[2] = static_cast<unsigned char>(std::clamp(b, 0, 255));
}

// libjpeg reports fatal errors through error_exit, which must not return.
struct ErrorManager {
    // Must stay the first member: on_error gets a pointer to base and casts it back to the whole
    // struct to reach jump.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void on_error(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(errors->jump, 1);
}

// Compressed data goes into a std::string, growing as needed; plain libjpeg
// 6b has no memory destination of its own.
struct StringDestination {
    // First member for the same reason: the callbacks cast cinfo->dest back to StringDestination.
    jpeg_destination_mgr base;
    std::string* out;
    unsigned char block[4096];
};

void init_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<StringDestination*>(cinfo->dest);
    dest->base.next_output_byte = dest->block;
    dest->base.free_in_buffer = sizeof dest->block;
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<StringDestination*>(cinfo->dest);
    // Called when the block is full, so the whole block is taken without looking at
    // free_in_buffer, which libjpeg need not have updated.
    dest->out->append(reinterpret_cast<const char*>(dest->block), sizeof dest->block);
    dest->base.next_output_byte = dest->block;
    dest->base.free_in_buffer = sizeof dest->block;
    return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<StringDestination*>(cinfo->dest);
    // The last block may be part full: with 4000 of its 4096 bytes still free, 96 are appended.
    dest->out->append(reinterpret_cast<const char*>(dest->block),
                      sizeof dest->block - dest->base.free_in_buffer);
}

// Kept free of C++ objects with destructors, since a libjpeg error jumps out
// of the middle of it.
bool compress(const RgbImage& image, int quality, std::string* out) {
    jpeg_compress_struct cinfo;
    ErrorManager errors;
    StringDestination dest;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    // Set before jpeg_create_compress, because that call can already report an error and on_error
    // needs a place to jump to.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    dest.out = out;
    dest.base.init_destination = init_destination;
    dest.base.empty_output_buffer = empty_output_buffer;
    dest.base.term_destination = term_destination;
    cinfo.dest = &dest.base;

    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; the quality comes after, or the
    // defaults would replace it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(
            &image.pixels[static_cast<std::size_t>(cinfo.next_scanline) * image.width * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

std::uint8_t glyph_row(char digit, int row) {
    if (digit < '0' || digit > '9' || row < 0 || row >= kGlyphRows)
        return 0;
    return kFont[digit - '0'][row];
}

int glyph_left(int index, int count) {
    // Four digits take 4 * 20 + 3 * 4 = 92 pixels, so the first starts at (100 - 92) / 2 = 4 and
    // the second at 4 + 24 = 28.
    const int total = count * kGlyphWidth + (count - 1) * kGlyphGap;
    return (kCaptchaWidth - total) / 2 + index * (kGlyphWidth + kGlyphGap);
}

RgbImage render_captcha(std::string_view digits, std::uint64_t seed) {
    if (digits.size() > static_cast<std::size_t>(kMaxCodeDigits)) {
        digits = digits.substr(0, kMaxCodeDigits);
    }
    // Every draw below comes from this one generator, so the order of the draws is part of the
    // result: one more or one fewer changes whatever is drawn after it for the same seed.
    std::mt19937_64 rng(seed);
    auto uniform = [&rng](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng);
    };

    RgbImage image;
    image.width = kCaptchaWidth;
    image.height = kCaptchaHeight;
    image.pixels.resize(static_cast<std::size_t>(kCaptchaWidth) * kCaptchaHeight * 3);

    // A pale paper tone with a little grain.
    for (int y = 0; y < kCaptchaHeight; ++y) {
        for (int x = 0; x < kCaptchaWidth; ++x) {
            const int grain = uniform(-10, 10);
            put(image, x, y, 236 + grain, 234 + grain, 218 + grain);
        }
    }
    // A few mid-grey scratches under the digits; light enough not to hide them.
    for (int line = 0; line < 3; ++line) {
        const int y0 = uniform(0, kCaptchaHeight - 1);
        const int y1 = uniform(0, kCaptchaHeight - 1);
        const int grey = uniform(160, 190);
        for (int x = 0; x < kCaptchaWidth; ++x) {
            // A straight line from y0 at x = 0 to y1 at x = 99; with y0 = 5 and y1 = 25, x = 50
            // gives 5 + 1000 / 99 = 15.
            const int y = y0 + (y1 - y0) * x / (kCaptchaWidth - 1);
            put(image, x, y, grey, grey, grey + 10);
        }
    }

    const int count = static_cast<int>(digits.size());
    for (int i = 0; i < count; ++i) {
        const int left = glyph_left(i, count);
        // The middle position is (40 - 28) / 2 = 6, so top lies between 3 and 9 and the lowest dot
        // row still ends inside the 40 pixels.
        const int top = (kCaptchaHeight - kGlyphHeight) / 2 + uniform(-kMaxJitter, kMaxJitter);
        const int r = uniform(10, 70), g = uniform(10, 50), b = uniform(40, 110);
        for (int row = 0; row < kGlyphRows; ++row) {
            const std::uint8_t bits = glyph_row(digits[i], row);
            for (int col = 0; col < kGlyphColumns; ++col) {
                // Column 0 tests bit 4. The top row of '1', 0b00100, has just column 2 set, which
                // paints x from left + 8 to left + 11.
                if (!(bits & (1u << (kGlyphColumns - 1 - col))))
                    continue;
                for (int dy = 0; dy < kGlyphScale; ++dy) {
                    for (int dx = 0; dx < kGlyphScale; ++dx) {
                        put(image, left + col * kGlyphScale + dx, top + row * kGlyphScale + dy, r,
                            g, b);
                    }
                }
            }
        }
    }
    return image;
}

std::string encode_jpeg(const RgbImage& image, int quality) {
    // compress indexes the pixels by width and height without checks of its own, so a buffer of
    // another size has to be refused here.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
        throw std::runtime_error("captcha image has no pixels");
    }
    std::string out;
    if (!compress(image, quality, &out))
        throw std::runtime_error("libjpeg could not encode");
    return out;
}

}  // namespace gleaner::demo
