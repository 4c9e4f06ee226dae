// Which requests another web site open in the same browser may send: the
// browser's fetch metadata and Origin field say where a request comes from, and a
// request that would make, change or drive a page, or that carries a body, is
// refused when it comes from another site. Resources (static files, built-in
// scripts and style sheets) stay open to every page, as on any web server.
#pragma once

#include <string>

#include "framework/server/http_records.h"

namespace zorbel {

// The origin the request reached, serialised as a browser writes it in Origin
// (RFC 6454 sections 4 and 6.2): the connection's scheme, "://", the Host field's
// name in lower case, and ":" with the connection's port unless it is the
// scheme's default. "" when the request has no scheme or no Host field.
std::string ServerOrigin(const RZHTMLinHeader& request);

// A top-level GET navigation (Sec-Fetch-Mode "navigate", Sec-Fetch-Dest
// "document"): a link followed or an address typed, which opens a page in a
// window of its own.
bool IsTopLevelNavigation(const RZHTMLinHeader& request);

// The browser marks the request as sent by another site: Sec-Fetch-Site is
// present and neither "same-origin" nor "none" (Fetch Metadata Request Headers,
// section 2.4), or the Origin field names another origin than ServerOrigin.
// "null" counts as another origin, except where Sec-Fetch-Site vouches for the
// request: a page sent with "Referrer-Policy: no-referrer" has the browser write
// "null" on its own form posts (Fetch, "serializing a request origin"). A request
// with two Origin or two Sec-Fetch-Site fields, which no browser sends, counts as
// another site's whatever the last of them says.
bool IsCrossSite(const RZHTMLinHeader& request);

// What the cross-site check makes of a request: a fetch ahead first, whoever
// asked for it, then another site's request that is no top-level GET navigation.
enum class SiteRefusal { kNone, kFetchAhead, kOtherSite };
SiteRefusal SiteRefusalOf(const RZHTMLinHeader& request);

// The check every route that makes, changes or drives a page runs before it
// does anything: a fetch ahead is answered by RefuseFetchAhead; a cross-site
// request, unless it is a top-level GET navigation, gets status 403, which the
// connection answers with its page for a request from another site. True when
// the request was refused.
bool RefuseCrossSite(const RZHTMLinHeader& request, RZHTMLoutHeader& response);

// What another site may send needs no body: a navigation, and GETs of resources
// (static files, built-in scripts, the style sheet). Everything else it sends
// (any other method, any body, whatever its type and path) is refused on its
// head as RefuseCrossSite refuses, before a byte of its body is kept, and
// without asking a context; a GET without a body is left to the context of its
// route, which tells a page's command from a resource, and so is a request to a
// program (NamesProgram), whose handler judges it as ever. True when refused.
bool RefuseOnHeadAlone(const RZHTMLinHeader& request, bool hasBody, RZHTMLoutHeader& response);

// The browser fetches on its own, ahead of the user: a prefetch or prerender that
// speculation rules, a link hint or the address bar's guess start, marked by
// Sec-Purpose (Fetch, "Sec-Purpose" header) or the older Purpose field. Any page
// may ask the browser for such fetches, so none of them may take a page.
bool IsFetchAhead(const RZHTMLinHeader& request);

// A fetch ahead gets 503 with "Cache-Control: no-store" (RFC 9111 section
// 5.2.2.5): the browser drops the answer and fetches for real when the user goes
// there. True when the request was one.
bool RefuseFetchAhead(const RZHTMLinHeader& request, RZHTMLoutHeader& response);

}  // namespace zorbel
