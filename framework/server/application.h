// RZLyraxApplication, the server of the framework: it owns the job scheduler on
// which all server work runs, the listening interfaces, the map from context names
// to page contexts, the context factory, the settings handed to new contexts, the
// MIME table and the document opener. The makers of the default context and of
// the devices beyond plain HTTP are handed in, so the server builds on no layer
// above it. Contexts are shared-owned: the map holds
// one reference, and every job working on a context holds another, so a context
// dropped from the map lives until its last job is done.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/brisol_scheduler2.h"
#include "core/count_share.h"
#include "core/document_opener.h"
#include "core/memory_ledger.h"
#include "framework/net/closing_sockets.h"
#include "framework/server/connection_jobs.h"
#include "framework/server/http_records.h"
#include "framework/server/limits.h"

class RZHTMLStartKontext;
class RZLyraxApplication;
class RZLyraxInterfaceDevice;
class RZStandardWorkerObjectHTTP;

// Makes a child context of parent for the application; the caller owns the
// result, which may be null (no child). The server only keeps it and hands it
// on: the contexts above it call it, and they know the kinds it makes.
using RZKontextFactory =
    std::function<std::unique_ptr<RZHTMLStartKontext>(RZHTMLStartKontext*, RZLyraxApplication*)>;

namespace zorbel {
// Makes the default context of the application from its settings and a copy of
// its context factory. The page layer hands it over as it hands the factory, so
// the server knows contexts only as start contexts.
using DefaultContextMaker = std::function<std::shared_ptr<RZHTMLStartKontext>(
    RZLyraxApplication*, std::map<std::string, std::string>* settings, RZKontextFactory)>;
}  // namespace zorbel

namespace zorbel {
// An open connection as the connection cap sees it (RZLyraxApplication::
// MakeRoomForConnection).
struct RoomCandidate {
    // It makes too little progress (idle, a head still coming, a body below
    // the floor, an answer not taken: RZStandardWorkerObjectHTTP::MayMakeRoom),
    // and when it last made some.
    bool lagging = false;
    std::int64_t lastProgressNs = 0;
    // Its request waits in a queue and has not started (0: none): how many
    // requests wait in that queue, and since when this one.
    std::size_t queueLength = 0;
    std::int64_t queuedNs = 0;
};
// The connection that makes room for a new one: the lagging one whose progress
// is oldest; without one, of those whose request waits in a queue, from the
// longest queue the one waiting longest. A request being handled, or an answer
// taken at a fair pace, is none of these. -1 when no connection may go.
std::ptrdiff_t ChooseRoomMaker(const std::vector<RoomCandidate>& candidates);
}  // namespace zorbel

// Name under which the default context stands; it is never dropped or expired.
inline constexpr const char* kRZDefaultContextName = "einzig";

namespace zorbel {
// The bounds of the context map: the framework's limits unless a test sets others.
struct ContextLimits {
    std::size_t maxContexts = kRZMaxContexts;
    // What idle pages and the work under way may hold together, and what the
    // process may use at all, which a check alone may take up to. The
    // application sets both from the machine (MemoryBudgetOf); a test sets its
    // own, and without one the process may use any amount.
    std::size_t pageMemoryBudget = kRZMemoryBudgetFloorBytes;
    std::size_t usableMemory = SIZE_MAX;
    // A context used within this span is never dropped for the count.
    std::int64_t keepForCountNs = kRZContextKeepSeconds * 1000000000;
    // How long a check waits for running work to give room back before it is
    // refused.
    std::int64_t checkRoomWaitMs = kRZCheckRoomWaitMs;
    // A provisional page not come to within this span is dropped.
    std::int64_t provisionalKeepNs = kRZProvisionalPageSeconds * 1000000000;
    // What a check holds at its peak per byte of the upload that brings its
    // page: an upload's room is judged on its head, from its Content-Length.
    // The checker page tells its own figure; the bare framework checks nothing.
    std::size_t checkPeakPerBodyByte = 1;
};

// The memory budget and what the process may use, from the machine's limits.
struct MemoryBudget {
    std::size_t budget = kRZMemoryBudgetFloorBytes;
    std::size_t usable = SIZE_MAX;
};
// A kRZMemoryBudgetShare-th of the least of the three limits (each
// kNoMemoryLimit when not set), never below kRZMemoryBudgetFloorBytes; what
// the process may use is that least. With none set, the floor, and no bound.
MemoryBudget MemoryBudgetOf(std::uint64_t physical, std::uint64_t controlGroup,
                            std::uint64_t addressSpace);
}  // namespace zorbel

// One listening interface: where to bind, which device serves it, and the
// device's options (the TLS device reads "cacertificate" and "privatekey").
struct RZLyraxInterfaceDescriptor {
    RZLyraxInterfaceDescriptor(std::string address_, std::int32_t port_, std::int32_t kind_);
    RZLyraxInterfaceDescriptor(std::string address_, std::int32_t port_, std::int32_t kind_,
                               std::map<std::string, std::string> options_);
    // One descriptor per device: moved into the application's vector, never copied.
    RZLyraxInterfaceDescriptor(RZLyraxInterfaceDescriptor&&) = default;
    RZLyraxInterfaceDescriptor& operator=(RZLyraxInterfaceDescriptor&&) = default;
    RZLyraxInterfaceDescriptor(const RZLyraxInterfaceDescriptor&) = delete;
    RZLyraxInterfaceDescriptor& operator=(const RZLyraxInterfaceDescriptor&) = delete;

    std::string address;
    std::int32_t port = 0;  // 0: the system chooses
    std::int32_t kind = 0;  // RZ_PROTOCOL_HTTP: plain device; RZ_PROTOCOL_HTTPS: TLS device
    // Null until the "interface" job made it (under the application's deviceLock);
    // shared with the "bind" and "accept " jobs that work on it.
    std::shared_ptr<RZLyraxInterfaceDevice> device;
    std::map<std::string, std::string> options;
};

namespace zorbel {
// Makes the device of an interface kind that the server does not make itself
// (the TLS programs hand one for RZ_PROTOCOL_HTTPS); what it throws leaves that
// interface unserved.
using InterfaceDeviceMaker = std::function<std::shared_ptr<RZLyraxInterfaceDevice>(
    const RZLyraxInterfaceDescriptor&, RZLyraxApplication*)>;
}  // namespace zorbel

class RZLyraxApplication {
  public:
    // Without a default context maker the default context is a plain start
    // context, which answers the built-in resources and nothing else. The server
    // makes the devices of plain HTTP interfaces; every other kind needs its maker.
    RZLyraxApplication(std::vector<RZLyraxInterfaceDescriptor> interfaces_,
                       RZKontextFactory contextFactory_,
                       std::map<std::string, std::string> settings_,
                       zorbel::DefaultContextMaker defaultContextMaker_ = nullptr,
                       std::map<std::int32_t, zorbel::InterfaceDeviceMaker> deviceMakers_ = {});
    RZLyraxApplication(const RZLyraxApplication&) = delete;
    RZLyraxApplication& operator=(const RZLyraxApplication&) = delete;

    // Always false; kept for the viewport's interface.
    virtual bool QueryState();
    // Shuts the scheduler down first and waits for its last job (no job runs
    // afterwards, none is cut off while it can reach what goes), then releases
    // the contexts and the interfaces.
    virtual ~RZLyraxApplication();
    virtual void Prepare();
    // Submits one "interface" job per descriptor.
    virtual void StartInterfaces();
    virtual void Stop();
    // Opens protocol://host:port in the default browser, else prints it.
    virtual void OpenDocument(std::string host, std::int32_t port, std::string protocol,
                              RZLyraxInterfaceDevice* device);
    // Who hears of the start pages the browser could not be asked to open, those
    // from before first: a window shows them, where standard output is not seen.
    // An empty listener stops the calls (see zorbel::NotOpenedAddresses).
    void OnDocumentNotOpened(zorbel::AddressListener listener) {
        documentOpener.OnNotOpened(std::move(listener));
    }
    virtual bool GetFlag();

    RZBrisolScheduler2* GetScheduler() { return &scheduler; }
    const RZMimeTypeTable& GetMimeTypes() const { return mimeTypes; }
    std::map<std::string, std::string>* GetSettings() { return &settings; }
    bool IsRunning() const { return running.load(); }

    // --- The context map. Every operation takes contextMapLock alone.

    // The context standing under the name, or null.
    std::shared_ptr<RZHTMLStartKontext> FindContext(const std::string& name);
    // The context under "einzig", made on first use.
    std::shared_ptr<RZHTMLStartKontext> DefaultContext();
    // What a sent response declares: when one of ids already stands in the map,
    // newContext (when set) takes that entry's place under every name that
    // object stood under; otherwise newContext enters under every name of ids.
    // Returns the names entered or replaced.
    std::size_t RegisterContext(const std::map<std::string, std::int32_t>& ids,
                                std::shared_ptr<RZHTMLStartKontext> newContext);
    // Erases every name of the list except "einzig"; an object standing under
    // further names leaves the map under those too.
    void DropContexts(const std::list<std::string>& names);
    // Before a new context is made: true when the map has room for one more under
    // the count cap, after dropping an idle context that has done no work for its
    // user (WorkedOn), one made from elsewhere first, else the one made first; or,
    // without one, the least recently used idle context unused for keepForCountNs.
    // The memory budget neither refuses a new context nor drops a page for it.
    // False when the room cannot be made: the caller answers 503.
    bool MakeRoomForContext();
    // Room for a check's expected peak, reserved in the ledger until the
    // reservation goes (the check's end). `room` is what the request holds
    // already (nothing, its body, its fetched text, or the room its upload took
    // on its head, which is used as it is when it covers bytes); on kTaken it
    // holds the check's room in its place, otherwise it is left as it was.
    // A check with no other running always runs when its peak and the work
    // under way fit in what the process may use: idle pages make room for it
    // least recently used first until the budget is kept or none is left.
    // Beside other checks it must fit the budget, least recently used idle
    // pages making room, none going when even all of them would not make it.
    // A page that ran no check (WorkedOn) holds only its start page: it neither
    // counts nor goes. One try, no wait: kTaken, kWait or kTooLarge. Called by
    // the check's handler, whose page is busy and so never goes for it.
    zorbel::CheckRoom TakeRoomForCheck(std::size_t bytes, zorbel::MemoryLedger::Reservation& room);
    // The same for an upload announcing bodyBytes, on its head (the peak is
    // checkPeakPerBodyByte per byte): the room counts on the idle pages that
    // would make it, and they go once its handler asks TakeRoomForCheck. While
    // it must wait, bodies that stall are ended for it as for
    // EndStalledBodiesPastBudget.
    zorbel::CheckRoom TakeRoomForUpload(std::int64_t bodyBytes,
                                        zorbel::MemoryLedger::Reservation& room);
    // TakeRoomForCheck, waiting up to checkRoomWaitMs for the work under way to
    // give room back, looking again at every give-back and at least every
    // kRZCheckRoomStepMs: kTaken, kShort (the caller answers 503) or kTooLarge
    // (413). A check that holds memory already while it waits (a fetched text)
    // waits only while the work under way keeps the budget: past it, kShort at
    // once, and what it holds goes.
    zorbel::CheckRoom ReserveForCheck(std::size_t bytes, zorbel::MemoryLedger::Reservation& room);
    // For work that grows as it goes (a fetched body): drops least recently used
    // idle pages while they and the work under way are past the memory budget;
    // false when the work alone is past it.
    bool MakeRoomForWork();
    // The one ledger of memory held for work under way; bodies being received and
    // answers being sent reserve their bytes in it.
    const std::shared_ptr<zorbel::MemoryLedger>& Ledger() const { return ledger; }
    void SetContextLimits(const zorbel::ContextLimits& limits_);
    zorbel::ContextLimits GetContextLimits();
    // While what idle pages and the work under way hold together, with `wanted`
    // bytes more, is past the memory budget: ends the body being received that
    // holds most and of which no byte came within kRZProgressWindowMs (it is
    // answered 408), then the next, until the rest fits. A body still coming is
    // never ended for it. The connections call it as their bodies grow, an
    // upload waiting for room with its room, the expiry job periodically.
    void EndStalledBodiesPastBudget(std::size_t wanted = 0);
    // Drops every context that timed out, or stayed provisional for
    // provisionalKeepNs, and is neither handling nor holding a queued request;
    // "einzig" stays. Returns how many objects left the map. The repeating job
    // "context expiry" calls it.
    std::size_t ExpireContexts();
    // Distinct context objects in the map.
    std::size_t ContextCount();
    // True when the name stands in the map (new context ids must not).
    bool IsContextName(const std::string& name);

    // --- Interfaces and connections (application_jobs.cpp).

    // The port interface number index is bound to; 0 while it is not bound.
    std::int32_t BoundPort(std::size_t index);
    // Open sockets of accepted connections, whatever their requests wait for
    // (at most kRZMaxConnections, and those closed a moment ago for new ones).
    std::int64_t OpenConnections() const { return openConnections->load(); }
    // Bytes of answers taken from their handlers and not yet wholly queued for
    // sending, each shared text once; they count toward the memory budget.
    std::int64_t UnsentAnswerBytes() const {
        return static_cast<std::int64_t>(ledger->Held(zorbel::MemoryUse::kAnswer));
    }
    // Connections taken from the listen queue since the start, kept or refused.
    std::int64_t AcceptedConnections() const { return acceptedConnections.load(); }
    // Only this machine's browser may drive the application: a Host field, when
    // present, must name 127.0.0.1, localhost or [::1], with the port optional
    // (DNS rebinding would otherwise let any web page reach it).
    static bool IsLoopbackHost(const std::string& host, std::int32_t port);

  protected:
    RZBrisolScheduler2 scheduler;
    RZMimeTypeTable mimeTypes;
    // Hands the start page to the browser through a job of the scheduler.
    RZDocumentOpener documentOpener{&scheduler};
    std::mutex stateLock;  // guards flag
    bool flag = true;
    std::mutex contextMapLock;  // guards contexts and contextLimits
    std::map<std::string, std::shared_ptr<RZHTMLStartKontext>> contexts;
    zorbel::ContextLimits contextLimits;
    RZKontextFactory contextFactory;
    zorbel::DefaultContextMaker defaultContextMaker;
    std::map<std::int32_t, zorbel::InterfaceDeviceMaker> deviceMakers;  // by interface kind
    std::vector<RZLyraxInterfaceDescriptor> interfaces;
    std::map<std::string, std::string> settings;
    // Cleared by the stop callback of the "accept " jobs.
    std::atomic<bool> running{true};
    std::mutex deviceLock;  // guards the descriptors' device pointers
    // Shared with the workers, each of which holds its part until it is gone.
    const zorbel::CountShare::Counter openConnections = zorbel::CountShare::MakeCounter();
    const std::shared_ptr<zorbel::MemoryLedger> ledger = zorbel::MemoryLedger::Make();
    std::atomic<std::int64_t> acceptedConnections{0};
    // Every connection started, in the order they came (expired ones are pruned).
    std::mutex connectionLock;  // guards connections
    std::list<std::weak_ptr<RZStandardWorkerObjectHTTP>> connections;
    // Connections ended by the server, until their clients have closed too.
    zorbel::ClosingSockets closingSockets;

  private:
    // The server jobs: one "interface" per descriptor, its "bind" and "accept ",
    // and per connection "manage" and "manage request".
    void InterfaceJob(RZLyraxInterfaceDescriptor* descriptor);
    bool BindJob(const std::shared_ptr<RZLyraxInterfaceDevice>& device);
    void AcceptJob(const std::shared_ptr<RZLyraxInterfaceDevice>& device);
    // At the connection cap: a closing connection closes; else the connection
    // zorbel::ChooseRoomMaker picks is closed, or its queued request put off
    // (answered 503, busy, and the connection then ends); false when none may.
    bool MakeRoomForConnection();
    void StartConnection(std::shared_ptr<RZStandardWorkerObjectHTTP> worker,
                         std::int32_t boundPort);
    // Runs body for the connection as a job of the name; the last of the
    // connection's jobs to end retires it (RetireConnection). A job that cannot
    // be added (memory ran out) throws and leaves the connection as it was.
    void SubmitConnectionJob(const char* name, zorbel::ConnectionJob body,
                             std::shared_ptr<RZStandardWorkerObjectHTTP> worker,
                             std::shared_ptr<zorbel::ConnectionHooks> hooks);
    void RetireConnection(RZStandardWorkerObjectHTTP& worker);

    // Distinct objects of the map, each once (contextMapLock held).
    std::vector<std::shared_ptr<RZHTMLStartKontext>> DistinctContexts();
    // A context's place in the order in which contexts go, by group, then by
    // time (EvictEarliest); none when it may not go.
    using EvictionRank = std::pair<std::int32_t, std::int64_t>;
    using EvictionTime =
        std::function<std::optional<EvictionRank>(const RZHTMLStartKontext& context)>;
    // Erases and returns the idle context other than "einzig" and keep whose rank
    // is least, logged after `what`; null when none has a rank (contextMapLock
    // held).
    std::shared_ptr<RZHTMLStartKontext> EvictEarliest(const RZHTMLStartKontext* keep,
                                                      const EvictionTime& timeOf, const char* what);
    // Erases and returns the least recently used idle context other than
    // "einzig" and keep that was last used no later than usedBy (monotonic
    // nanoseconds); null when there is none (contextMapLock held).
    std::shared_ptr<RZHTMLStartKontext> EvictLeastRecentlyUsed(const RZHTMLStartKontext* keep,
                                                               std::int64_t usedBy);
    // Erases and returns the idle context other than keep that has done no work
    // for its user: of those made from elsewhere the one made first, else the
    // one made first; never a connection's newest page made a moment ago while
    // the connection is open (RZHTMLStartKontext::JustMadeForOpenConnection);
    // null when there is none (contextMapLock held).
    std::shared_ptr<RZHTMLStartKontext> EvictUnworked(const RZHTMLStartKontext* keep);
    // A context's place under the count cap: EvictUnworked, else
    // EvictLeastRecentlyUsed (contextMapLock held).
    std::shared_ptr<RZHTMLStartKontext> EvictForPlace(const RZHTMLStartKontext* keep,
                                                      std::int64_t usedBy);
    // TakeRoomForCheck's choice, with `own` the reservation the room replaces;
    // with `released`, the idle pages that make the room go there, to be freed
    // after the lock (contextMapLock held).
    zorbel::CheckRoom FindRoomForCheck(std::size_t bytes,
                                       const zorbel::MemoryLedger::Reservation& own,
                                       std::vector<std::shared_ptr<RZHTMLStartKontext>>* released);
    // TakeRoomForCheck, dropping idle pages for the room or only counting on them.
    zorbel::CheckRoom TakeRoom(std::size_t bytes, zorbel::MemoryLedger::Reservation& room,
                               bool dropPages);
    // What the idle pages that ran a check hold (contextMapLock held).
    std::size_t IdlePageBytes();
    // Drops the least recently used idle pages that hold bytes, whatever their
    // age, while they and `taken` bytes are past the budget (contextMapLock
    // held).
    void DropIdlePagesPastBudget(std::size_t taken,
                                 std::vector<std::shared_ptr<RZHTMLStartKontext>>& released);
    // The idle contexts other than "einzig" (contextMapLock held).
    std::vector<std::shared_ptr<RZHTMLStartKontext>> IdleContexts();
    // Erases every entry holding the object (contextMapLock held).
    void EraseObject(const RZHTMLStartKontext* object);
    void SubmitExpiryJob();
};
