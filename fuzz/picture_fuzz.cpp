// A downloaded picture through pic_save, pic_load and the first full decode,
// as the captcha step and the first paint take it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "steps/captcha_picture.h"
#include "text/failure.h"

namespace {

std::string scratch_file() {
    static const std::string name = [] {
        const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(shm) + "/gleaner-picture-fuzz-" + std::to_string(getpid()) + ".jpg";
    }();
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = scratch_file();
    gleaner::pic_save(std::string(reinterpret_cast<const char*>(data), size), file);
    std::shared_ptr<gleaner::toolkit::JpegPicture> picture;
    try {
        picture = gleaner::pic_load(file);
    } catch (const gleaner::Failure&) {
        return 0;
    }
    try {
        picture->ensure_decoded(size % 2 == 1);
    } catch (const gleaner::Failure&) {
    }
    // Later paints are quiet and never decode again.
    picture->ensure_decoded(false);
    const std::size_t pixels = picture->pixels().size();
    if (pixels != 0 && pixels != static_cast<std::size_t>(picture->width()) * picture->height()) {
        std::abort();
    }
    return 0;
}
