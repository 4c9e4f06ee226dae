// Expected pieces of the annotated view, spelled out for tests of the writer and
// the renderer.
#pragma once

#include <string>

namespace annotated_test {

// The number column of an unanchored line, and of an anchored one.
inline std::string Num(const std::string& numberText) {
    return "<span class=\"lyraxlinenbr\" >" + numberText + "&nbsp;|&nbsp;</span>";
}
inline std::string Anchor(const std::string& number, const std::string& numberText) {
    return "<span class=\"lyraxlinenbr\" ><a href=\"#\" name=\"aroundline" + number + "\">" +
           numberText + "</a>&nbsp;|&nbsp;</span>";
}
inline std::string Span(const std::string& cls, const std::string& text) {
    return "<span class=\"" + cls + "\" >" + text + "</span>";
}
inline std::string Titled(const std::string& cls, const std::string& title,
                          const std::string& text) {
    return "<span class=\"" + cls + "\" title=\"" + title + "\" >" + text + "</span>";
}

}  // namespace annotated_test
