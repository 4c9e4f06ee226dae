// The file calls of the static file server in their POSIX form: a folder held
// by a handle, and a file opened below it by the kernel's own walk, so that no
// name leaves the folder and nothing is resolved twice; where the walk cannot
// tell, a file opened once by its name, whose descriptor says where it lies.
// Descriptors are close-on-exec and owned by a zorbel::UniqueFd. Beside them,
// the reader of a whole file by its name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/process.h"

namespace zorbel {

// A handle on the folder, for OpenBelowFolder only; closed when the path names
// no folder.
UniqueFd OpenFolder(const std::string& path);

enum class BelowFolder : std::int32_t {
    kOpened = 0,     // the file is open for reading
    kMissing = 1,    // no such name below the folder
    kUndecided = 2,  // the walk cannot tell alone (a link to an absolute path or
                     // out of the folder, a loop, a system without the call):
                     // the caller decides by resolving the full path
};

// Opens the relative path below the folder for reading, every component (and
// every link) resolved inside the folder (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_MAGICLINKS). Never waits: a FIFO opens at once. A path with a
// leading "/" is undecided.
BelowFolder OpenBelowFolder(int folder, const std::string& relative, UniqueFd& file);

// Opens the path for reading, as OpenBelowFolder opens (close-on-exec, never
// waiting on a FIFO), following links wherever they lead: the caller judges the
// descriptor, by PathOfOpenFile, and not the name, which may change meanwhile.
UniqueFd OpenForReading(const std::string& path);

// The size of the open file when it is a regular file; false for anything else.
bool RegularFileSize(int file, std::int64_t& size);

// The path the kernel keeps for an open file, every link resolved (its link in
// /proc/self/fd); "" when it cannot be read (no /proc). A file removed since it
// was opened reads with " (deleted)" behind its old path.
std::string PathOfOpenFile(int file);

// The whole file ("" when it is empty), or nullopt when it cannot be opened or
// a read of it fails (a folder, an I/O error): never the part read before.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace zorbel
