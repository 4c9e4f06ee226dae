// The two records of one HTTP exchange: RZHTMLinHeader (a parsed request) and
// RZHTMLoutHeader (a response being built), the MIME table, and RZContextDeclaration,
// in which a connection hands its context work to the server jobs. The records
// own their bodies; contexts are shared-owned and only referenced from here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_buffer.h"
#include "core/memory_ledger.h"
#include "core/platform/process.h"
#include "core/shared_text.h"
#include "model/xml/datum.h"

namespace zorbel {
// What one open connection has made: the serial number of the newest page made
// for one of its requests (0: none).
struct ConnectionPages {
    std::atomic<std::uint64_t> newest{0};
};
}  // namespace zorbel

class RZHTMLStartKontext;

// MIME codes; their Content-Type texts are in RZMimeTypeTable.
inline constexpr std::int32_t RZ_MIME_TYPE_NONE = 0;
inline constexpr std::int32_t RZ_MIME_TYPE_TEXT_HTML = 1;
inline constexpr std::int32_t RZ_MIME_TYPE_TEXT_JAVASCRIPT = 2;
inline constexpr std::int32_t RZ_MIME_TYPE_TEXT_CSS = 3;
inline constexpr std::int32_t RZ_MIME_TYPE_IMAGE_PNG = 4;
inline constexpr std::int32_t RZ_MIME_TYPE_IMAGE_JPEG = 5;
inline constexpr std::int32_t RZ_MIME_TYPE_IMAGE_X_ICON = 6;

// Response states: the hand-over between a connection and a context's handler.
inline constexpr std::int32_t RZ_RESPONSE_OPEN = 0;
inline constexpr std::int32_t RZ_RESPONSE_IN_PROGRESS = 1;
inline constexpr std::int32_t RZ_RESPONSE_DONE = 2;

// The last argument of CreateHeader (RZHTMLoutHeader::useBodyLength): the
// content length is the body's and the body goes out, or it is the length given,
// a file's that goes out from the request's resolved file path (0: the head alone).
inline constexpr std::int32_t kRZUseGivenLength = 0;
inline constexpr std::int32_t kRZUseBodyLength = 1;

// The modes of RZHTMLoutHeader::SetMode: what SetBodyAndFinish answers with.
inline constexpr std::int32_t kRZFinishOK = 0;       // 200 "OK"
inline constexpr std::int32_t kRZFinishCreated = 1;  // 201 "Created", a work function's answer

// The request parameter that names the page context a request is for: it
// carries the context id from the page's forms and scripts back to the server.
inline constexpr const char* kRZLyraxIdParameter = "lyraxid";

// Status values beside the HTTP codes. Every handler reads a status above 499 as a
// response that holds nothing yet; the two body values go out as 200 and 201.
inline constexpr std::int32_t RZ_STATUS_UNANSWERED = 500;
inline constexpr std::int32_t RZ_STATUS_OK_BODY = 264;
inline constexpr std::int32_t RZ_STATUS_CREATED_BODY = 265;
// The status a context answers with when the application holds as many
// contexts as it may and none is idle (RFC 9110 section 15.6.4), and to a fetch
// ahead that may not make a page; the worker sends the context's own text with it.
inline constexpr std::int32_t RZ_STATUS_TOO_MANY_CONTEXTS = 503;

// Request method codes, set by the connection's dispatch.
inline constexpr std::int32_t kRZMethodGet = 0;
inline constexpr std::int32_t kRZMethodPost = 1;
inline constexpr std::int32_t kRZMethodOther = 2;
inline constexpr std::int32_t kRZMethodLyrax = 3;

namespace zorbel {

using StringMap = std::map<std::string, std::string>;

// A status and the reason phrase RFC 9110 (section 15) gives it.
struct ReasonRow {
    std::int32_t status;
    std::string_view phrase;
};
// Every status RFC 9110 defines, with RFC 6585's 428, 429 and 431, in status order.
std::span<const ReasonRow> ReasonPhrases();
// The reason phrase of the status; "" for a status none of them defines (a status
// line may carry an empty reason, RFC 9112 section 4).
std::string_view ReasonPhrase(std::int32_t status);

// An answer the server gives of its own, with a page of its own, in place of
// what a handler or the worker would have answered: a refusal and its reason,
// or a request put off because too much waits already. The refusals that only
// the house makes, each with a status of its own, need not be named: the
// status alone brings their page when the connection answers.
enum class HouseAnswer : std::int32_t {
    kNone = 0,
    kOtherHost,           // 403: the Host field names another server
    kOtherSite,           // 403: another site's page sent a request that drives a page
    kBusy,                // 503 with Retry-After: a queue or the programs are full
    kBadRequest,          // 400: a head that breaks HTTP/1.1's rules
    kTimedOut,            // 408: a head or body that did not come in time
    kTooLarge,            // 413: a body past kRZMaxRequestBody
    kHeadTooLarge,        // 431: a head past kRZMaxHeadBytes
    kNotImplemented,      // 501: a method or transfer coding the server lacks
    kNoMemory,            // 503 with Retry-After: too little memory is free for it now
    kTooLargeForMachine,  // 413: a page whose check needs more than the process may use
};

// What became of a request for a check's room (RZLyraxApplication::
// TakeRoomForCheck).
enum class CheckRoom : std::int32_t {
    kTaken = 0,  // reserved
    kWait,       // none now, but the work under way will give it back
    kShort,      // none came within the wait: 503, memory is short
    kTooLarge,   // more than the process may use at all: 413
};

}  // namespace zorbel

class RZMimeTypeTable {
  public:
    RZMimeTypeTable();
    // The Content-Type text of the code; "" for a code without one.
    std::string MimeOf(std::int32_t code) const;
    const std::map<std::int32_t, std::string>& Names() const { return names; }
    const std::map<std::int32_t, std::string>& Texts() const { return texts; }
    const std::map<std::string, std::int32_t>& Codes() const { return codes; }

  private:
    std::map<std::int32_t, std::string> names;
    std::map<std::int32_t, std::string> texts;
    std::map<std::string, std::int32_t> codes;
};

// The value under key, or the default when the key is missing.
std::string RZStringMapValueOr(const zorbel::StringMap& map, const std::string& key,
                               const std::string& defaultValue);

class RZHTMLinHeader {
  public:
    RZHTMLinHeader();
    ~RZHTMLinHeader();
    RZHTMLinHeader(const RZHTMLinHeader&) = delete;
    RZHTMLinHeader& operator=(const RZHTMLinHeader&) = delete;

    // Empties everything a request sets except Host, version, Content-Type, request
    // path, method code, scheme and server port, which the next parse or dispatch
    // sets.
    void Reset();
    // Lets go of the body, the form decoded from it (parameters and the
    // "#formulardata" fields) and the memory held for them: the handler is done
    // with them. Large freed bytes are reported to the memory give-back.
    void ReleaseBody() noexcept;
    // What the form decoder made of the body: every field, and its copy among the
    // header fields ("#formulardata").
    std::size_t FormBytes() const;

    // Both lower-case the looked-up name only: a name sent with capitals is not found.
    bool GetParameter(const std::string& name, std::string& value) const;
    bool GetHeaderField(const std::string& name, std::string& value) const;
    std::string GetRequestPath() const;
    // The parameter map from the raw query (text after the first "?"), undecoded.
    void ParseQuery();
    // Step 0: the current body (made with step 0 when there is none). Any other
    // step: a new empty body with that step.
    RZByteBuffer& GetBody(std::uint64_t step);

    // headers[key] := value. Entries dropped by Reset are reused with their string
    // capacity, so a kept-alive connection parses heads without allocating.
    // atEnd promises that no key in the map sorts after this one (no search).
    void SetHeader(std::string_view key, std::string_view value, bool atEnd = false);

    // Fills the parameters from urlencoded text, or from the multipart body when the
    // content type in the headers says so; see request_parser.cpp.
    void DecodeFormData(std::string_view text);

    std::string method;
    std::string requestTarget;
    std::string directory;
    std::string middlePart;
    std::string fileName;
    std::string referer;
    std::string host;
    std::string version;
    std::int64_t contentLength = 0;
    std::string contentType;
    std::unique_ptr<RZByteBuffer> body;
    std::int32_t keepAlive = 86400;
    std::int32_t methodCode = kRZMethodGet;
    zorbel::StringMap headers;
    zorbel::StringMap parameters;
    std::string resolvedFilePath;
    // The static file the path check opened, and its size then: the worker sends
    // it without opening the path again (closed when unused, or by Reset).
    zorbel::UniqueFd resolvedFile;
    std::int64_t resolvedFileSize = 0;
    std::string requestPath;
    RZDatum requestTime;
    // The connection's scheme ("http" or "https") and local port, set by the
    // worker before it queues the request; with the Host field they make the
    // origin the request reached (zorbel::ServerOrigin).
    std::string scheme;
    std::int32_t serverPort = 0;
    // Alive while the connection the request came on is open (set by the
    // worker with the scheme): a page the request makes can tell whether its
    // client may still come to it (RZHTMLStartKontext::MarkMadeOn).
    std::weak_ptr<zorbel::ConnectionPages> connection;
    // Origin or Sec-Fetch-Site came in more than one field line. A browser never
    // sends either twice, and the header map keeps only the last, so the request
    // counts as another site's (zorbel::IsCrossSite).
    bool repeatedSiteFields = false;
    // The memory the request holds in the ledger from its body's first byte
    // until its handler is done with it (ReleaseBody, Reset, the record's end):
    // the body and its decoded copies, or the room for its check, taken on its
    // head, which covers the work function's copies too.
    zorbel::MemoryLedger::Reservation memory;

  private:
    std::uint64_t bodyStep = 0;  // step of body, so Reset can keep an empty one
    std::vector<zorbel::StringMap::node_type> spareHeaders;
};

class RZHTMLoutHeader {
  public:
    RZHTMLoutHeader();
    ~RZHTMLoutHeader();
    RZHTMLoutHeader(const RZHTMLoutHeader&) = delete;
    RZHTMLoutHeader& operator=(const RZHTMLoutHeader&) = delete;

    // Fresh texts, status 500, no body, state 0, no context; the content length
    // goes back to 0 as well, so a kept-alive connection never reports the last
    // response's length. notificationLock, when given, is held while notifying.
    void Reset(std::condition_variable* notification, std::mutex* notificationLock = nullptr);

    // Writes and returns the response head; never throws. Code 0 takes the status.
    std::string CreateHeader(std::int32_t code, const std::string& text, std::int64_t contentLength,
                             std::int32_t mimeCode, std::int32_t useBodyLength);
    void SetBody(const char* bytes, std::int64_t length);
    void SetBodyAndFinish(const std::string& text);
    // The same with a body of pieces (a page written once, its large texts shared
    // with the page that keeps them): sent in order, none copied into a whole.
    void SetBodyAndFinish(std::vector<zorbel::SharedText> pieces);
    // The body as one text: body, then the pieces (tests and small answers).
    std::string BodyText() const;
    // Lets go of the body once it is sent; large owned bytes are reported to the
    // memory give-back, shared pieces report themselves when their last owner goes.
    void ReleaseBody();
    void SetMode(std::int32_t newMode) { mode = newMode; }
    void Redirect(const std::string& newLocation, std::int32_t code);
    // Non-null replaces the attached context; null detaches it.
    void AttachContext(std::shared_ptr<RZHTMLStartKontext> context);
    std::shared_ptr<RZHTMLStartKontext> AttachedContext() const { return attachedContext; }
    void MarkContextId(const std::string& id);
    std::map<std::string, std::int32_t> GetContextIds() const { return contextIds; }
    void DropContext(const std::string& name) { dropList.push_back(name); }
    std::list<std::string> GetDropList() const { return dropList; }
    void SetExtraHeaders(const zorbel::StringMap& map) { extraHeaders = map; }

    // The hand-over: stores the state and wakes the connection waiting for it.
    void SetState(std::int32_t newState);
    std::int32_t State() const { return state.load(); }
    // Bytes of body and pieces together.
    std::int64_t BodyLength() const;

    std::string mimeVersion;
    std::string server;
    std::string date;
    std::int64_t contentLength = 0;
    std::string lastModified;
    std::string headText;
    std::string servedPath;
    std::int32_t status = RZ_STATUS_UNANSWERED;
    std::string location;
    // The body goes out as `body` followed by `bodyPieces`; an answer has the one
    // or the other (every setter of one empties the other).
    std::string body;
    std::vector<zorbel::SharedText> bodyPieces;
    std::int32_t useBodyLength = kRZUseGivenLength;
    std::atomic<std::int32_t> state{RZ_RESPONSE_OPEN};
    std::int64_t bodyBytesQueued = 0;
    std::shared_ptr<RZHTMLStartKontext> attachedContext;
    std::map<std::string, std::int32_t> contextIds;
    std::int32_t mode = kRZFinishOK;
    std::list<std::string> dropList;
    zorbel::StringMap extraHeaders;
    // Set with its status: the connection answers with the house's page.
    zorbel::HouseAnswer houseAnswer = zorbel::HouseAnswer::kNone;
    // The handler's work was cut off by the program's stop (a child killed at
    // quit): nothing it could answer would be true, so the connection closes
    // without an answer, as for a request the stop dropped from its queue.
    bool closeUnanswered = false;
    std::condition_variable* notification = nullptr;
    std::mutex* notificationLock = nullptr;

  private:
    // Status and head of an answer whose body is set (201 in mode 1, else 200).
    void FinishWithBody();
};

// What a connection hands to the server jobs after a request or a response: the
// request's context id, or a sent response's ids, new context and drop list.
struct RZContextDeclaration {
    std::string name;
    std::map<std::string, std::int32_t> contextIds;
    std::shared_ptr<RZHTMLStartKontext> newContext;
    std::list<std::string> dropList;
};
