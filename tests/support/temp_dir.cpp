/*
 * Gives tests a throwaway folder, a temporary change of current folder and whole-file reads and
 * writes. Setup that fails throws, so a test stops there and does not run on with a wrong path.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace gleaner::testing {

TempDir::TempDir() {
    std::string pattern = "/tmp/gleaner-test-XXXXXX";
    // mkdtemp fills in the six X's in place, so the string must be writable and afterwards holds
    // the real folder name.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Give back write permission first so that read-only fixtures go too.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        // An entry is handled before the iterator steps into it, so a closed subfolder is opened
        // in time to be walked.
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

// The old folder is noted before the change. If the change throws, the destructor never runs and
// the current folder is still the old one.
ScopedChdir::ScopedChdir(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
    // An exception leaving a destructor would end the process, so a failed return is dropped.
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace gleaner::testing
