/*
 * Holds the quick header scan to libjpeg's reading of the same bytes. A header the scan accepts
 * must give the fields libjpeg gives; one it declines must still reach the caller through
 * JpegPicture, with libjpeg's fields or its error number. The inputs are small encoded pictures
 * with a few bytes inserted, overwritten or cut off, so each case differs from a good file in one
 * respect.
 */
#include <gtest/gtest.h>

#include <string>

#include <jpeglib.h>

#include <jerror.h>

#include "support/failure_of.h"
#include "support/jpeg_fixture.h"
#include "toolkit/jpeg_header_scan.h"
#include "toolkit/jpeg_picture.h"

namespace gleaner::toolkit {
namespace {

using testing::encode_jpeg;
using testing::failure_of;
using testing::find_marker;
using testing::segment_end;

using namespace testing::jpeg_marker;

// The new bytes go in front of the marker's own 0xFF, so they must form whole segments unless the
// case is meant to break the segment chain.
std::string inserted_before(std::string jpeg, unsigned char marker, const std::string& bytes) {
    return jpeg.insert(find_marker(jpeg, marker), bytes);
}

// Overwrites in place, so lengths and later offsets stay valid. The string is taken by value,
// which leaves the shared fixture unchanged for the next case.
std::string with_byte(std::string jpeg, std::size_t at, unsigned char value) {
    jpeg[at] = static_cast<char>(value);
    return jpeg;
}

// The colour fixture's scan names its components 1, 2, 3; here 1, 3, 2.
std::string scan_out_of_frame_order(const std::string& jpeg) {
    // From the marker's 0xFF, two marker bytes, two length bytes and a count come first, then an
    // identifier and a table byte per component. The identifiers thus lie at +5, +7 and +9, and
    // swapping the last two leaves the table bytes where they were.
    const std::size_t sos = find_marker(jpeg, kSos);
    std::string bytes = jpeg;
    std::swap(bytes[sos + 7], bytes[sos + 9]);
    return bytes;
}

// The fields count only when ok is true; otherwise message_code tells why libjpeg refused the
// header.
struct LibjpegReading {
    bool ok = false;
    int message_code = 0;
    JpegHeaderFields fields;
};

LibjpegReading libjpeg_reading(const std::string& bytes) {
    LibjpegReading reading;
    reading.ok = read_jpeg_header(bytes, reading.fields, reading.message_code);
    return reading;
}

// Uses EXPECT for each field, so one run reports every field that differs.
void expect_same_fields(const JpegHeaderFields& a, const JpegHeaderFields& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.grayscale, b.grayscale);
    EXPECT_EQ(a.progressive, b.progressive);
}

// A segment's length includes its own two bytes: 0x0002 is therefore an empty segment, 0x0004
// leaves two bytes for the restart interval, and 0x0005 covers the three letters of the comment.
TEST(JpegHeaderScan, PlainHeadersReadAsLibjpegReadsThem) {
    const std::string colour = encode_jpeg({64, 48});
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"colour baseline", colour},
        {"gray baseline", encode_jpeg({17, 5, true, false})},
        {"colour progressive", encode_jpeg({33, 70, false, true})},
        {"gray progressive", encode_jpeg({105, 49, true, true})},
        {"one pixel", encode_jpeg({1, 1})},
        {"restart interval",
         inserted_before(colour, kSos, std::string("\xFF\xDD\x00\x04\x00\x10", 6))},
        {"comment", inserted_before(colour, kDqt, std::string("\xFF\xFE\x00\x05hi!", 7))},
        {"empty application segment",
         inserted_before(colour, kDqt, std::string("\xFF\xE5\x00\x02", 4))},
        {"extended frame", with_byte(colour, find_marker(colour, kSof0) + 1, 0xC1)},
        {"largest side",
         [&] {
             // Only the width changes, to 65500, the largest side libjpeg takes. It is stored high
             // byte first as 0xFF 0xDC, which looks like a marker inside the frame header, so the
             // scan has to step by segment length.
             std::string bytes = colour;
             const std::size_t sof = find_marker(bytes, kSof0);
             bytes[sof + 7] = static_cast<char>(65500 >> 8);
             bytes[sof + 8] = static_cast<char>(65500 & 0xFF);
             return bytes;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plain = scan_plain_jpeg_header(c.bytes);
        // ASSERT rather than EXPECT, because the value is dereferenced below.
        ASSERT_TRUE(plain.has_value());
        const LibjpegReading reading = libjpeg_reading(c.bytes);
        ASSERT_TRUE(reading.ok) << "libjpeg message " << reading.message_code;
        expect_same_fields(*plain, reading.fields);
    }
}

// What the quick read leaves, the picture gets from libjpeg: the same
// fields, or libjpeg's own failure.
TEST(JpegHeaderScan, LeavesEverythingElseToLibjpeg) {
    const std::string colour = encode_jpeg({64, 48});
    // Offsets from here: +1 is the kind of frame, +4 the sample precision and +11 the first
    // component's sampling factors, one in each half of the byte, so 0x51 means 5 across and 1
    // down.
    const std::size_t sof = find_marker(colour, kSof0);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"fill byte before a marker", inserted_before(colour, kDqt, "\xFF")},
        {"stray bytes between segments", inserted_before(colour, kDqt, std::string("\x00\x11", 2))},
        {"arithmetic coding", with_byte(colour, sof + 1, 0xC9)},
        {"lossless frame", with_byte(colour, sof + 1, 0xC3)},
        {"scan components out of frame order", scan_out_of_frame_order(colour)},
        {"scan header cut off",
         colour.substr(0, segment_end(colour, find_marker(colour, kSos)) - 1)},
        {"second frame header",
         inserted_before(colour, kSos, colour.substr(sof, segment_end(colour, sof) - sof))},
        {"sampling factor 5", with_byte(colour, sof + 11, 0x51)},
        {"12-bit samples", with_byte(colour, sof + 4, 12)},
        {"quantisation table in slot 4", with_byte(colour, find_marker(colour, kDqt) + 4, 0x04)},
        {"restart interval of the wrong length",
         inserted_before(colour, kSos, std::string("\xFF\xDD\x00\x05\x00\x10\x00", 7))},
        {"application segment too short to hold its length",
         inserted_before(colour, kDqt, std::string("\xFF\xE5\x00\x01", 4))},
        {"end of image before any scan", colour.substr(0, sof) + "\xFF\xD9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declining is an empty result, not an error: the scan passes no judgement on whether the
        // file is good.
        EXPECT_FALSE(scan_plain_jpeg_header(c.bytes).has_value());
        const LibjpegReading reading = libjpeg_reading(c.bytes);
        // The table does not say which cases libjpeg accepts; its own reading picks the branch, so
        // the test also holds where a libjpeg build lacks arithmetic decoding.
        if (reading.ok) {
            const auto picture = JpegPicture::from_bytes(c.bytes);
            expect_same_fields(
                {picture->width(), picture->height(), picture->grayscale(), picture->progressive()},
                reading.fields);
        } else {
            EXPECT_EQ(failure_of([&] { JpegPicture::from_bytes(c.bytes); }),
                      "JPEG error #" + std::to_string(reading.message_code));
        }
    }
    // libjpeg refuses a scan that lists the frame's components out of order.
    EXPECT_EQ(libjpeg_reading(scan_out_of_frame_order(colour)).message_code, JERR_BAD_COMPONENT_ID);
}

}  // namespace
}  // namespace gleaner::toolkit
