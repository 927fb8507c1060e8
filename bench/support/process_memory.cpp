/*
 * Gathers what the memory benchmarks need from the system: resident sizes from /proc, a forked
 * child to measure in, a temporary working folder and a generated picture. The size readers share
 * one parser of the status file. in_child passes its result through a pipe as a count followed by
 * that many doubles, and takes it only if the child also exits with 0.
 */
#include "process_memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace gleaner::bench {
namespace {

// Finds the line "name:" and turns its kB figure into bytes: 1234 kB gives 1234 * 1024 = 1263616.
// The colon check keeps a name from matching a longer one that begins with it. Returns 0 when the
// field is not there.
std::size_t status_field(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(name);
    while (std::getline(status, line)) {
        if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':') {
            return std::strtoull(line.c_str() + length + 1, nullptr, 10) * 1024;
        }
    }
    return 0;
}

// A pipe may hand over less than asked, so it reads on until size bytes are in. An error or an
// early end of the pipe gives false; size 0 gives true at once.
bool read_all(int fd, void* data, std::size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        ssize_t got = ::read(fd, at, size);
        if (got <= 0) {
            return false;
        }
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::size_t resident_bytes() {
    return status_field("VmRSS");
}

std::size_t peak_resident_bytes() {
    return status_field("VmHWM");
}

bool reset_peak_resident() {
    std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
    if (!file) {
        return false;
    }
    const bool ok = std::fputs("5", file) >= 0;
    // The text sits in the stdio buffer until the close, so a refusal by the kernel may show only
    // there. fclose stands first in the test so that the file is closed even when fputs failed.
    return std::fclose(file) == 0 && ok;
}

std::vector<double> in_child(const std::function<std::vector<double>()>& work) {
    int channel[2];
    if (::pipe(channel) < 0) {
        throw std::runtime_error("pipe failed");
    }
    // Output still buffered would be copied into the child and written twice, once by each
    // process.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        ::close(channel[0]);
        // Exit codes: 0 for a result sent whole, 1 for an exception from work, 2 for a failed
        // write.
        int code = 0;
        try {
            std::vector<double> result = work();
            const std::size_t count = result.size();
            if (::write(channel[1], &count, sizeof count) != sizeof count ||
                ::write(channel[1], result.data(), count * sizeof(double)) !=
                    static_cast<ssize_t>(count * sizeof(double))) {
                code = 2;
            }
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "child failed: %s\n", failure.what());
            code = 1;
        }
        // _exit skips the exit handlers and static destructors inherited from the parent, and does
        // not flush stdio either, hence the flush by hand.
        std::fflush(nullptr);
        ::_exit(code);
    }
    ::close(channel[1]);
    std::size_t count = 0;
    std::vector<double> result;
    // The parent's own write end is closed by now, so a child that dies early gives an end of file
    // here, not an endless wait. The limit keeps a wrong count from sizing the vector: at most
    // 1023 doubles, or 8184 bytes.
    bool ok = read_all(channel[0], &count, sizeof count) && count < 1024;
    if (ok) {
        result.resize(count);
        ok = read_all(channel[0], result.data(), count * sizeof(double));
    }
    ::close(channel[0]);
    // Waited for only after reading: a child blocked on a full pipe could never exit. The wait
    // also clears the finished child from the process table.
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("measuring child failed");
    }
    return result;
}

ScratchFolder::ScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "gleaner-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in pattern, which is why path_ is taken from it
    // afterwards.
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
    // Must be read before the switch, as the destructor goes back there. The current folder
    // belongs to the whole process, so it changes for every thread.
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
    // Leaves the folder before removing it, and takes errors into a code, since a destructor
    // should not throw.
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string small_jpeg(int width, int height) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    // libjpeg allocates the output with malloc and sets out and out_size for good only in
    // jpeg_finish_compress, so the bytes are copied after that call and then freed with free.
    jpeg_mem_dest(&cinfo, &out, &out_size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    // jpeg_write_scanlines moves next_scanline on, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            // Blocks 6 wide and 7 high, with every third diagonal dark: at x 13, y 8 the sum is 2
            // + 1 = 3, so the pixel is ink.
            const bool ink = ((x / 6) + (y / 7)) % 3 == 0;
            row[static_cast<std::size_t>(x) * 3 + 0] = ink ? 40 : 230;
            row[static_cast<std::size_t>(x) * 3 + 1] =
                ink ? 40 : static_cast<unsigned char>(200 + x % 40);
            row[static_cast<std::size_t>(x) * 3 + 2] = ink ? 90 : 220;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(out), out_size);
    std::free(out);
    jpeg_destroy_compress(&cinfo);
    return bytes;
}

}  // namespace gleaner::bench
