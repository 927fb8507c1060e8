#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace gleaner {

// Bytes read from a file or received from a peer go into memory that starts
// on a page. The kernel copies them with one string move, which on some
// processors runs several times slower when the destination starts a few
// bytes past the source within a page: a file's bytes and a reply over
// loopback start on a page, while a plain allocation of a large size starts
// 16 bytes in, behind the allocator's header.
inline constexpr std::align_val_t kPageAlignment{4096};

struct PageBufferFree {
    void operator()(char* bytes) const { ::operator delete[](bytes, kPageAlignment); }
};

using PageBuffer = std::unique_ptr<char[], PageBufferFree>;

// size bytes, left unfilled.
inline PageBuffer make_page_buffer(std::size_t size) {
    return PageBuffer(static_cast<char*>(::operator new[](size, kPageAlignment)));
}

}  // namespace gleaner
