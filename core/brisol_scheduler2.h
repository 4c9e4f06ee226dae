// RZBrisolScheduler2 runs named jobs, each run on a thread of its own for as long
// as it lasts, so a job may loop as long as it likes. A dispatcher starts pending jobs, a collector
// takes the result of every finished run (state 1 re-queues the job after its delay), and a timer
// with a 10 ms tick hands delayed jobs back when they are due. Shutdown calls the stop callback of
// every running job and waits for the runs to end, however long they take. The scheduler owns the
// job records; a record is freed once its job will not run again. Only submitting a job takes
// memory: when it has run out, AddJob throws and the scheduler's own threads go on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/brisol_job.h"
#include "core/limits.h"
#include "core/stop_signal.h"

class RZBrisolScheduler2 {
  public:
    // Starts no thread: the first submitted job does.
    RZBrisolScheduler2();
    virtual ~RZBrisolScheduler2();
    RZBrisolScheduler2(const RZBrisolScheduler2&) = delete;
    RZBrisolScheduler2& operator=(const RZBrisolScheduler2&) = delete;

    // Submits a job from any thread, also from inside a running job. Without a
    // parameters object the scheduler makes one with the description's repeat as
    // state. The returned record is the scheduler's and may be freed as soon as
    // the job has ended: callers do not keep it. After Shutdown began a job is
    // accepted but never runs. When memory or a thread for the scheduler's own
    // tasks runs out it throws (std::bad_alloc, std::system_error) and takes
    // nothing: the parameters object and the work function are gone, and the
    // scheduler is as it was.
    RZBrisolJob* AddJob(RZBrisolJobFunction function, RZBrisolJobParametersAndResult* parameters,
                        RZBrisolJobDescription description);

    // Sets the shutdown signal, stops the timer and the dispatcher, calls the
    // stop callback of every running job and waits in 20 ms steps until none
    // runs: whoever frees what the jobs use afterwards frees it after their last
    // run. A run still going after kRZShutdownReportMs is logged, and again each
    // time that span passes. Always true.
    bool Shutdown();
    // Set once Shutdown begins. Work that waits on something outside (a child
    // program, a fetch) waits on this too, and work that has not begun checks it
    // and does nothing: a job must end by itself once it is set.
    const std::shared_ptr<zorbel::StopSignal>& ShutdownSignal() const;
    bool IsStopping() const;

    // Records alive: pending, running, delayed or not yet collected.
    std::size_t RecordCount() const;
    std::size_t RunningCount() const;
    // Schedulers whose state is alive in the process.
    static int LiveStates();
    // For tests: the next count jobs submitted under the name are refused as
    // when memory has run out (AddJob throws std::bad_alloc); how many of them
    // are still to come.
    void RefuseNextJobs(std::string name, int count);
    int RefusalsLeft() const;

  private:
    struct State;
    std::shared_ptr<State> state;
};
