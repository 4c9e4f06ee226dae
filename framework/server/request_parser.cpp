#include "framework/server/request_parser.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/debug_log.h"
#include "core/text.h"
#include "framework/server/limits.h"

using zorbel::WorkerState;

namespace {

constexpr std::string_view kFormCountKey = "#formulardata";

std::string FieldKey(std::int64_t n, const char* side) {
    std::string key(kFormCountKey);
    key += std::to_string(n);
    key += side;
    return key;
}

// Calls each(name, value, last) for every pair of a list, the pieces between
// separators that hold an "=" (name before the first, value after it, both as
// they stand; last for the list's last piece), until each returns false: the
// fields of an urlencoded form between "&", the parameters of a field between
// ",".
template <typename Each>
void WalkPairs(std::string_view text, char separator, Each each) {
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        const bool last = end == std::string_view::npos;
        const std::string_view piece = text.substr(start, last ? end : end - start);
        if (const std::size_t equals = piece.find('='); equals != std::string_view::npos) {
            if (!each(piece.substr(0, equals), piece.substr(equals + 1), last)) return;
        }
        if (last) return;
        start = end + 1;
    }
}

// Content-Length is 1*DIGIT (RFC 9110, section 8.6); anything else, or a value that
// does not fit in 64 bits, is no length at all. Trailing blanks are tolerated.
bool ReadLength(std::string_view value, std::int64_t& length) {
    value = zorbel::TrimRight(value, " \t");
    if (value.empty() || value.front() < '0' || value.front() > '9') return false;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    return error == std::errc() && end == value.data() + value.size();
}

// The integer at the start of the value, 0 when there is none, clamped to the
// default so a huge value cannot keep an idle connection for ever.
std::int32_t ReadSeconds(std::string_view value) {
    std::int64_t seconds = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error == std::errc::result_out_of_range)
        return value.starts_with('-') ? 0 : kRZKeepAliveDefaultSeconds;
    if (error != std::errc()) return 0;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(seconds, 0, kRZKeepAliveDefaultSeconds));
}

// Keep-Alive is a bare number of seconds, or a list of parameters whose
// "timeout" gives them (RFC 2068, section 19.7.1.1: "timeout=5, max=100").
std::int32_t ReadKeepAlive(std::string_view value) {
    const char first = value.empty() ? '0' : zorbel::AsciiLower(value.front());
    if (first < 'a' || first > 'z') return ReadSeconds(value);
    std::int32_t seconds = 0;
    WalkPairs(value, ',', [&](std::string_view name, std::string_view given, bool) {
        if (zorbel::AsciiLower(zorbel::TrimBlanks(name)) != "timeout") return true;
        seconds = ReadSeconds(zorbel::TrimBlanks(given));
        return false;
    });
    return seconds;
}

void DecodeUrlencoded(zorbel::StringMap& headers, zorbel::StringMap& parameters,
                      std::string_view text) {
    RZDebugLog& log = RZGlobalDebugLog();
    const bool hasAmpersand = text.find('&') != std::string_view::npos;
    std::int64_t count = 0;
    WalkPairs(text, '&', [&](std::string_view rawName, std::string_view rawValue, bool last) {
        std::string name = RZURLDecode(rawName);
        std::string value = RZURLDecode(rawValue);
        headers.insert_or_assign(FieldKey(count, "lhv"), name);
        headers.insert_or_assign(FieldKey(count, "rhv"), value);
        log.Line(kRZLogTrace, zorbel::EscapeControlBytes(name),
                 !hasAmpersand ? "<:3>"
                 : last        ? "<:2>"
                               : "<:1>",
                 zorbel::EscapeControlBytes(value));
        parameters.insert_or_assign(std::move(name), std::move(value));
        ++count;
        return true;
    });
    headers.insert_or_assign(std::string(kFormCountKey), std::to_string(count));
}

// One part's first head line: Content-Disposition: form-data; name="n"; key="v"...
void DecodePart(zorbel::StringMap& headers, zorbel::StringMap& parameters, std::string_view head,
                std::string_view content, std::int64_t& count) {
    std::string_view line = head.substr(0, head.find('\n'));
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        std::size_t end = line.find("; ", start);
        pieces.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    if (pieces.size() < 2) return;
    std::size_t disposition = pieces[0].find("Content-Disposition:");
    if (disposition == std::string_view::npos ||
        pieces[0].find("form-data", disposition) == std::string_view::npos)
        return;
    std::size_t nameStart = pieces[1].find("name=\"");
    if (nameStart == std::string_view::npos) return;
    nameStart += 6;
    std::size_t nameEnd = pieces[1].find('"', nameStart);
    if (nameEnd == std::string_view::npos) return;
    std::string name(pieces[1].substr(nameStart, nameEnd - nameStart));

    headers.insert_or_assign(FieldKey(count, "lhv"), name);
    headers.insert_or_assign(FieldKey(count, "rhv"), std::string(content));
    parameters.insert_or_assign(name, std::string(content));
    ++count;

    for (std::size_t i = 2; i < pieces.size(); ++i) {
        std::string_view piece = zorbel::TrimBlanks(pieces[i]);
        std::size_t pair = piece.find("=\"");
        if (pair == std::string_view::npos) continue;
        std::string_view rest = piece.substr(pair + 2);
        std::string_view value = rest.substr(0, rest.find('"'));
        parameters.insert_or_assign(name + "." + std::string(piece.substr(0, pair)),
                                    std::string(value));
    }
}

// The boundary of a multipart type, taken literally (RFC 7578), so a quoted one
// matches nothing; "" when the type names none. The parameter's name is
// case-insensitive (RFC 9110 section 5.6.6), its value is not.
std::string BoundaryOf(const std::string& type) {
    const std::size_t at = zorbel::AsciiLower(type).find("boundary=");
    return at == std::string::npos ? std::string() : type.substr(at + 9);
}

// Calls each(head, content, complete) for every part between two boundaries,
// until each returns false: complete when the part's head ends at least 8 bytes
// before the next boundary, else head and content are empty. The search for a
// head's end stays within its part, so a body of many parts without one is
// walked once.
template <typename Each>
void WalkParts(const std::string& boundary, const RZByteBuffer& body, Each each) {
    if (boundary.empty()) return;
    const std::int64_t b = static_cast<std::int64_t>(boundary.size());
    const std::string_view bytes = body.View();
    std::int64_t previous = body.Find(boundary.data(), boundary.size(), 0);
    while (previous != RZByteBuffer::npos) {
        std::int64_t next = body.Find(boundary.data(), boundary.size(), previous + b + 1);
        if (next == RZByteBuffer::npos) break;
        const std::int64_t from = previous + b + 1;
        const std::size_t found =
            bytes.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(next - from))
                .find("\r\n\r\n");
        // The content ends 4 bytes before the boundary (CR LF "--"), so a part
        // counts only when its head ends at least 8 bytes before it.
        const std::int64_t headEnd =
            found == std::string_view::npos ? -1 : from + static_cast<std::int64_t>(found);
        std::string_view head, content;
        bool complete = false;
        if (headEnd >= 0 && headEnd + 8 <= next) {
            std::int64_t headStart = std::min(previous + b + 2, headEnd);
            head = bytes.substr(static_cast<std::size_t>(headStart),
                                static_cast<std::size_t>(headEnd - headStart));
            content = bytes.substr(static_cast<std::size_t>(headEnd + 4),
                                   static_cast<std::size_t>(next - 4 - (headEnd + 4)));
            complete = true;
        }
        if (!each(head, content, complete)) return;
        previous = next;
    }
}

void DecodeMultipart(zorbel::StringMap& headers, zorbel::StringMap& parameters,
                     const std::string& type, const RZByteBuffer& body) {
    std::int64_t count = 0;
    WalkParts(BoundaryOf(type), body,
              [&](std::string_view head, std::string_view content, bool complete) {
                  if (complete) DecodePart(headers, parameters, head, content, count);
                  return true;
              });
    headers.insert_or_assign(std::string(kFormCountKey), std::to_string(count));
}

enum class FormKind { kNone, kUrlencoded, kMultipart };

// How DecodeFormData reads a body of the request's Content-Type: as an urlencoded
// form when the type names one anywhere, else as a multipart form. Media types
// are case-insensitive (RFC 9110 section 8.3.1).
FormKind FormKindOf(const zorbel::StringMap& headers) {
    auto typeEntry = headers.find("content-type");
    if (typeEntry == headers.end()) return FormKind::kNone;
    const std::string type = zorbel::AsciiLower(typeEntry->second);
    if (type.find("application/x-www-form-urlencoded") != std::string::npos)
        return FormKind::kUrlencoded;
    if (type.find("multipart/form-data") != std::string::npos) return FormKind::kMultipart;
    return FormKind::kNone;
}

// Whether an urlencoded text holds more than kRZMaxFormFields fields, counted
// without decoding one.
bool TooManyFields(std::string_view text) {
    std::int64_t fields = 0;
    WalkPairs(text, '&', [&](std::string_view, std::string_view, bool) {
        return ++fields <= kRZMaxFormFields;
    });
    return fields > kRZMaxFormFields;
}

}  // namespace

std::string RZURLDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else {
            int value = 0;
            std::size_t end = std::min(i + 3, text.size());
            for (std::size_t j = i + 1; j < end; ++j) {
                int digit = zorbel::HexDigitValue(text[j]);
                if (digit < 0) break;
                value = value * 16 + digit;
            }
            if (value != 0) out += static_cast<char>(value);
            i = end - 1;
        }
    }
    return out;
}

void RZHTMLinHeader::DecodeFormData(std::string_view text) {
    const RZByteBuffer& received = GetBody(0);
    parameters.clear();
    if (text.empty()) return;
    switch (FormKindOf(headers)) {
        case FormKind::kUrlencoded:
            DecodeUrlencoded(headers, parameters, text);
            break;
        case FormKind::kMultipart:
            DecodeMultipart(headers, parameters, headers["content-type"], received);
            break;
        case FormKind::kNone:
            break;
    }
}

namespace zorbel {

bool HasFormType(const RZHTMLinHeader& request) {
    return FormKindOf(request.headers) != FormKind::kNone;
}

bool IsMultipartForm(const RZHTMLinHeader& request) {
    return FormKindOf(request.headers) == FormKind::kMultipart;
}

std::int32_t FormLimitStatus(RZHTMLinHeader& request, std::string_view text) {
    if (text.empty()) return 0;
    switch (FormKindOf(request.headers)) {
        case FormKind::kUrlencoded:
            if (static_cast<std::int64_t>(text.size()) > kRZMaxFormBodyBytes || TooManyFields(text))
                return 413;
            return 0;
        case FormKind::kMultipart: {
            std::int64_t parts = 0;
            bool tooLarge = false;
            WalkParts(BoundaryOf(request.headers.at("content-type")), request.GetBody(0),
                      [&](std::string_view head, std::string_view, bool) {
                          tooLarge = ++parts > kRZMaxFormParts ||
                                     static_cast<std::int64_t>(head.size()) > kRZMaxPartHeadBytes;
                          return !tooLarge;
                      });
            return tooLarge ? 413 : 0;
        }
        case FormKind::kNone:
            return 0;
    }
    return 0;
}

}  // namespace zorbel

namespace {

// Cuts a head into its lines, at one line end for the whole head: CR LF when the
// request line ends with one, else a bare LF (RFC 9112, section 2.2 lets a
// recipient take a bare LF for a line end). With CR LF ends a lone LF stays in
// the line.
class HeadLines {
  public:
    explicit HeadLines(std::string_view head_) : head(head_) {
        std::size_t firstFeed = head.find('\n');
        crlf = firstFeed != std::string_view::npos && firstFeed > 0 && head[firstFeed - 1] == '\r';
    }
    bool AtEnd() const { return position >= head.size(); }
    std::string_view Next() {
        const char* base = head.data();
        std::size_t from = position;
        while (true) {
            const void* feed =
                from < head.size() ? std::memchr(base + from, '\n', head.size() - from) : nullptr;
            if (feed == nullptr) {
                std::string_view line = head.substr(position);
                position = head.size();
                return line;
            }
            const auto at = static_cast<std::size_t>(static_cast<const char*>(feed) - base);
            if (!crlf || (at > position && base[at - 1] == '\r')) {
                std::size_t end = crlf ? at - 1 : at;
                std::string_view line = head.substr(position, end - position);
                position = at + 1;
                return line;
            }
            from = at + 1;
        }
    }

  private:
    std::string_view head;
    bool crlf;
    std::size_t position = 0;
};

// The field values the record keeps, seen while walking the field lines; the last
// line of a repeated name wins, as in the header map. Fields whose repetition
// would leave the request ambiguous are counted.
struct KeptFields {
    std::string_view contentType, keepAlive, referer, host, contentLength;
    bool hasTransferEncoding = false;
    std::int32_t hostLines = 0;
    // The fields that say which site sent the request.
    std::int32_t originLines = 0;
    std::int32_t fetchSiteLines = 0;
    // Content-Length lines whose values differ (or one that cannot be read).
    bool lengthsDiffer = false;
    // A blank between a field name and its colon.
    bool blankBeforeColon = false;
};

zorbel::RequestHeadResult Refused(std::int32_t status) {
    zorbel::RequestHeadResult result;
    result.status = status;
    return result;
}

// request-line = method SP request-target SP HTTP-version (RFC 9112, section 3).
// The target runs from the first to the last blank, so a blank inside it stays;
// a line with fewer than two blanks, or that begins with one, names no method.
// The own keys all begin with "#", before any field name a client may send, and
// go in here in name order: each lands at the end of the map without a search.
bool ReadRequestLine(std::string_view line, RZHTMLinHeader& request) {
    std::size_t firstBlank = line.find(' ');
    std::size_t lastBlank = line.rfind(' ');
    const bool good =
        firstBlank != std::string_view::npos && firstBlank != lastBlank && firstBlank != 0;
    request.SetHeader("#first_line", line, true);
    if (good) {
        request.method.assign(line.substr(0, firstBlank));
        request.requestTarget.assign(line.substr(firstBlank + 1, lastBlank - firstBlank - 1));
        request.version.assign(line.substr(lastBlank + 1));
        request.SetHeader("#first_line_0", request.method, true);
        request.SetHeader("#first_line_1", request.requestTarget, true);
        request.SetHeader("#first_line_2", request.version, true);
    }
    request.SetHeader(kFormCountKey, "0", true);
    request.SetHeader("#hasanchor", "0", true);
    return good;
}

// Notes the fields that the record keeps or that decide the framing. Comparing
// lengths first keeps the common fields that matter to none of them cheap.
void KeepField(const std::string& name, std::string_view value, KeptFields& kept) {
    switch (name.size()) {
        case 4:
            if (name == "host") {
                kept.host = value;
                ++kept.hostLines;
            }
            break;
        case 6:
            if (name == "origin") ++kept.originLines;
            break;
        case 7:
            if (name == "referer") kept.referer = value;
            break;
        case 10:
            if (name == "keep-alive") kept.keepAlive = value;
            break;
        case 12:
            if (name == "content-type") kept.contentType = value;
            break;
        case 14:
            if (name == "content-length") {
                std::int64_t earlier = 0, length = 0;
                if (kept.contentLength.data() != nullptr &&
                    (!ReadLength(kept.contentLength, earlier) || !ReadLength(value, length) ||
                     earlier != length))
                    kept.lengthsDiffer = true;
                kept.contentLength = value;
            } else if (name == "sec-fetch-site") {
                ++kept.fetchSiteLines;
            }
            break;
        case 17:
            if (name == "transfer-encoding") kept.hasTransferEncoding = true;
            break;
        default:
            break;
    }
}

// field-line = field-name ":" OWS field-value OWS (RFC 9112, section 5); names are
// case-insensitive (RFC 9110, section 5.1), so the map's keys are lower case. A head
// of more than kRZMaxHeadLines lines is refused whole (false): a field past the
// bound, the Host field above all, is never dropped while the others are judged.
bool ReadFieldLines(HeadLines& lines, RZHTMLinHeader& request, KeptFields& kept) {
    std::string name;
    for (std::int32_t lineNumber = 1; !lines.AtEnd(); ++lineNumber) {
        const std::string_view line = lines.Next();
        // The empty line that ends the head is no line of it; with bare LF line
        // ends it may be a CR LF one.
        if (lines.AtEnd() && (line.empty() || line == "\r")) break;
        if (lineNumber >= kRZMaxHeadLines) return false;
        std::size_t colon = line.find(':');
        // Names that begin with "#" are the parser's own keys; a field cannot set them.
        if (colon == std::string_view::npos || line.starts_with('#')) continue;
        zorbel::AssignAsciiLower(name, line.substr(0, colon));
        if (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            kept.blankBeforeColon = true;
        std::string_view value = line.substr(colon + 1);
        std::size_t first = value.find_first_not_of(' ');
        if (first != std::string_view::npos) value.remove_prefix(first);
        request.SetHeader(name, value);
        KeepField(name, value, kept);
    }
    return true;
}

struct TargetParts {
    std::string fragment, query;
};

// Path, query and fragment of the target (RFC 9112, section 3.2; RFC 3986,
// section 3). A target without a leading "/" is read as if it had one, so the
// request path always begins with "/".
TargetParts SplitTarget(RZHTMLinHeader& request) {
    std::string path;
    path.reserve(request.requestTarget.size() + 1);
    if (!request.requestTarget.starts_with('/')) path += '/';
    path += request.requestTarget;
    TargetParts parts;
    if (std::size_t hash = path.rfind('#'); hash != std::string::npos) {
        parts.fragment = path.substr(hash + 1);
        path.resize(hash);
    }
    if (std::size_t question = path.find('?'); question != std::string::npos) {
        parts.query = path.substr(question + 1);
        path.resize(question);
    }
    std::size_t slash = path.rfind('/');
    request.fileName.assign(path, slash + 1);
    request.directory.assign(path, 0, slash);
    request.requestPath = std::move(path);
    return parts;
}

void KeepFragmentAndQuery(const TargetParts& parts, RZHTMLinHeader& request) {
    if (!parts.fragment.empty()) {
        request.SetHeader("#docanchor", parts.fragment);
        request.SetHeader("#hasanchor", "1");
        RZGlobalDebugLog().Line(kRZLogScripts, zorbel::EscapeControlBytes(parts.fragment));
    }
    if (!parts.query.empty()) {
        request.SetHeader("#allformdataget", parts.query);
        request.DecodeFormData(parts.query);
    }
}

void TakeRecordFields(const KeptFields& kept, RZHTMLinHeader& request) {
    if (kept.contentType.data() != nullptr) request.contentType.assign(kept.contentType);
    if (kept.keepAlive.data() != nullptr) request.keepAlive = ReadKeepAlive(kept.keepAlive);
    if (kept.referer.data() != nullptr) request.referer.assign(kept.referer);
    if (kept.host.data() != nullptr) request.host.assign(kept.host);
    request.repeatedSiteFields = kept.originLines > 1 || kept.fetchSiteLines > 1;
}

// A body of the announced length follows, or none. The body buffer grows as the
// bytes arrive, so a length announced and never sent holds little memory.
zorbel::RequestHeadResult ExpectBody(RZHTMLinHeader& request) {
    zorbel::RequestHeadResult result;
    result.bodyBytes = request.contentLength;
    if (request.contentLength > 0) {
        std::uint64_t step = std::min<std::uint64_t>(
            static_cast<std::uint64_t>(request.contentLength) + 1, kRZRequestBodyMaxStep);
        request.GetBody(step);
        result.state = WorkerState::kBody;
    } else {
        result.state = WorkerState::kComplete;
    }
    return result;
}

// How long the body is (RFC 9112, section 6.3): a request names its length with
// Content-Length, or has no body at all.
zorbel::RequestHeadResult DecideFraming(const KeptFields& kept, RZHTMLinHeader& request) {
    if (kept.contentLength.data() != nullptr) {
        std::int64_t length = 0;
        // A length that cannot be read leaves the end of the message unknown: the
        // server answers 400 and closes (RFC 9112, section 6.3, rule 5).
        if (!ReadLength(kept.contentLength, length)) return Refused(400);
        request.contentLength = length;
    }
    // Bodies must announce their length; chunked framing is not read (RFC 9112,
    // section 6.1 allows answering 501 to a transfer coding the server lacks).
    if (kept.hasTransferEncoding) return Refused(501);
    // RFC 9110, section 15.5.14: refused before a byte of it is stored; an
    // urlencoded form has a bound of its own, far below an upload's.
    if (request.contentLength > kRZMaxRequestBody) return Refused(413);
    if (request.contentLength > kRZMaxFormBodyBytes &&
        FormKindOf(request.headers) == FormKind::kUrlencoded)
        return Refused(413);
    return ExpectBody(request);
}

}  // namespace

namespace zorbel {

RequestHeadResult ParseRequestHeader(RZHTMLinHeader& request, RZHTMLoutHeader& response,
                                     std::string_view head) {
    request.Reset();
    response.Reset(response.notification, response.notificationLock);
    HeadLines lines(head);
    const bool lineIsGood = ReadRequestLine(lines.Next(), request);
    KeptFields kept;
    // RFC 6585, section 5: too many header lines, as too many bytes, get 431.
    if (!ReadFieldLines(lines, request, kept)) return Refused(431);
    if (!lineIsGood) return Refused(400);
    // RFC 9112: a blank before the colon (section 5.1), more than one Host line
    // (section 3.2) and Content-Length lines that disagree (section 6.3) get 400;
    // taking one of the values would let two readers of the request disagree.
    if (kept.blankBeforeColon || kept.hostLines > 1 || kept.lengthsDiffer) return Refused(400);
    request.middlePart.clear();
    KeepFragmentAndQuery(SplitTarget(request), request);
    TakeRecordFields(kept, request);
    return DecideFraming(kept, request);
}

}  // namespace zorbel
