// Every limit and fixed interval of the web framework in one place, one section per
// subsystem: server code reads its bounds from here, never from literals.
#pragma once

#include <cstddef>
#include <cstdint>

// HTTP records and request heads.
inline constexpr std::int64_t kRZMaxRequestBody = 64LL * 1024 * 1024;  // larger bodies get 413
inline constexpr std::int32_t kRZMaxHeadLines = 100;  // request line and 99 header lines
inline constexpr std::int32_t kRZKeepAliveDefaultSeconds = 86400;
inline constexpr std::uint64_t kRZRequestBodyStep = 10024;  // growth step of an empty body
// A body grows as it arrives, in steps no larger than this, whatever length it announces.
inline constexpr std::uint64_t kRZRequestBodyMaxStep = 256 * 1024;

// Contexts and their resources.
// Idle seconds after which a page context counts as timed out.
inline constexpr std::int64_t kRZContextTimeoutSeconds = 600;
// Live contexts in one application, the default context included; past it the
// oldest idle context makes room, and without one a new browser gets 503.
inline constexpr std::size_t kRZMaxContexts = 256;
// How often the expiry job looks for timed-out contexts.
inline constexpr std::int64_t kRZContextExpiryIntervalMs = 5000;
// Growth step of a CGI child's output buffer.
inline constexpr std::uint64_t kRZCgiOutputStep = 65536;
// A CGI child still running after this long is killed and the request gets 404.
inline constexpr std::int32_t kRZCgiTimeLimitMs = 30000;

// Storage.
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
