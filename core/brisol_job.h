// The parts of a scheduler job: the work function, the description (name, stop
// callback, flags and re-run delay), the polymorphic parameters-and-result object
// a run receives and returns, and RZBrisolJob, the record the scheduler owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class RZBrisolJob;

// What a run receives and returns. A work function sets the state: 1 runs the
// job again after its delay; any other value ends it.
class RZBrisolJobParametersAndResult {
  public:
    RZBrisolJobParametersAndResult() = default;
    virtual ~RZBrisolJobParametersAndResult() = default;
    // Copies job and flag, not the state.
    virtual void CopyFrom(const RZBrisolJobParametersAndResult& other);
    void SetState(std::int32_t newState) { state = newState; }

    RZBrisolJob* job = nullptr;  // the record this object belongs to; not owned
    std::int64_t flag = 0;       // 1 when the scheduler made the object
    std::int32_t state = 0;
};

using RZBrisolJobFunction =
    std::function<RZBrisolJobParametersAndResult*(RZBrisolJobParametersAndResult*)>;

// A plain value; `active` is atomic only because a running job may read it
// while the scheduler clears it at shutdown.
struct RZBrisolJobDescription {
    RZBrisolJobDescription() = default;
    RZBrisolJobDescription(const RZBrisolJobDescription& other);
    RZBrisolJobDescription& operator=(const RZBrisolJobDescription& other);
    ~RZBrisolJobDescription() = default;

    // Called by Shutdown while the job runs, under the scheduler's lock: it must
    // only clear flags (never submit jobs), and the job's loop must end soon after.
    std::function<void()> stopCallback = [] {};
    std::atomic<bool> active{true};   // cleared by Shutdown after the stop callback
    std::int32_t repeat = 0;          // 1 = run again; overwritten by every run's state
    std::uint64_t exclusionMask = 0;  // bits not shared with jobs already dispatched
    std::string name = "unknown";
    std::int64_t delayMicroseconds = 0;  // delay before a re-run: both parts add up
    std::int64_t delayMilliseconds = 0;
    std::int64_t wakeTime = 0;  // next run, in 100-ns ticks of the scheduler's clock
};

namespace zorbel {

// A description of an active job without exclusion bits: its name, whether it
// repeats, its re-run delay and its stop callback.
RZBrisolJobDescription JobDescription(
    std::string name, std::int32_t repeat = 0, std::int64_t delayMilliseconds = 0,
    std::function<void()> stop = [] {});

}  // namespace zorbel

// The scheduler's record of one submitted job. The parameters object is owned;
// the latest result is owned too unless it is the parameters object itself.
class RZBrisolJob {
  public:
    RZBrisolJob(RZBrisolJobFunction function, RZBrisolJobDescription description,
                std::unique_ptr<RZBrisolJobParametersAndResult> parameters);
    ~RZBrisolJob();
    RZBrisolJob(const RZBrisolJob&) = delete;
    RZBrisolJob& operator=(const RZBrisolJob&) = delete;

    // Makes value the latest result and frees the previous one, but never the
    // job's own parameters object.
    void SetLatestResult(RZBrisolJobParametersAndResult* value);

    RZBrisolJobFunction function;
    RZBrisolJobDescription description;
    std::unique_ptr<RZBrisolJobParametersAndResult> parameters;
    RZBrisolJobParametersAndResult* latestResult = nullptr;
};
