/*
 * Builds, resets and reuses the two records of an HTTP exchange, the shared MIME table and the
 * reason-phrase lookup. The request record's Reset keeps an empty body buffer of the usual step
 * and up to kRZSpareHeaderEntries header map nodes, which SetHeader refills so a kept-alive
 * connection parses heads without new allocations. The response record builds its head in
 * CreateHeader from a code chosen by the caller, the mode or a CGI Status field, and merges the
 * extra headers into it. SetState ends the hand-over by storing the state and waking the
 * connection, under the waiter's lock when one was given. Per-thread caches hold the date text and
 * datum of the current second, since both records are reset on every request.
 */
#include "framework/server/http_records.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iterator>

#include "core/console.h"
#include "core/debug_log.h"
#include "core/platform/memory.h"
#include "core/text.h"
#include "framework/server/limits.h"

namespace {

// Built once on first use and shared by every CreateHeader call; C++ makes the initialisation of a
// function-local static thread-safe.
const RZMimeTypeTable& SharedMimeTable() {
    static const RZMimeTypeTable table;
    return table;
}

// The asctime text of the current second. Every request resets two records, so the
// formatted text is kept per thread and only rebuilt when the second changes.
const std::string& NowTextCached() {
    // Starts at -1 so the first call on each thread builds the text.
    thread_local std::time_t last = -1;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != last) {
        text = RZNowText();
        last = now;
    }
    return text;
}

// The code of a CGI "Status" value ("302 Found" gives 302); 0 when it does not
// start with a three-digit HTTP code (RFC 9110, section 15).
std::int32_t StatusCodeOf(std::string_view value) {
    // Leading spaces and one '+' are skipped, because from_chars itself takes neither. For " 302
    // Found", i is 1, from_chars reads 302 and stops at the space. A value outside 100..599, such
    // as "42", gives 0, so the caller keeps its own code.
    std::size_t i = 0;
    while (i < value.size() && value[i] == ' ') ++i;
    if (i < value.size() && value[i] == '+') ++i;
    std::int64_t code = 0;
    auto [end, error] = std::from_chars(value.data() + i, value.data() + value.size(), code);
    if (error != std::errc() || end == value.data() + i) return 0;
    return (code >= 100 && code <= 599) ? static_cast<std::int32_t>(code) : 0;
}

// Must stay sorted by status: ReasonPhrase finds rows with lower_bound.
constexpr zorbel::ReasonRow kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

// A lone CR or a lone LF counts, as does the pair.
bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The current time as a date; rebuilt per thread when the second changes, since the
// local calendar fields cost more than the rest of a head's parse.
const RZDatum& NowDatumCached() {
    // Starts at -1 so the first call on each thread builds the datum.
    thread_local std::time_t last = -1;
    thread_local RZDatum datum;
    std::time_t now = std::time(nullptr);
    if (now != last) {
        datum = RZDatum();
        last = now;
    }
    return datum;
}

}  // namespace

// Fills names and texts by code, then builds codes as the reverse of texts. The maps run in code
// order, so if two codes shared a text, the larger code would end up under it.
RZMimeTypeTable::RZMimeTypeTable() {
    static constexpr struct {
        std::int32_t code;
        const char* name;
        const char* text;
    } kRows[] = {
        {RZ_MIME_TYPE_NONE, "RZ_MIME_TYPE_NONE", "application/octet-stream"},
        {RZ_MIME_TYPE_TEXT_HTML, "RZ_MIME_TYPE_TEXT_HTML", "text/html"},
        {RZ_MIME_TYPE_TEXT_JAVASCRIPT, "RZ_MIME_TYPE_TEXT_JAVASCRIPT", "text/javascript"},
        {RZ_MIME_TYPE_TEXT_CSS, "RZ_MIME_TYPE_TEXT_CSS", "text/css"},
        {RZ_MIME_TYPE_IMAGE_PNG, "RZ_MIME_TYPE_IMAGE_PNG", "image/png"},
        {RZ_MIME_TYPE_IMAGE_JPEG, "RZ_MIME_TYPE_IMAGE_JPEG", "image/jpeg"},
        {RZ_MIME_TYPE_IMAGE_X_ICON, "RZ_MIME_TYPE_IMAGE_X_ICON", "image/x-icon"},
    };
    for (const auto& row : kRows) {
        names[row.code] = row.name;
        texts[row.code] = row.text;
    }
    for (const auto& [code, text] : texts) codes[text] = code;
}

// An unknown code gives "", which CreateHeader writes as an empty Content-Type value.
std::string RZMimeTypeTable::MimeOf(std::int32_t code) const {
    auto it = texts.find(code);
    return it == texts.end() ? std::string() : it->second;
}

// Returns a copy either way; the map is not changed.
std::string RZStringMapValueOr(const zorbel::StringMap& map, const std::string& key,
                               const std::string& defaultValue) {
    auto it = map.find(key);
    return it == map.end() ? defaultValue : it->second;
}

// ---------------------------------------------------------------- request record

RZHTMLinHeader::RZHTMLinHeader() { Reset(); }

RZHTMLinHeader::~RZHTMLinHeader() { ReleaseBody(); }

// Keeps the body only when it is empty and of the usual step, the same buffer Reset would make, so
// the next Reset allocates nothing. Any other body counts as freed with its size plus its free
// space.
void RZHTMLinHeader::ReleaseBody() noexcept {
    std::size_t freed = 0;
    if (body && (body->Size() != 0 || bodyStep != kRZRequestBodyStep)) {
        freed += static_cast<std::size_t>(body->Size() + body->FreeSpace());
        body.reset();
        bodyStep = 0;
    }
    // FormBytes must run before the parameters and the "#formulardata" fields are erased, or
    // nothing would be counted.
    freed += FormBytes();
    parameters.clear();
    // The form decoder's copy of every field among the header fields.
    auto field = headers.lower_bound("#formulardata");
    while (field != headers.end() && field->first.starts_with("#formulardata"))
        field = headers.erase(field);
    memory.Release();
    zorbel::GiveBackFreedMemory(freed);
}

// Counts capacities, not sizes: the bytes the strings hold, which is what clearing gives back.
std::size_t RZHTMLinHeader::FormBytes() const {
    std::size_t bytes = 0;
    for (const auto& [name, value] : parameters) bytes += name.capacity() + value.capacity();
    for (auto field = headers.lower_bound("#formulardata");
         field != headers.end() && field->first.starts_with("#formulardata"); ++field)
        bytes += field->second.capacity();
    return bytes;
}

void RZHTMLinHeader::Reset() {
    method.clear();
    requestTarget.clear();
    fileName.clear();
    middlePart.clear();
    directory.clear();
    referer.clear();
    contentLength = 0;
    // An empty body of the usual step is kept: a new one would cost an allocation
    // of a whole step on every request of a kept-alive connection.
    if (!body || bodyStep != kRZRequestBodyStep || body->Size() != 0) {
        body = std::make_unique<RZByteBuffer>(kRZRequestBodyStep);
        bodyStep = kRZRequestBodyStep;
    }
    keepAlive = kRZKeepAliveDefaultSeconds;
    // Moves up to kRZSpareHeaderEntries entries out of the map, each with its key and value
    // strings and their capacity; clear then frees only the rest.
    while (!headers.empty() && spareHeaders.size() < kRZSpareHeaderEntries)
        spareHeaders.push_back(headers.extract(headers.begin()));
    headers.clear();
    parameters.clear();
    memory.Release();
    resolvedFilePath.clear();
    resolvedFile.Reset();
    resolvedFileSize = 0;
    repeatedSiteFields = false;
    // A copy of the per-thread datum, so requests in the same second share one computed time.
    requestTime = NowDatumCached();
}

// With no spare node, inserts or overwrites the normal way, allocating as needed.
void RZHTMLinHeader::SetHeader(std::string_view key, std::string_view value, bool atEnd) {
    if (spareHeaders.empty()) {
        auto [it, inserted] = headers.try_emplace(std::string(key), value);
        if (!inserted) it->second.assign(value);
        return;
    }
    zorbel::StringMap::node_type node = std::move(spareHeaders.back());
    spareHeaders.pop_back();
    // clear and append copy straight into the kept capacity.
    node.key().clear();
    node.key().append(key);
    node.mapped().clear();
    node.mapped().append(value);
    // atEnd is only a hint: the comparison still runs, so a key that does not sort after the last
    // one, or equals it, takes the normal insert below.
    if (atEnd && (headers.empty() || std::prev(headers.end())->first < node.key())) {
        headers.insert(headers.end(), std::move(node));
        return;
    }
    // On a duplicate key, insert hands the node back in result.node. The existing entry takes the
    // value, and the node returns to the spares.
    auto result = headers.insert(std::move(node));
    if (!result.inserted) {
        result.position->second.assign(value);
        spareHeaders.push_back(std::move(result.node));
    }
}

bool RZHTMLinHeader::GetParameter(const std::string& name, std::string& value) const {
    auto it = parameters.find(zorbel::AsciiLower(name));
    if (it == parameters.end()) return false;
    value = it->second;
    return true;
}

bool RZHTMLinHeader::GetHeaderField(const std::string& name, std::string& value) const {
    auto it = headers.find(zorbel::AsciiLower(name));
    if (it == headers.end()) return false;
    value = it->second;
    return true;
}

// directory "/app", middlePart "sub" and fileName "index.html" give "/app/sub/index.html". With an
// empty middlePart the result is "/app/index.html", and an empty fileName leaves a trailing "/".
std::string RZHTMLinHeader::GetRequestPath() const {
    std::string path = directory;
    if (!middlePart.empty()) path += "/" + middlePart;
    path += "/";
    path += fileName;
    return path;
}

// Clearing first means a target without '?' leaves no parameters from an earlier parse.
void RZHTMLinHeader::ParseQuery() {
    parameters.clear();
    std::size_t question = requestTarget.find('?');
    if (question == std::string::npos) return;
    parameters = RZSplitPairs(requestTarget.substr(question + 1), "&", "=");
}

// A nonzero step always replaces the body, even one of the same step. Recording the step lets
// Reset and ReleaseBody tell a non-default buffer apart.
RZByteBuffer& RZHTMLinHeader::GetBody(std::uint64_t step) {
    if (step != 0 || !body) {
        body = std::make_unique<RZByteBuffer>(step);
        bodyStep = step;
    }
    return *body;
}

// --------------------------------------------------------------- response record

RZHTMLoutHeader::RZHTMLoutHeader() { Reset(nullptr); }

RZHTMLoutHeader::~RZHTMLoutHeader() = default;

// Gives back the body through ReleaseBody and stores RZ_RESPONSE_OPEN without notifying anyone.
// The new notification pointers are set last.
void RZHTMLoutHeader::Reset(std::condition_variable* newNotification, std::mutex* newLock) {
    mimeVersion = "1.0";
    server = "kestrom/0.2.1";
    date = NowTextCached();
    lastModified = date;
    status = RZ_STATUS_UNANSWERED;
    servedPath.clear();
    headText.clear();
    location.clear();
    ReleaseBody();
    useBodyLength = kRZUseGivenLength;
    contentLength = 0;
    state.exchange(RZ_RESPONSE_OPEN);
    bodyBytesQueued = 0;
    attachedContext.reset();
    contextIds.clear();
    mode = kRZFinishOK;
    dropList.clear();
    extraHeaders.clear();
    houseAnswer = zorbel::HouseAnswer::kNone;
    closeUnanswered = false;
    notification = newNotification;
    notificationLock = newLock;
}

std::string RZHTMLoutHeader::CreateHeader(std::int32_t code, const std::string& text,
                                          std::int64_t length, std::int32_t mimeCode,
                                          std::int32_t useBody) {
    useBodyLength = useBody;
    // With kRZUseBodyLength the length argument is ignored, and the body plus its pieces are
    // measured instead.
    if (useBody != kRZUseGivenLength) length = BodyLength();
    contentLength = length;
    // Code 0 takes the stored status, for example RZ_STATUS_UNANSWERED, which is 500.
    if (code == 0) code = status;
    RZDebugLog& log = RZGlobalDebugLog();
    log.Line(kRZLogTrace, "statuscode: ", code, "\ncontentlength:", contentLength);

    // A valid CGI Status replaces the chosen code. "302 Found" gives 302, which then takes the
    // redirect branch below.
    if (auto it = extraHeaders.find("Status"); it != extraHeaders.end()) {
        if (std::int32_t cgiCode = StatusCodeOf(it->second); cgiCode != 0) code = cgiCode;
    }

    zorbel::StringMap fields;
    std::string statusPart;
    std::string tail;
    // The redirect page goes into the head text as its tail. Content-Length counts that tail,
    // while the contentLength member is set to 0.
    if (code == 301 || code == 302 || code == 303) {
        tail = "<html><head /><body>will be forwarded to " + location + "</body></html>";
        contentLength = 0;
        statusPart = std::to_string(code) + " Reset Content\r\n";
        fields["Server"] = server;
        fields["Date"] = date;
        fields["Content-Length"] = std::to_string(tail.size());
        fields["Location"] = location;
        fields["Content-Location"] = location;
        log.Line(kRZLogTrace, "Redirection to: ", zorbel::EscapeControlBytes(location));
    } else if (code == 404) {
        statusPart = "404 not found\r\n";
        fields["Server"] = server;
        fields["Date"] = date;
        fields["Content-Length"] = std::to_string(contentLength);
    } else {
        statusPart = std::to_string(code) + " " + text + "\r\n";
        fields["MIME-Version"] = mimeVersion;
        fields["Server"] = server;
        fields["Date"] = date;
        fields["Content-Length"] = std::to_string(contentLength);
        fields["Cache-Control"] = "max-age=0, no-cache";
        fields["Last-Modified"] = lastModified;
        fields["Content-Type"] = SharedMimeTable().MimeOf(mimeCode);
    }

    // Extra headers are merged with the built fields by case-insensitive name. A match replaces
    // the value but keeps the built name's spelling, and anything else is added under its own
    // name. Status and X-Powered-By are never written.
    for (const auto& [name, value] : extraHeaders) {
        std::string lowered = zorbel::AsciiLower(name);
        if (lowered == "status" || lowered == "x-powered-by") continue;
        // A name or value with a line break would end the head early and let the
        // rest be read as a further field or a body (response splitting).
        if (HasLineBreak(name) || HasLineBreak(value) || name.empty()) continue;
        const std::string trimmed(zorbel::TrimLeft(value, " "));
        bool matched = false;
        for (auto& [fieldName, fieldValue] : fields) {
            if (zorbel::AsciiLower(fieldName) == lowered) {
                fieldValue = trimmed;
                matched = true;
            }
        }
        if (!matched) fields[name] = trimmed;
    }

    std::string head = "HTTP/1.1 " + statusPart;
    for (const auto& [name, value] : fields) {
        // Only the part of a name before its first '@' is written, so map keys that differ only
        // after an '@' come out as several fields with the same name.
        head.append(name, 0, name.find('@'));
        head += ": ";
        head += value;
        head += "\r\n";
    }
    head += "\r\n";
    head += tail;
    // Kept on the record so the connection can send it; the same text is also returned.
    headText = head;
    // Its own line ends stay; fields that a CGI program gave may hold anything else.
    if (log.Wants(kRZLogResponseHeads))
        log.Line(kRZLogResponseHeads, "\n<<<< created http-out-header:\n",
                 zorbel::EscapeControlBytes(head, "\r\n"), "\n");
    return head;
}

void RZHTMLoutHeader::SetBody(const char* bytes, std::int64_t length) {
    bodyPieces.clear();
    // A null pointer or a length of zero or less leaves an empty body.
    if (bytes == nullptr || length <= 0) {
        body.clear();
        return;
    }
    body.assign(bytes, static_cast<std::size_t>(length));
}

std::int64_t RZHTMLoutHeader::BodyLength() const {
    return static_cast<std::int64_t>(body.size() + zorbel::TotalSize(bodyPieces));
}

std::string RZHTMLoutHeader::BodyText() const { return body + zorbel::JoinedText(bodyPieces); }

// Assigning a fresh string, rather than clearing, frees the capacity; that is why the capacity is
// read first, so it can be reported.
void RZHTMLoutHeader::ReleaseBody() {
    const std::size_t owned = body.capacity();
    body = std::string();
    bodyPieces = {};
    zorbel::GiveBackFreedMemory(owned);
}

void RZHTMLoutHeader::SetBodyAndFinish(std::vector<zorbel::SharedText> pieces) {
    body.clear();
    bodyPieces = std::move(pieces);
    FinishWithBody();
}

void RZHTMLoutHeader::SetBodyAndFinish(const std::string& text) {
    body = text;
    bodyPieces.clear();
    FinishWithBody();
}

// Both branches measure the body (kRZUseBodyLength) and send text/html; only mode kRZFinishCreated
// gives 201.
void RZHTMLoutHeader::FinishWithBody() {
    if (mode == kRZFinishCreated) {
        status = RZ_STATUS_CREATED_BODY;
        CreateHeader(201, "Created", 0, RZ_MIME_TYPE_TEXT_HTML, kRZUseBodyLength);
    } else {
        status = RZ_STATUS_OK_BODY;
        CreateHeader(200, "OK", 0, RZ_MIME_TYPE_TEXT_HTML, kRZUseBodyLength);
    }
}

// Only 301, 302 and 303 take CreateHeader's redirect branch. Any other code is sent as a plain
// head with an empty reason and no Location field.
void RZHTMLoutHeader::Redirect(const std::string& newLocation, std::int32_t code) {
    location = newLocation;
    status = code;
    CreateHeader(code, "", 0, RZ_MIME_TYPE_NONE, kRZUseGivenLength);
}

void RZHTMLoutHeader::AttachContext(std::shared_ptr<RZHTMLStartKontext> context) {
    attachedContext = std::move(context);
}

// Afterwards only the newest id holds 0 and every earlier one holds 1. Marking "a" then "b" gives
// {a:1, b:0}, and marking "a" again gives {a:0, b:1}. An empty id changes nothing.
void RZHTMLoutHeader::MarkContextId(const std::string& id) {
    if (id.empty()) return;
    for (auto& entry : contextIds) entry.second = 1;
    contextIds[id] = 0;
}

void RZHTMLoutHeader::SetState(std::int32_t newState) {
    // Read before the exchange: once the state says done, the connection owns the
    // record again and may reset these fields for its next request.
    std::condition_variable* signal = notification;
    std::mutex* signalLock = notificationLock;
    // With no waiter registered, the state is simply stored.
    if (signal == nullptr) {
        state.exchange(newState);
        return;
    }
    // Without a lock, a waiter that checked the state just before this change could miss the
    // wake-up.
    if (signalLock == nullptr) {
        state.exchange(newState);
        signal->notify_all();
        return;
    }
    // Under the waiter's lock the change cannot fall between its check of the state
    // and its wait.
    std::lock_guard<std::mutex> lock(*signalLock);
    state.exchange(newState);
    signal->notify_all();
}

namespace zorbel {

std::span<const ReasonRow> ReasonPhrases() { return kReasonPhrases; }

// lower_bound finds the first row at or above the status, and the equality check turns an
// undefined status such as 418 into "".
std::string_view ReasonPhrase(std::int32_t status) {
    const auto* found = std::lower_bound(
        std::begin(kReasonPhrases), std::end(kReasonPhrases), status,
        [](const ReasonRow& row, std::int32_t wanted) { return row.status < wanted; });
    return found != std::end(kReasonPhrases) && found->status == status ? found->phrase
                                                                        : std::string_view();
}

}  // namespace zorbel
