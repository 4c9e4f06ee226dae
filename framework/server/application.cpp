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
#include "core/platform/memory_limits.h"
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

namespace zorbel {

MemoryBudget MemoryBudgetOf(std::uint64_t physical, std::uint64_t controlGroup,
                            std::uint64_t addressSpace) {
    const std::uint64_t least = std::min({physical, controlGroup, addressSpace});
    MemoryBudget memory;
    if (least == kNoMemoryLimit) return memory;
    const std::uint64_t usable = std::min<std::uint64_t>(least, SIZE_MAX);
    memory.usable = static_cast<std::size_t>(usable);
    memory.budget = std::max(static_cast<std::size_t>(usable / kRZMemoryBudgetShare),
                             kRZMemoryBudgetFloorBytes);
    return memory;
}

}  // namespace zorbel

RZLyraxApplication::RZLyraxApplication(
    std::vector<RZLyraxInterfaceDescriptor> interfaces_, RZKontextFactory contextFactory_,
    std::map<std::string, std::string> settings_, zorbel::DefaultContextMaker defaultContextMaker_,
    std::map<std::int32_t, zorbel::InterfaceDeviceMaker> deviceMakers_)
    : contextFactory(std::move(contextFactory_)),
      defaultContextMaker(std::move(defaultContextMaker_)),
      deviceMakers(std::move(deviceMakers_)),
      interfaces(std::move(interfaces_)),
      settings(std::move(settings_)) {
    const zorbel::MemoryLimits machine = zorbel::ReadMemoryLimits();
    const zorbel::MemoryBudget memory =
        zorbel::MemoryBudgetOf(machine.physical, machine.controlGroup, machine.addressSpace);
    contextLimits.pageMemoryBudget = memory.budget;
    contextLimits.usableMemory = memory.usable;
    RZGlobalDebugLog().Line(kRZLogServerEvents, "memory budget ", memory.budget >> 20, " MB of ",
                            memory.usable == SIZE_MAX ? 0 : memory.usable >> 20,
                            " MB the process may use (0: no bound)");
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

std::size_t RZLyraxApplication::IdlePageBytes() {
    std::size_t bytes = 0;
    for (const auto& context : IdleContexts()) {
        if (context->WorkedOn()) bytes += context->HeldBytes();
    }
    return bytes;
}

void RZLyraxApplication::DropIdlePagesPastBudget(
    std::size_t taken, std::vector<std::shared_ptr<RZHTMLStartKontext>>& released) {
    std::size_t idle = IdlePageBytes();
    // Bounded by the map: every turn takes one page out of it.
    while (idle > 0 && idle + taken > contextLimits.pageMemoryBudget) {
        std::shared_ptr<RZHTMLStartKontext> evicted = EvictEarliest(
            nullptr,
            [](const RZHTMLStartKontext& context) -> std::optional<EvictionRank> {
                if (!context.WorkedOn() || context.HeldBytes() == 0) return std::nullopt;
                return EvictionRank{0, context.LastActivity()};
            },
            "dropping least recently used HTML-context for memory: ");
        if (!evicted) return;
        idle -= std::min(idle, evicted->HeldBytes());
        released.push_back(std::move(evicted));
    }
}

bool RZLyraxApplication::MakeRoomForContext() {
    std::vector<std::shared_ptr<RZHTMLStartKontext>> released;  // freed after the lock
    std::lock_guard<std::mutex> lock(contextMapLock);
    // The new context needs a place beside those there now.
    if (DistinctContexts().size() < contextLimits.maxContexts) return true;
    std::shared_ptr<RZHTMLStartKontext> evicted =
        EvictForPlace(nullptr, RZDeadline::NowNanoseconds() - contextLimits.keepForCountNs);
    if (!evicted) return false;
    released.push_back(std::move(evicted));
    return true;
}

bool RZLyraxApplication::MakeRoomForWork() {
    std::vector<std::shared_ptr<RZHTMLStartKontext>> released;  // freed after the lock
    std::lock_guard<std::mutex> lock(contextMapLock);
    const std::size_t working = ledger->Held();
    if (working > contextLimits.pageMemoryBudget) return false;
    DropIdlePagesPastBudget(working, released);
    return true;
}

void RZLyraxApplication::EndStalledBodiesPastBudget(std::size_t wanted) {
    // Checks, bodies, fetches and answers: what the ledger holds.
    std::size_t held = ledger->Held() + wanted;
    std::size_t budget;
    {
        std::lock_guard<std::mutex> lock(contextMapLock);
        held += IdlePageBytes();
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

zorbel::CheckRoom RZLyraxApplication::FindRoomForCheck(
    std::size_t bytes, const zorbel::MemoryLedger::Reservation& own,
    std::vector<std::shared_ptr<RZHTMLStartKontext>>* released) {
    const std::size_t usable = contextLimits.usableMemory;
    const std::size_t budget = contextLimits.pageMemoryBudget;
    if (bytes > usable) return zorbel::CheckRoom::kTooLarge;
    // What the request holds already goes when its room is taken.
    const std::size_t all = ledger->Held();
    const std::size_t working = all - std::min(all, own.Bytes());
    const std::size_t ownCheck =
        !own.IsEmpty() && own.Use() == zorbel::MemoryUse::kCheck ? own.Bytes() : 0;
    if (ledger->Held(zorbel::MemoryUse::kCheck) <= ownCheck) {
        // No other check runs: this one runs once it and the work under way fit
        // in what the process may use, idle pages going as far as the budget asks.
        if (working > usable - bytes) return zorbel::CheckRoom::kWait;
    } else if (working > budget || bytes > budget - working) {
        // Beside other checks, within the budget; idle pages go only when all of
        // them would make the room, and the running checks give it back otherwise.
        return zorbel::CheckRoom::kWait;
    }
    if (released) DropIdlePagesPastBudget(working + bytes, *released);
    return zorbel::CheckRoom::kTaken;
}

zorbel::CheckRoom RZLyraxApplication::TakeRoom(std::size_t bytes,
                                               zorbel::MemoryLedger::Reservation& room,
                                               bool dropPages) {
    std::vector<std::shared_ptr<RZHTMLStartKontext>> released;  // freed after the lock
    std::lock_guard<std::mutex> lock(contextMapLock);
    // Taken on the upload's head, it covers the body, its copies and the check;
    // the pages that make room for it go now.
    if (!room.IsEmpty() && room.Use() == zorbel::MemoryUse::kCheck && room.Bytes() >= bytes) {
        if (dropPages) DropIdlePagesPastBudget(ledger->Held(), released);
        return zorbel::CheckRoom::kTaken;
    }
    // Room found and taken under one lock: two checks cannot both count on it.
    const zorbel::CheckRoom found = FindRoomForCheck(bytes, room, dropPages ? &released : nullptr);
    if (found == zorbel::CheckRoom::kTaken)
        room = ledger->Reserve(zorbel::MemoryUse::kCheck, bytes);
    return found;
}

zorbel::CheckRoom RZLyraxApplication::TakeRoomForCheck(std::size_t bytes,
                                                       zorbel::MemoryLedger::Reservation& room) {
    return TakeRoom(bytes, room, true);
}

zorbel::CheckRoom RZLyraxApplication::TakeRoomForUpload(std::int64_t bodyBytes,
                                                        zorbel::MemoryLedger::Reservation& room) {
    std::size_t perByte;
    {
        std::lock_guard<std::mutex> lock(contextMapLock);
        perByte = std::max<std::size_t>(contextLimits.checkPeakPerBodyByte, 1);
    }
    const std::size_t body = static_cast<std::size_t>(std::max<std::int64_t>(bodyBytes, 0));
    const std::size_t bytes = body > SIZE_MAX / perByte ? SIZE_MAX : body * perByte;
    // No page goes for it yet: the page it is for, unknown until its body is
    // read, may be the one that would.
    const zorbel::CheckRoom found = TakeRoom(bytes, room, false);
    // A body that stalls holds room that an upload waits for.
    if (found == zorbel::CheckRoom::kWait) EndStalledBodiesPastBudget(bytes);
    return found;
}

zorbel::CheckRoom RZLyraxApplication::ReserveForCheck(std::size_t bytes,
                                                      zorbel::MemoryLedger::Reservation& room) {
    std::int64_t waitMs;
    std::size_t budget;
    {
        std::lock_guard<std::mutex> lock(contextMapLock);
        waitMs = contextLimits.checkRoomWaitMs;
        budget = contextLimits.pageMemoryBudget;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const zorbel::CheckRoom found = TakeRoomForCheck(bytes, room);
        if (found != zorbel::CheckRoom::kWait) return found;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until || scheduler.IsStopping()) return zorbel::CheckRoom::kShort;
        // What the check holds already (a fetched text) waits with it only
        // while the work under way keeps the budget; past it, it goes at once.
        if (room.Bytes() > 0 && room.Use() != zorbel::MemoryUse::kCheck && ledger->Held() > budget)
            return zorbel::CheckRoom::kShort;
        // Woken by every give-back; the step bounds the wait all the same.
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

zorbel::ContextLimits RZLyraxApplication::GetContextLimits() {
    std::lock_guard<std::mutex> lock(contextMapLock);
    return contextLimits;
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
