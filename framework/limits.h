// Every limit and fixed interval of the web framework in one place.
#pragma once

#include <cstdint>

// Device queues.
// A pump makes at most this many passes over inbox and outbox, then ends; the next
// delivery starts another.
inline constexpr int kRZDevicePumpPasses = 99;
// Pause between two passes of a pump that still had work, so peers can answer.
inline constexpr std::int32_t kRZDevicePumpPauseMs = 1;
