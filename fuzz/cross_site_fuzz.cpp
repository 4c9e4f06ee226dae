// The cross-site decision over header sets a browser (or another site) may send:
// the input picks the method, the connection's scheme and port, the Host field
// and a list of fetch-metadata, Origin and other fields, their values from each
// field's vocabulary or any bytes, in any letter case and between blanks. The
// request goes through the real head parser, and the server's answer must be the
// one the reference below gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "framework/server/cross_site.h"
#include "framework/server/request_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

// The rule, written out. A fetch ahead (a Sec-Purpose or Purpose field naming
// prefetch or prerender) is refused whatever else it says. Otherwise
// Sec-Fetch-Site and Origin each fall in one class (the value of the last field
// of a name counts, as the parser keeps it; values compare without blanks around
// them and in lower case; two fields of either name, which no browser sends, make
// the request another site's); the table says whether that pair marks the request
// as sent by another site, and a marked request is refused unless it is a
// top-level navigation. On its head alone, before any context is asked, a
// marked request is refused when it has a body or another method than GET
// (its path names no program), answered as the check above answers it.
enum SiteMark { kSiteAbsent, kSiteVouches, kSiteOther };
enum OriginMark { kOriginAbsent, kOriginNull, kOriginOwn, kOriginOther };

// Rows: Sec-Fetch-Site absent, "same-origin" or "none", any other value.
// Columns: Origin absent, "null", the origin the request reached, any other.
constexpr bool kCrossSite[3][4] = {
    {false, true, false, true},
    {false, false, false, true},
    {true, true, true, true},
};

// The input, read as a sequence of choices; past its end every choice is 0.
class Choices {
  public:
    Choices(const std::uint8_t* data_, std::size_t size_) : data(data_), size(size_) {}
    std::uint8_t Byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    std::size_t Pick(std::size_t count) { return Byte() % count; }
    // Up to max bytes of the input, without the line ends that would cut the
    // field line in two.
    std::string Bytes(std::size_t max) {
        std::string text;
        for (std::size_t n = Pick(max + 1); n > 0; --n) {
            const char c = static_cast<char>(Byte());
            if (c != '\r' && c != '\n') text += c;
        }
        return text;
    }

  private:
    const std::uint8_t* data;
    std::size_t size;
};

// Letters in upper case where the mask says so, and for a value blanks around.
std::string Decorate(std::string_view text, Choices& choices, bool blanksAround) {
    const std::uint8_t mask = choices.Byte();
    const std::uint8_t blanks = blanksAround ? choices.Byte() : 0;
    std::string out(blanks % 3, ' ');
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z' && (mask >> (i % 8) & 1)) c = static_cast<char>(c - 32);
        out += c;
    }
    out.append(blanks / 3 % 3, ' ');
    return out;
}

struct Field {
    std::string name;  // lower case
    std::string value;
};

// The last value sent under the name, as compared; none when there is no such field.
const std::string* Last(const std::vector<Field>& fields, std::string_view name) {
    const std::string* last = nullptr;
    for (const Field& f : fields)
        if (f.name == name) last = &f.value;
    return last;
}

std::size_t Count(const std::vector<Field>& fields, std::string_view name) {
    std::size_t count = 0;
    for (const Field& f : fields) count += f.name == name;
    return count;
}

bool Repeated(const std::vector<Field>& fields) {
    return Count(fields, "sec-fetch-site") > 1 || Count(fields, "origin") > 1;
}

// Any token of the last Sec-Purpose or Purpose value, between ";", ",", "=" and
// blanks, names a fetch ahead.
bool IsFetchAhead(const std::vector<Field>& fields) {
    for (std::string_view name : {"sec-purpose", "purpose"}) {
        const std::string* value = Last(fields, name);
        if (!value) continue;
        std::string token;
        for (char c : *value + ";") {
            if (c == ';' || c == ',' || c == '=' || c == ' ' || c == '\t') {
                if (token == "prefetch" || token == "prerender") return true;
                token.clear();
            } else {
                token += c;
            }
        }
    }
    return false;
}

SiteMark SiteOf(const std::vector<Field>& fields) {
    const std::string* site = Last(fields, "sec-fetch-site");
    if (!site) return kSiteAbsent;
    return *site == "same-origin" || *site == "none" ? kSiteVouches : kSiteOther;
}

OriginMark OriginOf(const std::vector<Field>& fields, const std::string& own) {
    const std::string* origin = Last(fields, "origin");
    if (!origin) return kOriginAbsent;
    if (*origin == "null") return kOriginNull;
    return !own.empty() && *origin == own ? kOriginOwn : kOriginOther;
}

bool IsNavigation(const std::string& method, const std::vector<Field>& fields) {
    const std::string* mode = Last(fields, "sec-fetch-mode");
    const std::string* dest = Last(fields, "sec-fetch-dest");
    return method == "GET" && mode && *mode == "navigate" && dest && *dest == "document";
}

std::int32_t DefaultPort(std::string_view scheme) {
    return scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
}

// A host name of letters, digits, dots and dashes, from the input.
std::string HostName(Choices& choices) {
    constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789.-";
    std::string name;
    for (std::size_t n = choices.Pick(16); n > 0; --n)
        name += kAlphabet[choices.Pick(kAlphabet.size())];
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Choices choices(data, size);
    constexpr const char* kMethods[] = {"GET", "POST", "LYRAX", "HEAD", "get"};
    const std::string method = kMethods[choices.Pick(std::size(kMethods))];
    constexpr const char* kSchemes[] = {"http", "https", ""};
    const std::string scheme = kSchemes[choices.Pick(std::size(kSchemes))];
    const std::int32_t high = choices.Byte();
    const std::int32_t kPorts[] = {80, 443, 8080, high << 8 | choices.Byte()};
    const std::int32_t port = kPorts[choices.Pick(std::size(kPorts))];

    // The Host field: a name, maybe with a port (the connection's or another).
    const std::string kNames[] = {"127.0.0.1", "localhost", "[::1]", HostName(choices)};
    const std::string name = kNames[choices.Pick(std::size(kNames))];
    const bool hasHost = choices.Pick(8) != 0;
    std::string hostValue = name;
    switch (choices.Pick(3)) {
        case 1:
            hostValue += ":" + std::to_string(port);
            break;
        case 2:
            hostValue += ":" + std::to_string(choices.Byte());
            break;
        default:
            break;
    }
    hostValue = Decorate(hostValue, choices, true);

    // The origin the request reached, and its near misses (RFC 6454, section 6.2:
    // a browser writes the port only when it is not the scheme's default).
    const std::string authority =
        name + (port == DefaultPort(scheme) ? "" : ":" + std::to_string(port));
    const std::string own =
        scheme.empty() || !hasHost ? "" : scheme + "://" + zorbel::AsciiLower(authority);
    const std::string kOrigins[] = {
        scheme + "://" + authority,
        "null",
        "http://evil.example",
        scheme + "://" + name + ":" + std::to_string(port),
        scheme + "://" + name + ":" + std::to_string(port + 1),
        (scheme == "http" ? "https://" : "http://") + authority,
    };
    struct Vocabulary {
        const char* name;
        std::vector<std::string> values;
    };
    const Vocabulary kFields[] = {
        {"Sec-Fetch-Site", {"same-origin", "none", "same-site", "cross-site"}},
        {"Sec-Fetch-Mode", {"navigate", "cors", "no-cors", "same-origin", "websocket"}},
        {"Sec-Fetch-Dest", {"document", "iframe", "empty", "image"}},
        {"Origin", {std::begin(kOrigins), std::end(kOrigins)}},
        {"Sec-Purpose", {"prefetch", "prefetch;prerender", "prefetch; anonymous-client-ip"}},
        {"Purpose", {"prefetch", "prerender"}},
        {"Referer", {kOrigins[0] + "/", "http://evil.example/"}},
    };

    std::string head = method + " /page HTTP/1.1\r\n";
    if (hasHost) head += "Host:" + hostValue + "\r\n";
    std::vector<Field> fields;
    for (std::size_t n = choices.Pick(9); n > 0; --n) {
        const Vocabulary& field = kFields[choices.Pick(std::size(kFields))];
        const std::size_t pick = choices.Pick(field.values.size() + 1);
        const std::string value =
            pick < field.values.size() ? field.values[pick] : choices.Bytes(24);
        const std::string sent = Decorate(value, choices, true);
        head += Decorate(field.name, choices, false) + ":" + sent + "\r\n";
        fields.push_back(
            {zorbel::AsciiLower(field.name), zorbel::AsciiLower(zorbel::TrimBlanks(sent))});
    }
    head += "\r\n";

    RZHTMLinHeader request;
    RZHTMLoutHeader response;
    const zorbel::RequestHeadResult parsed = zorbel::ParseRequestHeader(request, response, head);
    Check(parsed.state != zorbel::WorkerState::kBadRequest);
    request.scheme = scheme;
    request.serverPort = port;

    const bool crossSite = Repeated(fields) || kCrossSite[SiteOf(fields)][OriginOf(fields, own)];
    const bool ahead = IsFetchAhead(fields);
    const bool refused = ahead || (crossSite && !IsNavigation(method, fields));
    Check(zorbel::IsCrossSite(request) == crossSite);
    Check(zorbel::IsFetchAhead(request) == ahead);
    const std::int32_t statusBefore = response.status;
    Check(zorbel::RefuseCrossSite(request, response) == refused);
    Check(response.status == (ahead ? RZ_STATUS_TOO_MANY_CONTEXTS : refused ? 403 : statusBefore));
    for (const bool hasBody : {false, true}) {
        RZHTMLoutHeader onHead;
        const bool refusedOnHead = crossSite && (hasBody || method != "GET");
        Check(zorbel::RefuseOnHeadAlone(request, hasBody, onHead) == refusedOnHead);
        Check(onHead.status == (!refusedOnHead ? RZ_STATUS_UNANSWERED
                                : ahead        ? RZ_STATUS_TOO_MANY_CONTEXTS
                                               : 403));
    }
    return 0;
}
