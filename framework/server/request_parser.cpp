#include "framework/server/request_parser.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "core/debug_log.h"
#include "core/text.h"
#include "framework/limits.h"

namespace {

constexpr std::string_view kFormCountKey = "#formulardata";

std::string FieldKey(std::int64_t n, const char* side) {
    std::string key(kFormCountKey);
    key += std::to_string(n);
    key += side;
    return key;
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
std::int32_t ReadKeepAlive(std::string_view value) {
    std::int64_t seconds = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error == std::errc::result_out_of_range)
        return value.starts_with('-') ? 0 : kRZKeepAliveDefaultSeconds;
    if (error != std::errc()) return 0;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(seconds, 0, kRZKeepAliveDefaultSeconds));
}

void DecodeUrlencoded(RZStringMap& headers, RZStringMap& parameters, std::string_view text) {
    RZDebugLog& log = RZGlobalDebugLog();
    const bool hasAmpersand = text.find('&') != std::string_view::npos;
    std::int64_t count = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('&', start);
        const bool last = end == std::string_view::npos;
        std::string_view piece = text.substr(start, last ? std::string_view::npos : end - start);
        if (std::size_t equals = piece.find('='); equals != std::string_view::npos) {
            std::string name = RZURLDecode(piece.substr(0, equals));
            std::string value = RZURLDecode(piece.substr(equals + 1));
            headers.insert_or_assign(FieldKey(count, "lhv"), name);
            headers.insert_or_assign(FieldKey(count, "rhv"), value);
            log.Line(5, name, !hasAmpersand ? "<:3>" : last ? "<:2>" : "<:1>", value);
            parameters.insert_or_assign(std::move(name), std::move(value));
            ++count;
        }
        if (last) break;
        start = end + 1;
    }
    headers.insert_or_assign(std::string(kFormCountKey), std::to_string(count));
}

// One part's first head line: Content-Disposition: form-data; name="n"; key="v"...
void DecodePart(RZStringMap& headers, RZStringMap& parameters, std::string_view head,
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

// RFC 7578. The boundary is taken literally, so a quoted one matches nothing.
void DecodeMultipart(RZStringMap& headers, RZStringMap& parameters, const std::string& type,
                     const RZByteBuffer& body) {
    std::size_t at = type.find("boundary=");
    std::string boundary = at == std::string::npos ? std::string() : type.substr(at + 9);
    std::int64_t count = 0;
    if (!boundary.empty()) {
        const std::int64_t b = static_cast<std::int64_t>(boundary.size());
        const std::string_view bytes = body.View();
        std::int64_t previous = body.Find(boundary.data(), boundary.size(), 0);
        while (previous != RZByteBuffer::npos) {
            std::int64_t next = body.Find(boundary.data(), boundary.size(), previous + b + 1);
            if (next == RZByteBuffer::npos) break;
            std::int64_t headEnd = body.Find("\r\n\r\n", 4, previous + b + 1);
            // The content ends 4 bytes before the boundary (CR LF "--"), so a part
            // counts only when its head ends at least 8 bytes before it.
            if (headEnd != RZByteBuffer::npos && headEnd + 8 <= next) {
                std::int64_t headStart = std::min(previous + b + 2, headEnd);
                std::string_view head = bytes.substr(headStart, headEnd - headStart);
                std::string_view content = bytes.substr(headEnd + 4, next - 4 - (headEnd + 4));
                DecodePart(headers, parameters, head, content, count);
            }
            previous = next;
        }
    }
    headers.insert_or_assign(std::string(kFormCountKey), std::to_string(count));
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

void RZHTMLinHeader::DecodeFormData(RZStringMap& headers, RZStringMap& parameters,
                                    std::string_view text, const RZByteBuffer& body) {
    parameters.clear();
    auto typeEntry = headers.find("content-type");
    const std::string type = typeEntry == headers.end() ? std::string() : typeEntry->second;
    if (text.empty()) return;
    if (type.find("application/x-www-form-urlencoded") != std::string::npos)
        DecodeUrlencoded(headers, parameters, text);
    else if (type.find("multipart/form-data") != std::string::npos)
        DecodeMultipart(headers, parameters, type, body);
}

RZRequestHeadResult RZParseRequestHeader(RZHTMLinHeader& request, RZHTMLoutHeader& response,
                                         std::string_view head) {
    std::size_t firstFeed = head.find('\n');
    const std::string_view lineEnd =
        (firstFeed != std::string_view::npos && firstFeed > 0 && head[firstFeed - 1] == '\r')
            ? std::string_view("\r\n")
            : std::string_view("\n");

    request.Reset();
    response.Reset(response.notification, response.notificationLock);
    RZStringMap& headers = request.headers;

    const bool crlf = lineEnd.size() == 2;
    std::size_t position = 0;
    // A line runs to the next line end; with CR LF ends a lone LF stays in the line.
    auto nextLine = [&head, crlf, &position]() {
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
            std::size_t at = static_cast<const char*>(feed) - base;
            if (!crlf || (at > position && base[at - 1] == '\r')) {
                std::size_t end = crlf ? at - 1 : at;
                std::string_view line = head.substr(position, end - position);
                position = at + 1;
                return line;
            }
            from = at + 1;
        }
    };
    const std::string_view requestLine = nextLine();
    std::size_t firstBlank = requestLine.find(' ');
    std::size_t lastBlank = requestLine.rfind(' ');
    const bool lineIsGood =
        firstBlank != std::string_view::npos && firstBlank != lastBlank && firstBlank != 0;

    // The own keys all begin with "#", before any field name a client may send, and
    // go in here in name order: each lands at the end of the map without a search.
    request.SetHeader("#first_line", requestLine, true);
    if (lineIsGood) {
        request.method.assign(requestLine.substr(0, firstBlank));
        request.requestTarget.assign(
            requestLine.substr(firstBlank + 1, lastBlank - firstBlank - 1));
        request.version.assign(requestLine.substr(lastBlank + 1));
        request.SetHeader("#first_line_0", request.method, true);
        request.SetHeader("#first_line_1", request.requestTarget, true);
        request.SetHeader("#first_line_2", request.version, true);
    }
    request.SetHeader(kFormCountKey, "0", true);
    request.SetHeader("#hasanchor", "0", true);

    // The fields the record keeps, seen while walking; the last of a repeated name
    // wins, as in the map.
    std::string_view contentType, keepAlive, referer, host, contentLength;
    bool hasTransferEncoding = false;
    std::string name;
    for (std::int32_t lineNumber = 1; lineNumber < kRZMaxHeadLines && position < head.size();
         ++lineNumber) {
        const std::string_view line = nextLine();
        std::size_t colon = line.find(':');
        // Names that begin with "#" are the parser's own keys; a field cannot set them.
        if (colon == std::string_view::npos || line.starts_with('#')) continue;
        zorbel::AssignAsciiLower(name, line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        std::size_t first = value.find_first_not_of(' ');
        if (first != std::string_view::npos) value.remove_prefix(first);
        request.SetHeader(name, value);
        switch (name.size()) {
            case 4:
                if (name == "host") host = value;
                break;
            case 7:
                if (name == "referer") referer = value;
                break;
            case 10:
                if (name == "keep-alive") keepAlive = value;
                break;
            case 12:
                if (name == "content-type") contentType = value;
                break;
            case 14:
                if (name == "content-length") contentLength = value;
                break;
            case 17:
                if (name == "transfer-encoding") hasTransferEncoding = true;
                break;
            default:
                break;
        }
    }

    RZRequestHeadResult result;
    if (!lineIsGood) {
        result.status = 400;
        return result;
    }
    request.middlePart.clear();

    std::string path;
    path.reserve(request.requestTarget.size() + 1);
    if (!request.requestTarget.starts_with('/')) path += '/';
    path += request.requestTarget;
    std::string fragment;
    std::string query;
    if (std::size_t hash = path.rfind('#'); hash != std::string::npos) {
        fragment = path.substr(hash + 1);
        path.resize(hash);
    }
    if (std::size_t question = path.find('?'); question != std::string::npos) {
        query = path.substr(question + 1);
        path.resize(question);
    }
    std::size_t slash = path.rfind('/');
    request.fileName.assign(path, slash + 1);
    request.directory.assign(path, 0, slash);
    request.requestPath = std::move(path);

    if (!fragment.empty()) {
        request.SetHeader("#docanchor", fragment);
        request.SetHeader("#hasanchor", "1");
        RZGlobalDebugLog().Line(6, fragment);
    }
    if (!query.empty()) {
        request.SetHeader("#allformdataget", query);
        RZHTMLinHeader::DecodeFormData(headers, request.parameters, query, request.GetBody(0));
    }

    if (contentType.data() != nullptr) request.contentType.assign(contentType);
    if (keepAlive.data() != nullptr) request.keepAlive = ReadKeepAlive(keepAlive);
    if (referer.data() != nullptr) request.referer.assign(referer);
    if (host.data() != nullptr) request.host.assign(host);
    if (contentLength.data() != nullptr) {
        std::int64_t length = 0;
        if (!ReadLength(contentLength, length)) {
            result.status = 400;
            return result;
        }
        request.contentLength = length;
    }
    // Bodies must announce their length; chunked framing is not read (RFC 9112,
    // section 6.1 allows answering 501 to a transfer coding the server lacks).
    if (hasTransferEncoding) {
        result.status = 501;
        return result;
    }
    if (request.contentLength > kRZMaxRequestBody) {
        result.status = 413;
        return result;
    }

    result.bodyBytes = request.contentLength;
    if (request.contentLength > 0) {
        std::uint64_t step = std::min<std::uint64_t>(
            static_cast<std::uint64_t>(request.contentLength) + 1, kRZRequestBodyMaxStep);
        request.GetBody(step);
        result.state = RZ_HEAD_BODY_FOLLOWS;
    } else {
        result.state = RZ_HEAD_COMPLETE;
    }
    return result;
}
