// What the storage tests share: a fresh folder per test under the system's temp
// folder (removed at the end), and whole-file reads and writes.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace storagetest {

namespace fs = std::filesystem;

class TempFolder {
  public:
    explicit TempFolder(const std::string& name)
        : path(fs::temp_directory_path() / ("zorbel-" + name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path, ignored);
    }
    std::string File(const std::string& name) const { return (path / name).string(); }

    const fs::path path;
};

// Runs the test in the folder (the storage names its files relative to the
// working folder) and goes back at the end.
class WorkingFolder {
  public:
    explicit WorkingFolder(const fs::path& folder) : previous(fs::current_path()) {
        fs::current_path(folder);
    }
    ~WorkingFolder() { fs::current_path(previous); }

  private:
    const fs::path previous;
};

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace storagetest
