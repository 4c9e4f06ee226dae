// The framework's ready-made pages (404, forwarding, reload from a frame) and the
// small command form that carries the context id. Constructors build the whole
// content; nothing given to them is escaped, so callers escape outside text.
#pragma once

#include <string>

#include "model/html/base_element.h"
#include "model/html/document.h"

class RZHTML_ErrorMsg404 : public RZHTML_Document2 {
  public:
    RZHTML_ErrorMsg404(std::string title, std::string text, std::string href, std::string linkText);
};

// Posts a form to url as the page loads (script clicks its button); without
// script the user presses the button. The hidden "lyraxid" field is left out when
// lyraxid is empty.
class RZHTMLForwardPost : public RZHTML_Document2 {
  public:
    RZHTMLForwardPost(std::string url, std::string lyraxid, std::string title);
};

// Meant for a frame: its script clicks the parent page's reload button.
class RZHTMLReloadPostFromChild : public RZHTML_Document2 {
  public:
    explicit RZHTMLReloadPostFromChild(std::string unused = std::string());
};

// A form element (not a page) posting to action with the hidden "lyraxid" field;
// its id is written even when empty.
class RZHTML_CommandFormN1 : public RZHTML_BaseElement2 {
  public:
    RZHTML_CommandFormN1(std::string id, std::string action, std::string lyraxid,
                         std::string unused = std::string());
};
