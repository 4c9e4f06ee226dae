// The checker's start page: the version line, the coloured title, the two forms
// (load by URL, load a file), the result line and the empty display area, plus
// the style text of the annotated view. The page that receives them owns every
// element added here.
#pragma once

#include <string>

class RZHTML_Document2;

namespace zorbel {

// The version shown at the top right of the page.
inline constexpr const char* kCheckerVersion = "0.967.0";
// The id of the result line ("no document loaded" until the first check) and of
// the display area (slider, frame and annotated source after a check).
inline constexpr const char* kResultLineId = "lrxldrslt";
inline constexpr const char* kDisplayAreaId = "lifrmdsply";
// The id of the URL input, whose value keeps what the user typed.
inline constexpr const char* kURLInputId = "idurltext";

// The style text of the annotated view: one rule per class the renderer writes.
const std::string& CheckerStyleText();

// Appends the style text to the page's head and the start page's content to its
// body; both forms carry lyraxId in their hidden "lyraxid" field.
void AppendCheckerStartPage(RZHTML_Document2& page, const std::string& lyraxId);

}  // namespace zorbel
