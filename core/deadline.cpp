#include "core/deadline.h"

#include <algorithm>
#include <chrono>
#include <limits>

std::int64_t RZDeadline::NowNanoseconds() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

RZDeadline::RZDeadline(std::int64_t durationMicroseconds) { Restart(durationMicroseconds); }

void RZDeadline::Restart(std::int64_t durationMicroseconds) {
    start = NowNanoseconds();
    // Clamped so the conversion to nanoseconds cannot overflow: the longest
    // deadline lasts about 292 years, a negative one has expired at once.
    constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max() / 1000;
    duration = std::clamp<std::int64_t>(durationMicroseconds, 0, kLongest) * 1000;
}

bool RZDeadline::Expired() const { return NowNanoseconds() - start >= duration; }

std::int64_t RZDeadline::RemainingMicroseconds() const {
    std::int64_t left = duration - (NowNanoseconds() - start);
    return left > 0 ? (left + 999) / 1000 : 0;
}
