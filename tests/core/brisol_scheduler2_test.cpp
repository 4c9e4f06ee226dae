/*
 * Tests for RZBrisolScheduler2 that run jobs through AddJob and check the result through
 * RecordCount, RunningCount, LiveStates and Shutdown. Each job is a lambda that gets a parameters
 * object and returns a result. A job created with repeat 1 runs again when it sets state 1.
 * Counted objects count their own destruction, which lets the tests check who frees the
 * parameters. Jobs run on the scheduler's threads, so the tests wait with Eventually, usually
 * until RecordCount reaches zero, before they read their counters. A process-wide allocator hook
 * lets one test make every allocation fail.
 */
#include "core/brisol_scheduler2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/failing_allocator.h"

// The program's allocator is replaced by one that fails on demand, on every
// thread at once, as a process at its address-space limit does.
namespace {
// Read by RefuseAllocation on every thread. While it is true, each allocation that asks the hook
// is refused.
std::atomic<bool> allocationsFail{false};
// Counts the refusals, so the memory test can show that the failure reached real allocations and
// not only the submitting thread.
std::atomic<std::size_t> allocationsRefused{0};
}  // namespace

// The hook the failing allocator consults: true means this allocation is refused. The load is
// relaxed because the flag orders no other memory; the test only needs threads to see the change
// soon.
bool zorbel::testing::RefuseAllocation() noexcept {
    if (!allocationsFail.load(std::memory_order_relaxed)) return false;
    allocationsRefused.fetch_add(1);
    return true;
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls a condition in short sleeps for at most ten seconds.
template <typename Condition>
bool Eventually(Condition condition) {
    auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last check after the deadline, so a condition that became true during the final 1 ms
    // sleep still passes.
    return condition();
}

// The defaults give a one-shot job with no delay. Tests pass repeat 1 when the job's own state
// should decide whether it runs again.
RZBrisolJobDescription Named(const char* name, std::int32_t repeat = 0, std::int64_t delayMs = 0) {
    RZBrisolJobDescription d;
    d.name = name;
    d.repeat = repeat;
    d.delayMilliseconds = delayMs;
    return d;
}

// A parameters object that counts its own destruction.
struct Counted : RZBrisolJobParametersAndResult {
    // The counter is held by reference, so it must outlive the object. Tests declare it outside
    // the scheduler's scope, because destruction can happen as the scheduler goes away.
    explicit Counted(std::atomic<int>& counter) : destroyed(counter) {}
    ~Counted() override { ++destroyed; }
    std::atomic<int>& destroyed;
};

}  // namespace

// The job must receive exactly the pointer given to AddJob, and its record must point back to it
// through job->parameters. After the single run, both the record and the parameters are gone.
TEST(BrisolScheduler2, OneShotJobRunsOnceAndItsRecordIsFreed) {
    RZBrisolScheduler2 scheduler;
    EXPECT_EQ(scheduler.RecordCount(), 0u);
    std::atomic<int> runs{0}, destroyed{0};
    auto* parameters = new Counted(destroyed);
    scheduler.AddJob(
        [&](RZBrisolJobParametersAndResult* p) {
            EXPECT_EQ(p, parameters);
            EXPECT_EQ(p->job->parameters.get(), p);
            EXPECT_EQ(p->job->description.name, "once");
            ++runs;
            p->SetState(0);
            return p;
        },
        parameters, Named("once"));
    // The record leaves the registry first and is freed right after.
    ASSERT_TRUE(Eventually([&] { return scheduler.RecordCount() == 0 && destroyed == 1; }));
    EXPECT_EQ(runs, 1);
}

// With null parameters and repeat 1, the scheduler creates the parameters itself. The job then
// sees state 1 and flag 1, both taken from the repeat.
TEST(BrisolScheduler2, SchedulerMakesParametersWithTheRepeatAsState) {
    RZBrisolScheduler2 scheduler;
    std::atomic<int> seenState{-1};
    std::atomic<std::int64_t> seenFlag{-1};
    scheduler.AddJob(
        [&](RZBrisolJobParametersAndResult* p) {
            seenState = p->state;
            seenFlag = p->flag;
            p->SetState(0);
            return p;
        },
        nullptr, Named("made", 1));
    ASSERT_TRUE(Eventually([&] { return scheduler.RecordCount() == 0; }));
    EXPECT_EQ(seenState, 1);
    EXPECT_EQ(seenFlag, 1);
}

// AddJob is called from inside a running job. If that nested call blocked, Eventually would time
// out; instead three inner jobs run, and all four records go.
TEST(BrisolScheduler2, JobsSubmittedFromAJobRun) {
    RZBrisolScheduler2 scheduler;
    std::atomic<int> inner{0};
    scheduler.AddJob(
        [&](RZBrisolJobParametersAndResult* p) {
            for (int i = 0; i < 3; ++i)
                scheduler.AddJob(
                    [&](RZBrisolJobParametersAndResult* q) {
                        ++inner;
                        return q;
                    },
                    nullptr, Named("inner"));
            return p;
        },
        nullptr, Named("outer"));
    ASSERT_TRUE(Eventually([&] { return inner == 3 && scheduler.RecordCount() == 0; }));
}

// State 1 on the first two runs and 0 on the third gives exactly three starts. The tick allowance
// means each gap of 30 ms is checked against 20 ms.
TEST(BrisolScheduler2, RepeatingJobRunsAgainAfterItsDelay) {
    constexpr std::int64_t kDelayMs = 30;
    RZBrisolScheduler2 scheduler;
    std::mutex lock;
    std::vector<Clock::time_point> starts;
    scheduler.AddJob(
        [&](RZBrisolJobParametersAndResult* p) {
            std::lock_guard<std::mutex> guard(lock);
            starts.push_back(Clock::now());
            p->SetState(starts.size() < 3 ? 1 : 0);
            return p;
        },
        nullptr, Named("bind", 1, kDelayMs));
    ASSERT_TRUE(Eventually([&] { return scheduler.RecordCount() == 0; }));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(starts.size(), 3u);
    // Due jobs go back up to one tick early, never earlier.
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], std::chrono::milliseconds(kDelayMs - 10));
}

// A state of 1 with no delay reruns at once. runs goes 1 to 4 with state 1, then 5 with state 0,
// so there are exactly five runs.
TEST(BrisolScheduler2, RepeatingJobWithoutDelayRunsAgain) {
    RZBrisolScheduler2 scheduler;
    std::atomic<int> runs{0};
    scheduler.AddJob(
        [&](RZBrisolJobParametersAndResult* p) {
            p->SetState(++runs < 5 ? 1 : 0);
            return p;
        },
        nullptr, Named("again", 1));
    ASSERT_TRUE(Eventually([&] { return scheduler.RecordCount() == 0; }));
    EXPECT_EQ(runs, 5);
}

TEST(BrisolScheduler2, OnlyStateOneRunsAgain) {
    // 0, 2, -1 and 100 all end a repeat-1 job after one run, so only the exact value 1 means run
    // again.
    for (std::int32_t state : {0, 2, -1, 100}) {
        SCOPED_TRACE(state);
        RZBrisolScheduler2 scheduler;
        std::atomic<int> runs{0};
        scheduler.AddJob(
            [&, state](RZBrisolJobParametersAndResult* p) {
                ++runs;
                p->SetState(state);
                return p;
            },
            nullptr, Named("ends", 1));
        ASSERT_TRUE(Eventually([&] { return scheduler.RecordCount() == 0; }));
        EXPECT_EQ(runs, 1);
    }
}

// Ownership trace: run 1 returns its own parameters; run 2 returns a new Counted copied from them;
// run 3 returns the original parameters again, replacing that result. Each object is expected to
// be destroyed exactly once, and the original only after the scheduler is gone.
TEST(BrisolScheduler2, NewResultNeverFreesTheJobsOwnParameters) {
    std::atomic<int> ownDestroyed{0}, resultDestroyed{0};
    {
        RZBrisolScheduler2 scheduler;
        auto* own = new Counted(ownDestroyed);
        std::atomic<int> runs{0};
        scheduler.AddJob(
            [&](RZBrisolJobParametersAndResult* p) -> RZBrisolJobParametersAndResult* {
                EXPECT_EQ(p, own);
                switch (++runs) {
                    case 1:
                        p->SetState(1);
                        return p;
                    case 2: {
                        auto* result = new Counted(resultDestroyed);
                        result->CopyFrom(*p);
                        result->SetState(1);
                        return result;  // replaces the parameters as latest result
                    }
                    default:
                        p->SetState(0);
                        return p;  // replaces the separate result, which goes
                }
            },
            own, Named("results", 1));
        ASSERT_TRUE(Eventually([&] { return scheduler.RecordCount() == 0; }));
        EXPECT_EQ(runs, 3);
    }
    EXPECT_EQ(ownDestroyed, 1);
    EXPECT_EQ(resultDestroyed, 1);
}

// A job that throws a std::exception, one that throws a non-exception value, and one that returns
// null all have repeat 1. Each still runs once and leaves no record, and Shutdown succeeds
// afterward.
TEST(BrisolScheduler2, ThrowingOrNullJobEndsAndIsFreed) {
    RZBrisolScheduler2 scheduler;
    std::atomic<int> throws{0}, nulls{0};
    scheduler.AddJob(
        [&](RZBrisolJobParametersAndResult*) -> RZBrisolJobParametersAndResult* {
            ++throws;
            throw std::runtime_error("broken job");
        },
        nullptr, Named("throws", 1));
    scheduler.AddJob(
        [&](RZBrisolJobParametersAndResult*) -> RZBrisolJobParametersAndResult* {
            ++nulls;
            throw 42;
        },
        nullptr, Named("throws something else", 1));
    scheduler.AddJob(
        [&](RZBrisolJobParametersAndResult*) -> RZBrisolJobParametersAndResult* {
            ++nulls;
            return nullptr;
        },
        nullptr, Named("null", 1));
    ASSERT_TRUE(Eventually([&] { return scheduler.RecordCount() == 0; }));
    EXPECT_EQ(throws, 1);
    // nulls counts both the job that throws 42 and the job that returns null, hence 2.
    EXPECT_EQ(nulls, 2);
    EXPECT_TRUE(scheduler.Shutdown());
}

// 10,000 short jobs are added in 100 batches of 100. The test waits for each batch to drain, so
// records left over from earlier batches would show up in the next batch's check.
TEST(BrisolScheduler2, RecordsDoNotPileUpOverManyJobs) {
    constexpr int kBatches = 100, kPerBatch = 100;
    RZBrisolScheduler2 scheduler;
    std::atomic<int> runs{0};
    for (int b = 0; b < kBatches; ++b) {
        for (int i = 0; i < kPerBatch; ++i)
            scheduler.AddJob(
                [&](RZBrisolJobParametersAndResult* p) {
                    ++runs;
                    return p;
                },
                nullptr, Named("short"));
        // Checked right after a batch is added, when some of its jobs may already be finished: at
        // most 100 records, never more.
        ASSERT_LE(scheduler.RecordCount(), std::size_t(kPerBatch));
        ASSERT_TRUE(Eventually([&] { return scheduler.RecordCount() == 0; })) << "batch " << b;
    }
    EXPECT_EQ(runs, kBatches * kPerBatch);
}

// Two jobs share exclusion bit 0x4. The first holds until release; the second flags an overlap if
// it starts before the first has finished. The third job has no mask and must run in the meantime.
TEST(BrisolScheduler2, ExclusiveJobsDoNotOverlap) {
    RZBrisolScheduler2 scheduler;
    std::atomic<bool> release{false}, firstDone{false}, overlap{false};
    std::atomic<int> done{0};
    RZBrisolJobDescription exclusive = Named("exclusive");
    exclusive.exclusionMask = 0x4;
    scheduler.AddJob(
        [&](RZBrisolJobParametersAndResult* p) {
            for (int i = 0; i < 10000 && !release; ++i) std::this_thread::sleep_for(1ms);
            firstDone = true;
            ++done;
            return p;
        },
        nullptr, exclusive);
    scheduler.AddJob(
        [&](RZBrisolJobParametersAndResult* p) {
            if (!firstDone) overlap = true;
            ++done;
            return p;
        },
        nullptr, exclusive);
    std::atomic<int> free{0};
    scheduler.AddJob(
        [&](RZBrisolJobParametersAndResult* p) {
            ++free;
            return p;
        },
        nullptr, Named("unmasked"));
    ASSERT_TRUE(Eventually([&] { return free == 1; }));  // not held back by the masks
    // While the first masked job is held, neither masked job has finished.
    EXPECT_EQ(done, 0);
    release = true;
    ASSERT_TRUE(Eventually([&] { return done == 2 && scheduler.RecordCount() == 0; }));
    EXPECT_FALSE(overlap);
}

// One job stops when its custom stopCallback clears `running`. The other watches
// description.active and uses the default callback. Shutdown returns only after both have ended,
// having called the custom callback once.
TEST(BrisolScheduler2, ShutdownStopsLoopingJobs) {
    RZBrisolScheduler2 scheduler;
    std::atomic<bool> running{true};
    std::atomic<int> callbacks{0}, started{0}, ended{0};
    RZBrisolJobDescription accept = Named("accept 1");
    accept.stopCallback = [&] {
        ++callbacks;
        running = false;
    };
    scheduler.AddJob(
        [&](RZBrisolJobParametersAndResult* p) {
            ++started;
            for (int i = 0; i < 10000 && running; ++i) std::this_thread::sleep_for(1ms);
            ++ended;
            p->SetState(1);  // would run again, but the scheduler stops
            return p;
        },
        nullptr, accept);
    // A job that watches its own `active` flag, with the default stop callback.
    scheduler.AddJob(
        [&](RZBrisolJobParametersAndResult* p) {
            ++started;
            for (int i = 0; i < 10000 && p->job->description.active; ++i)
                std::this_thread::sleep_for(1ms);
            ++ended;
            return p;
        },
        nullptr, Named("manage"));
    // Waits until both jobs are actually running, so Shutdown has live jobs to stop.
    ASSERT_TRUE(Eventually([&] { return scheduler.RunningCount() == 2 && started == 2; }));
    EXPECT_TRUE(scheduler.Shutdown());
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(ended, 2);
    EXPECT_EQ(scheduler.RunningCount(), 0u);
    EXPECT_EQ(scheduler.RecordCount(), 0u);
    // The second call must not call the stop callback again.
    EXPECT_TRUE(scheduler.Shutdown());  // a second call changes nothing
    EXPECT_EQ(callbacks, 1);
}

// Shutdown on an idle scheduler succeeds. A job added afterward stays as a pending record, never
// runs, and its parameters are freed with the scheduler.
TEST(BrisolScheduler2, ShutdownWithoutJobsAndJobsAfterShutdown) {
    std::atomic<int> destroyed{0}, runs{0};
    {
        RZBrisolScheduler2 scheduler;
        EXPECT_TRUE(scheduler.Shutdown());
        scheduler.AddJob(
            [&](RZBrisolJobParametersAndResult* p) {
                ++runs;
                return p;
            },
            new Counted(destroyed), Named("late"));
        EXPECT_EQ(scheduler.RecordCount(), 1u);  // stays pending
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(destroyed, 1);  // freed with the scheduler
}

TEST(BrisolScheduler2, DelayedJobPendingAtShutdownIsFreed) {
    // LiveStates is static and counts across every scheduler in the process, so the test compares
    // it before and after rather than against zero.
    int before = RZBrisolScheduler2::LiveStates();
    std::atomic<int> destroyed{0}, runs{0};
    {
        RZBrisolScheduler2 scheduler;
        scheduler.AddJob(
            [&](RZBrisolJobParametersAndResult* p) {
                ++runs;
                p->SetState(1);
                return p;
            },
            new Counted(destroyed), Named("bind", 1, 60000));
        // RunningCount 0 after the first run means the repeat is waiting out its 60-second delay.
        // Destruction therefore meets a pending job, not a running one.
        ASSERT_TRUE(Eventually([&] { return runs == 1 && scheduler.RunningCount() == 0; }));
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(RZBrisolScheduler2::LiveStates(), before);  // freed by the scheduler itself
}

// What the scheduler's owner frees after Shutdown may be what a job still uses:
// a job that ignores its stop callback is waited for, not left running.
TEST(BrisolScheduler2, ShutdownWaitsForAJobThatIgnoresItsStop) {
    int before = RZBrisolScheduler2::LiveStates();
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    std::atomic<int> destroyed{0};
    {
        RZBrisolScheduler2 scheduler;
        scheduler.AddJob(
            [&](RZBrisolJobParametersAndResult* p) {
                // Ignores its stop callback until the test lets it go.
                for (int i = 0; i < 10000 && !release; ++i) std::this_thread::sleep_for(1ms);
                ended = true;
                return p;
            },
            new Counted(destroyed), Named("stubborn"));
        // Shutdown starts only once the job is running. The releaser frees the job after 100 ms,
        // so Shutdown must block at least that long and find `ended` true when it returns.
        ASSERT_TRUE(Eventually([&] { return scheduler.RunningCount() == 1; }));
        std::thread releaser([&] {
            std::this_thread::sleep_for(100ms);
            release = true;
        });
        EXPECT_TRUE(scheduler.Shutdown());
        EXPECT_TRUE(ended);
        EXPECT_EQ(scheduler.RunningCount(), 0u);
        // The shutdown signal is still set after Shutdown has returned.
        EXPECT_TRUE(scheduler.ShutdownSignal()->IsSet());
        releaser.join();
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(RZBrisolScheduler2::LiveStates(), before);
}

// Each round delays Shutdown by round % 100 microseconds after releasing the adder. Across the
// rounds, Shutdown lands before, during or after the first AddJob, and in every case the
// parameters must be freed exactly once.
TEST(BrisolScheduler2, FirstJobRacingShutdown) {
    // The first job starts the scheduler's tasks while Shutdown may be reading
    // their handles; neither order may leave a task unjoined.
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> destroyed{0};
        {
            RZBrisolScheduler2 scheduler;
            std::atomic<bool> go{false};
            std::thread adder([&] {
                while (!go) std::this_thread::yield();
                scheduler.AddJob([](RZBrisolJobParametersAndResult* p) { return p; },
                                 new Counted(destroyed), Named("first"));
            });
            go = true;
            // Sweeps the moment of Shutdown across the first AddJob.
            auto until = Clock::now() + std::chrono::microseconds(round % 100);
            while (Clock::now() < until) std::this_thread::yield();
            scheduler.Shutdown();
            adder.join();
        }
        // ASSERT stops the loop at the first round whose parameters were not destroyed exactly
        // once.
        ASSERT_EQ(destroyed, 1);
    }
}

// Memory runs out on every thread while a delayed job comes due, while every
// worker is busy so that the run needs a new thread, and while running jobs
// end: the scheduler's threads go on, a job submitted meanwhile is refused and
// leaves nothing behind, and once memory is back every job has run and gone.
TEST(BrisolScheduler2, ItsThreadsGoOnWhileMemoryRunsOut) {
    RZBrisolScheduler2 scheduler;
    std::atomic<int> delayedRuns{0};
    std::atomic<bool> release{false};
    scheduler.AddJob(
        [&](RZBrisolJobParametersAndResult* p) {
            // The first run sets state 1, so the job is waiting out its 100 ms delay when memory
            // starts to fail. The second run sets state 0 and ends it.
            p->SetState(++delayedRuns == 1 ? 1 : 0);
            return p;
        },
        nullptr, Named("delayed", 1, 100));
    ASSERT_TRUE(Eventually([&] { return delayedRuns == 1 && scheduler.RunningCount() == 0; }));
    // Every worker busy until the release.
    for (const char* name : {"busy 1", "busy 2"})
        scheduler.AddJob(
            [&](RZBrisolJobParametersAndResult* p) {
                for (int i = 0; i < 10000 && !release; ++i) std::this_thread::sleep_for(1ms);
                p->SetState(0);
                return p;
            },
            nullptr, Named(name));
    // Both busy jobs are running, so a job that comes due needs a worker that is not already
    // occupied.
    ASSERT_TRUE(Eventually([&] { return scheduler.RunningCount() == 2; }));
    // The record count before the refused AddJob. Comparing against it shows the refusal left no
    // partial record behind.
    const std::size_t records = scheduler.RecordCount();

    allocationsRefused = 0;
    // From here on, every allocation on every thread fails, including those made by the
    // scheduler's own threads.
    allocationsFail = true;
    bool refused = false;
    try {
        scheduler.AddJob([](RZBrisolJobParametersAndResult* p) { return p; }, nullptr,
                         Named("late"));
    } catch (const std::bad_alloc&) {
        refused = true;
    }
    const std::size_t recordsAfterRefusal = scheduler.RecordCount();
    // The 200 ms wait covers the delayed job's 100 ms due time while allocations are still
    // failing.
    std::this_thread::sleep_for(200ms);  // the delayed job comes due
    release = true;
    std::this_thread::sleep_for(100ms);  // the busy jobs end
    // Memory comes back. The job that came due during the failure still has to run, or delayedRuns
    // cannot reach 2.
    allocationsFail = false;

    EXPECT_TRUE(refused);
    EXPECT_EQ(recordsAfterRefusal, records);
    EXPECT_GT(allocationsRefused.load(), 0u);
    EXPECT_TRUE(Eventually([&] { return delayedRuns == 2 && scheduler.RecordCount() == 0; }));
}
