#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Small JPEG files made on the fly with libjpeg, so the tests need no binary
// fixtures. The picture is a known pattern: solid 8 by 8 blocks, each with
// its own colour, which JPEG keeps within a few levels when encoded at high
// quality without chroma subsampling.
namespace gleaner::testing {

struct JpegFixture {
    int width;
    int height;
    bool grayscale = false;
    bool progressive = false;
    // A smooth gradient with many colours instead of the blocks.
    bool gradient = false;
};

// The pattern's colour at (x, y) as 0xFFRRGGBB; gray when grayscale.
std::uint32_t fixture_pixel(const JpegFixture& fixture, int x, int y);

// Marker codes the tests look for, each after an FF byte.
namespace jpeg_marker {
inline constexpr unsigned char kSof0 = 0xC0;  // baseline frame header
inline constexpr unsigned char kDht = 0xC4;   // Huffman tables
inline constexpr unsigned char kSos = 0xDA;   // scan header
inline constexpr unsigned char kDqt = 0xDB;   // quantisation tables
inline constexpr unsigned char kApp0 = 0xE0;  // JFIF segment
}  // namespace jpeg_marker

// The complete JPEG file (quality 95, 4:4:4 colour).
std::string encode_jpeg(const JpegFixture& fixture);

// Offset of the first marker FF <code> after the start-of-image marker,
// std::string::npos when there is none before the first scan's data ends.
std::size_t find_marker(const std::string& jpeg, unsigned char code);

// Offset just past the segment that starts at marker_offset (marker and length included).
std::size_t segment_end(const std::string& jpeg, std::size_t marker_offset);

// A file as libjpeg decodes it with its defaults (slow integer DCT, fancy
// upsampling, block smoothing unless it is turned off), into RGB: 0xFFRRGGBB
// row after row. No pixels, and no size, when libjpeg gives up on the file.
struct DecodedJpeg {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};
DecodedJpeg libjpeg_decode(const std::string& jpeg, bool block_smoothing = true);

// The largest difference of any of the three colour channels.
int channel_distance(std::uint32_t a, std::uint32_t b);

}  // namespace gleaner::testing
