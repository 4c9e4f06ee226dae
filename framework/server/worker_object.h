// The connection worker: RZStandardWorkerObject owns a connection's IO buffer;
// RZStandardWorkerObjectHTTP turns its input into requests (request_reader.cpp)
// and each finished response into output (response_writer.cpp). Two jobs share
// it (connection_jobs.cpp), and who owns what changes with the request:
// - "manage" reads: from a request's first byte until Dispatch the worker's
//   state, the input queue and the exchange are the reading job's.
// - From Dispatch until the response is done (state 2) the exchange is its
//   handler's: a context's draining job, or the reading job itself for what
//   needs no page (a file, a built-in resource, a program without a page id).
// - "manage request" writes: at most one per connection (the responder claim),
//   it takes the done response, queues head and body, flushes, and serves the
//   pipelined requests already received once the worker is idle again.
// A queue may hold the exchange longer than the worker lives (a shared handle);
// a connection that closes marks it departed, and a queue then drops it.
//
// Lock order: serve lock (reading and handing on, between the two jobs), then
// request lock (state and the connection's fields), then an IO buffer lock or
// the debug log's mutex. A context's queue lock and a handler's locks are taken
// under the serve lock only. The worker lock is taken alone or before the
// request lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/count_share.h"
#include "core/memory_ledger.h"
#include "core/platform/process.h"
#include "framework/net/io_buffer.h"
#include "framework/net/limits.h"
#include "framework/server/http_exchange.h"
#include "framework/server/http_records.h"
#include "framework/server/limits.h"
#include "framework/server/worker_state.h"

class RZHTMLStartKontext;

class RZStandardWorkerObject {
  public:
    explicit RZStandardWorkerObject(std::unique_ptr<RZStandardIOBuffer> buffer);
    virtual ~RZStandardWorkerObject();
    RZStandardWorkerObject(const RZStandardWorkerObject&) = delete;
    RZStandardWorkerObject& operator=(const RZStandardWorkerObject&) = delete;

    // Queues the finished response's next output; a declaration once per response.
    virtual std::unique_ptr<RZContextDeclaration> WriteResponse() { return nullptr; }
    // Queues the complete request on the context (null or not found: 404).
    virtual std::int32_t Dispatch(std::shared_ptr<RZHTMLStartKontext> context, bool found);
    virtual bool IsIdle() { return false; }
    // Takes what the input queue holds; complete tells whether a request is ready
    // for Dispatch. Returns the declaration of a request naming its context.
    virtual std::unique_ptr<RZContextDeclaration> ReadRequest(bool& complete);
    bool PollInput() { return ioBuffer->PollRead(); }
    zorbel::FlushResult FlushOutput() { return ioBuffer->Send(); }
    virtual bool IsClosed() { return ioBuffer->IsClosed(); }
    virtual void Close() { ioBuffer->Close(); }

    RZStandardIOBuffer& Buffer() { return *ioBuffer; }
    // Cleared by the stop callback of the connection's jobs.
    std::atomic<bool> alive{true};

    // At most one response job per connection: true when the caller became it.
    bool ClaimResponder();
    // The response job ends only together with this check, under the worker lock,
    // so a request dispatched meanwhile always finds a response job.
    bool ReleaseResponderWhenDone();
    // No response to send, nothing queued to go out.
    virtual bool ResponderMayEnd() { return true; }
    // Gives the claim up whatever waits (a response job that could not start).
    void ReleaseResponder();

    // Counts the connection among the open ones until the worker, and with it
    // the socket, is gone.
    void CountAmong(zorbel::CountShare::Counter connections);
    // The jobs that run for the connection: each enters before it is submitted
    // and leaves when it ends, and so does a hand-over that holds the responder
    // claim outside any job. EnterJob is true for the first one in (none held
    // the connection before); LeaveJob is true for the last one out, which then
    // may take the socket (no other job uses it any more).
    bool EnterJob() { return jobs.fetch_add(1) == 0; }
    bool LeaveJob() { return jobs.fetch_sub(1) == 1; }

  protected:
    // Declared before the IO buffer, so the count falls only after the socket
    // has closed.
    zorbel::CountShare connectionShare;
    std::unique_ptr<RZStandardIOBuffer> ioBuffer;
    std::mutex workerLock;
    bool responderRunning = false;  // guarded by workerLock
    std::atomic<std::int32_t> jobs{0};
};

class RZStandardWorkerObjectHTTP : public RZStandardWorkerObject {
  public:
    // peer: "type", "host", "port" and "protocol" ("http" or "https").
    RZStandardWorkerObjectHTTP(std::unique_ptr<RZStandardIOBuffer> buffer,
                               std::map<std::string, std::string> peer);
    ~RZStandardWorkerObjectHTTP() override;

    std::unique_ptr<RZContextDeclaration> ReadRequest(bool& complete) override;
    std::int32_t Dispatch(std::shared_ptr<RZHTMLStartKontext> context, bool found) override;
    std::unique_ptr<RZContextDeclaration> WriteResponse() override;
    bool IsIdle() override;
    bool IsClosed() override;
    // Closing is the client's departure: a request of it still queued is dropped.
    // The sending side ends at once when nothing waits to go out (else when
    // the response job ends, or the socket is taken), so the client sees the
    // end right after the last answer.
    void Close() override;
    // Closes and ends the connection at once, for the peer and for the jobs.
    void Disconnect();

    // Refuses a request (answering with the returned status, 0 to accept) by the
    // value of its Host field; called once per head with "" when there is none.
    using HostCheck = std::function<std::int32_t(const std::string& host, bool present)>;
    void SetHostCheck(HostCheck check);
    // Refuses a request on its head as the context its route leads to would
    // refuse it (true; the response then holds the refusal): the context named
    // `context` ("" or unknown: the default one) judges the request, whose
    // parameters are those its handler will see; a request with a form body,
    // whose parameters are still to come, is judged by the default one.
    using RouteCheck =
        std::function<bool(const std::string& context, const RZHTMLinHeader&, RZHTMLoutHeader&)>;
    void SetRouteCheck(RouteCheck check);
    // Asks on an upload's head (a multipart body for a page, not a program) for
    // the room its check will need, from the length it announces, into the
    // request's reservation (RZHTMLinHeader::memory): taken, none now (the
    // request then waits, its body unread, up to waitMs, asking again), or never
    // (413). Without one, no head is judged so.
    using RoomCheck = std::function<zorbel::CheckRoom(std::int64_t bodyBytes,
                                                      zorbel::MemoryLedger::Reservation& room)>;
    void SetRoomCheck(RoomCheck check, std::int64_t waitMs);
    // The local port the connection came in on; each request carries it with the
    // peer's "protocol" as its scheme.
    void SetServerPort(std::int32_t port);
    // The limits, for tests: a head must be complete this long after its first
    // byte; an idle connection stays open min(Keep-Alive, idleCap) seconds.
    void SetTimeLimits(std::int64_t headLimitMs, std::int64_t idleCapSeconds);
    // For tests: a body's limit for its first kRZBodyTimeLimitBytes.
    void SetBodyTimeLimit(std::int64_t milliseconds);
    // For tests: how long a kept body may go without a byte (kRZBodyStallMs).
    void SetBodyStallLimit(std::int64_t milliseconds);

    // No more input is read: a closing answer is queued or being sent, or the
    // client has ended its sending side.
    bool StopsReading();
    // The client has ended its sending side: every complete request received is
    // still answered, then the connection closes.
    void EndInput();
    // A request is being answered (dispatched and not yet wholly queued).
    bool Answering();
    // The client has ended its input while its request waits in a page's queue
    // behind other work: as a proxy takes a client that closes before its
    // answer, it has left. The request is taken out of the queue and dropped;
    // true when it was (the connection is then to close).
    bool WithdrawWaiting();
    // Whether the request waits in a context's queue, not yet taken to be
    // handled: that context, and when the request was queued (monotonic ns).
    bool WaitsInQueue(std::shared_ptr<RZHTMLStartKontext>& context, std::int64_t& queuedNs);
    // While the request waits for its handler and the reading job still reads,
    // the response job lets its claim go instead of waiting on a thread: the
    // handler's end starts one again (HttpExchange::onAnswered). True when the
    // claim was given up; false when the response is done, output waits, or
    // reading has ended (the caller then keeps the claim and waits).
    bool ReleaseResponderWhileWaiting();
    // The response is done and waits for a response job to send it.
    bool AnswerWaitsForSender();
    // Reading has stopped and every request that will be answered has been.
    bool AllAnswered();
    // While a request is in flight or its answer goes out, more than
    // kRZPipelinedInputBytes of input wait.
    bool InputBacklogged();
    // Waits (at most kRZPollReadWaitMs) until the backlog is taken or the
    // connection stops.
    void WaitForInputRoom();
    // The head has been collecting for longer than its limit.
    bool HeadOverdue();
    // The body (kept or dropped) has been coming for longer than its limit:
    // kRZBodyTimeLimitMs for its first kRZBodyTimeLimitBytes, and a second more
    // for every kRZBodyFloorBytesPerSecond received after them (never counted
    // from the length it announces).
    bool BodyOverdue();
    // Whether the connection may be closed to make room for a new one, with the
    // time of its last progress (the one whose progress is oldest goes first):
    // an idle connection, a head still coming, an upload's head waiting for
    // memory, a body below the floor rate over the last kRZProgressWindowMs
    // (since it began, while it is younger), or an answer of which nothing went
    // out in that window. Never one accepted within
    // kRZNewConnectionGraceMs, one whose request waits for its answer or whose answer goes out, nor
    // a closed one.
    bool MayMakeRoom(std::int64_t nowNs, std::int64_t& lastProgressNs);
    // The bytes of answers taken and not yet wholly queued (each shared text
    // once), and of the body being received and kept, are held in the
    // application's memory ledger.
    void UseLedger(std::shared_ptr<zorbel::MemoryLedger> ledger_);
    // Ends the body being received and kept when no byte of it came for
    // kRZBodyStallMs, or when EndBodyForMemory asked: it is answered 408, its
    // memory goes back, and the connection closes after the answer. True when the
    // request is now complete and waits for its dispatch (ServeInput). Called by
    // the reading job.
    bool EndStalledBody();
    // The bytes the body being received holds when none of it came within
    // kRZProgressWindowMs (0 otherwise, or with no such body); read without the
    // worker's locks, so any thread may ask, under any lock.
    std::int64_t StalledBodyBytes(std::int64_t nowNs) const;
    // Asks the reading job to end the body being received (EndStalledBody), to
    // keep the memory budget; any thread.
    void EndBodyForMemory() { bodyEndAsked.store(true); }
    // Whether the body being received took more memory since the last call.
    bool TakeBodyGrowth() { return bodyGrew.exchange(false); }
    // An upload's head waits for room for its check (SetRoomCheck), its body
    // unread.
    bool WaitsForRoom();
    // For the reading job while WaitsForRoom: asks for the room again, or
    // waits for a give-back of the ledger (at most kRZCheckRoomStepMs) first.
    // Once the room is taken the body is read; once the wait is over the
    // request is answered 503 (memory is short) and the connection closes
    // after it. True when the wait ended either way: the caller serves what
    // the connection holds (ServeInput).
    bool WaitForRoom();
    // Moves the expiry: while a request is in flight it never comes; when idle it
    // is the last activity plus the idle limit.
    void RefreshExpiry();
    zorbel::WorkerState State();
    const std::map<std::string, std::string>& Peer() const { return peer; }
    // The stop callback of the connection's jobs (the program stops): clears
    // alive, ends the connection, and wakes the reading job's wait for input and
    // the response job's wait for a handler.
    void Stop();
    // For the response job's wait: the exchange's hand-over lock and signal.
    const zorbel::HttpExchangeHandle& Exchange() const { return exchange; }
    // Serialises read-and-dispatch between the connection's two jobs.
    std::mutex& ServeLock() { return serveLock; }

    bool ResponderMayEnd() override;

  private:
    // Answer without a context; closeAfter ends the connection once it is sent.
    void AnswerLocally(std::int32_t status, bool closeAfter);
    // An upload whose check could never have room here: 413, with the page
    // that says so.
    void RefuseTooLargeForMachine();
    // The steps of reading a request, one per state (see worker_state.h).
    void BeginRequest();
    void CollectHead(RZByteBuffer& input);
    std::int64_t FindHeadEnd(const RZByteBuffer& input, std::uint64_t& endLength);
    void RefuseHeadTooLarge();
    std::unique_ptr<RZContextDeclaration> ParseHead();
    void JudgeHead();
    void JudgeRoute(bool hasBody);
    void JudgeMethod();
    // Judges an upload's head for its check's room (SetRoomCheck): on without a
    // wait, waiting (kWaitingForRoom), or refused with 413.
    void JudgeRoom(std::int64_t length);
    // The body begins: the word to send it when the client waits for one, then
    // collecting it.
    void BeginBody(std::int64_t length);
    void StartBody(std::int64_t length);
    void RefuseBody(std::int64_t length);
    void DropRefusedBody(RZByteBuffer& input);
    std::unique_ptr<RZContextDeclaration> CollectBody(RZByteBuffer& input);
    std::unique_ptr<RZContextDeclaration> CompleteRequest();
    // Answers at once on this job or queues on the context; kQueued: the handler
    // has the exchange.
    zorbel::QueueOutcome HandOn(RZHTMLStartKontext& context);
    // Notes the context whose queue the request is about to go to.
    void MarkQueuedOn(RZHTMLStartKontext& context);
    // The steps of writing a response, one per state.
    std::unique_ptr<RZContextDeclaration> TakeResponse();
    void SettleStatus();
    void AnnounceCloseInHead();
    void QueueHead();
    bool OpenFileToSend();
    void QueueBodyPieces();
    void WriteAccessLog();
    void ReplaceByErrorPage(std::int32_t code, const std::string& text);
    void AnswerForHouse(zorbel::HouseAnswer answer);
    void QueueFilePieces();
    void FinishResponse();
    // Waiting -> idle for a response no handler made: the connection closes.
    void CloseUnanswered();
    std::unique_ptr<RZContextDeclaration> DeclarationOf(const RZHTMLinHeader& request);

    std::mutex serveLock;
    std::mutex requestLock;  // guards everything below
    zorbel::HttpExchangeHandle exchange;
    // The context whose queue the current request went to (none when it was
    // answered without one), and when it went there.
    std::weak_ptr<RZHTMLStartKontext> queuedOn;
    std::int64_t queuedNs = 0;
    // Lives as long as the worker: its requests' RZHTMLinHeader::connection.
    const std::shared_ptr<zorbel::ConnectionPages> connectionToken =
        std::make_shared<zorbel::ConnectionPages>();
    zorbel::WorkerState state = zorbel::WorkerState::kIdle;
    std::int64_t bodyBytesToRead = 0;
    std::int64_t bodyBytesToDrop = 0;  // of a refused head, dropped as they come
    std::uint64_t scanPosition = 0;
    enum class HeadLineEnd { kUnknown, kCrLf, kLf };
    HeadLineEnd headLineEnd = HeadLineEnd::kUnknown;  // of the head being collected
    std::string headText;
    std::int32_t localStatus = 0;  // answered without a context
    zorbel::HouseAnswer localHouse = zorbel::HouseAnswer::kNone;
    bool closeAfterSend = false;
    std::atomic<bool> stopsReading{false};
    std::atomic<bool> inputEnded{false};
    // Raised when input is taken or a response is wholly queued (under requestLock).
    std::condition_variable inputRoom;
    std::atomic<std::int64_t> headStartedNs{0};  // 0: no head being collected
    // The body clock: when the body (kept or dropped) began, 0 when none comes,
    // and the bytes of it received so far.
    std::atomic<std::int64_t> bodyStartedNs{0};
    std::atomic<std::int64_t> bodyBytesCame{0};
    // Body bytes of the window that began at windowStartNs, and of the whole
    // window before it (under requestLock).
    std::int64_t windowStartNs = 0;
    std::int64_t windowBytes = 0;
    std::int64_t previousWindowBytes = 0;
    void StartBodyClock();
    void CountBodyBytes(std::int64_t count);
    void StopBodyClock();
    bool BelowFloorLocked(std::int64_t nowNs);
    std::shared_ptr<zorbel::MemoryLedger> ledger;  // set before the first request
    zorbel::MemoryLedger::Reservation answerHold;  // under requestLock
    // What the body being received and kept holds in the ledger (the request's
    // reservation, RZHTMLinHeader::memory), for readers without the lock; 0
    // while none is being received.
    std::atomic<std::int64_t> heldBodyBytes{0};
    // The body counts as it grows (capacity), unless its room was taken on its
    // head, which covers it whole.
    void HoldBodyBytes(std::int64_t bytes);
    bool roomOnHead = false;  // the request's reservation is its check's room
    RoomCheck roomCheck;
    std::int64_t roomWaitMs = 0;
    std::int64_t roomWaitUntilNs = 0;             // when an upload waiting for room gets 503
    std::atomic<std::int64_t> lastBodyByteNs{0};  // when a byte of the body last came
    std::atomic<bool> bodyEndAsked{false};
    std::atomic<bool> bodyGrew{false};
    std::int64_t bodyStallMs = kRZBodyStallMs;
    bool BackloggedLocked();  // InputBacklogged under requestLock
    std::int64_t headLimitMs;
    std::int64_t bodyLimitMs = kRZBodyTimeLimitMs;
    std::int64_t idleCapSeconds;
    std::atomic<std::int64_t> idleSeconds;
    zorbel::UniqueFd file;  // the static file being sent
    std::int64_t fileBytesToSend = 0;
    bool fileHandedOn = false;  // the IO buffer sends the file (QueueFile)
    std::map<std::string, std::string> peer;
    HostCheck hostCheck;
    RouteCheck routeCheck;
    std::int32_t serverPort = 0;
};
