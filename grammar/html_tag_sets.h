// The two HTML tag sets the element production asks about: tags whose end tag may
// be left out, so that the parser closes them when the next sibling or the
// parent's end tag comes (HTML 5.2 section 8.1.2.4, "Optional tags"), and void
// tags, which never have content or an end tag (section 8.1.2, "Void elements").
// Names are lower case; lookups compare exactly.
#pragma once

#include <array>
#include <string_view>

namespace zorbel {

inline constexpr std::array<std::string_view, 11> kHTMLOptionalEndTags = {
    "colgroup", "dd", "dt", "li", "option", "p", "td", "tfoot", "th", "thead", "tr"};

inline constexpr std::array<std::string_view, 16> kHTMLVoidTags = {
    "area", "base", "br",    "col", "frame", "hr",     "img",    "input",
    "link", "meta", "param", "wbr", "embed", "keygen", "source", "track"};

}  // namespace zorbel
