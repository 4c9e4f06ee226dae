// Which requests another web site open in the same browser may send: the
// browser's fetch metadata and Origin field say where a request comes from, and a
// request that would make, change or drive a page is refused when it comes from
// another site. Resources (static files, built-in scripts and style sheets) stay
// open to every page, as on any web server.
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
// "null" on its own form posts (Fetch, "serializing a request origin").
bool IsCrossSite(const RZHTMLinHeader& request);

// The check every route that makes, changes or drives a page runs before it
// does anything: a cross-site request, unless it is a top-level GET navigation,
// gets status 403, which the connection answers with its page for a request
// from another site. True when the request was refused.
bool RefuseCrossSite(const RZHTMLinHeader& request, RZHTMLoutHeader& response);

}  // namespace zorbel
