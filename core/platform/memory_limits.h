// How much memory this process may use, in the POSIX form of the platform call:
// the machine's physical memory, the limit of the control group the process runs
// in (cgroup v2 memory.max, or v1 memory.limit_in_bytes), and its address-space
// limit (RLIMIT_AS). Read once at start-up; nothing is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorbel {

// A limit that is not set, or could not be read.
inline constexpr std::uint64_t kNoMemoryLimit = UINT64_MAX;

struct MemoryLimits {
    std::uint64_t physical = kNoMemoryLimit;
    std::uint64_t controlGroup = kNoMemoryLimit;
    std::uint64_t addressSpace = kNoMemoryLimit;
};

// The three limits of this process; each one the system does not tell is
// kNoMemoryLimit.
MemoryLimits ReadMemoryLimits();

// The limit a control group file holds: a number of bytes, or kNoMemoryLimit
// for "max" (v2) or anything that is no number.
std::uint64_t ControlGroupLimitOf(std::string_view text);

// The least memory limit of the control groups that /proc/self/cgroup (its text
// given) places the process in and of every group above them: a group's limit
// holds for all below it. readFile returns a file's text, or nothing when the
// file cannot be read; the groups are looked for below /sys/fs/cgroup.
std::uint64_t ControlGroupLimit(
    std::string_view selfCgroup,
    const std::function<std::optional<std::string>(const std::string& path)>& readFile);

}  // namespace zorbel
