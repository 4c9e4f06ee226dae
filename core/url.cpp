/*
 * Splits a URL text into the fields of RZURL. Parse rejects control bytes and cuts the scheme at
 * the first colon. For the schemes in kAuthoritySchemes it hands the rest to SplitAuthorityForm,
 * which reads user, password, host, port, path, query and fragment; "file" goes to SplitFileForm
 * instead. Both splitters require the "//" and throw RZException on bad input. Parse builds a
 * local record, so a throw leaves the target untouched.
 */
#include "core/url.h"

#include <utility>

#include "core/exception.h"
#include "core/limits.h"

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The text behind "scheme:" must start with "//"; returns what follows it.
std::string_view AfterSlashes(std::string_view rest) {
    if (rest.size() < 2 || rest[0] != '/' || rest[1] != '/') throw RZException("wrong URL scheme");
    return rest.substr(2);
}

// Digits only, at least one, and a port a socket can use (RFC 6335: 1-65535).
bool IsPort(std::string_view text) {
    if (text.empty()) return false;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so a long digit run stops at the first value past kRZMaxPort
        // and never wraps; "0080" passes as 80.
        if (value > kRZMaxPort) return false;
    }
    // All zeros, such as "0" or "000", is rejected.
    return value != 0;
}

// The schemes written with an authority ("//user:password@host:port"): their
// codes and the port text of an address that names none.
struct AuthorityScheme {
    std::string_view name;
    std::int32_t kind;
    std::string_view defaultPort;
};
constexpr AuthorityScheme kAuthoritySchemes[] = {
    {"http", RZ_PROTOCOL_HTTP, "80"},      {"https", RZ_PROTOCOL_HTTPS, "443"},
    {"ftp", RZ_PROTOCOL_OTHER, "21"},      {"lyrax", RZ_PROTOCOL_LYRAX, "80"},
    {"lyraxs", RZ_PROTOCOL_LYRAXS, "443"},
};

void SplitAuthorityForm(std::string_view rest, const AuthorityScheme& scheme, RZURL& url) {
    rest = AfterSlashes(rest);
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);

    std::string_view hostPart = authority;
    std::size_t at = authority.find('@');
    if (at != std::string_view::npos) {
        std::string_view userInfo = authority.substr(0, at);
        // The first colon splits user from password, so "u:p:q@h" gives user "u" and password
        // "p:q"; both "@h" and ":p@h" throw below.
        std::size_t colon = userInfo.find(':');
        if (colon != std::string_view::npos) {
            url.password = userInfo.substr(colon + 1);
            userInfo = userInfo.substr(0, colon);
        }
        if (userInfo.empty()) throw RZException("wrong URL scheme, user not defined");
        url.user = userInfo;
        hostPart = authority.substr(at + 1);
    }

    std::size_t colon = hostPart.find(':');
    if (colon != std::string_view::npos) {
        // An IPv6 literal ("[::1]") fails here: its first ":" starts no port.
        if (!IsPort(hostPart.substr(colon + 1))) {
            throw RZException("wrong URL scheme, wrong port number");
        }
        url.port = hostPart.substr(colon + 1);
        url.host = hostPart.substr(0, colon);
    } else {
        url.host = hostPart;
        // Without a colon, the port text is the scheme's default, for example "443" for https.
        url.port = scheme.defaultPort;
    }
    if (url.host.empty()) throw RZException("wrong URL scheme, missing host");

    // The fragment is cut before the query, so "/p#a?b" gives path "/p" and fragment "a?b", with
    // no query.
    std::size_t hash = tail.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = tail.substr(hash + 1);
        tail = tail.substr(0, hash);
    }
    std::size_t question = tail.find('?');
    if (question != std::string_view::npos) {
        url.query = tail.substr(question + 1);
        tail = tail.substr(0, question);
    }
    url.path = tail;
}

// "file://" keeps everything up to "?" or "#" as the path, a host included.
void SplitFileForm(std::string_view rest, RZURL& url) {
    rest = AfterSlashes(rest);
    std::size_t end = rest.find_first_of("?#");
    url.path = rest.substr(0, end);
    if (end == std::string_view::npos) return;
    std::string_view tail = rest.substr(end + 1);
    // When "#" comes first, everything after it is the fragment, a "?" included; otherwise the
    // query runs up to the next "#".
    if (rest[end] == '#') {
        url.fragment = tail;
        return;
    }
    std::size_t hash = tail.find('#');
    url.query = tail.substr(0, hash);
    if (hash != std::string_view::npos) url.fragment = tail.substr(hash + 1);
}

}  // namespace

RZURL::RZURL(std::string_view text, std::int32_t direction_) { Parse(text, direction_); }

void RZURL::Parse(std::string_view text, std::int32_t direction_) {
    // Built in a local record and moved in only after every check has passed; this is how a throw
    // leaves *this unchanged.
    RZURL url;
    url.direction = direction_;
    for (char c : text) {
        if (IsControl(static_cast<unsigned char>(c))) {
            throw RZException("wrong URL, control character");
        }
    }
    // Scheme names are compared exactly as written, so "HTTP" matches no row of the table.
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) throw RZException("missing URL scheme");
    url.scheme = text.substr(0, colon);
    std::string_view rest = text.substr(colon + 1);
    const std::string& s = url.scheme;
    for (const AuthorityScheme& row : kAuthoritySchemes) {
        if (s == row.name) {
            SplitAuthorityForm(rest, row, url);
            url.kind = row.kind;
            *this = std::move(url);
            return;
        }
    }
    // Any other scheme keeps only its scheme, its direction and kind 0; the text after the colon
    // is not stored.
    if (s == "file") {
        SplitFileForm(rest, url);
        url.kind = RZ_PROTOCOL_FILE;
    } else if (s == "mailto" || s == "news" || s == "nntp" || s == "telnet") {
        throw RZException("not supported URL scheme");
    }
    *this = std::move(url);
}
