#include "steps/captcha_picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/system_error.h"
#include "text/failure.h"

namespace gleaner {
namespace {

// Closes the descriptor on every way out, failures included.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { ::close(fd_); }
    int get() const { return fd_; }

private:
    int fd_;
};

Failure file_failure(const char* pattern, const std::string& file_name, int error_number) {
    return Failure(
        format_message(pattern, {full_file_name(file_name), system_error_text(error_number)}));
}

std::string lower_ascii(std::string text) {
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return text;
}

// The extension with its dot, as the name ends; empty when the last part of
// the name has no dot.
std::string extension_of(const std::string& file_name) {
    const std::size_t dot = file_name.find_last_of("./");
    if (dot == std::string::npos || file_name[dot] != '.') {
        return std::string();
    }
    return file_name.substr(dot);
}

// The picture kind comes from the name alone; the bytes are never looked at.
void check_picture_extension(const std::string& file_name) {
    const std::string extension = lower_ascii(extension_of(file_name));
    if (extension != ".jpg" && extension != ".jpeg") {
        throw Failure(format_message("Unknown picture file extension (%s)", {extension}));
    }
}

std::string read_whole_file(const std::string& file_name) {
    const int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw file_failure("Cannot open file \"%s\". %s", file_name, errno);
    }
    FileDescriptor file(fd);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Failure("Stream read error");
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

// The old bytes are overwritten and the file is then cut to the new length,
// instead of opening with O_TRUNC: ext4 flushes a file to disk when it is
// closed after being truncated to nothing, which cost every site a disk
// write and some hundred microseconds.
void pic_save(const std::string& bytes, const std::string& file_name) {
    const int fd = ::open(file_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw file_failure("Cannot create file \"%s\". %s", file_name, errno);
    }
    FileDescriptor file(fd);
    ssize_t written = 0;
    if (!bytes.empty()) {
        written = ::write(file.get(), bytes.data(), bytes.size());
    }
    // After a short write the file holds what was written, and nothing else.
    (void)!::ftruncate(file.get(), written < 0 ? 0 : written);
    if (written < 0 || static_cast<std::size_t>(written) != bytes.size()) {
        throw Failure("Stream write error");
    }
}

std::shared_ptr<toolkit::JpegPicture> pic_load(const std::string& file_name) {
    check_picture_extension(file_name);
    return toolkit::JpegPicture::from_bytes(read_whole_file(file_name));
}

}  // namespace gleaner
