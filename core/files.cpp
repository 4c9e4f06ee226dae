/*
 * Path helpers work on strings alone, and the file-system helpers ask stat and mkdir; none throws,
 * and a missing or unreadable path gives false or a plain string.
 */
#include "core/files.h"

#include <sys/stat.h>

#include <algorithm>

std::string RZToBackslashes(std::string path, bool convert) {
    if (convert) std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string RZLastPathComponent(std::string path) {
    std::size_t last = path.find_last_of("/\\");
    if (last == std::string::npos) return path;
    if (last + 1 < path.size()) return path.substr(last + 1);
    if (last == 0) return std::string();
    // A path ending in a separator takes the component before it: "a/b/" finds the last separator
    // at 3 and the one before at 1, giving "b"; "/" and "b/" give "".
    std::size_t previous = path.find_last_of("/\\", last - 1);
    if (previous == std::string::npos) return std::string();
    return path.substr(previous + 1, last - previous - 1);
}

std::string RZBaseDirectory(std::string) { return "."; }

bool RZFileExists(std::string path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool RZEnsureDirectory(std::string path, bool create) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (!create) return false;
    return ::mkdir(path.c_str(), 0777) == 0;
}
