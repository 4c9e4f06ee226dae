// Every limit of the persistent storage and its command compiler in one place:
// placeholder expansion and the animation command read their bounds from here.
#pragma once

#include <cstddef>
#include <cstdint>

// Placeholder expansion stops after this many replacements in one call, so a
// variable that holds its own placeholder, or a cycle of variables, still ends;
// what is left of the text stays as it is.
inline constexpr std::size_t kRZMaxPlaceholderReplacements = 10000;
// An expansion never makes a text longer than this; a replacement that would is
// not made and the expansion stops there.
inline constexpr std::size_t kRZMaxExpandedTextBytes = std::size_t{64} << 20;
// Largest count of elements the animation command takes turns between; each adds
// two keyframe blocks and a rule to the generated style sheet.
inline constexpr std::uint64_t kRZMaxAnimationCount = 1000;
// Overlap of the animation command, in percent.
inline constexpr std::uint64_t kRZMaxAnimationOverlap = 100;
