#include "framework/server/cross_site.h"

#include <optional>
#include <string_view>

#include "core/console.h"
#include "core/debug_log.h"
#include "core/text.h"
#include "framework/server/start_kontext.h"

namespace {

// The value of a field the browser sets, in lower case and without blanks
// around it; none when the request has no such field.
std::optional<std::string> FieldValue(const RZHTMLinHeader& request, const char* name) {
    std::string value;
    if (!request.GetHeaderField(name, value)) return std::nullopt;
    return zorbel::AsciiLower(zorbel::TrimBlanks(value));
}

// The host of a Host field value (RFC 9110 section 7.2): everything before the
// port, an IPv6 literal with its brackets.
std::string_view HostName(std::string_view host) {
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        return close == std::string_view::npos ? host : host.substr(0, close + 1);
    }
    return host.substr(0, host.rfind(':'));
}

std::int32_t DefaultPort(const std::string& scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return 0;
}

// Status 403, which the connection answers with its page for a request from
// another site.
void AnswerOtherSite(const RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    RZGlobalDebugLog().Line(kRZLogDropped, "cross-site request refused: ",
                            zorbel::EscapeControlBytes(request.requestTarget));
    response.status = 403;
    response.houseAnswer = zorbel::HouseAnswer::kOtherSite;
}

}  // namespace

namespace zorbel {

std::string ServerOrigin(const RZHTMLinHeader& request) {
    std::string host;
    if (request.scheme.empty() || !request.GetHeaderField("host", host)) return std::string();
    std::string origin = request.scheme + "://" + AsciiLower(HostName(TrimBlanks(host)));
    if (request.serverPort != DefaultPort(request.scheme))
        origin += ":" + std::to_string(request.serverPort);
    return origin;
}

bool IsTopLevelNavigation(const RZHTMLinHeader& request) {
    return request.method == "GET" && FieldValue(request, "sec-fetch-mode") == "navigate" &&
           FieldValue(request, "sec-fetch-dest") == "document";
}

bool IsCrossSite(const RZHTMLinHeader& request) {
    if (request.repeatedSiteFields) return true;
    const std::optional<std::string> site = FieldValue(request, "sec-fetch-site");
    const bool sameOrigin = site == "same-origin" || site == "none";
    if (site && !sameOrigin) return true;
    const std::optional<std::string> origin = FieldValue(request, "origin");
    if (!origin) return false;
    if (origin == "null") return !sameOrigin;
    const std::string own = ServerOrigin(request);
    return own.empty() || origin != own;
}

SiteRefusal SiteRefusalOf(const RZHTMLinHeader& request) {
    if (IsFetchAhead(request)) return SiteRefusal::kFetchAhead;
    if (IsTopLevelNavigation(request) || !IsCrossSite(request)) return SiteRefusal::kNone;
    return SiteRefusal::kOtherSite;
}

bool RefuseCrossSite(const RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    switch (SiteRefusalOf(request)) {
        case SiteRefusal::kNone:
            return false;
        case SiteRefusal::kFetchAhead:
            return RefuseFetchAhead(request, response);
        case SiteRefusal::kOtherSite:
            AnswerOtherSite(request, response);
            return true;
    }
    return false;
}

bool RefuseOnHeadAlone(const RZHTMLinHeader& request, bool hasBody, RZHTMLoutHeader& response) {
    if (request.method == "GET" && !hasBody) return false;
    if (!IsCrossSite(request) || NamesProgram(request.GetRequestPath())) return false;
    // A navigation too: no browser sends one with a body.
    if (!RefuseFetchAhead(request, response)) AnswerOtherSite(request, response);
    return true;
}

bool IsFetchAhead(const RZHTMLinHeader& request) {
    for (const char* field : {"sec-purpose", "purpose"}) {
        const std::optional<std::string> value = FieldValue(request, field);
        if (!value) continue;
        // A list of tokens with parameters ("prefetch;prerender", "prefetch;
        // anonymous-client-ip"): any token naming a fetch ahead counts.
        std::size_t start = 0;
        while (start < value->size()) {
            const std::size_t end = value->find_first_of(";,= \t", start);
            const std::string_view token = std::string_view(*value).substr(
                start, end == std::string::npos ? end : end - start);
            if (token == "prefetch" || token == "prerender") return true;
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return false;
}

bool RefuseFetchAhead(const RZHTMLinHeader& request, RZHTMLoutHeader& response) {
    if (!IsFetchAhead(request)) return false;
    RZGlobalDebugLog().Line(kRZLogDropped,
                            "fetch ahead refused: ", EscapeControlBytes(request.requestTarget));
    const std::string text = "<html><body>not fetched ahead</body></html>";
    response.extraHeaders["Cache-Control"] = "no-store";
    response.SetBody(text.data(), static_cast<std::int64_t>(text.size()));
    // The status whose text the connection sends as the context made it.
    response.status = RZ_STATUS_TOO_MANY_CONTEXTS;
    response.CreateHeader(503, "Service Unavailable", 0, RZ_MIME_TYPE_TEXT_HTML, kRZUseBodyLength);
    return true;
}

}  // namespace zorbel
