/*
 * Answers the steps from plain fields that the benchmark sets, and counts lines and pictures as
 * they arrive.
 */
#include "bench_window.h"

#include "files/site_list.h"
#include "text/failure.h"
#include "toolkit/jpeg_picture.h"

namespace gleaner::bench {

std::string BenchWindow::site_line(int index) const {
    if (index < 0 || index >= site_count()) {
        throw Failure(list_index_error(index));
    }
    return sites[static_cast<std::size_t>(index)];
}

void BenchWindow::log_line(const std::string& line) {
    ++lines_logged;
    // Without keep_log only the latest line is held; one of 4096 bytes or more is counted but
    // leaves last_line as it was.
    if (keep_log) {
        log.push_back(line);
    } else if (line.size() < 4096) {
        last_line = line;
    }
}

void BenchWindow::show_picture(std::shared_ptr<toolkit::JpegPicture> shown) {
    picture = std::move(shown);
    ++pictures_shown;
    if (paint_pictures && picture) {
        picture->ensure_decoded(false);
    }
}

}  // namespace gleaner::bench
