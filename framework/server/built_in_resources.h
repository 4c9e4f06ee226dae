// The texts of the built-in resources every context serves: the DHTML script
// library "/lyraxdhtml.js", the style sheet "/lyraxcss.css", the geometry script
// "/lyraxgeometry.js" and the demonstration script behind "/varscript<t>.js".
// The texts are fixed; browsers and tests rely on them byte for byte.
#pragma once

#include <string>

std::string RZLyraxStyleSheetText();
// 5,743 bytes.
std::string RZLyraxDHTMLLibraryText();
// 796 bytes.
std::string RZLyraxGeometryScript();

namespace zorbel {
// 104 bytes: puts "Hallo" and the seconds of the clock into the element "Uhr".
std::string VarScriptText();
}  // namespace zorbel
