#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/failure.h"

namespace gleaner {

// A wait for bytes that ran out of its time limit.
class ReadTimeout : public Failure {
  public:
    ReadTimeout() : Failure("Read timed out.") {}
};

// Where the bytes of a reply come from: a socket in the program, plain byte
// strings in tests. The reply reader takes one as a parameter.
class ByteSource {
  public:
    using Timeout = std::optional<std::chrono::milliseconds>;

    virtual ~ByteSource() = default;

    // Waits until at least one byte has arrived (at most timeout, without a
    // limit when it is empty) and copies up to size bytes into data. Returns
    // the number copied; 0 means the peer has closed. Throws ReadTimeout when
    // the time runs out and Failure when the source breaks.
    virtual std::size_t read_some(char* data, std::size_t size, Timeout timeout) = 0;
};

// Fixed bytes handed out piece by piece: one read never crosses the end of a
// piece, so a test decides exactly where the reader meets a split.
class PieceSource : public ByteSource {
  public:
    // What comes after the last piece: the peer closes, or it stays silent
    // (a read with a time limit then times out; one without fails, since it
    // would wait for ever).
    enum class End { close, silence };

    explicit PieceSource(std::vector<std::string> pieces, End end = End::close)
        : pieces_(std::move(pieces)), end_(end) {}

    std::size_t read_some(char* data, std::size_t size, Timeout timeout) override {
        while (piece_ < pieces_.size() && offset_ == pieces_[piece_].size()) {
            ++piece_;
            offset_ = 0;
        }
        if (piece_ == pieces_.size()) {
            if (end_ == End::close) {
                return 0;
            }
            if (timeout) {
                throw ReadTimeout();
            }
            throw Failure("Read without a time limit from a silent source.");
        }
        const std::string& piece = pieces_[piece_];
        std::size_t count = std::min(size, piece.size() - offset_);
        piece.copy(data, count, offset_);
        offset_ += count;
        return count;
    }

  private:
    std::vector<std::string> pieces_;
    End end_;
    std::size_t piece_ = 0;
    std::size_t offset_ = 0;
};

}  // namespace gleaner
