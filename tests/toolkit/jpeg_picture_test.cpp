#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <jerror.h>

#include "support/failure_of.h"
#include "support/jpeg_fixture.h"
#include "text/failure.h"
#include "toolkit/jpeg_picture.h"

namespace gleaner::toolkit {
namespace {

using testing::channel_distance;
using testing::encode_jpeg;
using testing::failure_of;
using testing::find_marker;
using testing::fixture_pixel;
using testing::JpegFixture;
using testing::segment_end;

using namespace testing::jpeg_marker;

// Solid 8 by 8 blocks at quality 95 come back within a few levels.
constexpr int kJpegTolerance = 8;

std::string jpeg_error(int number) {
    return "JPEG error #" + std::to_string(number);
}

bool is_opaque(std::uint32_t pixel) {
    return (pixel >> 24) == 0xFF;
}

// The first scan's entropy-coded data: from just past the SOS segment to the EOI marker.
std::size_t scan_data_start(const std::string& jpeg) {
    return segment_end(jpeg, find_marker(jpeg, kSos));
}

std::string cut_before(const std::string& jpeg, unsigned char marker) {
    return jpeg.substr(0, find_marker(jpeg, marker));
}

std::string cut_after(const std::string& jpeg, unsigned char marker) {
    return jpeg.substr(0, segment_end(jpeg, find_marker(jpeg, marker)));
}

std::string cut_inside(const std::string& jpeg, unsigned char marker) {
    const std::size_t at = find_marker(jpeg, marker);
    return jpeg.substr(0, (at + segment_end(jpeg, at)) / 2);
}

std::string without_segment(std::string jpeg, unsigned char marker) {
    const std::size_t at = find_marker(jpeg, marker);
    return jpeg.erase(at, segment_end(jpeg, at) - at);
}

// The frame header's size fields rewritten; the image data stays as it was.
std::string with_frame_size(std::string jpeg, int width, int height) {
    const std::size_t sof = find_marker(jpeg, kSof0);
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// Worst channel difference between the decoded rows [first_row, last_row)
// and the fixture's pattern.
int worst_distance(const JpegPicture& picture, const JpegFixture& fixture, int first_row,
                   int last_row) {
    int worst = 0;
    for (int y = first_row; y < last_row; ++y) {
        for (int x = 0; x < fixture.width; ++x) {
            const int d = channel_distance(picture.pixels()[y * fixture.width + x],
                                           fixture_pixel(fixture, x, y));
            worst = d > worst ? d : worst;
        }
    }
    return worst;
}

std::string fixture_name(const JpegFixture& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height) +
           (f.grayscale ? " gray" : " colour") + (f.progressive ? " progressive" : " baseline");
}

// ---- Header ----

TEST(JpegHeader, ReadsSizeGrayscaleAndProgressive) {
    const JpegFixture cases[] = {
        {64, 48, false, false}, {17, 5, true, false}, {33, 70, false, true},
        {105, 49, true, true},  {1, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fixture_name(c));
        const auto picture = JpegPicture::from_bytes(encode_jpeg(c));
        EXPECT_EQ(picture->width(), c.width);
        EXPECT_EQ(picture->height(), c.height);
        EXPECT_EQ(picture->grayscale(), c.grayscale);
        EXPECT_EQ(picture->progressive(), c.progressive);
        EXPECT_FALSE(picture->decode_attempted());
        EXPECT_TRUE(picture->pixels().empty());
    }
}

// An empty download is no failure at load time.
TEST(JpegHeader, EmptyBytesGiveAnEmptyPicture) {
    const auto picture = JpegPicture::from_bytes("");
    EXPECT_EQ(picture->width(), 0);
    EXPECT_EQ(picture->height(), 0);
    EXPECT_FALSE(picture->grayscale());
    EXPECT_FALSE(picture->progressive());
    EXPECT_FALSE(picture->decode_attempted());
}

// Header damage fails with libjpeg's own message number.
TEST(JpegHeader, DamageFailsWithTheDecodersNumber) {
    const std::string jpeg = encode_jpeg({64, 48});
    std::string precision_12 = jpeg;
    precision_12[find_marker(jpeg, kSof0) + 4] = 12;

    const struct {
        const char* name;
        std::string bytes;
        int number;
    } cases[] = {
        // No start-of-image marker.
        {"PNG", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), 53},
        {"HTML page", "<html><body>No captcha</body></html>", 53},
        {"GIF", "GIF89a\x01\x00\x01\x00\x80\x00\x00", 53},
        {"one byte FF", "\xFF", 53},
        {"start-of-image reversed", jpeg.substr(0, 1) + "\xD9" + jpeg.substr(2), 53},
        // The file ends after a complete segment before the frame header.
        {"only start-of-image", jpeg.substr(0, 2), 51},
        {"ends after JFIF segment", cut_after(jpeg, kApp0), 51},
        {"ends after first quantisation table", cut_after(jpeg, kDqt), 51},
        {"ends inside JFIF segment", cut_inside(jpeg, kApp0), 51},
        // Once the frame header has been read, libjpeg calls the same cut a
        // missing scan.
        {"ends after frame header", cut_after(jpeg, kSof0), JERR_SOF_NO_SOS},
        {"ends just before the scan", cut_before(jpeg, kSos), JERR_SOF_NO_SOS},
        // Other damage.
        {"ends inside frame header", cut_inside(jpeg, kSof0), JERR_BAD_LENGTH},
        {"ends inside Huffman table", cut_inside(jpeg, kDht), JERR_BAD_HUFF_TABLE},
        {"zero width", with_frame_size(jpeg, 0, 48), JERR_EMPTY_IMAGE},
        {"12-bit precision", precision_12, JERR_BAD_PRECISION},
        // Beyond libjpeg's own limit of 65500 pixels the header itself fails.
        {"65501 wide", with_frame_size(jpeg, 65501, 48), JERR_IMAGE_TOO_BIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_of([&] { JpegPicture::from_bytes(c.bytes); }), jpeg_error(c.number));
    }
}

// ---- Decoding ----

TEST(JpegDecode, PixelsMatchThePattern) {
    const JpegFixture cases[] = {
        {64, 48, false, false}, {64, 48, false, true}, {40, 24, true, false},
        {40, 24, true, true},   {13, 7, false, false}, {105, 49, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fixture_name(c));
        const auto picture = JpegPicture::from_bytes(encode_jpeg(c));
        picture->ensure_decoded(false);
        EXPECT_TRUE(picture->decode_attempted());
        ASSERT_EQ(picture->pixels().size(), std::size_t(c.width) * c.height);
        EXPECT_LE(worst_distance(*picture, c, 0, c.height), kJpegTolerance);
        for (const std::uint32_t pixel : picture->pixels()) {
            ASSERT_TRUE(is_opaque(pixel));
            if (c.grayscale) {
                const std::uint32_t gray = pixel & 0xFF;
                ASSERT_EQ(pixel, 0xFF000000u | gray << 16 | gray << 8 | gray);
            }
        }
    }
}

// On a display of 8 bits or fewer the picture is reduced to a palette of 236
// colours; otherwise every colour the file has is kept.
TEST(JpegDecode, LowColourDisplayGetsAtMost236Colours) {
    const struct {
        JpegFixture fixture;
        int tolerance;  // dithering may step to a neighbouring palette entry
    } cases[] = {
        {{96, 96, false, false, true}, 40},
        // 236 evenly spaced gray levels are never more than a level or two off.
        {{256, 24, true, false, true}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fixture_name(c.fixture));
        const std::string jpeg = encode_jpeg(c.fixture);
        const auto full = JpegPicture::from_bytes(jpeg);
        const auto reduced = JpegPicture::from_bytes(jpeg);
        full->ensure_decoded(false);
        reduced->ensure_decoded(true);

        const std::set<std::uint32_t> full_colours(full->pixels().begin(), full->pixels().end());
        const std::set<std::uint32_t> palette(reduced->pixels().begin(), reduced->pixels().end());
        if (!c.fixture.grayscale) {
            EXPECT_GT(full_colours.size(), 236u);
        }
        EXPECT_LE(palette.size(), 236u);
        EXPECT_GT(palette.size(), 100u);
        ASSERT_EQ(reduced->pixels().size(), full->pixels().size());
        for (std::size_t i = 0; i < reduced->pixels().size(); ++i) {
            ASSERT_TRUE(is_opaque(reduced->pixels()[i]));
            ASSERT_LE(channel_distance(reduced->pixels()[i], full->pixels()[i]), c.tolerance)
                << "pixel " << i;
        }
    }
}

// The pixel store is kept: a later call neither decodes again nor fails,
// even when asked for other colours.
TEST(JpegDecode, DecodesOnlyOnce) {
    const auto picture = JpegPicture::from_bytes(encode_jpeg({96, 96, false, false, true}));
    picture->ensure_decoded(false);
    const std::vector<std::uint32_t> first = picture->pixels();
    const std::uint32_t* store = picture->pixels().data();

    EXPECT_EQ(failure_of([&] { picture->ensure_decoded(true); }), "no failure");
    EXPECT_EQ(picture->pixels(), first);
    EXPECT_EQ(picture->pixels().data(), store);
}

TEST(JpegDecode, EmptyPictureFailsWith42OnceThenStaysQuiet) {
    const auto picture = JpegPicture::from_bytes("");
    EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }), jpeg_error(42));
    EXPECT_TRUE(picture->decode_attempted());
    EXPECT_TRUE(picture->pixels().empty());
    EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }), "no failure");
    EXPECT_EQ(failure_of([&] { picture->ensure_decoded(true); }), "no failure");
}

// Data that ends inside the image or is garbled is worked around without a
// word: the rows before the damage are right, the rest is filled in.
TEST(JpegDecode, RecoverableDamageIsSilent) {
    const JpegFixture fixture{64, 64};
    const std::string jpeg = encode_jpeg(fixture);
    const std::size_t data = scan_data_start(jpeg);
    const std::size_t half = (data + jpeg.size()) / 2;
    std::string garbled = jpeg;
    garbled.replace(half, 24, 24, '\x55');

    const struct {
        const char* name;
        std::string bytes;
        int good_rows;  // rows that must match the pattern
    } cases[] = {
        {"cut in the middle of the data", jpeg.substr(0, half), 16},
        {"cut right after the scan header", jpeg.substr(0, data), 0},
        {"end-of-image marker missing", jpeg.substr(0, jpeg.size() - 2), 64},
        {"garbled bytes in the middle", garbled, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = JpegPicture::from_bytes(c.bytes);
        EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }), "no failure");
        ASSERT_EQ(picture->pixels().size(), 64u * 64u);
        EXPECT_LE(worst_distance(*picture, fixture, 0, c.good_rows), kJpegTolerance);
        for (const std::uint32_t pixel : picture->pixels()) {
            ASSERT_TRUE(is_opaque(pixel));
        }
        if (c.good_rows < 64) {
            // The damage really lay in the image: its last rows are filled in.
            EXPECT_GT(worst_distance(*picture, fixture, 56, 64), kJpegTolerance);
        }
    }
}

// A progressive file cut inside the data of its first scan or of its last
// one: the scans read so far are shown, the rest filled in.
TEST(JpegDecode, CutProgressiveDataIsSilent) {
    const JpegFixture fixture{64, 64, false, true};
    const std::string jpeg = encode_jpeg(fixture);
    const std::size_t first_data = scan_data_start(jpeg);
    const std::size_t first_end = jpeg.find("\xFF\xC4", first_data);  // next scan's table
    const std::size_t last_sos = jpeg.rfind("\xFF\xDA");
    const std::size_t last_data = segment_end(jpeg, last_sos);
    ASSERT_NE(first_end, std::string::npos);
    ASSERT_GT(last_sos, first_data);

    const struct {
        const char* name;
        std::size_t cut;
    } cases[] = {
        {"inside the first scan", (first_data + first_end) / 2},
        {"inside the last scan", (last_data + jpeg.size()) / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = JpegPicture::from_bytes(jpeg.substr(0, c.cut));
        EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }), "no failure");
        ASSERT_EQ(picture->pixels().size(), 64u * 64u);
        for (const std::uint32_t pixel : picture->pixels()) {
            ASSERT_TRUE(is_opaque(pixel));
        }
    }
}

// Where a progressive picture's later scans are missing, its blocks are
// smoothed into each other rather than shown as flat squares: the captcha's
// characters stay readable in a picture cut short.
TEST(JpegDecode, CutProgressivePictureIsSmoothed) {
    const JpegFixture fixture{64, 64, false, true, true};
    const std::string jpeg = encode_jpeg(fixture);
    const std::size_t first_data = scan_data_start(jpeg);
    const std::size_t second_table = jpeg.find("\xFF\xC4", first_data);
    ASSERT_NE(second_table, std::string::npos);
    const std::string cut = jpeg.substr(0, second_table);

    const std::vector<std::uint32_t> smoothed = testing::libjpeg_decode(cut).pixels;
    ASSERT_EQ(smoothed.size(), 64u * 64u);
    ASSERT_NE(smoothed, testing::libjpeg_decode(cut, false).pixels)
        << "smoothing makes no difference here";

    const auto picture = JpegPicture::from_bytes(cut);
    EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }), "no failure");
    EXPECT_EQ(picture->pixels(), smoothed);
}

// A fatal error before the first row: the store made for the picture stays,
// untouched, and later calls are quiet.
TEST(JpegDecode, FatalErrorBeforeAnyRowKeepsAnEmptyStore) {
    const auto picture = JpegPicture::from_bytes(without_segment(encode_jpeg({32, 16}), kDqt));
    EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }), jpeg_error(JERR_NO_QUANT_TABLE));
    ASSERT_EQ(picture->pixels().size(), 32u * 16u);
    for (const std::uint32_t pixel : picture->pixels()) {
        ASSERT_EQ(pixel, 0u);
    }
    EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }), "no failure");
}

// A second frame header after the cut scan is fatal only once every row
// has been given out; the rows stay.
TEST(JpegDecode, FatalErrorAfterTheRowsKeepsThem) {
    const JpegFixture fixture{64, 64};
    const std::string jpeg = encode_jpeg(fixture);
    const std::size_t sof = find_marker(jpeg, kSof0);
    const std::string bytes = jpeg.substr(0, (scan_data_start(jpeg) + jpeg.size()) / 2) +
                              jpeg.substr(sof, segment_end(jpeg, sof) - sof) + "\xFF\xD9";

    const auto picture = JpegPicture::from_bytes(bytes);
    EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }), jpeg_error(JERR_SOF_DUPLICATE));
    ASSERT_EQ(picture->pixels().size(), 64u * 64u);
    EXPECT_LE(worst_distance(*picture, fixture, 0, 16), kJpegTolerance);
    EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }), "no failure");
}

// The file with its second scan (the first of the AC scans: header and data)
// given again copies times right after itself. Such a scan overwrites what
// it wrote before, so the picture stays the same.
std::string with_second_scan_repeated(const std::string& jpeg, int copies) {
    const std::size_t first_sos = find_marker(jpeg, kSos);
    const std::size_t sos = jpeg.find("\xFF\xDA", first_sos + 2);
    std::size_t end = segment_end(jpeg, sos);
    for (;;) {
        end = jpeg.find('\xFF', end);
        const auto next = static_cast<unsigned char>(jpeg[end + 1]);
        if (next != 0 && (next < 0xD0 || next > 0xD7)) {
            break;
        }
        end += 2;
    }
    std::string bytes = jpeg.substr(0, end);
    for (int i = 0; i < copies; ++i) {
        bytes.append(jpeg, sos, end - sos);
    }
    return bytes.append(jpeg, end);
}

int scan_count(const std::string& jpeg) {
    int count = 0;
    for (std::size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos;
         at = jpeg.find("\xFF\xDA", at + 2)) {
        ++count;
    }
    return count;
}

// Each scan is a pass over the blocks of its components, so a file that
// repeats a small scan many thousands of times would hold the window for
// minutes. The scans of a picture may cover 2^26 blocks in all: a small
// picture may have any number of them, and a large one that goes over fails
// before its first row, as a bad progression. A gray picture of 1024 pixels
// square has 16,384 blocks in every scan, so 4,096 scans are its limit.
TEST(JpegDecode, ScansBeyondTheirBlockLimitFailBeforeAnyRow) {
    const struct {
        const char* name;
        JpegFixture fixture;
        int scans;  // in all, the file's own included
        bool fails;
    } cases[] = {
        {"a small picture of 20,000 scans", {64, 64, false, true, true}, 20000, false},
        {"a large one at its limit", {1024, 1024, true, true, true}, 4096, false},
        {"a large one a scan over it", {1024, 1024, true, true, true}, 4097, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = encode_jpeg(c.fixture);
        const int own_scans = scan_count(jpeg);
        ASSERT_GT(own_scans, 2);
        const std::string bytes = with_second_scan_repeated(jpeg, c.scans - own_scans);
        ASSERT_EQ(scan_count(bytes), c.scans);
        const auto picture = JpegPicture::from_bytes(bytes);
        const std::size_t size = std::size_t(c.fixture.width) * c.fixture.height;
        if (c.fails) {
            EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }),
                      jpeg_error(JERR_BAD_PROGRESSION));
            ASSERT_EQ(picture->pixels().size(), size);
            for (const std::uint32_t pixel : picture->pixels()) {
                ASSERT_EQ(pixel, 0u);
            }
        } else {
            const auto plain = JpegPicture::from_bytes(jpeg);
            plain->ensure_decoded(false);
            EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }), "no failure");
            EXPECT_EQ(picture->pixels(), plain->pixels());
        }
    }
}

// A header that announces more than 8192 pixels on a side is never decoded:
// no pixel store is made for it.
TEST(JpegDecode, OversizedHeaderFailsWith41WithoutAStore) {
    const std::string jpeg = encode_jpeg({16, 16});
    const struct {
        int width;
        int height;
    } cases[] = {{8193, 16}, {16, 8193}, {10000, 10000}, {65500, 65500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto picture = JpegPicture::from_bytes(with_frame_size(jpeg, c.width, c.height));
        EXPECT_EQ(picture->width(), c.width);
        EXPECT_EQ(picture->height(), c.height);
        EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }), jpeg_error(41));
        EXPECT_TRUE(picture->decode_attempted());
        EXPECT_EQ(picture->pixels().capacity(), 0u);
        EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }), "no failure");
    }
}

TEST(JpegDecode, ExactlyTheLimitIsDecoded) {
    const JpegFixture fixture{8192, 8};
    const auto picture = JpegPicture::from_bytes(encode_jpeg(fixture));
    EXPECT_EQ(failure_of([&] { picture->ensure_decoded(false); }), "no failure");
    ASSERT_EQ(picture->pixels().size(), 8192u * 8u);
    EXPECT_LE(worst_distance(*picture, fixture, 0, 8), kJpegTolerance);
}

// ---- Placement ----

// Centred at natural size; each division truncates toward zero, so a
// picture one pixel larger than the box stays at 0.
TEST(Placement, CentresInTheBoxTruncatingTowardZero) {
    const struct {
        int width;
        int height;
        int x;
        int y;
    } cases[] = {
        // clang-format off
        {105, 49,   0,   0},
        {120, 60,  -7,  -5},
        { 50, 20,  27,  14},
        {104, 48,   0,   0},
        {106, 50,   0,   0},
        {107, 51,  -1,  -1},
        {  1,  1,  52,  24},
        {  0,  0,  52,  24},
        {300, 10, -97,  19},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Placement placement = centre_in_box(105, 49, c.width, c.height);
        EXPECT_EQ(placement.x, c.x);
        EXPECT_EQ(placement.y, c.y);
    }
}

}  // namespace
}  // namespace gleaner::toolkit
