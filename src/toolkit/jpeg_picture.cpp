#include "toolkit/jpeg_picture.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <utility>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <jerror.h>

#include "text/failure.h"
#include "toolkit/jpeg_header_scan.h"

namespace gleaner::toolkit {
namespace {

// A larger picture would need a pixel store big enough to exhaust memory;
// a captcha is a few dozen pixels on each side.
constexpr int kMaxDecodedSide = 8192;

// Each scan of a picture is a pass over the 8 by 8 blocks of its components,
// and the decoder takes any number of scans without complaint: a file of a
// few hundred kilobytes that repeats one small scan tens of thousands of
// times would hold the window for minutes at its first paint. So the blocks
// of all the scans together have a limit. A captcha's dozen scans come to a
// few thousand blocks, and the largest picture shown (8192 pixels square) to
// some 16 million in the usual ten scans of a progressive file.
constexpr unsigned long long kMaxScanBlocks = 1ull << 26;

// The 236 colours that the palette of an 8-bit display leaves free.
constexpr int kLowColourPaletteSize = 236;

constexpr std::uint32_t kOpaque = 0xFF000000u;

Failure jpeg_failure(int message_code) {
    return Failure(format_message("JPEG error #%d", {std::to_string(message_code)}));
}

// libjpeg reports a fatal error by calling error_exit, which must not
// return. It jumps back to the setjmp of the function that started the
// library call; those functions keep only plain C data on their frames, so
// the jump skips no destructor.
struct ErrorTrap {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// The whole file is in memory. Its end works like the end of a file in
// libjpeg's own file source: an empty input is fatal, and running out of
// bytes later gives a warning and a fake end-of-image marker, which lets the
// decoder fill in the rest of a cut-off picture.
struct MemorySource {
    jpeg_source_mgr pub;
    const JOCTET* data;
    std::size_t size;
};

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

// The blocks of the scans counted so far, against kMaxScanBlocks.
struct ScanBudget {
    jpeg_progress_mgr pub;
    int scan = 0;  // the last scan counted
    unsigned long long blocks = 0;
};

extern "C" {

static void trap_error_exit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

// Damage that the decoder works around is not reported.
static void ignore_message(j_common_ptr, int) {}
static void ignore_output(j_common_ptr) {}

static void source_init(j_decompress_ptr cinfo) {
    MemorySource* source = reinterpret_cast<MemorySource*>(cinfo->src);
    source->pub.next_input_byte = source->data;
    source->pub.bytes_in_buffer = source->size;
}

static boolean source_fill(j_decompress_ptr cinfo) {
    MemorySource* source = reinterpret_cast<MemorySource*>(cinfo->src);
    if (source->size == 0) {
        ERREXIT(cinfo, JERR_INPUT_EMPTY);
    }
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->pub.next_input_byte = kFakeEoi;
    source->pub.bytes_in_buffer = sizeof kFakeEoi;
    return TRUE;
}

static void source_skip(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* source = cinfo->src;
    if (count <= 0) {
        return;
    }
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        source_fill(cinfo);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<std::size_t>(count);
}

static void source_term(j_decompress_ptr) {}

// Called between the decoder's steps, so also after each scan header it has
// read: a new scan's blocks are counted once, and a scan that goes over the
// limit ends the decode before its data is read.
static void count_scan_blocks(j_common_ptr common) {
    const auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
    ScanBudget* budget = reinterpret_cast<ScanBudget*>(cinfo->progress);
    if (cinfo->input_scan_number == budget->scan) {
        return;
    }
    budget->scan = cinfo->input_scan_number;
    for (int i = 0; i < cinfo->comps_in_scan; ++i) {
        const jpeg_component_info* component = cinfo->cur_comp_info[i];
        budget->blocks += static_cast<unsigned long long>(component->width_in_blocks) *
                          component->height_in_blocks;
    }
    if (budget->blocks > kMaxScanBlocks) {
        ERREXIT(common, JERR_BAD_PROGRESSION);
    }
}

}  // extern "C"

void install_error_trap(jpeg_decompress_struct& cinfo, ErrorTrap& trap) {
    cinfo.err = jpeg_std_error(&trap.pub);
    trap.pub.error_exit = trap_error_exit;
    trap.pub.emit_message = ignore_message;
    trap.pub.output_message = ignore_output;
}

void install_source(jpeg_decompress_struct& cinfo, MemorySource& source, const std::string& bytes) {
    source.pub.init_source = source_init;
    source.pub.fill_input_buffer = source_fill;
    source.pub.skip_input_data = source_skip;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = source_term;
    source.pub.next_input_byte = nullptr;
    source.pub.bytes_in_buffer = 0;
    source.data = reinterpret_cast<const JOCTET*>(bytes.data());
    source.size = bytes.size();
    cinfo.src = &source.pub;
}

std::uint32_t argb(unsigned red, unsigned green, unsigned blue) {
    return kOpaque | (red << 16) | (green << 8) | blue;
}

// One output row as ARGB: RGB or gray samples, or palette indices when the
// colours were reduced.
void store_row(const jpeg_decompress_struct& cinfo, const JSAMPLE* row, int columns,
               std::uint32_t* out) {
    for (int x = 0; x < columns; ++x) {
        if (cinfo.quantize_colors) {
            const int index = row[x];
            if (cinfo.out_color_components == 1) {
                const unsigned gray = cinfo.colormap[0][index];
                out[x] = argb(gray, gray, gray);
            } else {
                out[x] = argb(cinfo.colormap[0][index], cinfo.colormap[1][index],
                              cinfo.colormap[2][index]);
            }
        } else if (cinfo.output_components == 1) {
            const unsigned gray = row[x];
            out[x] = argb(gray, gray, gray);
        } else {
            const JSAMPLE* sample = row + 3 * x;
            out[x] = argb(sample[0], sample[1], sample[2]);
        }
    }
}

// Decodes the whole picture into pixels (width * height entries, filled
// row by row as the decoder gives them out). On a fatal error returns false
// with libjpeg's message number; the rows stored so far stay.
bool decode_pixels(const std::string& bytes, bool low_colour_display, int width, int height,
                   std::uint32_t* pixels, int& message_code) {
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap;
    MemorySource source;
    install_error_trap(cinfo, trap);
    if (setjmp(trap.jump) != 0) {
        message_code = trap.pub.msg_code;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    install_source(cinfo, source, bytes);
    ScanBudget budget{};
    budget.pub.progress_monitor = count_scan_blocks;
    cinfo.progress = &budget.pub;
    jpeg_read_header(&cinfo, TRUE);

    // Full size and best quality; the whole file is decoded before the first
    // row comes out, so a progressive picture never shows half-done.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = TRUE;
    cinfo.buffered_image = FALSE;
    cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    if (low_colour_display) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = kLowColourPaletteSize;
    }

    jpeg_start_decompress(&cinfo);
    const int columns =
        static_cast<int>(cinfo.output_width) < width ? static_cast<int>(cinfo.output_width) : width;
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
        cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1) {
            break;
        }
        if (y < height) {
            store_row(cinfo, row[0], columns, pixels + static_cast<std::size_t>(y) * width);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

bool read_jpeg_header(const std::string& bytes, JpegHeaderFields& fields, int& message_code) {
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap;
    MemorySource source;
    install_error_trap(cinfo, trap);
    if (setjmp(trap.jump) != 0) {
        message_code = trap.pub.msg_code;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    install_source(cinfo, source, bytes);
    jpeg_read_header(&cinfo, TRUE);
    fields.width = static_cast<int>(cinfo.image_width);
    fields.height = static_cast<int>(cinfo.image_height);
    fields.grayscale = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    fields.progressive = cinfo.progressive_mode != FALSE;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

std::shared_ptr<JpegPicture> JpegPicture::from_bytes(std::string bytes) {
    // One allocation for the picture and its count.
    auto picture = std::make_shared<JpegPicture>(MadeByFromBytes{});
    if (!bytes.empty()) {
        // The plain headers that captcha services send are read here;
        // libjpeg reads the rest and gives the error numbers.
        JpegHeaderFields fields;
        if (const auto plain = scan_plain_jpeg_header(bytes)) {
            fields = *plain;
        } else {
            int message_code = 0;
            if (!read_jpeg_header(bytes, fields, message_code)) {
                throw jpeg_failure(message_code);
            }
        }
        picture->width_ = fields.width;
        picture->height_ = fields.height;
        picture->grayscale_ = fields.grayscale;
        picture->progressive_ = fields.progressive;
    }
    picture->bytes_ = std::move(bytes);
    return picture;
}

void JpegPicture::ensure_decoded(bool low_colour_display) {
    if (decode_attempted_) {
        return;
    }
    decode_attempted_ = true;
    if (width_ > kMaxDecodedSide || height_ > kMaxDecodedSide) {
        throw jpeg_failure(JERR_IMAGE_TOO_BIG);
    }
    // Made before decoding and kept whatever happens, so the picture is
    // never decoded twice; rows the decoder does not reach stay transparent.
    pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0u);
    int message_code = 0;
    if (!decode_pixels(bytes_, low_colour_display, width_, height_, pixels_.data(), message_code)) {
        throw jpeg_failure(message_code);
    }
}

Placement centre_in_box(int box_width, int box_height, int width, int height) {
    return Placement{(box_width - width) / 2, (box_height - height) / 2};
}

}  // namespace gleaner::toolkit
