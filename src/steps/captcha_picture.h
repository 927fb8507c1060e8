#pragma once

#include <memory>
#include <string>

#include "toolkit/jpeg_picture.h"

namespace gleaner {

inline constexpr const char* kPictureFile = "pic.jpg";

// Writes the bytes to file_name, created or emptied, in one write. Fails
// with "Cannot create file "%s". %s" or "Stream write error".
void pic_save(const std::string& bytes, const std::string& file_name = kPictureFile);

// Reads the whole file and its JPEG header; the decoder is chosen by the
// extension alone. Fails with "Cannot open file "%s". %s" or "JPEG error #%d".
std::shared_ptr<toolkit::JpegPicture> pic_load(const std::string& file_name = kPictureFile);
// The same, reading into room, a buffer that is no longer needed (the saved
// bytes, say), so that the picture takes its memory. Whatever room holds
// afterwards is of no use, whether the load succeeded or not.
std::shared_ptr<toolkit::JpegPicture> pic_load_using(std::string&& room,
                                                     const std::string& file_name = kPictureFile);

}  // namespace gleaner
