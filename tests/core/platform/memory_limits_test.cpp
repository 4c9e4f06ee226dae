/*
 * Tests ControlGroupLimit, which parses the text of /proc/self/cgroup and reads each named group's
 * limit file through a reader function, and ReadMemoryLimits on the running process. Each case
 * gives the cgroup text and a map of file contents; the reader serves only paths in that map, so
 * every other path reads as nothing.
 */
#include "core/platform/memory_limits.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

using zorbel::kNoMemoryLimit;

// The limit a process's control groups set, from /proc/self/cgroup and the
// files of the groups it names: the least of its own group's and every group's
// above it, in either hierarchy.
TEST(MemoryLimits, TheLeastLimitOfTheProcesssControlGroupsAndThoseAboveThem) {
    // limit is the expected result, kNoMemoryLimit when no limit can be read.
    const struct {
        const char* name;
        std::string selfCgroup;
        std::map<std::string, std::string> files;
        std::uint64_t limit;
    } cases[] = {
        {"v2, a limit of its own",
         "0::/app\n",
         {{"/sys/fs/cgroup/app/memory.max", "4294967296\n"}},
         4294967296},
        {"v2, unlimited",
         "0::/app\n",
         {{"/sys/fs/cgroup/app/memory.max", "max\n"}},
         kNoMemoryLimit},
        {"v2, a group above sets less",
         "0::/a/b\n",
         {{"/sys/fs/cgroup/a/b/memory.max", "max\n"}, {"/sys/fs/cgroup/a/memory.max", "1000\n"}},
         1000},
        {"v2, the namespace's own root", "0::/\n", {{"/sys/fs/cgroup/memory.max", "2000\n"}}, 2000},
        {"v1, the memory hierarchy among others",
         "4:cpu,memory:/job\n3:pids:/job\n0::/\n",
         {{"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "3000\n"},
          {"/sys/fs/cgroup/pids/job/memory.limit_in_bytes", "1\n"}},
         3000},
        {"v1, its unlimited value",
         "4:memory:/job\n",
         {{"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "9223372036854771712\n"}},
         9223372036854771712ULL},
        {"no files to read", "0::/app\n4:memory:/app\n", {}, kNoMemoryLimit},
        {"garbage",
         "nonsense\n0:/x\n::\n0::relative\n",
         {{"/sys/fs/cgroup/memory.max", "12\n"}, {"/sys/fs/cgroup/x/memory.max", "13"}},
         kNoMemoryLimit},
        {"a value that is no number",
         "0::/app\n",
         {{"/sys/fs/cgroup/app/memory.max", "-5\n"}},
         kNoMemoryLimit},
        {"an empty file", "0::/app\n", {{"/sys/fs/cgroup/app/memory.max", "\n"}}, kNoMemoryLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An unlisted path returns nullopt, as an unreadable file would.
        const auto read = [&c](const std::string& path) -> std::optional<std::string> {
            auto found = c.files.find(path);
            if (found == c.files.end()) return std::nullopt;
            return found->second;
        };
        // In the v1 case only the memory hierarchy's file counts, so the pids value of 1 is
        // ignored; malformed lines name no group, so the "12" and "13" files are never used; "-5"
        // and an empty file give no limit.
        EXPECT_EQ(zorbel::ControlGroupLimit(c.selfCgroup, read), c.limit);
    }
}

// This process's own limits are read without failing: physical memory is
// always known on Linux.
TEST(MemoryLimits, ThisProcessHasPhysicalMemory) {
    // Only the physical size is checked, since the control-group limit depends on where the test
    // runs.
    const zorbel::MemoryLimits limits = zorbel::ReadMemoryLimits();
    EXPECT_NE(limits.physical, kNoMemoryLimit);
    EXPECT_GT(limits.physical, std::uint64_t{0});
}

}  // namespace
