/*
 * Tests the request queue of RZHTMLStartKontext. Each test builds exchanges with MakeExchange,
 * hands them to a context through QueueGetRequest or QueuePostRequest, and waits on the exchange's
 * handover condition until its response is done. ScriptedKontext replaces the GET handler so that
 * a test can hold one request open with "/hold", see the order in which handlers ran, and then
 * release it. While that request is held, the tests check queue order, the overall bound and
 * per-connection share, departed clients, shutdown, and how long exchanges and contexts stay
 * alive.
 */
#include "framework/server/start_kontext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/brisol_scheduler2.h"
#include "core/exception.h"
#include "framework/server/context_worker_object.h"
#include "framework/server/limits.h"

namespace {

using namespace std::chrono_literals;

// Splits the path at its last slash, so "/p0" gives an empty directory and fileName "p0". A path
// with no slash makes rfind return npos, so both parts become the whole path.
zorbel::HttpExchangeHandle MakeExchange(std::int32_t methodCode, const std::string& path) {
    auto exchange = std::make_shared<zorbel::HttpExchange>();
    exchange->request.methodCode = methodCode;
    exchange->request.requestTarget = path;
    exchange->request.requestPath = path;
    const std::size_t slash = path.rfind('/');
    exchange->request.directory = path.substr(0, slash);
    exchange->request.fileName = path.substr(slash + 1);
    return exchange;
}

// Waits, bounded, until the handler has finished the response.
bool WaitDone(const zorbel::HttpExchangeHandle& exchange) {
    std::unique_lock<std::mutex> lock(exchange->handoverLock);
    // The predicate covers a notify sent before this wait began, and also spurious wakeups. The
    // call returns false if the response is still not done after 10 seconds.
    return exchange->handover.wait_for(
        lock, 10s, [&] { return exchange->response.State() == RZ_RESPONSE_DONE; });
}

// Polls every 5 ms up to 2000 times, about 10 seconds, and returns the final state so that a
// context still busy fails the assertion.
bool WaitIdle(const RZHTMLStartKontext& context) {
    for (int i = 0; i < 2000 && context.IsBusy(); ++i) std::this_thread::sleep_for(5ms);
    return !context.IsBusy();
}

// A context whose GET handler can be held open by the test, and whose paths
// starting with "/throw" fail.
class ScriptedKontext : public RZHTMLStartKontext {
  public:
    using RZHTMLStartKontext::RZHTMLStartKontext;

    // The path and running are recorded under the mutex before notifying, so WaitRunning and the
    // order checks see every handler that started, including ones that throw.
    void _HTMLGetIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) override {
        zorbel::HandlerFrame frame(response);
        const std::string path = request.GetRequestPath();
        {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(path);
            running = true;
        }
        changed.notify_all();
        // The exception leaves the handler without a body; the first test expects
        // RZ_STATUS_UNANSWERED for this path.
        if (path.starts_with("/throw")) throw std::runtime_error("handler failed");
        if (path == "/hold") {
            std::unique_lock<std::mutex> lock(mutex);
            // If Release already ran, the predicate returns at once; the 10 second limit keeps a
            // failing test from hanging forever.
            changed.wait_for(lock, 10s, [&] { return released; });
        }
        response.SetBodyAndFinish(path);
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
    }

    // Returns false if no handler has started within 10 seconds.
    bool WaitRunning() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return running; });
    }
    // Setting released under the lock before notifying means a handler checking its predicate
    // cannot miss the release.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
    }

    // Guards order, running and released; changed signals both a handler starting and the release.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> order;
    bool running = false;
    bool released = false;
};

class StartKontextQueue : public ::testing::Test {
  protected:
    void TearDown() override { scheduler.Shutdown(); }

    RZBrisolScheduler2 scheduler;
    // The context is shared-owned because queueing on one that is not throws, as the last queue
    // test shows.
    std::shared_ptr<ScriptedKontext> context = std::make_shared<ScriptedKontext>(&scheduler, 0);
};

// A GET finishes with RZ_STATUS_OK_BODY, a throwing handler with RZ_STATUS_UNANSWERED,
// kRZMethodOther and code 7 with 501, and kRZMethodLyrax with 404. WaitIdle between cases makes
// each case start on an idle context.
TEST_F(StartKontextQueue, EveryRequestEndsInStateTwoWithItsStatus) {
    struct Case {
        std::int32_t methodCode;
        const char* path;
        std::int32_t status;
    } cases[] = {
        {kRZMethodGet, "/page", RZ_STATUS_OK_BODY},
        {kRZMethodGet, "/throw", RZ_STATUS_UNANSWERED},
        {kRZMethodOther, "/page", 501},
        {7, "/page", 501},
        {kRZMethodLyrax, "/page", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " method " + std::to_string(c.methodCode));
        auto exchange = MakeExchange(c.methodCode, c.path);
        context->QueueGetRequest(exchange);
        ASSERT_TRUE(WaitDone(exchange));
        EXPECT_EQ(exchange->response.status, c.status);
        ASSERT_TRUE(WaitIdle(*context));
    }
}

TEST_F(StartKontextQueue, RequestsAreHandledOneAtATimeInQueueingOrder) {
    auto held = MakeExchange(kRZMethodGet, "/hold");
    context->QueueGetRequest(held);
    // Waiting until "/hold" runs ensures the five later requests queue behind it instead of racing
    // it.
    ASSERT_TRUE(context->WaitRunning());
    std::vector<zorbel::HttpExchangeHandle> later;
    for (int i = 0; i < 5; ++i) {
        later.push_back(MakeExchange(kRZMethodGet, "/p" + std::to_string(i)));
        context->QueuePostRequest(later.back());  // the method code decides, not the entry
    }
    EXPECT_TRUE(context->IsBusy());
    // After 20 ms the first queued request is still open, which shows no second handler ran beside
    // the held one.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(later.front()->response.State(), RZ_RESPONSE_OPEN);
    context->Release();
    for (const auto& exchange : later) ASSERT_TRUE(WaitDone(exchange));
    ASSERT_TRUE(WaitIdle(*context));
    std::lock_guard<std::mutex> lock(context->mutex);
    EXPECT_EQ(context->order,
              (std::vector<std::string>{"/hold", "/p0", "/p1", "/p2", "/p3", "/p4"}));
}

// Behind a running handler the queue takes requests up to its bound, and from
// one connection up to its share, and refuses the next; a request whose client
// has left by its turn is dropped unhandled.
TEST_F(StartKontextQueue, QueueIsBoundedAndDropsWhatDepartedClientsLeft) {
    // The running request is outside the bound: cap - 1 waiting plus "/next" is accepted, while
    // cap waiting makes "/next" kFull. Likewise, share - 1 waiting from the connection plus
    // "/next" on it is accepted, and share waiting refuses it.
    const std::size_t cap = kRZMaxQueuedRequests;
    const std::size_t share = kRZQueuedRequestsPerConnection;
    struct {
        const char* name;
        std::size_t queued;             // behind the held request
        std::vector<std::size_t> gone;  // of those, the clients that left
        zorbel::QueueOutcome next;      // of one more request
        std::size_t sameConnection;     // of those queued, how many came on its connection
    } cases[] = {
        {"up to the bound", cap - 1, {}, zorbel::QueueOutcome::kQueued, 0},
        {"past the bound", cap, {}, zorbel::QueueOutcome::kFull, 0},
        {"departed clients", 4, {0, 2}, zorbel::QueueOutcome::kQueued, 0},
        {"up to a connection's share", 4, {}, zorbel::QueueOutcome::kQueued, share - 1},
        {"past a connection's share", 4, {}, zorbel::QueueOutcome::kFull, share},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh context per case starts with an empty queue, and it shares the fixture's
        // scheduler.
        auto scripted = std::make_shared<ScriptedKontext>(&scheduler, 0);
        auto held = MakeExchange(kRZMethodGet, "/hold");
        ASSERT_EQ(scripted->QueueGetRequest(held), zorbel::QueueOutcome::kQueued);
        ASSERT_TRUE(scripted->WaitRunning());
        const auto connection = std::make_shared<zorbel::ConnectionPages>();
        std::vector<zorbel::HttpExchangeHandle> queued;
        for (std::size_t i = 0; i < c.queued; ++i) {
            queued.push_back(MakeExchange(kRZMethodGet, "/p" + std::to_string(i)));
            if (i < c.sameConnection) queued.back()->request.connection = connection;
            ASSERT_EQ(scripted->QueueGetRequest(queued.back()), zorbel::QueueOutcome::kQueued);
        }
        // Marking clients departed after queueing but before release means they are dropped at
        // their turn. For example, in the departed clients case "/p0" and "/p2" finish with
        // dropped set and never appear in order.
        for (std::size_t i : c.gone) queued[i]->departed.store(true);
        auto next = MakeExchange(kRZMethodGet, "/next");
        next->request.connection = connection;
        EXPECT_EQ(scripted->QueueGetRequest(next), c.next);
        if (c.next == zorbel::QueueOutcome::kQueued) queued.push_back(next);
        scripted->Release();
        std::vector<std::string> expected{"/hold"};
        for (const auto& exchange : queued) {
            ASSERT_TRUE(WaitDone(exchange));
            EXPECT_EQ(exchange->dropped.load(), exchange->departed.load());
            if (!exchange->departed.load()) expected.push_back(exchange->request.requestPath);
        }
        ASSERT_TRUE(WaitIdle(*scripted));
        EXPECT_EQ(next->response.State(),
                  c.next == zorbel::QueueOutcome::kQueued ? RZ_RESPONSE_DONE : RZ_RESPONSE_OPEN);
        std::lock_guard<std::mutex> lock(scripted->mutex);
        EXPECT_EQ(scripted->order, expected);
    }
}

// Once the program stops nothing more is queued, and what waits is dropped.
TEST_F(StartKontextQueue, NothingQueuedRunsOnceTheProgramStops) {
    auto held = MakeExchange(kRZMethodGet, "/hold");
    ASSERT_EQ(context->QueueGetRequest(held), zorbel::QueueOutcome::kQueued);
    ASSERT_TRUE(context->WaitRunning());
    auto waiting = MakeExchange(kRZMethodGet, "/waiting");
    ASSERT_EQ(context->QueueGetRequest(waiting), zorbel::QueueOutcome::kQueued);
    // Shutdown blocks until the held handler ends, so a second thread must release it; the 50 ms
    // delay lets Shutdown start first.
    std::thread releaser([this] {
        std::this_thread::sleep_for(50ms);
        context->Release();
    });
    scheduler.Shutdown();  // returns once the held handler has ended
    releaser.join();
    // After shutdown a new request returns kStopping, and "/waiting" is dropped without running,
    // so order holds only "/hold".
    EXPECT_EQ(context->QueueGetRequest(MakeExchange(kRZMethodGet, "/late")),
              zorbel::QueueOutcome::kStopping);
    EXPECT_EQ(held->response.State(), RZ_RESPONSE_DONE);
    EXPECT_TRUE(waiting->dropped.load());
    std::lock_guard<std::mutex> lock(context->mutex);
    EXPECT_EQ(context->order, std::vector<std::string>{"/hold"});
}

// The test's only handle to the exchange goes out of scope while the handler runs. A live weak_ptr
// shows the context kept the exchange until the handler finished, after which it is freed.
TEST_F(StartKontextQueue, ARetiredConnectionLeavesTheHandlerItsRecords) {
    std::weak_ptr<zorbel::HttpExchange> watched;
    {
        auto exchange = MakeExchange(kRZMethodGet, "/hold");
        watched = exchange;
        context->QueueGetRequest(exchange);
        ASSERT_TRUE(context->WaitRunning());
    }  // the connection lets go while the handler runs
    EXPECT_FALSE(watched.expired());
    context->Release();
    ASSERT_TRUE(WaitIdle(*context));
    EXPECT_TRUE(watched.expired());
}

TEST_F(StartKontextQueue, AContextLivesUntilItsLastJobEnds) {
    std::weak_ptr<ScriptedKontext> watched = context;
    auto exchange = MakeExchange(kRZMethodGet, "/hold");
    context->QueueGetRequest(exchange);
    ASSERT_TRUE(context->WaitRunning());
    ScriptedKontext* raw = context.get();
    // raw stays usable only because the running job still owns the context. After release the
    // context must be destroyed within about 10 seconds of polling.
    context.reset();  // dropped from every map while its handler runs
    EXPECT_FALSE(watched.expired());
    raw->Release();
    ASSERT_TRUE(WaitDone(exchange));
    for (int i = 0; i < 2000 && !watched.expired(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(watched.expired());
}

TEST(StartKontext, AContextNotSharedOwnedRefusesRequests) {
    RZBrisolScheduler2 scheduler;
    // A context on the stack, not owned by a shared_ptr, makes QueueGetRequest throw RZException
    // and leaves it idle.
    RZHTMLStartKontext context(&scheduler, 0);
    EXPECT_THROW(context.QueueGetRequest(MakeExchange(kRZMethodGet, "/")), RZException);
    EXPECT_FALSE(context.IsBusy());
}

// The page stack is empty in every context the system makes; a subclass may
// push worker pages, which then answer the paths they registered.
class StackedKontext : public RZHTMLStartKontext {
  public:
    using RZHTMLStartKontext::RZHTMLStartKontext;
    // The returned pointer stays owned by pageStack and is valid only while the context keeps the
    // page.
    RZContextWorkerObject* Push(std::unique_ptr<RZContextWorkerObject> page) {
        pageStack.push_back(std::move(page));
        return pageStack.back().get();
    }
};

// The page registers "/w" with itself as worker and holds pending work under "ID". A GET carrying
// lyraxid "ID" gets the loading text, while POST and kRZMethodLyrax get RZ_STATUS_CREATED_BODY. An
// empty bodyPart always matches, because find("") returns 0.
TEST(StartKontextPages, TheTopPageAnswersThePathsItRegistered) {
    RZBrisolScheduler2 scheduler;
    auto context = std::make_shared<StackedKontext>(&scheduler, 0);
    RZContextWorkerObject* page =
        context->Push(std::make_unique<RZContextWorkerObject>(nullptr, "/script?x=1"));
    page->SetWorkFunction("/w", page);
    page->SetWaiting("ID", std::make_unique<zorbel::PendingWork>());
    struct Case {
        std::int32_t methodCode;
        const char* id;
        std::int32_t status;
        const char* bodyPart;
    } cases[] = {
        {kRZMethodGet, "ID", RZ_STATUS_OK_BODY, "loading the graphic..."},
        {kRZMethodGet, nullptr, RZ_STATUS_OK_BODY, ""},
        {kRZMethodPost, nullptr, RZ_STATUS_CREATED_BODY, ""},
        {kRZMethodLyrax, nullptr, RZ_STATUS_CREATED_BODY, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.methodCode);
        auto exchange = MakeExchange(c.methodCode, "/w");
        if (c.id != nullptr) exchange->request.parameters["lyraxid"] = c.id;
        context->QueueGetRequest(exchange);
        ASSERT_TRUE(WaitDone(exchange));
        EXPECT_EQ(exchange->response.status, c.status);
        EXPECT_NE(exchange->response.body.find(c.bodyPart), std::string::npos);
    }
    ASSERT_TRUE(WaitIdle(*context));
    // There is no fixture here, so the scheduler is shut down explicitly before it is destroyed.
    scheduler.Shutdown();
}

}  // namespace
