// RZDeadline: elapsed time on the monotonic clock measured against a duration.
// A plain value without a lock; its owner locks it when threads share it.
#pragma once

#include <cstdint>

class RZDeadline {
  public:
    // Durations beyond about 292 years are clamped to that; negative ones count as 0.
    explicit RZDeadline(std::int64_t durationMicroseconds);
    void Restart(std::int64_t durationMicroseconds);
    bool Expired() const;
    // Microseconds left, 0 once expired.
    std::int64_t RemainingMicroseconds() const;

    // The monotonic clock in nanoseconds; only differences mean anything.
    static std::int64_t NowNanoseconds();

  private:
    std::int64_t start = 0;     // nanoseconds
    std::int64_t duration = 0;  // nanoseconds
};
