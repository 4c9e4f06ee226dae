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
// Header entries a request record keeps for the next head of its connection.
inline constexpr std::size_t kRZSpareHeaderEntries = 128;
// A body grows as it arrives, in steps no larger than this, whatever length it announces.
inline constexpr std::uint64_t kRZRequestBodyMaxStep = 256 * 1024;
