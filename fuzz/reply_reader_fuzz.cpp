// The reply reader fed from arbitrary bytes. The first byte chooses how the
// stream is cut into reads (its low six bits: the piece size, 0 for one
// piece) and what follows the last byte (bit 6: silence instead of a close;
// bit 7: bodies dropped instead of kept). The rest is the stream, read as up
// to three replies on one connection, as a kept connection would be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/byte_source.h"
#include "client/reply_reader.h"

namespace {

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = data[0] & 0x3f;
    const bool silent_end = (data[0] & 0x40) != 0;
    const bool drop_bodies = (data[0] & 0x80) != 0;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<std::string> pieces;
    if (piece == 0) {
        pieces.push_back(stream);
    } else {
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            pieces.push_back(stream.substr(at, piece));
        }
    }
    gleaner::PieceSource source(std::move(pieces), silent_end ? gleaner::PieceSource::End::silence
                                                              : gleaner::PieceSource::End::close);
    gleaner::ReplyReader reader;
    std::size_t bytes_seen = 0;
    try {
        for (int reply = 0; reply < 3 && !reader.peer_closed(); ++reply) {
            gleaner::ReplyHead head =
                reader.read_head(source, [&](const gleaner::ReplyHead& block) {
                    check(block.status >= -1);
                    check(block.status_line.size() <= gleaner::kMaxLineLength);
                    for (const std::string& line : block.lines()) {
                        bytes_seen += line.size();
                    }
                });
            std::string body;
            reader.read_body(source, head, drop_bodies ? nullptr : &body,
                             std::chrono::milliseconds(1));
            check(body.size() <= stream.size());
            gleaner::BodyFraming framing = gleaner::body_framing(head);
            if (framing.kind == gleaner::BodyFraming::Kind::length) {
                check(body.size() <= framing.length);
            }
            if (framing.kind == gleaner::BodyFraming::Kind::none) {
                check(body.empty());
            }
            bytes_seen += body.size();
        }
    } catch (const gleaner::Failure&) {
        // Broken replies fail; that is their right outcome.
    }
    check(bytes_seen <= 2 * stream.size() + 64);
    return 0;
}
