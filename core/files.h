// Path and file-system helpers. Paths keep "/" as their separator.
#pragma once

#include <string>

// Turns "/" into "\" when the flag is set (for peers that want such paths).
std::string RZToBackslashes(std::string path, bool convert);
// Last component; for a path ending in a separator, the component before it.
std::string RZLastPathComponent(std::string path);
// Always "." (the program's data lives beside its working directory).
std::string RZBaseDirectory(std::string path);
// True when the path can be queried, file or directory alike.
bool RZFileExists(std::string path);
// True when the directory exists or, with create set, was created (last level only).
bool RZEnsureDirectory(std::string path, bool create);
