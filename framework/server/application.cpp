#include "framework/server/application.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/deadline.h"
#include "core/debug_log.h"
#include "core/platform/memory.h"
#include "framework/server/limits.h"
#include "framework/server/start_kontext.h"
#include "framework/server/worker_object.h"

RZLyraxInterfaceDescriptor::RZLyraxInterfaceDescriptor(std::string address_, std::int32_t port_,
                                                       std::int32_t kind_)
    : address(std::move(address_)), port(port_), kind(kind_) {}

RZLyraxInterfaceDescriptor::RZLyraxInterfaceDescriptor(std::string address_, std::int32_t port_,
                                                       std::int32_t kind_,
                                                       std::map<std::string, std::string> options_)
    : address(std::move(address_)), port(port_), kind(kind_), options(std::move(options_)) {}

RZLyraxApplication::RZLyraxApplication(
    std::vector<RZLyraxInterfaceDescriptor> interfaces_, RZKontextFactory contextFactory_,
    std::map<std::string, std::string> settings_, zorbel::DefaultContextMaker defaultContextMaker_,
    std::map<std::int32_t, zorbel::InterfaceDeviceMaker> deviceMakers_)
    : contextFactory(std::move(contextFactory_)),
      defaultContextMaker(std::move(defaultContextMaker_)),
      deviceMakers(std::move(deviceMakers_)),
      interfaces(std::move(interfaces_)),
      settings(std::move(settings_)) {
    SubmitExpiryJob();
}

RZLyraxApplication::~RZLyraxApplication() {
    // No job may run while the contexts and devices go. Shutdown sets the
    // shutdown signal first: nothing more is queued, what waits in a queue is
    // dropped unhandled, child programs and fetches under way stop; the accept,
    // read and send loops end through their stop callbacks. It then waits for
    // every job, a check already running included.
    running.store(false);
    scheduler.Shutdown();
    closingSockets.Stop();
    std::map<std::string, std::shared_ptr<RZHTMLStartKontext>> released;
    {
        std::lock_guard<std::mutex> lock(contextMapLock);
        released.swap(contexts);
    }
    released.clear();
    interfaces.clear();
}

bool RZLyraxApplication::QueryState() { return false; }

void RZLyraxApplication::Prepare() {}

bool RZLyraxApplication::GetFlag() {
    std::lock_guard<std::mutex> lock(stateLock);
    return flag;
}

std::shared_ptr<RZHTMLStartKontext> RZLyraxApplication::FindContext(const std::string& name) {
    std::lock_guard<std::mutex> lock(contextMapLock);
    auto found = contexts.find(name);
    return found == contexts.end() ? nullptr : found->second;
}

bool RZLyraxApplication::IsContextName(const std::string& name) {
    std::lock_guard<std::mutex> lock(contextMapLock);
    return contexts.count(name) != 0;
}

std::shared_ptr<RZHTMLStartKontext> RZLyraxApplication::DefaultContext() {
    {
        std::lock_guard<std::mutex> lock(contextMapLock);
        auto found = contexts.find(kRZDefaultContextName);
        if (found != contexts.end()) return found->second;
    }
    // Made outside the lock: the constructor asks the map whether its id is free.
    std::shared_ptr<RZHTMLStartKontext> made;
    if (defaultContextMaker) made = defaultContextMaker(this, &settings, contextFactory);
    if (!made) made = std::make_shared<RZHTMLStartKontext>(&scheduler, 0);
    std::lock_guard<std::mutex> lock(contextMapLock);
    auto [entry, inserted] = contexts.emplace(kRZDefaultContextName, made);
    return entry->second;
}

std::vector<std::shared_ptr<RZHTMLStartKontext>> RZLyraxApplication::DistinctContexts() {
    std::vector<std::shared_ptr<RZHTMLStartKontext>> distinct;
    std::set<const RZHTMLStartKontext*> seen;
    for (const auto& [name, context] : contexts) {
        if (context && seen.insert(context.get()).second) distinct.push_back(context);
    }
    return distinct;
}

void RZLyraxApplication::EraseObject(const RZHTMLStartKontext* object) {
    std::erase_if(contexts, [object](const auto& entry) {
        return entry.second.get() == object && entry.first != kRZDefaultContextName;
    });
}

std::size_t RZLyraxApplication::RegisterContext(const std::map<std::string, std::int32_t>& ids,
                                                std::shared_ptr<RZHTMLStartKontext> newContext) {
    if (ids.empty()) return 0;
    RZDebugLog& log = RZGlobalDebugLog();
    std::vector<std::shared_ptr<RZHTMLStartKontext>> released;  // freed after the lock
    std::lock_guard<std::mutex> lock(contextMapLock);
    for (const auto& [name, value] : ids) {
        auto found = contexts.find(name);
        if (found == contexts.end()) continue;
        std::size_t changed = 0;
        if (newContext) {
            // Every name of the old object now leads to the new one, so no entry
            // keeps an object that the map no longer means.
            released.push_back(found->second);
            for (auto& [otherName, context] : contexts) {
                if (context == released.back()) {
                    context = newContext;
                    ++changed;
                }
            }
        }
        log.Line(kRZLogTrace, "using known HTML-context: ", name);
        return changed;
    }
    if (!newContext) return 0;
    for (const auto& [name, value] : ids) {
        auto& entry = contexts[name];
        if (entry) released.push_back(std::move(entry));
        entry = newContext;
        log.Line(kRZLogTrace, "declaring and using HTML-context: ", name);
    }
    // A context made without asking for room (a subclass forwarding on its own)
    // still keeps the map within its bound when others may go.
    const std::int64_t usedBy = RZDeadline::NowNanoseconds() - contextLimits.keepForCountNs;
    while (DistinctContexts().size() > contextLimits.maxContexts) {
        std::shared_ptr<RZHTMLStartKontext> evicted = EvictForPlace(newContext.get(), usedBy);
        if (!evicted) break;
        released.push_back(std::move(evicted));
    }
    return ids.size();
}

void RZLyraxApplication::DropContexts(const std::list<std::string>& names) {
    std::vector<std::shared_ptr<RZHTMLStartKontext>> released;
    std::lock_guard<std::mutex> lock(contextMapLock);
    for (const std::string& name : names) {
        if (name == kRZDefaultContextName) continue;
        auto found = contexts.find(name);
        if (found == contexts.end()) continue;
        std::shared_ptr<RZHTMLStartKontext> object = found->second;
        EraseObject(object.get());
        released.push_back(std::move(object));
    }
}

std::vector<std::shared_ptr<RZHTMLStartKontext>> RZLyraxApplication::IdleContexts() {
    std::shared_ptr<RZHTMLStartKontext> defaultContext;
    auto found = contexts.find(kRZDefaultContextName);
    if (found != contexts.end()) defaultContext = found->second;
    std::vector<std::shared_ptr<RZHTMLStartKontext>> idle;
    for (const auto& context : DistinctContexts()) {
        if (context != defaultContext && !context->IsBusy()) idle.push_back(context);
    }
    return idle;
}

std::shared_ptr<RZHTMLStartKontext> RZLyraxApplication::EvictEarliest(
    const RZHTMLStartKontext* keep, const EvictionTime& timeOf, const char* what) {
    std::shared_ptr<RZHTMLStartKontext> earliest;
    EvictionRank earliestRank;
    for (const auto& context : IdleContexts()) {
        if (context.get() == keep) continue;
        const std::optional<EvictionRank> rank = timeOf(*context);
        if (rank && (!earliest || *rank < earliestRank)) {
            earliest = context;
            earliestRank = *rank;
        }
    }
    if (!earliest) return nullptr;
    RZGlobalDebugLog().Line(kRZLogTrace, what, earliest->GetLyraxId());
    EraseObject(earliest.get());
    return earliest;
}

std::shared_ptr<RZHTMLStartKontext> RZLyraxApplication::EvictLeastRecentlyUsed(
    const RZHTMLStartKontext* keep, std::int64_t usedBy) {
    return EvictEarliest(
        keep,
        [usedBy](const RZHTMLStartKontext& context) -> std::optional<EvictionRank> {
            const std::int64_t used = context.LastActivity();
            if (used > usedBy) return std::nullopt;
            return EvictionRank{0, used};
        },
        "dropping least recently used HTML-context: ");
}

std::shared_ptr<RZHTMLStartKontext> RZLyraxApplication::EvictUnworked(
    const RZHTMLStartKontext* keep) {
    // A connection's newest page, made a moment ago, may be about to be come to
    // (its forward page posts at once): it stays while its connection is open.
    const std::int64_t now = RZDeadline::NowNanoseconds();
    return EvictEarliest(
        keep,
        [now](const RZHTMLStartKontext& context) -> std::optional<EvictionRank> {
            if (context.WorkedOn() || context.JustMadeForOpenConnection(now)) return std::nullopt;
            return EvictionRank{context.MadeFromElsewhere() ? 0 : 1, context.MadeAt()};
        },
        "dropping HTML-context without work: ");
}

std::shared_ptr<RZHTMLStartKontext> RZLyraxApplication::EvictForPlace(
    const RZHTMLStartKontext* keep, std::int64_t usedBy) {
    // A page that holds nothing of its user's gives its place up first, however
    // recently it was used: another site can have the browser open pages, and its
    // forward page come to each at once, without end. Those another site had
    // made go before the user's own. Only a page that did work for its user is
    // kept while in use: it goes only once unused since usedBy.
    std::shared_ptr<RZHTMLStartKontext> evicted = EvictUnworked(keep);
    return evicted ? evicted : EvictLeastRecentlyUsed(keep, usedBy);
}

bool RZLyraxApplication::MakeRoom(bool newContext, std::size_t bytes,
                                  std::vector<std::shared_ptr<RZHTMLStartKontext>>& released,
                                  bool* workWouldMakeRoom) {
    if (workWouldMakeRoom) *workWouldMakeRoom = false;
    const std::int64_t now = RZDeadline::NowNanoseconds();
    // The new context needs a place beside those there now.
    if (newContext && DistinctContexts().size() >= contextLimits.maxContexts) {
        std::shared_ptr<RZHTMLStartKontext> evicted =
            EvictForPlace(nullptr, now - contextLimits.keepForCountNs);
        if (!evicted) return false;
        released.push_back(std::move(evicted));
    }
    // Then the memory: what idle pages hold, with the work under way (checks,
    // bodies, answers still going out: never dropped, a browser reads at its own
    // pace) and the new bytes, must fit.
    const std::int64_t usedBy = now - contextLimits.keepForMemoryNs;
    const std::size_t working = ledger->Held();
    std::size_t held = working;
    std::size_t mayGo = 0;
    for (const auto& context : IdleContexts()) {
        const std::size_t bytesHeld = context->HeldBytes();
        held += bytesHeld;
        if (context->LastActivity() <= usedBy) mayGo += bytesHeld;
    }
    const auto fits = [&](std::size_t idle) {
        return idle == 0 || idle + bytes <= contextLimits.pageMemoryBudget;
    };
    if (fits(held)) return true;
    // Pages are not dropped in vain: only when dropping all that may go makes room.
    // Asking for nothing (a new context's start page) is never refused for it: the
    // context's first check asks for its own room.
    if (!fits(held - mayGo)) {
        if (workWouldMakeRoom) *workWouldMakeRoom = working > 0 && fits(held - mayGo - working);
        return bytes == 0;
    }
    while (!fits(held)) {
        std::shared_ptr<RZHTMLStartKontext> evicted = EvictLeastRecentlyUsed(nullptr, usedBy);
        if (!evicted) return false;
        held -= std::min(held, evicted->HeldBytes());
        released.push_back(std::move(evicted));
    }
    return true;
}

bool RZLyraxApplication::MakeRoomForContext() {
    std::vector<std::shared_ptr<RZHTMLStartKontext>> released;  // freed after the lock
    std::lock_guard<std::mutex> lock(contextMapLock);
    return MakeRoom(true, 0, released);
}

bool RZLyraxApplication::MakeRoomForPage(std::size_t bytes) {
    std::vector<std::shared_ptr<RZHTMLStartKontext>> released;  // freed after the lock
    std::lock_guard<std::mutex> lock(contextMapLock);
    return MakeRoom(false, bytes, released);
}

void RZLyraxApplication::EndStalledBodiesPastBudget() {
    // Checks, answers and bodies: what the ledger holds.
    std::size_t held = ledger->Held();
    std::size_t budget;
    {
        std::lock_guard<std::mutex> lock(contextMapLock);
        for (const auto& context : IdleContexts()) held += context->HeldBytes();
        budget = contextLimits.pageMemoryBudget;
    }
    if (held <= budget) return;
    const std::int64_t now = RZDeadline::NowNanoseconds();
    std::vector<std::pair<std::int64_t, std::shared_ptr<RZStandardWorkerObjectHTTP>>> stalled;
    {
        std::lock_guard<std::mutex> lock(connectionLock);
        for (const auto& weak : connections) {
            std::shared_ptr<RZStandardWorkerObjectHTTP> worker = weak.lock();
            if (!worker) continue;
            if (const std::int64_t bytes = worker->StalledBodyBytes(now); bytes > 0)
                stalled.emplace_back(bytes, std::move(worker));
        }
    }
    std::sort(stalled.begin(), stalled.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [bytes, worker] : stalled) {
        if (held <= budget) break;
        RZGlobalDebugLog().Write(kRZLogDropped,
                                 "memory budget past: the largest stalled request body ends");
        worker->EndBodyForMemory();
        held -= std::min(held, static_cast<std::size_t>(bytes));
    }
}

zorbel::MemoryLedger::Reservation RZLyraxApplication::ReserveForCheck(std::size_t bytes) {
    std::int64_t waitMs;
    {
        std::lock_guard<std::mutex> lock(contextMapLock);
        waitMs = contextLimits.checkRoomWaitMs;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        bool workWouldMakeRoom = false;
        {
            std::vector<std::shared_ptr<RZHTMLStartKontext>> released;  // freed after the lock
            std::lock_guard<std::mutex> lock(contextMapLock);
            // Room found and taken under one lock: two checks cannot both count on it.
            if (MakeRoom(false, bytes, released, &workWouldMakeRoom))
                return ledger->Reserve(zorbel::MemoryUse::kCheck, bytes);
        }
        // Idle pages still in use are not waited for: they stay for minutes.
        const auto now = std::chrono::steady_clock::now();
        if (!workWouldMakeRoom || now >= until || scheduler.IsStopping()) return {};
        // Woken by every give-back; the step bounds the wait for pages that
        // become old enough to go.
        ledger->WaitForRelease(std::min<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - now) +
                std::chrono::milliseconds(1),
            std::chrono::milliseconds(kRZCheckRoomStepMs)));
    }
}

void RZLyraxApplication::SetContextLimits(const zorbel::ContextLimits& limits_) {
    std::lock_guard<std::mutex> lock(contextMapLock);
    contextLimits = limits_;
}

std::size_t RZLyraxApplication::ExpireContexts() {
    std::vector<std::shared_ptr<RZHTMLStartKontext>> released;
    std::lock_guard<std::mutex> lock(contextMapLock);
    std::shared_ptr<RZHTMLStartKontext> defaultContext;
    auto found = contexts.find(kRZDefaultContextName);
    if (found != contexts.end()) defaultContext = found->second;
    const std::int64_t provisionalBy =
        RZDeadline::NowNanoseconds() - contextLimits.provisionalKeepNs;
    for (const auto& context : DistinctContexts()) {
        if (context == defaultContext || context->IsBusy()) continue;
        const std::int64_t provisional = context->ProvisionalSince();
        const bool unvisited = provisional != 0 && provisional <= provisionalBy;
        if (!unvisited && !context->IsTimedOut()) continue;
        EraseObject(context.get());
        released.push_back(context);
    }
    return released.size();
}

std::size_t RZLyraxApplication::ContextCount() {
    std::lock_guard<std::mutex> lock(contextMapLock);
    return DistinctContexts().size();
}

void RZLyraxApplication::SubmitExpiryJob() {
    scheduler.AddJob(
        [this](RZBrisolJobParametersAndResult* parameters) {
            try {
                ExpireContexts();
                EndStalledBodiesPastBudget();
                // Pages freed since the last pass, by expiry or by their owners,
                // go back to the system even when no later work adds to them.
                zorbel::GiveBackPendingMemory(
                    static_cast<std::size_t>(std::max<std::int64_t>(OpenConnections(), 0)));
            } catch (...) {
                // A failed pass is retried on the next one.
            }
            parameters->SetState(1);
            return parameters;
        },
        nullptr, zorbel::JobDescription("context expiry", 1, kRZContextExpiryIntervalMs));
}
