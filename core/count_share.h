// zorbel::CountShare: one holder's part of a count that many holders share (the
// open connections, the child programs running, the bytes of answers not yet
// sent). The holder sets its part and takes it back when it goes, so the count
// follows the life of what it counts and no path can forget to lower it. The
// counter is shared-owned: a holder may outlive whoever made it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace zorbel {

class CountShare {
  public:
    using Counter = std::shared_ptr<std::atomic<std::int64_t>>;

    CountShare() = default;
    explicit CountShare(Counter counter_) : counter(std::move(counter_)) {}
    ~CountShare() { Set(0); }
    CountShare(CountShare&& other) noexcept
        : counter(std::move(other.counter)), amount(std::exchange(other.amount, 0)) {}
    CountShare& operator=(CountShare&& other) noexcept {
        if (this != &other) {
            Set(0);
            counter = std::move(other.counter);
            amount = std::exchange(other.amount, 0);
        }
        return *this;
    }
    CountShare(const CountShare&) = delete;
    CountShare& operator=(const CountShare&) = delete;

    static Counter MakeCounter() { return std::make_shared<std::atomic<std::int64_t>>(0); }

    // Makes this holder's part `value` (without a counter nothing is counted).
    void Set(std::int64_t value) {
        if (counter && value != amount) counter->fetch_add(value - amount);
        amount = value;
    }
    // Takes a part of one when the count is below limit, in one step, so that
    // holders racing for the last place cannot both get it. False: nothing taken.
    bool TakeOneBelow(std::int64_t limit) {
        if (!counter || amount != 0) return false;
        std::int64_t seen = counter->load();
        while (seen < limit) {
            if (counter->compare_exchange_weak(seen, seen + 1)) {
                amount = 1;
                return true;
            }
        }
        return false;
    }
    std::int64_t Amount() const { return amount; }

  private:
    Counter counter;
    std::int64_t amount = 0;
};

}  // namespace zorbel
