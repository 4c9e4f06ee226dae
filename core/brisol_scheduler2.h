// RZBrisolScheduler2 runs named jobs, each run on a thread of its own for as long
// as it lasts, so a job may loop as long as it likes. A dispatcher starts pending jobs, a collector
// takes the result of every finished run (state 1 re-queues the job after its delay), and a timer
// with a 10 ms tick hands delayed jobs back when they are due. Shutdown calls the stop callback of
// every running job and waits for the runs to end. The scheduler owns the job records; a record is
// freed once its job will not run again. Its state is shared with the worker threads, so a run that
// outlives the shutdown limit keeps it alive until that run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/brisol_job.h"
#include "core/limits.h"

class RZBrisolScheduler2 {
  public:
    // Starts no thread: the first submitted job does. The argument bounds how
    // long Shutdown waits for running jobs.
    explicit RZBrisolScheduler2(std::int32_t shutdownLimitMs = kRZShutdownMaxWaitMs);
    virtual ~RZBrisolScheduler2();
    RZBrisolScheduler2(const RZBrisolScheduler2&) = delete;
    RZBrisolScheduler2& operator=(const RZBrisolScheduler2&) = delete;

    // Submits a job from any thread, also from inside a running job. Without a
    // parameters object the scheduler makes one with the description's repeat as
    // state. The returned record is the scheduler's and may be freed as soon as
    // the job has ended: callers do not keep it. After Shutdown began a job is
    // accepted but never runs.
    RZBrisolJob* AddJob(RZBrisolJobFunction function, RZBrisolJobParametersAndResult* parameters,
                        RZBrisolJobDescription description);

    // Stops the timer and the dispatcher, calls the stop callback of every
    // running job and waits in 20 ms steps until none runs, but not longer than
    // the shutdown limit; what still runs then is logged and left to finish on
    // its own. Always true.
    bool Shutdown();

    // Records alive: pending, running, delayed or not yet collected.
    std::size_t RecordCount() const;
    std::size_t RunningCount() const;
    // Schedulers whose state is alive in the process, including the state kept
    // by runs that outlived their scheduler's shutdown.
    static int LiveStates();

  private:
    struct State;
    std::shared_ptr<State> state;
};
