#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace gleaner::test_files {

// The names in a folder, sorted: shows a file that was created, or a
// temporary file that was left behind.
inline std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace gleaner::test_files
