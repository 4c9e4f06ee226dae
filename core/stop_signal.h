// zorbel::StopSignal: a flag that one thread sets once and another waits on
// together with its own descriptors. Set, it stays set, and its descriptor is
// readable from then on, so a poll() over the descriptor wakes at once and no
// wait has to look at the flag in steps. The descriptor is made on first demand,
// so a signal that nobody waits on holds none.
#pragma once

#include <atomic>
#include <mutex>

#include "core/platform/process.h"

namespace zorbel {

class StopSignal {
  public:
    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Never blocks; safe under any lock (the scheduler calls stop callbacks
    // under its job lock).
    void Set();
    bool IsSet() const { return set.load(); }
    // Readable once the signal is set; -1 when the system gave no descriptor,
    // then the waiter looks at IsSet() in steps.
    int Descriptor();

  private:
    std::atomic<bool> set{false};
    std::mutex lock;  // guards the pipe's making and the byte written to it
    UniqueFd readEnd;
    UniqueFd writeEnd;
    bool made = false;
};

}  // namespace zorbel
