// RZHTMLStartKontext, the base of every page context: its request queue and the
// dispatch of queued requests (one at a time, oldest first, by one scheduler job
// "HTTP request" that drains the queue), static files, CGI programs and PHP
// scripts, the built-in script and style resources, and the context's id map.
//
// The queue holds shared handles to the exchange (request, response and the
// worker's hand-over signal), never pointers into a connection: a worker retired
// while its request waits or runs frees nothing the handler uses. The queue is
// bounded, a request whose client has left is dropped before its handler runs,
// and once the program stops nothing queued runs. The draining job holds a
// shared reference to its context, so a context lives until that job ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/stop_signal.h"
#include "framework/server/device_w_queue.h"
#include "framework/server/http_exchange.h"
#include "framework/server/http_records.h"

class RZBrisolScheduler2;
class RZByteBuffer;
class RZContextWorkerObject;

// Result codes of ResolveFile.
inline constexpr std::int32_t kRZResolvedCGIProgram = 1;
inline constexpr std::int32_t kRZResolvedPHPScript = 2;
inline constexpr std::int32_t kRZResolvedStaticFile = 200;
inline constexpr std::int32_t kRZResolvedNothing = 404;

class RZHTMLStartKontext : public RZDevice_w_queue,
                           public std::enable_shared_from_this<RZHTMLStartKontext> {
  public:
    // owner runs the context's jobs and must outlive every one of them.
    RZHTMLStartKontext(RZBrisolScheduler2* owner_, std::int32_t kindNumber_);
    ~RZHTMLStartKontext() override;
    RZHTMLStartKontext(const RZHTMLStartKontext&) = delete;
    RZHTMLStartKontext& operator=(const RZHTMLStartKontext&) = delete;

    // The handlers run inside the handler frame (response state 1 on entry, 2 on
    // a normal exit); an exception leaves them to ProcessQueuedRequest, which
    // answers 500.
    virtual void _HTMLGetIN(RZHTMLinHeader& request, RZHTMLoutHeader& response);
    // Any method other than GET, POST and LYRAX: answered 501.
    virtual std::int32_t _HTMLOtherIN(RZHTMLinHeader& request, RZHTMLoutHeader& response);
    virtual void _HTMLPostIN(RZHTMLinHeader& request, RZHTMLoutHeader& response);
    virtual void _HTMLLyraxIN(RZHTMLinHeader& request, RZHTMLoutHeader& response);
    // An error page made with the message; the caller owns it. Nothing here calls it.
    virtual std::unique_ptr<RZContextWorkerObject> CreateErrorWorker(std::string message);
    // The demonstration script of "/varscript<t>.js".
    virtual std::string VarScript();
    // Takes the oldest queued request and dispatches it by method code; every
    // request taken reaches response state 2. A request whose client has left,
    // or any once the program stops, is dropped without a handler.
    virtual void ProcessQueuedRequest();
    // An empty document root serves no static files at all. Both are set before
    // the context takes requests.
    virtual void SetStartPath(std::string path);
    virtual void SetCgiBinPath(std::string path);
    virtual bool IsTimedOut();

    // Append the exchange to the queue and, when no job drains it, submit one
    // "HTTP request" job that does; waiting costs no thread. They never wait
    // behind a running handler. The context must be owned by a std::shared_ptr
    // (the job keeps it alive); otherwise RZException is thrown.
    zorbel::QueueOutcome QueueGetRequest(zorbel::HttpExchangeHandle exchange);
    zorbel::QueueOutcome QueuePostRequest(zorbel::HttpExchangeHandle exchange);
    zorbel::QueueOutcome QueueLyraxRequest(zorbel::HttpExchangeHandle exchange);
    // A request is queued or being handled.
    virtual bool IsBusy() const { return inFlight.load() > 0; }
    // Requests waiting in the queue (not the one being handled).
    std::size_t Waiting() const;
    // Takes the exchange out of the queue when it waits there behind other work
    // (a request before it in the queue, or one being handled): its client has
    // left, and nothing is run for it. False when it is not queued, or is next
    // and nothing is handled now (it is as good as started).
    bool WithdrawWaiting(const zorbel::HttpExchange* exchange);
    // Takes the exchange out of the queue, wherever it waits there, and answers
    // it 503 with Retry-After (busy): its connection makes room for another at
    // the connection cap, and ends with that answer. False when it is not
    // queued (taken to be handled meanwhile, or gone).
    bool PutOff(const zorbel::HttpExchange* exchange);

    // Answers a GET or POST on the caller's thread, without the context's queue,
    // job and handling lock, when no page work answers it (AnswersWithoutPage);
    // the response then is done (dropped once the program stops). False when the
    // request must be queued. Called by the connection's job, so it reads page
    // state only under the locks that guard it.
    bool AnswerOnConnection(zorbel::HttpExchange& exchange);
    // Called by the connection's job on a request's head, when the head alone
    // fixes its route, or on the default context when a form body will name it:
    // true when the handler would refuse it before doing anything (another
    // site's request, a fetch ahead), with the refusal in response as the
    // handler would have made it; for a form, as any route it may name would
    // refuse it. The base context refuses nothing early: its handlers judge
    // every request. Reads page state only under the locks that guard it.
    virtual bool RefusesOnHead(const RZHTMLinHeader&, RZHTMLoutHeader&) { return false; }

    // 1 a program under the cgi-bin directory, 2 a PHP script, 200 a static file
    // whose head is made, 404 nothing (status 404).
    std::int32_t ResolveFile(RZHTMLinHeader& request, RZHTMLoutHeader& response);
    // Runs what ResolveFile found (kind 1 or 2) and turns its output into the
    // response; a child that fails, prints nothing usable, outlives its time
    // limit or is stopped by the program's stop leaves the response at 404.
    // With kRZMaxRunningPrograms running already, nothing runs: 503, busy.
    void RunCGI(RZHTMLinHeader& request, RZHTMLoutHeader& response, std::int32_t kind);

    // The first name of the id map, in name order, whose value is 0 and which is
    // not empty; "" when there is none.
    std::string GetLyraxId() const;
    void SetIdMap(std::map<std::string, std::int32_t> ids);
    std::map<std::string, std::int32_t> GetIdMap() const;

    const std::string& VarScriptPath() const { return varscriptPath; }
    const std::string& DynloadPath() const { return dynloadPath; }
    std::string DynloadScript() const;
    std::int32_t KindNumber() const { return kindNumber; }
    const std::string& StartPath() const { return documentRoot; }
    const std::string& CgiBinPath() const { return cgiBinPath; }
    // The owner scheduler's shutdown signal: what a handler waits on outside
    // (a child program, a fetch) waits on it too.
    const std::shared_ptr<zorbel::StopSignal>& ShutdownSignal() const;
    // Time limit of one CGI run.
    void SetCgiTimeLimitMs(std::int32_t limit) { cgiTimeLimitMs = limit; }
    // Monotonic nanoseconds of the last request queued (construction before any).
    std::int64_t LastActivity() const { return lastActivity.load(); }
    // Marks the context used at that monotonic time, as queueing a request marks
    // it now; tests age contexts with it.
    void SetLastActivity(std::int64_t nanoseconds) { lastActivity.store(nanoseconds); }
    // Bytes the context's page holds, as the page last reported them; the
    // application's memory budget for idle pages adds them up.
    std::size_t HeldBytes() const { return heldBytes.load(); }
    void SetHeldBytes(std::size_t bytes) { heldBytes.store(bytes); }
    // A page made for a browser that has not come to it yet, since that monotonic
    // time: the application keeps it only briefly (RZLyraxApplication::
    // ExpireContexts).
    void MarkProvisional(std::int64_t sinceNanoseconds) {
        provisionalSince.store(sinceNanoseconds);
    }
    // The browser came to the page: it is kept as every page in use is.
    void MarkInUse() { provisionalSince.store(0); }
    // When the page became provisional; 0 when it is in use.
    std::int64_t ProvisionalSince() const { return provisionalSince.load(); }
    // Monotonic nanoseconds of the context's making; tests age contexts with the
    // setter.
    std::int64_t MadeAt() const { return madeAt.load(); }
    void SetMadeAt(std::int64_t nanoseconds) { madeAt.store(nanoseconds); }
    // The page was made for a navigation another site (or another port of this
    // machine) started, not for the user: a web page can have the browser open
    // such pages as often as it likes, so they make room first at the cap.
    void MarkMadeFromElsewhere() { madeFromElsewhere.store(true); }
    bool MadeFromElsewhere() const { return madeFromElsewhere.load(); }
    // The page has done work for its user (a check): only such a page is kept at
    // the cap while it is in use; one that holds nothing of the user's is never
    // worth a new window's 503 (RZLyraxApplication::MakeRoomForContext).
    void MarkWorkedOn() { workedOn.store(true); }
    bool WorkedOn() const { return workedOn.load(); }
    // The page is made for a request that came on connection (RZHTMLinHeader::
    // connection) and becomes that connection's newest page. Set once, before
    // the page is registered.
    void MarkMadeOn(const std::weak_ptr<zorbel::ConnectionPages>& connection);
    // Made within kRZNewPageGraceMs (before nowNs), come to by no work yet, and
    // the newest page of a connection still open: its browser may be about to
    // come to it (the forward page posts at once), so it is not dropped for
    // another page (RZLyraxApplication::MakeRoomForContext). One connection
    // that makes page after page has only its newest kept so.
    bool JustMadeForOpenConnection(std::int64_t nowNs) const;

  protected:
    // Whether the request touches no page state: no work function of the context
    // answers it, and it runs no program or runs one for no page. The base
    // context answers everything on its queue.
    virtual bool AnswersWithoutPage(const RZHTMLinHeader&) { return false; }
    // The answer AnswersWithoutPage promised, inside the handler frame; it must
    // be what the queued handler would have answered.
    virtual void AnswerWithoutPage(RZHTMLinHeader&, RZHTMLoutHeader&) {}

    // The resource branch shared by the GET handlers: the varscript, dynload,
    // DHTML library and style sheet answers. False when the path is none of them.
    bool ServeBuiltInResource(const std::string& path, RZHTMLoutHeader& response);
    // The LYRAX answer inside a handler frame: the top page's work function, else 404.
    void AnswerLyrax(RZHTMLinHeader& request, RZHTMLoutHeader& response);
    // The page-stack answer: the worker's next page is pushed (and told it was
    // posted to when posted), a null answer pops back to a page that answers.
    // Returns the markup of the page to show.
    std::string AnswerFromPageStack(RZHTMLinHeader& request, RZHTMLoutHeader& response,
                                    RZContextWorkerObject* worker, const std::string& path,
                                    bool posted);
    // The worker page's answer for the request's "lyraxid" ("not set" without
    // one): the worker when it answered, else null.
    RZContextWorkerObject* HandleGet(RZContextWorkerObject* worker, RZHTMLinHeader& request,
                                     RZHTMLoutHeader& response, const std::string& path);
    // The worker object the top page registered for the path, or null.
    RZContextWorkerObject* FindPageWorker(const std::string& path);
    // Static file or CGI for what no handler answered.
    void ServeFileOrCgi(RZHTMLinHeader& request, RZHTMLoutHeader& response);

    RZBrisolScheduler2* scheduler;  // the owner; not owned
    // Handled oldest first; guarded by queueMutex.
    std::deque<zorbel::HttpExchangeHandle> requestQueue;
    std::string documentRoot;
    // The roots with every link resolved, made when the setting is set; empty
    // when the folder did not exist then (each request resolves it itself).
    std::string realDocumentRoot;
    std::string realCgiBinPath;
    // The document root's folder, held from when the setting is set: a file
    // below it is found by one walk of the kernel's (closed: the folder did not
    // exist then, and each request resolves the full path).
    zorbel::UniqueFd documentRootHandle;
    // Pages of the stack; the last is the top. Always empty in this system.
    std::deque<std::unique_ptr<RZContextWorkerObject>> pageStack;
    std::string varscriptPath;
    std::string dynloadPath;
    std::string dynloadHook;
    std::string cgiBinPath;
    // Short: held only to queue or take a request.
    mutable std::mutex queueMutex;
    // Held through the whole handling of one request, so one context handles
    // one request at a time, in queueing order.
    std::mutex handlingMutex;
    std::int32_t kindNumber;
    mutable std::mutex idMapMutex;  // the worker replaces the map from its thread
    std::map<std::string, std::int32_t> idMap;
    std::int32_t cgiTimeLimitMs;

  private:
    zorbel::QueueOutcome Queue(zorbel::HttpExchangeHandle exchange);
    // Under queueMutex: the places the connection's requests take in the queue
    // (0 for a request of no connection).
    std::size_t PlacesOfConnectionLocked(
        const std::weak_ptr<zorbel::ConnectionPages>& connection) const;
    // Under queueMutex: where the exchange waits in the queue, or the end.
    std::deque<zorbel::HttpExchangeHandle>::iterator FindQueuedLocked(
        const zorbel::HttpExchange* exchange);
    // Under queueMutex: takes the exchange at that place out of the queue; it
    // is no longer in flight here.
    zorbel::HttpExchangeHandle TakeQueuedLocked(
        std::deque<zorbel::HttpExchangeHandle>::iterator place);
    // The "HTTP request" job: handles what the queue holds, oldest first, and
    // ends when it is empty (deciding so under queueMutex, so that a request
    // queued meanwhile always finds a job).
    void DrainQueue();

    bool draining = false;  // guarded by queueMutex: a job drains the queue
    // Guarded by queueMutex: the request taken from the queue to be handled.
    const zorbel::HttpExchange* handlingNow = nullptr;
    std::atomic<std::int32_t> inFlight{0};
    std::atomic<std::int64_t> lastActivity{0};
    std::atomic<std::size_t> heldBytes{0};
    std::atomic<std::int64_t> provisionalSince{0};
    std::atomic<std::int64_t> madeAt{0};
    std::atomic<bool> madeFromElsewhere{false};
    std::atomic<bool> workedOn{false};
    std::weak_ptr<zorbel::ConnectionPages> madeOn;
    std::uint64_t madeSerial = 0;  // with madeOn, set before the page is shared
};

// MIME code from the text from the path's last "." on: exactly ".js" 2, exactly
// ".css" 3, beginning with ".htm" 1, anything else (and no ".") 0; case matters.
std::int32_t RZFileKindByExtension(const std::string& path);

namespace zorbel {
// A CGI program's answer: its head fields (cookies as "Set-Cookie@<n>") and body.
struct CgiAnswer {
    std::map<std::string, std::string> headers;
    std::string body;
};
// The variables a CGI child gets for the request over the program's environment,
// whose variables of the same names they replace, whatever the method:
// REDIRECT_STATUS, SCRIPT_FILENAME, REQUEST_METHOD, QUERY_STRING (empty without a
// query), the HTTP_ variables, and CONTENT_TYPE with CONTENT_LENGTH for a POST;
// PATH only when the program has none (kRZCgiDefaultPath). The child's standard
// input is appended to input (POST only: exactly Content-Length bytes of the body).
std::map<std::string, std::string> CgiEnvironment(RZHTMLinHeader& request, RZByteBuffer& input);
// A name through which a CGI program learns about its request (RFC 3875 section
// 4.1, HTTP_ and the others PHP reads): a child has it from its request or not at
// all, never from the program's own environment.
bool NamesRequestVariable(std::string_view name);
// Splits a child's output at its first blank line; false for output that holds
// no head (then the request keeps its 404).
bool ParseCgiOutput(std::string_view output, CgiAnswer& answer);
// Letters, digits and "-" only: the request header names a child sees as
// HTTP_ variables. Each maps to one variable name ("-" becomes "_"); a name with
// "_" is not passed, since a client could pass it off as the "-" field of the
// same spelling (X_User would land where X-User does).
bool HeaderNameForEnvironment(std::string_view name);
// An HTTP field name: one or more token characters (RFC 9110 section 5.6.2).
bool IsFieldName(std::string_view name);
// The path with every symbolic link, "." and ".." resolved (realpath(3)); empty
// when it names nothing.
std::string RealPathOf(const std::string& path);
// A request path that ResolveFile would run rather than send: a program under
// "/cgi-bin/" or a PHP script.
bool NamesProgram(std::string_view path);
// No control byte but the tab.
bool SafeHeaderValue(std::string_view value);

// Marks the response busy (503, answered with Retry-After by the connection).
void AnswerBusy(RZHTMLoutHeader& response);
// Marks the response refused for memory: 503 with Retry-After when too little
// is free now, 413 when the work needs more than the process may use at all.
void AnswerNoMemory(RZHTMLoutHeader& response);
void AnswerTooLargeForMachine(RZHTMLoutHeader& response);
// Child programs running now, in the whole process.
std::int64_t ProgramsRunning();
// A status the handler replaces by its own answer: nothing answered yet. A 503
// (no room for a page, a fetch ahead refused, busy) is an answer of its own.
bool Unanswered(const RZHTMLoutHeader& response);

// The handler frame's two steps: the response state is exchanged and the
// worker's hand-over signal raised.
void EnterHandlerFrame(RZHTMLoutHeader& response);
void LeaveHandlerFrame(RZHTMLoutHeader& response);

// Enters the frame on construction and leaves it on a normal exit; during
// unwinding it leaves the response alone, since the dispatcher sets status 500
// before it sets state 2 (the worker must not send in between).
class HandlerFrame {
  public:
    explicit HandlerFrame(RZHTMLoutHeader& response_);
    ~HandlerFrame();
    HandlerFrame(const HandlerFrame&) = delete;
    HandlerFrame& operator=(const HandlerFrame&) = delete;

  private:
    RZHTMLoutHeader& response;
    int exceptionsAtEntry;
};
}  // namespace zorbel
