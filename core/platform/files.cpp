#include "core/platform/files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <fstream>

namespace zorbel {

namespace {

// How a file is opened for reading, below a folder or by its name. O_NONBLOCK:
// opening a FIFO must not wait for a writer; reads and sendfile of a regular
// file do not heed it.
constexpr int kReadingFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

UniqueFd OpenFolder(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

BelowFolder OpenBelowFolder(int folder, const std::string& relative, UniqueFd& file) {
    file.Reset();
    if (folder < 0 || relative.empty() || relative.front() == '/') return BelowFolder::kUndecided;
    open_how how{};
    how.flags = kReadingFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        // By system call number: the C library has no wrapper.
        const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
        if (fd >= 0) {
            file.Reset(static_cast<int>(fd));
            return BelowFolder::kOpened;
        }
        if (errno == EINTR) continue;
        // A missing name is missing however it would be resolved; anything else
        // (EXDEV for a way out, ELOOP, ENOSYS, EACCES, ...) the caller decides.
        return errno == ENOENT || errno == ENOTDIR ? BelowFolder::kMissing
                                                   : BelowFolder::kUndecided;
    }
}

UniqueFd OpenForReading(const std::string& path) {
    for (;;) {
        const int fd = ::open(path.c_str(), kReadingFlags);
        if (fd >= 0 || errno != EINTR) return UniqueFd(fd);
    }
}

bool RegularFileSize(int file, std::int64_t& size) {
    struct stat status {};
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    size = static_cast<std::int64_t>(status.st_size);
    return true;
}

std::string PathOfOpenFile(int file) {
    if (file < 0) return std::string();
    const std::string link = "/proc/self/fd/" + std::to_string(file);
    // A path is at most PATH_MAX bytes; one that fills the buffer may be cut.
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return std::string();
    return std::string(path, static_cast<std::size_t>(length));
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // istream::read marks a failed read bad on `in`; copying its buffer
    // (`out << in.rdbuf()`) would mark it on `out` alone, as it does an empty file.
    std::string text;
    char buffer[16 * 1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    return text;
}

}  // namespace zorbel
