#include "core/brisol_scheduler2.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "core/deadline.h"
#include "core/debug_log.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;  // 100 ns

// Wake times are taken on the monotonic clock, so a change of the wall clock
// neither stalls nor hurries delayed jobs.
std::int64_t NowTicks() {
    return std::chrono::duration_cast<Ticks>(Clock::now().time_since_epoch()).count();
}

Clock::time_point TimeOfTicks(std::int64_t ticks) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(Ticks(ticks)));
}

// now + ms * 10000 + us * 10, saturating instead of overflowing on absurd delays.
std::int64_t WakeTicks(std::int64_t now, std::int64_t ms, std::int64_t us) {
    __int128 wake = static_cast<__int128>(now) + static_cast<__int128>(ms) * 10000 +
                    static_cast<__int128>(us) * 10;
    constexpr std::int64_t kMax = INT64_MAX / 2;  // far future, still safe to add a tick to
    return static_cast<std::int64_t>(std::clamp<__int128>(wake, -kMax, kMax));
}

std::atomic<int> liveStates{0};

}  // namespace

// The scheduler's whole state. Runs go on worker threads of an elastic pool: a
// run takes an idle worker or, when none is idle, a new one, so no run ever
// waits for another; a worker idle for a while ends. The three long-lived tasks
// are joined at shutdown, and the workers are waited for before the state goes
// (each holds a reference to it while it ends).
//
// A job has one list entry from its submission until its record is freed: the
// entry moves between pending, running, finished and delayed by splicing, which
// takes no memory. So only AddJob, on the submitter's thread, can find memory
// run out; the timer and the collector never can, and a run that cannot be
// started (no memory or no thread for it) stays pending and is tried again.
//
// Locks: jobLock guards registry, pending, running, dispatchedMask, the test
// refusals and the handles of the three tasks;
// collectorLock guards finished; timerLock guards delayed and the earliest wake;
// poolLock guards the hand-off queue and the worker counts. Order: collectorLock
// before jobLock (JobFinished), timerLock before jobLock (TimerLoop), jobLock
// before poolLock (DispatchPending); otherwise each is taken alone.
struct RZBrisolScheduler2::State : std::enable_shared_from_this<State> {
    State() { ++liveStates; }
    ~State();

    // A job's place in the lists, with the value its last run returned while it
    // waits to be collected.
    struct Entry {
        RZBrisolJob* job;
        RZBrisolJobParametersAndResult* value = nullptr;
    };
    using Entries = std::list<Entry>;
    using Slot = Entries::iterator;  // stays valid while the entry moves

    RZBrisolJob* AddJob(RZBrisolJobFunction function, RZBrisolJobParametersAndResult* parameters,
                        RZBrisolJobDescription description);
    void StartTasks();
    bool RefusedForTest(const std::string& name);
    bool DispatchPending();
    bool CanStartOne() const;
    bool StartRun(Slot slot);
    void WorkerLoop(Slot slot);
    void RunJob(Slot slot);
    void JobFinished(Slot slot, RZBrisolJobParametersAndResult* value);
    void Collect(Entries& taken);
    void Retire(Entries& taken);
    void RequeueDelayed(Entries& taken);
    void DispatcherLoop();
    void CollectorLoop();
    void TimerLoop();
    bool Shutdown();
    void WaitForRuns();
    void ReleaseWorkers();

    mutable std::mutex jobLock;
    std::uint64_t concurrencyLimit = 0;  // 0: unlimited
    std::int64_t tickMicroseconds = kRZSchedulerTickMicroseconds;
    std::atomic<bool> stopping{false};
    const std::shared_ptr<zorbel::StopSignal> shutdownSignal =
        std::make_shared<zorbel::StopSignal>();
    std::atomic<bool> collectorStop{false};    // set once no run is left to collect
    std::condition_variable dispatcherSignal;  // waits on jobLock, which guards pending
    std::thread dispatcher;
    std::mutex collectorLock;
    std::condition_variable collectorSignal;
    std::thread collector;
    std::condition_variable timerSignal;
    std::thread timer;
    Entries running;
    Entries finished;
    std::map<RZBrisolJob*, std::unique_ptr<RZBrisolJob>> registry;
    Entries pending;
    std::uint64_t dispatchedMask = 0;
    std::string refusedName;  // RefuseNextJobs
    int refusedCount = 0;
    std::int64_t earliestWake = 0;
    bool earliestValid = false;
    Entries delayed;
    std::mutex timerLock;
    std::mutex poolLock;
    std::condition_variable poolSignal;   // work handed off, or the pool stops
    std::condition_variable workersGone;  // a worker ended
    std::deque<Slot> handOff;             // runs given to idle workers
    std::size_t liveWorkers = 0;
    std::size_t idleWorkers = 0;
    bool poolStop = false;
};

RZBrisolScheduler2::State::~State() {
    registry.clear();
    --liveStates;
}

RZBrisolJob* RZBrisolScheduler2::State::AddJob(RZBrisolJobFunction function,
                                               RZBrisolJobParametersAndResult* parameters,
                                               RZBrisolJobDescription description) {
    std::unique_ptr<RZBrisolJobParametersAndResult> owned(parameters);
    if (!owned) {
        owned = std::make_unique<RZBrisolJobParametersAndResult>();
        owned->flag = 1;
        owned->state = description.repeat;
    }
    auto record = std::make_unique<RZBrisolJob>(std::move(function), std::move(description),
                                                std::move(owned));
    RZBrisolJob* job = record.get();
    job->parameters->job = job;
    // Everything the job will need is taken before the scheduler takes the job:
    // a failure leaves the scheduler as it was.
    Entries entry;
    entry.push_back(Entry{job});
    {
        std::lock_guard<std::mutex> lock(jobLock);
        StartTasks();
        if (RefusedForTest(job->description.name)) throw std::bad_alloc();
        registry.emplace(job, std::move(record));
        pending.splice(pending.end(), entry);
    }
    dispatcherSignal.notify_all();
    return job;
}

// Under jobLock. The three tasks start with the first job, never before; one
// that could not be started is started with the next job.
void RZBrisolScheduler2::State::StartTasks() {
    if (stopping) return;
    if (!dispatcher.joinable()) dispatcher = std::thread([this] { DispatcherLoop(); });
    if (!collector.joinable()) collector = std::thread([this] { CollectorLoop(); });
    if (!timer.joinable()) timer = std::thread([this] { TimerLoop(); });
}

// Under jobLock.
bool RZBrisolScheduler2::State::RefusedForTest(const std::string& name) {
    if (refusedCount == 0 || name != refusedName) return false;
    --refusedCount;
    return true;
}

// Under jobLock.
bool RZBrisolScheduler2::State::CanStartOne() const {
    if (concurrencyLimit != 0 && running.size() >= concurrencyLimit) return false;
    return std::any_of(pending.begin(), pending.end(), [this](const Entry& entry) {
        return (entry.job->description.exclusionMask & dispatchedMask) == 0;
    });
}

// Under jobLock. Starts every pending job whose mask is free, in list order;
// false when a run could not be started (no thread or no memory for it): that
// job keeps its place in the list.
bool RZBrisolScheduler2::State::DispatchPending() {
    for (auto it = pending.begin(); it != pending.end() && !stopping;) {
        if (concurrencyLimit != 0 && running.size() >= concurrencyLimit) break;
        const RZBrisolJob* job = it->job;
        if ((job->description.exclusionMask & dispatchedMask) != 0) {
            ++it;
            continue;
        }
        // Among the running before the run starts: JobFinished needs jobLock.
        const Slot next = std::next(it);
        running.splice(running.end(), pending, it);
        if (!StartRun(it)) {
            pending.splice(next, running, it);
            return false;
        }
        dispatchedMask |= job->description.exclusionMask;
        it = next;
    }
    return true;
}

// Under jobLock: hands the run to an idle worker, or starts a new one.
bool RZBrisolScheduler2::State::StartRun(Slot slot) {
    std::lock_guard<std::mutex> lock(poolLock);
    try {
        if (idleWorkers > handOff.size()) {
            handOff.push_back(slot);
            poolSignal.notify_one();
            return true;
        }
        std::thread([self = shared_from_this(), slot] { self->WorkerLoop(slot); }).detach();
    } catch (const std::exception& e) {
        RZLogQuietly(kRZLogServerEvents, "cannot start job \"", slot->job->description.name,
                     "\": ", RZEscapedLogText{e.what()});
        return false;
    }
    ++liveWorkers;
    return true;
}

void RZBrisolScheduler2::State::WorkerLoop(Slot slot) {
    for (;;) {
        RunJob(slot);
        std::unique_lock<std::mutex> lock(poolLock);
        ++idleWorkers;
        poolSignal.wait_for(lock, std::chrono::milliseconds(kRZSchedulerIdleWorkerMs),
                            [this] { return !handOff.empty() || poolStop; });
        --idleWorkers;
        if (handOff.empty()) {
            --liveWorkers;
            workersGone.notify_all();
            return;
        }
        slot = handOff.front();
        handOff.pop_front();
    }
}

void RZBrisolScheduler2::State::RunJob(Slot slot) {
    RZBrisolJob* job = slot->job;
    RZBrisolJobParametersAndResult* value = nullptr;
    try {
        value = job->function(job->parameters.get());
    } catch (const std::exception& e) {
        RZLogQuietly(kRZLogServerEvents, "job \"", job->description.name,
                     "\" ended by an exception: ", RZEscapedLogText{e.what()});
    } catch (...) {
        RZLogQuietly(kRZLogServerEvents, "job \"", job->description.name,
                     "\" ended by an unknown exception");
    }
    JobFinished(slot, value);
}

void RZBrisolScheduler2::State::JobFinished(Slot slot, RZBrisolJobParametersAndResult* value) {
    {
        std::lock_guard<std::mutex> collectorGuard(collectorLock);
        std::lock_guard<std::mutex> jobGuard(jobLock);
        // The job's bits are free again, so a job that excludes it can start.
        dispatchedMask &= ~slot->job->description.exclusionMask;
        slot->value = value;
        finished.splice(finished.end(), running, slot);
    }
    dispatcherSignal.notify_all();
    collectorSignal.notify_all();
}

void RZBrisolScheduler2::State::DispatcherLoop() {
    std::unique_lock<std::mutex> lock(jobLock);
    while (!stopping) {
        if (!DispatchPending()) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(kRZSchedulerWaitStepMs));
            lock.lock();
            continue;
        }
        dispatcherSignal.wait(lock, [this] { return stopping || CanStartOne(); });
    }
}

void RZBrisolScheduler2::State::CollectorLoop() {
    Entries taken;  // the entry being collected, in no other list meanwhile
    std::unique_lock<std::mutex> lock(collectorLock);
    for (;;) {
        collectorSignal.wait(lock, [this] { return !finished.empty() || collectorStop; });
        while (!finished.empty()) {
            taken.splice(taken.end(), finished, finished.begin());
            lock.unlock();
            Collect(taken);
            lock.lock();
        }
        if (collectorStop) return;
    }
}

// Takes the value of a finished run (the one entry of taken): state 1 re-queues
// the job after its delay, anything else ends it and frees its record.
void RZBrisolScheduler2::State::Collect(Entries& taken) {
    RZBrisolJob* job = taken.front().job;
    RZBrisolJobParametersAndResult* value = taken.front().value;
    if (value == nullptr) {
        RZLogQuietly(kRZLogServerEvents, "irregular return condition (nullptr) for a task (job \"",
                     job->description.name, "\")");
        Retire(taken);
        return;
    }
    if (value != job->parameters.get() && value->job != job) {
        bool known;
        {
            std::lock_guard<std::mutex> lock(jobLock);
            known = registry.count(value->job) != 0;
        }
        // An object of another live job is that job's; anything else is ours to free.
        if (!known) delete value;
        RZLogQuietly(kRZLogServerEvents, "job \"", job->description.name,
                     "\" returned an object of no job of its own");
        Retire(taken);
        return;
    }
    job->SetLatestResult(value);
    job->description.repeat = value->state;
    if (value->state == 1 && !stopping)
        RequeueDelayed(taken);
    else
        Retire(taken);
}

// Frees the record of a job that will not run again, and its entry, outside
// every lock, since the work function's captures may do anything when they go.
void RZBrisolScheduler2::State::Retire(Entries& taken) {
    std::unique_ptr<RZBrisolJob> owned;
    {
        std::lock_guard<std::mutex> lock(jobLock);
        auto it = registry.find(taken.front().job);
        if (it != registry.end()) {
            owned = std::move(it->second);
            registry.erase(it);
        }
    }
    taken.clear();
}

void RZBrisolScheduler2::State::RequeueDelayed(Entries& taken) {
    {
        std::lock_guard<std::mutex> lock(timerLock);
        RZBrisolJobDescription& description = taken.front().job->description;
        std::int64_t wake =
            WakeTicks(NowTicks(), description.delayMilliseconds, description.delayMicroseconds);
        description.wakeTime = wake;
        if (!earliestValid || wake < earliestWake) {
            earliestWake = wake;
            earliestValid = true;
        }
        delayed.splice(delayed.end(), taken);
    }
    timerSignal.notify_all();
    dispatcherSignal.notify_all();
}

void RZBrisolScheduler2::State::TimerLoop() {
    const std::int64_t tick = tickMicroseconds * 10;
    std::unique_lock<std::mutex> lock(timerLock);
    while (!stopping) {
        if (delayed.empty()) {
            timerSignal.wait(lock, [this] { return !delayed.empty() || stopping; });
            continue;
        }
        std::int64_t horizon = NowTicks() + tick;
        if (earliestValid && earliestWake <= horizon) {
            bool moved = false;
            {
                std::lock_guard<std::mutex> jobGuard(jobLock);
                for (auto it = delayed.begin(); it != delayed.end();) {
                    const Slot next = std::next(it);
                    if (it->job->description.wakeTime <= horizon) {
                        pending.splice(pending.end(), delayed, it);
                        moved = true;
                    }
                    it = next;
                }
            }
            if (moved) {
                earliestValid = !delayed.empty();
                if (earliestValid)
                    earliestWake = std::min_element(delayed.begin(), delayed.end(),
                                                    [](const Entry& a, const Entry& b) {
                                                        return a.job->description.wakeTime <
                                                               b.job->description.wakeTime;
                                                    })
                                       ->job->description.wakeTime;
                dispatcherSignal.notify_all();
            }
        }
        std::int64_t target = earliestValid ? std::min(earliestWake, horizon) : horizon + tick;
        // A re-queued job or the shutdown wakes the timer before the target.
        timerSignal.wait_until(lock, TimeOfTicks(target));
    }
}

bool RZBrisolScheduler2::State::Shutdown() {
    if (stopping.exchange(true)) return true;
    shutdownSignal->Set();

    // AddJob starts the tasks under jobLock after checking `stopping`, so once
    // the handles are taken here no task can start any more.
    std::thread timerTask, dispatcherTask, collectorTask;
    {
        std::lock_guard<std::mutex> lock(jobLock);
        timerTask = std::move(timer);
        dispatcherTask = std::move(dispatcher);
        collectorTask = std::move(collector);
    }

    // Taking each lock once before the broadcast makes sure no task is between
    // its check of `stopping` and its wait.
    { std::lock_guard<std::mutex> lock(timerLock); }
    timerSignal.notify_all();
    if (timerTask.joinable()) timerTask.join();

    {
        std::lock_guard<std::mutex> lock(jobLock);
        for (Entry& entry : running) {
            RZBrisolJobDescription& description = entry.job->description;
            try {
                if (description.stopCallback) description.stopCallback();
            } catch (const std::exception& e) {
                RZLogQuietly(kRZLogServerEvents, "stop callback of job \"", description.name,
                             "\" failed: ", RZEscapedLogText{e.what()});
            } catch (...) {
                RZLogQuietly(kRZLogServerEvents, "stop callback of job \"", description.name,
                             "\" failed");
            }
            description.active = false;
        }
    }
    dispatcherSignal.notify_all();
    if (dispatcherTask.joinable()) dispatcherTask.join();

    WaitForRuns();

    {
        std::lock_guard<std::mutex> lock(collectorLock);
        collectorStop = true;
    }
    collectorSignal.notify_all();
    if (collectorTask.joinable()) collectorTask.join();
    return true;
}

// Whoever shuts the scheduler down frees what its jobs use right after: a run
// that ignores its stop is waited for, never left running. It is named in the
// log so that the wait can be told from a hang.
void RZBrisolScheduler2::State::WaitForRuns() {
    RZDeadline report(static_cast<std::int64_t>(kRZShutdownReportMs) * 1000);
    for (;;) {
        std::size_t count;
        {
            std::lock_guard<std::mutex> lock(jobLock);
            count = running.size();
        }
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(kRZSchedulerWaitStepMs));
        if (count == 0) return;
        if (report.Expired()) {
            std::lock_guard<std::mutex> lock(jobLock);
            for (const Entry& entry : running)
                RZLogQuietly(kRZLogServerEvents, "shutdown waits for job \"",
                             entry.job->description.name, "\"");
            report.Restart(static_cast<std::int64_t>(kRZShutdownReportMs) * 1000);
        }
    }
}

// After Shutdown no run is left: every worker ends as soon as it sees the pool
// stop, and the state goes only after the last of them.
void RZBrisolScheduler2::State::ReleaseWorkers() {
    std::unique_lock<std::mutex> lock(poolLock);
    poolStop = true;
    poolSignal.notify_all();
    workersGone.wait(lock, [this] { return liveWorkers == 0; });
}

RZBrisolScheduler2::RZBrisolScheduler2() : state(std::make_shared<State>()) {}

RZBrisolScheduler2::~RZBrisolScheduler2() {
    state->Shutdown();
    state->ReleaseWorkers();
    // A worker that has left its loop still drops its reference on the way out;
    // waiting the moment that takes frees the state here, not on a worker.
    while (state.use_count() > 1) std::this_thread::yield();
}

RZBrisolJob* RZBrisolScheduler2::AddJob(RZBrisolJobFunction function,
                                        RZBrisolJobParametersAndResult* parameters,
                                        RZBrisolJobDescription description) {
    return state->AddJob(std::move(function), parameters, std::move(description));
}

bool RZBrisolScheduler2::Shutdown() { return state->Shutdown(); }

void RZBrisolScheduler2::RefuseNextJobs(std::string name, int count) {
    std::lock_guard<std::mutex> lock(state->jobLock);
    state->refusedName = std::move(name);
    state->refusedCount = count;
}

int RZBrisolScheduler2::RefusalsLeft() const {
    std::lock_guard<std::mutex> lock(state->jobLock);
    return state->refusedCount;
}

const std::shared_ptr<zorbel::StopSignal>& RZBrisolScheduler2::ShutdownSignal() const {
    return state->shutdownSignal;
}

bool RZBrisolScheduler2::IsStopping() const { return state->stopping.load(); }

std::size_t RZBrisolScheduler2::RecordCount() const {
    std::lock_guard<std::mutex> lock(state->jobLock);
    return state->registry.size();
}

std::size_t RZBrisolScheduler2::RunningCount() const {
    std::lock_guard<std::mutex> lock(state->jobLock);
    return state->running.size();
}

int RZBrisolScheduler2::LiveStates() { return liveStates; }
