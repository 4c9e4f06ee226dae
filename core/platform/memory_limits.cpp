/*
 * Works out how much memory the process may use from three sources: the machine's physical memory,
 * the least memory limit among its control groups, and its address-space rlimit. ReadMemoryLimits
 * passes the text of /proc/self/cgroup and a file reader to ControlGroupLimit, which parses each
 * line and calls LeastLimitUp for each memory hierarchy found. LeastLimitUp walks from the
 * process's group up to the root, and ControlGroupLimitOf turns each limit file's text into a
 * number.
 */
#include "core/platform/memory_limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "core/platform/files.h"
#include "core/text.h"

namespace zorbel {

namespace {

constexpr std::string_view kControlGroupRoot = "/sys/fs/cgroup";

// The least limit of `file` in the group at `path` (below `root`) and in each
// group above it, up to the root; the walk takes one step per level of the path.
std::uint64_t LeastLimitUp(
    std::string_view root, std::string_view path, std::string_view file,
    const std::function<std::optional<std::string>(const std::string& path)>& readFile) {
    // Starting at kNoMemoryLimit means a walk that reads no file stays unlimited, and each file
    // read can only lower the result.
    std::uint64_t least = kNoMemoryLimit;
    std::string group(path);
    while (!group.empty() && group.back() == '/') group.pop_back();
    for (;;) {
        const std::string name = std::string(root) + group + "/" + std::string(file);
        if (std::optional<std::string> text = readFile(name))
            least = std::min(least, ControlGroupLimitOf(*text));
        if (group.empty()) break;
        // Cuts off the last component: "/a/b" becomes "/a", then "", which reads the root's file
        // and ends the loop. The caller checks that the path starts with '/', so rfind always
        // finds one.
        group.resize(group.rfind('/'));
    }
    return least;
}

}  // namespace

std::uint64_t ControlGroupLimitOf(std::string_view text) {
    text = Trim(text, " \t\r\n");
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text that is not all digits after trimming gives no limit. That covers an empty text, v2's
    // "max" and a value that overflows 64 bits.
    if (error != std::errc() || end != text.data() + text.size()) return kNoMemoryLimit;
    return value;
}

std::uint64_t ControlGroupLimit(
    std::string_view selfCgroup,
    const std::function<std::optional<std::string>(const std::string& path)>& readFile) {
    std::uint64_t least = kNoMemoryLimit;
    // Each line is "id:controllers:path": "0::path" for the unified hierarchy
    // (cgroup v2), "n:memory:path" (among other controllers) for v1's memory one.
    for (std::size_t start = 0; start < selfCgroup.size();) {
        std::size_t end = selfCgroup.find('\n', start);
        if (end == std::string_view::npos) end = selfCgroup.size();
        const std::string_view line = selfCgroup.substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find(':');
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(':', first + 1);
        // A line with fewer than two colons is skipped.
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (!path.starts_with('/')) continue;
        // Hierarchy id "0" with no controllers is the unified hierarchy, whose limit file is
        // memory.max directly under the root.
        if (line.substr(0, first) == "0" && controllers.empty()) {
            least = std::min(least, LeastLimitUp(kControlGroupRoot, path, "memory.max", readFile));
            continue;
        }
        // The `<=` makes the loop also check the name after the last comma. For "cpu,memory" it
        // checks "cpu", then "memory", then stops at 11 > 10.
        for (std::size_t at = 0; at <= controllers.size();) {
            std::size_t comma = controllers.find(',', at);
            if (comma == std::string_view::npos) comma = controllers.size();
            if (controllers.substr(at, comma - at) == "memory") {
                least = std::min(least, LeastLimitUp(std::string(kControlGroupRoot) + "/memory",
                                                     path, "memory.limit_in_bytes", readFile));
            }
            at = comma + 1;
        }
    }
    return least;
}

MemoryLimits ReadMemoryLimits() {
    MemoryLimits limits;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, which leaves physical at its default.
    if (pages > 0 && pageSize > 0)
        limits.physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    // Without the file, controlGroup keeps its default.
    if (std::optional<std::string> self = ReadWholeFile("/proc/self/cgroup"))
        limits.controlGroup = ControlGroupLimit(*self, ReadWholeFile);
    struct rlimit space {};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        limits.addressSpace = static_cast<std::uint64_t>(space.rlim_cur);
    return limits;
}

}  // namespace zorbel
