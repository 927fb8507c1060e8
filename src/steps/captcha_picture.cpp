#include "steps/captcha_picture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files/open_to_read.h"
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
        format_message(pattern, {file_name_text(file_name), system_error_text(error_number)}));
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

// Reading the picture back right after writing it would otherwise update
// its access time too, a second inode write for every site. Only the file's
// owner may ask for that; anyone else opens it plainly.
// The open does not wait for the writer of a named pipe, which would keep
// the window waiting with it; read_whole_file lets a pipe's reads wait.
int open_for_reading(const std::string& file_name) {
    int fd = open_not_waiting_for_pipes(file_name, O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) {
        fd = open_not_waiting_for_pipes(file_name, O_RDONLY | O_CLOEXEC);
    }
    return fd;
}

// A captcha picture is a few kilobytes, so the first read asks for more
// than that into a buffer on the stack: when a positioned read of a file
// gives less than it asked for, it has met the file's end, and the file is
// read whole without asking its size.
constexpr std::size_t kFirstRead = 16384;

// A larger file's size comes from its end, not from fstat: asking for a
// file's times marks them as looked at, and the kernel then gives the next
// write a fresh fine-grained time stamp and writes the inode for it, which
// the next pic_save would pay for. Such a file is read from its start with
// positioned reads, one byte more than its size, so that a short read shows
// the end; anything else, or a file that grew meanwhile, is read on until a
// read gives nothing. The bytes go into the room of bytes, whatever it held.
void read_whole_file(const std::string& file_name, std::string& bytes) {
    const int fd = open_for_reading(file_name);
    if (fd < 0) {
        throw file_failure("Cannot open file \"%s\". %s", file_name, errno);
    }
    FileDescriptor file(fd);
    char first[kFirstRead];
    ssize_t first_got;
    do {
        first_got = ::pread(file.get(), first, sizeof first, 0);
    } while (first_got < 0 && errno == EINTR);
    if (first_got >= 0 && static_cast<std::size_t>(first_got) < sizeof first) {
        bytes.assign(first, static_cast<std::size_t>(first_got));
        return;
    }
    // A folder opens for reading but gives no bytes: it is no file to open.
    if (first_got < 0 && errno == EISDIR) {
        throw file_failure("Cannot open file \"%s\". %s", file_name, EISDIR);
    }
    if (first_got < 0 && (errno != ESPIPE || !let_reads_wait(file.get()))) {
        throw Failure("Stream read error");
    }
    const off_t size = ::lseek(file.get(), 0, SEEK_END);
    const bool sized = size >= 0;
    bytes.clear();
    bytes.resize(sized ? static_cast<std::size_t>(size) + 1 : 65536);
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            bytes.resize(bytes.size() * 2);
        }
        char* into = bytes.data() + done;
        const std::size_t room = bytes.size() - done;
        const ssize_t got = sized ? ::pread(file.get(), into, room, static_cast<off_t>(done))
                                  : ::read(file.get(), into, room);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Failure("Stream read error");
        }
        done += static_cast<std::size_t>(got);
        if (got == 0 || (sized && done < bytes.size() && done == static_cast<std::size_t>(size))) {
            bytes.resize(done);
            return;
        }
    }
}

}  // namespace

// The old bytes are overwritten and the file is then cut to the new length,
// instead of opening with O_TRUNC: ext4 flushes a file to disk when it is
// closed after being truncated to nothing, which cost every site a disk
// write and some hundred microseconds. The cut is made only when the file
// ends beyond what was written, that is when the old file was longer:
// cutting to the length it already has still costs an inode update. Where
// the file ends is asked of lseek rather than fstat, for the reason given
// at read_whole_file.
void pic_save(const std::string& bytes, const std::string& file_name) {
    // The write does not wait for a file; a named pipe in its place, which
    // would hold it until someone reads, takes what fits and the rest is a
    // short write.
    const int fd = open_not_waiting_for_pipes(file_name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw file_failure("Cannot create file \"%s\". %s", file_name, errno);
    }
    FileDescriptor file(fd);
    ssize_t written = 0;
    if (!bytes.empty()) {
        written = ::write(file.get(), bytes.data(), bytes.size());
    }
    // After a short write the file holds what was written, and nothing else.
    const off_t length = written < 0 ? 0 : written;
    const off_t end = ::lseek(file.get(), 0, SEEK_END);
    if (end < 0 || end > length) {
        (void)!::ftruncate(file.get(), length);
    }
    if (written < 0 || static_cast<std::size_t>(written) != bytes.size()) {
        throw Failure("Stream write error");
    }
}

std::shared_ptr<toolkit::JpegPicture> pic_load(const std::string& file_name) {
    return pic_load_using(std::string(), file_name);
}

std::shared_ptr<toolkit::JpegPicture> pic_load_using(std::string&& room,
                                                     const std::string& file_name) {
    check_picture_extension(file_name);
    read_whole_file(file_name, room);
    return toolkit::JpegPicture::from_bytes(std::move(room));
}

}  // namespace gleaner
