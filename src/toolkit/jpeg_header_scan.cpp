/*
 * Walks a JPEG in memory from marker to marker, checks each segment by the rule for its kind, and
 * returns the picture's fields at the first scan header that agrees with the frame before it. The
 * frame check fills a Frame that the scan check reads later, while the table checks keep nothing
 * and only accept or refuse. The first segment that breaks a rule ends the walk with an empty
 * result. The compressed data behind the scan header is not looked at.
 */
#include "toolkit/jpeg_header_scan.h"

#include <cstddef>

namespace gleaner::toolkit {
namespace {

constexpr unsigned char kMarkerStart = 0xFF;
constexpr unsigned char kStartOfImage = 0xD8;
constexpr unsigned char kBaselineFrame = 0xC0;
constexpr unsigned char kExtendedFrame = 0xC1;
constexpr unsigned char kProgressiveFrame = 0xC2;
constexpr unsigned char kHuffmanTables = 0xC4;
constexpr unsigned char kStartOfScan = 0xDA;
constexpr unsigned char kQuantisationTables = 0xDB;
constexpr unsigned char kRestartInterval = 0xDD;
constexpr unsigned char kFirstApplication = 0xE0;
constexpr unsigned char kLastApplication = 0xEF;
constexpr unsigned char kComment = 0xFE;

// libjpeg's bounds: its largest side, its sample size, the most sampling.
constexpr int kMaxSide = 65500;
constexpr int kSamplePrecision = 8;
constexpr int kMaxComponents = 4;
constexpr int kMaxSampling = 4;
constexpr int kTableSlots = 4;
constexpr int kQuantisationEntries = 64;
constexpr int kHuffmanLengths = 16;
constexpr int kMaxHuffmanSymbols = 256;

// High byte first, so 0x01 0x2C gives 300. The caller makes sure that both bytes are there.
int two_bytes(const unsigned char* at) {
    return (at[0] << 8) | at[1];
}

// One or more whole tables, each with its precision (8 or 16 bits) and a
// slot of 0 to 3, filling the segment exactly.
bool plain_quantisation_tables(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const int precision = data[0] >> 4;
        const int slot = data[0] & 0x0F;
        // One byte for precision and slot, then 64 entries: 65 bytes in all for 8-bit entries, 129
        // for 16-bit ones.
        const std::size_t table =
            1 + static_cast<std::size_t>(kQuantisationEntries) * (precision == 0 ? 1 : 2);
        if (precision > 1 || slot >= kTableSlots || size < table) {
            return false;
        }
        data += table;
        size -= table;
    }
    return true;
}

// One or more tables, each a DC or AC table in a slot of 0 to 3 with at
// most 256 symbols, filling the segment exactly.
bool plain_huffman_tables(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        // The leading byte and all sixteen counts must be present before the loop below reads
        // data[1] to data[16].
        if (size < 1 + kHuffmanLengths) {
            return false;
        }
        const int table_class = data[0] >> 4;
        const int slot = data[0] & 0x0F;
        std::size_t symbols = 0;
        for (int length = 1; length <= kHuffmanLengths; ++length) {
            symbols += data[length];
        }
        // The counts add up to the number of symbol bytes that follow them: counts with a sum of
        // 12 make a table of 1 + 16 + 12 = 29 bytes.
        const std::size_t table = 1 + kHuffmanLengths + symbols;
        if (table_class > 1 || slot >= kTableSlots || symbols > kMaxHuffmanSymbols ||
            size < table) {
            return false;
        }
        data += table;
        size -= table;
    }
    return true;
}

// What the frame segment leaves for the scan check and the result. Only the first "components"
// entries of ids are set.
struct Frame {
    JpegHeaderFields fields;
    int components = 0;
    unsigned char ids[kMaxComponents] = {};
};

// Writes ids while it checks, so after false the frame may be half filled and must not be used.
bool plain_frame(const unsigned char* data, std::size_t size, bool progressive, Frame& frame) {
    if (size < 6) {
        return false;
    }
    const int precision = data[0];
    const int height = two_bytes(data + 1);
    const int width = two_bytes(data + 3);
    const int components = data[5];
    // The component count is bounded here, before the loop, which keeps ids from overrunning.
    // Three components need exactly 6 + 9 = 15 bytes.
    if (precision != kSamplePrecision || height < 1 || height > kMaxSide || width < 1 ||
        width > kMaxSide || components < 1 || components > kMaxComponents ||
        size != 6 + 3 * static_cast<std::size_t>(components)) {
        return false;
    }
    for (int i = 0; i < components; ++i) {
        const unsigned char* component = data + 6 + 3 * i;
        const int horizontal = component[1] >> 4;
        const int vertical = component[1] & 0x0F;
        if (horizontal < 1 || horizontal > kMaxSampling || vertical < 1 ||
            vertical > kMaxSampling) {
            return false;
        }
        // A scan refers to components by id, so each id has to be unique within the frame.
        for (int j = 0; j < i; ++j) {
            if (frame.ids[j] == component[0]) {
                return false;
            }
        }
        frame.ids[i] = component[0];
    }
    frame.components = components;
    frame.fields = {width, height, components == 1, progressive};
    return true;
}

// The scan names 1 to 4 of the frame's components in the frame's order, as
// the standard has it; libjpeg refuses some other orders.
bool plain_scan(const unsigned char* data, std::size_t size, const Frame& frame) {
    if (size < 1) {
        return false;
    }
    const int components = data[0];
    // A count byte, two bytes for each component and three closing bytes: a scan of three
    // components takes 10.
    if (components < 1 || components > frame.components ||
        size != 4 + 2 * static_cast<std::size_t>(components)) {
        return false;
    }
    int next = 0;  // the first frame component that the next one may be
    for (int i = 0; i < components; ++i) {
        const unsigned char id = data[1 + 2 * i];
        // The position never moves back. With frame ids 1, 2, 3 a scan of 1, 3 passes, while 3, 1
        // or 1, 1 runs off the end and is refused.
        while (next < frame.components && frame.ids[next] != id) {
            ++next;
        }
        if (next == frame.components) {
            return false;
        }
        ++next;
    }
    return true;
}

}  // namespace

std::optional<JpegHeaderFields> scan_plain_jpeg_header(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 2 || data[0] != kMarkerStart || data[1] != kStartOfImage) {
        return std::nullopt;
    }
    Frame frame;
    bool framed = false;
    std::size_t at = 2;
    for (;;) {
        // A marker and its segment's length, which counts its own two bytes.
        if (size - at < 4 || data[at] != kMarkerStart) {
            return std::nullopt;
        }
        const unsigned char marker = data[at + 1];
        const std::size_t length = static_cast<std::size_t>(two_bytes(data + at + 2));
        // A length below 2 would make segment_size wrap around. The upper bound keeps the segment
        // inside the file and "at" no greater than size, so that size - at cannot wrap either.
        if (length < 2 || length > size - at - 2) {
            return std::nullopt;
        }
        const unsigned char* segment = data + at + 4;
        const std::size_t segment_size = length - 2;
        bool plain = true;
        if (marker == kBaselineFrame || marker == kExtendedFrame || marker == kProgressiveFrame) {
            // A second frame is refused before plain_frame can overwrite the first one's fields.
            plain =
                !framed && plain_frame(segment, segment_size, marker == kProgressiveFrame, frame);
            framed = true;
        } else if (marker == kStartOfScan) {
            if (!framed || !plain_scan(segment, segment_size, frame)) {
                return std::nullopt;
            }
            return frame.fields;
        } else if (marker == kQuantisationTables) {
            plain = plain_quantisation_tables(segment, segment_size);
        } else if (marker == kHuffmanTables) {
            plain = plain_huffman_tables(segment, segment_size);
        } else if (marker == kRestartInterval) {
            plain = segment_size == 2;
        } else {
            plain =
                (marker >= kFirstApplication && marker <= kLastApplication) || marker == kComment;
        }
        if (!plain) {
            return std::nullopt;
        }
        // The marker's two bytes are not part of length: a segment of length 16 moves the position
        // on by 18, to the next marker.
        at += 2 + length;
    }
}

}  // namespace gleaner::toolkit
