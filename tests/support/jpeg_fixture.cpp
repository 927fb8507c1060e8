/*
 * Builds small JPEG files in memory from a computed pattern and decodes JPEG data through libjpeg,
 * so tests can compare pixels without image files. encode_jpeg asks fixture_pixel for each pixel
 * and gathers the compressed bytes through a custom libjpeg destination, while libjpeg_decode
 * turns a file into 0xFFRRGGBB values. find_marker and segment_end walk the header segments of a
 * finished file, and channel_distance tells how far apart two colours lie. An encoder error aborts
 * the program; a decoder error gives an empty result.
 */
#include "support/jpeg_fixture.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace gleaner::testing {
namespace {

constexpr int kQuality = 95;
constexpr std::size_t kChunk = 4096;
constexpr unsigned char kStartOfScan = 0xDA;

// Collects the encoder's output in a std::string.
struct StringDestination {
    // Must stay the first member: libjpeg only knows the address of pub, and the callbacks cast
    // that address back to StringDestination.
    jpeg_destination_mgr pub;
    std::string* out;
    JOCTET buffer[kChunk];
};

extern "C" {

static void destination_init(j_compress_ptr cinfo) {
    StringDestination* dest = reinterpret_cast<StringDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kChunk;
}

// libjpeg calls this when the buffer is full, so all kChunk bytes are appended whatever
// free_in_buffer says. Both fields must be reset before returning, and TRUE tells the encoder to
// go on instead of suspending.
static boolean destination_empty(j_compress_ptr cinfo) {
    StringDestination* dest = reinterpret_cast<StringDestination*>(cinfo->dest);
    dest->out->append(reinterpret_cast<const char*>(dest->buffer), kChunk);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kChunk;
    return TRUE;
}

static void destination_term(j_compress_ptr cinfo) {
    StringDestination* dest = reinterpret_cast<StringDestination*>(cinfo->dest);
    // The last buffer is usually part full: with 4000 of 4096 bytes still free, 96 are appended.
    dest->out->append(reinterpret_cast<const char*>(dest->buffer),
                      kChunk - dest->pub.free_in_buffer);
}

// The fixtures are always valid input for the encoder; should it ever
// complain, the test program stops with libjpeg's message.
static void encoder_error_exit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    // libjpeg requires that error_exit does not return to it.
    std::abort();
}

}  // extern "C"

// Levels repeat every five blocks: step 48 with offset 24 gives 24, 72, 120, 168, 216 and then 24
// again. A new step and offset must keep offset + 4 * step at 255 or below, or the value spills
// into the neighbouring channel.
unsigned block_level(int block, int step, int offset) {
    return static_cast<unsigned>(offset + step * (block % 5));
}

}  // namespace

std::uint32_t fixture_pixel(const JpegFixture& fixture, int x, int y) {
    unsigned red;
    unsigned green;
    unsigned blue;
    if (fixture.gradient) {
        // The divisor is the last column, so red runs from 0 to 255 across the picture; a width of
        // 1 would divide by zero without the fallback to 1.
        red = static_cast<unsigned>(x * 255 / (fixture.width > 1 ? fixture.width - 1 : 1));
        green = static_cast<unsigned>(y * 255 / (fixture.height > 1 ? fixture.height - 1 : 1));
        blue = static_cast<unsigned>((x + y) * 127 / (fixture.width + fixture.height));
    } else {
        const int bx = x / 8;
        const int by = y / 8;
        red = block_level(bx, 48, 24);
        green = block_level(by, 40, 40);
        // Going one block down moves blue on by two levels and one block right by one, so blue
        // varies along both axes.
        blue = block_level(bx + 2 * by, 36, 50);
    }
    if (fixture.grayscale) {
        // Integer weights that add up to 10 keep the result within 0 to 255: 24, 40 and 50 give
        // (72 + 200 + 100) / 10 = 37.
        const unsigned gray = (red * 3 + green * 5 + blue * 2) / 10;
        red = green = blue = gray;
    }
    return 0xFF000000u | (red << 16) | (green << 8) | blue;
}

std::string encode_jpeg(const JpegFixture& fixture) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = encoder_error_exit;
    jpeg_create_compress(&cinfo);

    std::string out;
    StringDestination dest;
    dest.pub.init_destination = destination_init;
    dest.pub.empty_output_buffer = destination_empty;
    dest.pub.term_destination = destination_term;
    dest.out = &out;
    cinfo.dest = &dest.pub;

    cinfo.image_width = static_cast<JDIMENSION>(fixture.width);
    cinfo.image_height = static_cast<JDIMENSION>(fixture.height);
    cinfo.input_components = fixture.grayscale ? 1 : 3;
    cinfo.in_color_space = fixture.grayscale ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    // jpeg_set_defaults subsamples the chroma of colour pictures, so the factors are overwritten
    // after it and before compression starts. With 1 by 1 everywhere, chroma blocks cover the same
    // 8 by 8 pixels as the pattern and colours do not bleed across block edges.
    for (int i = 0; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    if (fixture.progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);

    // Sized for RGB; a grayscale picture uses only the first third.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(fixture.width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < fixture.width; ++x) {
            const std::uint32_t colour = fixture_pixel(fixture, x, y);
            if (fixture.grayscale) {
                row[x] = static_cast<JSAMPLE>(colour & 0xFF);
            } else {
                row[3 * x] = static_cast<JSAMPLE>((colour >> 16) & 0xFF);
                row[3 * x + 1] = static_cast<JSAMPLE>((colour >> 8) & 0xFF);
                row[3 * x + 2] = static_cast<JSAMPLE>(colour & 0xFF);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // This flushes the rest through destination_term, so out is complete only after the call.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return out;
}

std::size_t find_marker(const std::string& jpeg, unsigned char code) {
    std::size_t at = 2;  // past the start-of-image marker
    // Hops from segment to segment and stops where the next byte is not FF. The wanted code is
    // tested before the start-of-scan check, so the scan header itself can be found; beyond it
    // comes compressed data that has no length field to hop over.
    while (at + 1 < jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const unsigned char marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == code) {
            return at;
        }
        if (marker == kStartOfScan) {
            break;
        }
        at = segment_end(jpeg, at);
    }
    return std::string::npos;
}

std::size_t segment_end(const std::string& jpeg, std::size_t marker_offset) {
    // With no room for the length field, the end of the file is returned, which also ends the loop
    // in find_marker.
    if (marker_offset + 3 >= jpeg.size()) {
        return jpeg.size();
    }
    // The length is big-endian and counts its own two bytes but not the marker: at offset 2, the
    // bytes 00 10 mean 16, so the segment ends at 2 + 2 + 16 = 20.
    const std::size_t length = static_cast<unsigned char>(jpeg[marker_offset + 2]) * 256u +
                               static_cast<unsigned char>(jpeg[marker_offset + 3]);
    return marker_offset + 2 + length;
}

int channel_distance(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    // Visits blue, green and red and leaves alpha out: 0xFF102030 against 0xFF132830 differs by 0,
    // 8 and 3, which gives 8.
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d =
            std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        worst = d > worst ? d : worst;
    }
    return worst;
}

DecodedJpeg libjpeg_decode(const std::string& jpeg, bool block_smoothing) {
    struct ErrorManager {
        // First for the same reason as pub in StringDestination: error_exit casts the
        // jpeg_error_mgr pointer back to ErrorManager to reach escape.
        jpeg_error_mgr manager;
        std::jmp_buf escape;
    };
    jpeg_decompress_struct info{};
    ErrorManager error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<ErrorManager*>(common->err)->escape, 1);
    };
    // Warnings, such as a file that ends early, stay quiet.
    error.manager.emit_message = [](j_common_ptr, int) {};
    // Everything the jump back must leave alone lives before setjmp.
    std::vector<unsigned char> input(jpeg.begin(), jpeg.end());
    std::vector<unsigned char> row;
    DecodedJpeg decoded;
    // A fatal libjpeg error lands here a second time with a nonzero value. Rows decoded up to then
    // are dropped, so a caller gets a whole picture or an empty one.
    if (setjmp(error.escape) != 0) {
        jpeg_destroy_decompress(&info);
        return DecodedJpeg();
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, input.data(), static_cast<unsigned long>(input.size()));
    jpeg_read_header(&info, TRUE);
    // Set between reading the header, which picks default output settings, and starting the
    // decompressor, which fixes them.
    info.out_color_space = JCS_RGB;
    info.do_block_smoothing = block_smoothing ? TRUE : FALSE;
    jpeg_start_decompress(&info);
    decoded.width = static_cast<int>(info.output_width);
    decoded.height = static_cast<int>(info.output_height);
    decoded.pixels.reserve(std::size_t{info.output_width} * info.output_height);
    row.resize(std::size_t{info.output_width} * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (std::size_t x = 0; x < info.output_width; ++x) {
            decoded.pixels.push_back(0xFF000000u | std::uint32_t{row[x * 3]} << 16 |
                                     std::uint32_t{row[x * 3 + 1]} << 8 | row[x * 3 + 2]);
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return decoded;
}

}  // namespace gleaner::testing
