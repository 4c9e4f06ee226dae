// One class per HTML tag, RZHTML_<tag>2, all made from the table in tag_list.h:
// each row fixes the tag's kind and flags; plain rows are generated here, the
// classes with attribute members or constructors of their own are written below.
// Attribute members are bound into the element's map under their attribute
// names, so the writer and the parse builders reach them through the map.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "model/html/base_element.h"
#include "model/html/tag_list.h"

// clang-format off
#define ZORBEL_HTML_DECLARE_PLAIN(tag, kind, text, ws)                \
    class RZHTML_##tag##2 : public RZHTML_ElementType##kind {    \
      public:                                                    \
        RZHTML_##tag##2() : RZHTML_ElementType##kind(#tag) {     \
            SetContentFlags(text, ws);                           \
        }                                                        \
    };
// clang-format on
#define ZORBEL_HTML_DECLARE_OWN(tag, kind, text, ws)
#define ZORBEL_HTML_DECLARE_TAG(tag, kind, text, ws, shape, args) \
    ZORBEL_HTML_DECLARE_##shape(tag, kind, text, ws)

ZORBEL_HTML_TAG_LIST(ZORBEL_HTML_DECLARE_TAG)

#undef ZORBEL_HTML_DECLARE_TAG
#undef ZORBEL_HTML_DECLARE_OWN
#undef ZORBEL_HTML_DECLARE_PLAIN

class RZHTML_a2 : public RZHTML_ElementType0 {
  public:
    RZHTML_a2();
    // href is written even when empty; the link text becomes the only child.
    RZHTML_a2(std::string href, std::string linkText);
    ~RZHTML_a2() override;

    RZXMLStringRZAttribute hrefAttribute;
    RZXMLStringRZAttribute nameAttribute;
};

class RZHTML_div2 : public RZHTML_ElementType0 {
  public:
    // A draggable div starts a drag of itself in the browser (built-in script).
    RZHTML_div2(std::string id, bool draggable);
    ~RZHTML_div2() override;

    RZXMLStringRZAttribute onmousedownAttribute;
};

class RZHTML_form2 : public RZHTML_ElementType0 {
  public:
    RZHTML_form2(std::string action, std::string method);
    ~RZHTML_form2() override;

    RZXMLStringRZAttribute methodAttribute;
    RZXMLStringRZAttribute actionAttribute;
};

class RZHTML_iframe2 : public RZHTML_ElementType0 {
  public:
    // The fallback text, shown by browsers without frames, is the only child.
    RZHTML_iframe2(std::string src, std::string width, std::string height,
                   std::string fallbackText);
    ~RZHTML_iframe2() override;

    RZXMLStringRZAttribute srcAttribute;
    RZXMLStringRZAttribute widthAttribute;
    RZXMLStringRZAttribute heightAttribute;
};

class RZHTML_img2 : public RZHTML_ElementType2 {
  public:
    RZHTML_img2(std::string src, std::string alt, std::string title);
    ~RZHTML_img2() override;

    RZXMLStringRZAttribute srcAttribute;
    RZXMLStringRZAttribute altAttribute;
    RZXMLStringRZAttribute titleAttribute;
};

class RZHTML_link2 : public RZHTML_ElementType2 {
  public:
    // A style sheet link.
    explicit RZHTML_link2(std::string href);
    ~RZHTML_link2() override;

    RZXMLStringRZAttribute typeAttribute;
    RZXMLStringRZAttribute relAttribute;
    RZXMLStringRZAttribute hrefAttribute;
};

class RZHTML_meta2 : public RZHTML_ElementType2 {
  public:
    // attributeText has the form name="value"; empty sets nothing.
    explicit RZHTML_meta2(std::string attributeText);
};

class RZHTML_option2 : public RZHTML_ElementType1 {
  public:
    // selected is in the map only when true, and then written as selected="1".
    RZHTML_option2(std::string value, std::string text, bool selected);
    ~RZHTML_option2() override;

    RZXMLStringRZAttribute valueAttribute;
    RZXMLBoolRZAttribute selectedAttribute;
};

class RZHTML_script2 : public RZHTML_ElementType0 {
  public:
    RZHTML_script2();
    // A non-empty code becomes the only child.
    RZHTML_script2(std::string src, std::string code);
    ~RZHTML_script2() override;

    RZXMLStringRZAttribute srcAttribute;
    RZXMLStringRZAttribute typeAttribute;
};

class RZHTML_select2 : public RZHTML_ElementType0 {
  public:
    // name is a plain attribute, present even when empty.
    RZHTML_select2(std::string id, std::string nameText);
};

class RZHTML_style2 : public RZHTML_ElementType0 {
  public:
    RZHTML_style2();
    ~RZHTML_style2() override;

    RZXMLStringRZAttribute srcAttribute;
    RZXMLStringRZAttribute typeAttribute;
};

class RZHTML_title2 : public RZHTML_ElementType0 {
  public:
    RZHTML_title2();
    // The text becomes the only child, also when empty.
    explicit RZHTML_title2(std::string text);
};

namespace zorbel {

// One row of the tag table as data: what the row says, and how the HTML grammar's
// tag table builds the element (the plain constructor, or the class's own one with
// the row's arguments).
struct HTMLTagClass {
    std::string_view tag;
    std::int32_t kind;
    bool mayContainText;
    bool keepWhitespace;
    std::unique_ptr<RZHTML_BaseElement2> (*create)();
};

// Every row of tag_list.h, in the table's (alphabetical) order.
std::span<const HTMLTagClass> HTMLTagClasses();

}  // namespace zorbel
