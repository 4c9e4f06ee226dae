#include "core/deadline.h"

#include <chrono>

std::int64_t RZDeadline::NowNanoseconds() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

RZDeadline::RZDeadline(std::int64_t durationMicroseconds) { Restart(durationMicroseconds); }

void RZDeadline::Restart(std::int64_t durationMicroseconds) {
    start = NowNanoseconds();
    duration = durationMicroseconds * 1000;
}

bool RZDeadline::Expired() const { return NowNanoseconds() - start >= duration; }

std::int64_t RZDeadline::RemainingMicroseconds() const {
    std::int64_t left = duration - (NowNanoseconds() - start);
    return left > 0 ? (left + 999) / 1000 : 0;
}
